// Run-time errors raised by the value layer. A RunError is the one way out of a statement
// (FlowOut) with a fatal flow: the loop shows its text on the error line and the program
// ends.
#pragma once
#include <string_view>

#include "program/flow.h"

namespace kwx {

enum class RunMessage {
  FileNotActive,          // "file not active"
  ArrayOutOfLimits,       // "array element out of limits"
  ArrayElementZero,       // "array element 0 not allowed"
  AlphaValue,             // "trying to calculate the value of an alpha field"
  AlphaInExpression,      // "adding an alpha field in a numeric expression"
  AddressOutOfRange,      // an address or length from program data leaves its memory area
  DamagedLine,            // a compiled line whose operand bytes cannot be read
};

// The exact message text shown on the error line.
std::string_view runMessageText(RunMessage message);

class RunError : public FlowOut {
 public:
  explicit RunError(RunMessage message);
  RunMessage message() const { return message_; }
  const char* what() const { return runMessageText(message_).data(); }

 private:
  RunMessage message_;
};

}  // namespace kwx
