// COMPRG: the compiler run from a program, its listing routed through the output device.
#pragma once
#include "output/output.h"

namespace kwx {

void executeCompile(OutputHost& h, OutputState& o, OperandCursor& c);

}  // namespace kwx
