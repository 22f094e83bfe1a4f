// Run-time errors raised by the value layer. The engine catches RunError and shows its
// text on the error line; every error here ends the program (a fatal error).
#pragma once
#include <stdexcept>
#include <string_view>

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

class RunError : public std::runtime_error {
 public:
  explicit RunError(RunMessage message);
  RunMessage message() const { return message_; }
  // All value-layer errors abandon the program.
  bool fatal() const { return true; }

 private:
  RunMessage message_;
};

}  // namespace kwx
