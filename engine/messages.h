// The run-time messages of the engine and the line text of the error line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kwx::msg {

inline constexpr std::string_view kEndExceeded = "The end of the program was exceeded";
inline constexpr std::string_view kBadRunProgram = "bad run program";
inline constexpr std::string_view kRunProgramMissing = "The run program does not exist";
inline constexpr std::string_view kRunError = "runerror";
inline constexpr std::string_view kTooManyGosubs = "too many gosubs";
inline constexpr std::string_view kReturnWithoutGosub = "return without gosub";
inline constexpr std::string_view kFileNotActive = "file not active";

// "  Line #" and the 1-based number right-aligned in five positions.
inline std::string lineText(uint16_t line) {
  std::string n = std::to_string(line);
  if (n.size() < 5) n.insert(0, 5 - n.size(), ' ');
  return "  Line # " + n;
}

}  // namespace kwx::msg
