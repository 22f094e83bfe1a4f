/*
 * Maps each run-time message to the exact text shown on the error line, and builds the fatal flow
 * that a RunError carries.
 */
#include "values/errors.h"

#include <string>

namespace kwx {

std::string_view runMessageText(RunMessage message) {
  switch (message) {
    case RunMessage::FileNotActive: return "file not active";
    case RunMessage::ArrayOutOfLimits: return "array element out of limits";
    case RunMessage::ArrayElementZero: return "array element 0 not allowed";
    case RunMessage::AlphaValue: return "trying to calculate the value of an alpha field";
    case RunMessage::AlphaInExpression: return "adding an alpha field in a numeric expression";
    case RunMessage::AddressOutOfRange: return "memory address out of range";
    case RunMessage::DamagedLine: return "damaged program line";
  }
  // Reached only for a value outside the named messages, since every enumerator returns above.
  return "run-time error";
}

// The flow keeps its own string copy of the text.
RunError::RunError(RunMessage message)
    : FlowOut{Flow::fatal(std::string(runMessageText(message)))}, message_(message) {}

}  // namespace kwx
