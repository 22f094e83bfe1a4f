#include "engine/dispatch.h"

namespace kwx {

void wireScreenStatements(HandlerTable&) {}

}  // namespace kwx
