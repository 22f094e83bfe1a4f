#include "engine/dispatch.h"

namespace kwx {

void wireOutputStatements(HandlerTable&) {}

}  // namespace kwx
