// Turns the bytes a terminal sends into BIOS keystrokes (character code, scan code).
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/console.h"

namespace kwx {

// BIOS scan codes of the keys the system names.
namespace scan {
constexpr uint8_t kEsc = 0x01, kBackspace = 0x0E, kTab = 0x0F, kEnter = 0x1C;
constexpr uint8_t kF1 = 0x3B, kF10 = 0x44, kF11 = 0x85, kF12 = 0x86;
constexpr uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D;
constexpr uint8_t kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;
constexpr uint8_t kCtrlLeft = 0x73, kCtrlRight = 0x74, kCtrlUp = 0x8D, kCtrlDown = 0x91;
}  // namespace scan

namespace keys {
constexpr BiosKey kEnter{0x0D, scan::kEnter};
constexpr BiosKey kEsc{0x1B, scan::kEsc};
constexpr BiosKey kTab{0x09, scan::kTab};
constexpr BiosKey kBackTab{0x00, scan::kTab};
constexpr BiosKey kBackspace{0x08, scan::kBackspace};
constexpr BiosKey kCtrlBackspace{0x7F, scan::kBackspace};
constexpr BiosKey extended(uint8_t s) { return BiosKey{0, s}; }
constexpr BiosKey function(int n) {  // F1 .. F12
  return BiosKey{0, static_cast<uint8_t>(n <= 10 ? scan::kF1 + n - 1 : scan::kF11 + n - 11)};
}
}  // namespace keys

// The keystroke that typing byte c gives on a PC keyboard: printable characters with
// their US scan code, Enter, Tab, Esc, Backspace (08h) and ctrl letters.
BiosKey keyForByte(uint8_t c);

// The BIOS scan code of a letter key (for ctrl and Alt combinations), 0 for others.
uint8_t letterScan(char letter);

struct DecodedKey {
  size_t consumed = 0;         // bytes used; 0 means more bytes are needed
  std::optional<BiosKey> key;  // empty: the bytes were consumed but give no key
};

struct KeyDecoderOptions {
  // The terminal's Backspace sends 08h (then 7Fh is ctrl Backspace); otherwise it sends
  // 7Fh and 08h is ctrl Backspace, as xterm and the linux console do.
  bool backspaceIsCtrlH = false;
};

// Whether the terminal's Backspace key sends 08h, from its terminfo kbs string (nullptr
// when it has none) and its TERM name.
bool backspaceSendsCtrlH(const char* kbs, std::string_view term);

// Decodes the first key in bytes. With final false, an incomplete escape sequence or
// UTF-8 character asks for more bytes (consumed 0); with final true (no more bytes came
// within the Esc delay) a lone Esc is the Esc key.
DecodedKey decodeKey(std::string_view bytes, bool final, const KeyDecoderOptions& opt = {});

}  // namespace kwx
