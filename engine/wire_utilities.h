// The file maintenance and conversion utilities: the built-in codes of RUN and the
// INIFLE and RKYFLE statements.
#pragma once
#include "engine/dispatch.h"

namespace kwx {

// Registers built-in codes 3, 4, 5, 9 and 10 with the machine.
void installUtilities(Machine& m);
// INIFLE and RKYFLE.
void wireUtilityStatements(HandlerTable& table);

}  // namespace kwx
