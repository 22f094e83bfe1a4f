#include "engine/dispatch.h"

namespace kwx {

void wireOutputStatements(HandlerTable&) {}

Next mountReport(Machine& m, OperandCursor&, uint16_t, uint8_t, uint8_t) {
  m.fatalError("MOUNT of a report format is not available in this version");
}

void setOutputLineCounter(Machine&, int) {}

int takeScreenForOutput(Machine&) { return 0; }
void restoreOutputDevice(Machine&, int) {}

}  // namespace kwx
