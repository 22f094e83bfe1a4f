#include "engine/dispatch.h"

namespace kwx {

void wireRecordStatements(HandlerTable&) {}

}  // namespace kwx
