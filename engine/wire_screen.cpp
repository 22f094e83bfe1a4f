#include "engine/dispatch.h"

namespace kwx {

void wireScreenStatements(HandlerTable&) {}

void showSchemaFields(Machine&, int, int) {}

}  // namespace kwx
