// The keyboard reader, KeyNameTable, and the 33 trap slots with their key letters.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/console.h"

namespace kwx {

// 32 rows of 20 bytes and an end row whose first byte is FFh.
constexpr int kKeyNameRowSize = 20;
constexpr int kKeyNameRows = 32;
extern const std::array<uint8_t, (kKeyNameRows + 1) * kKeyNameRowSize> KeyNameTable;

// Key numbers the reader returns for special keys.
namespace keynum {
constexpr uint8_t kCtrlA = 0x01, kF5 = 0x02, kF3 = 0x03, kCtrlD = 0x04, kF6 = 0x05, kF9 = 0x06;
constexpr uint8_t kLeft = 0x08, kIns = 0x09, kF2 = 0x0A, kUp = 0x0B, kRight = 0x0C, kEnter = 0x0D;
constexpr uint8_t kF8 = 0x0E, kF1 = 0x0F, kF7 = 0x10, kCtrlR = 0x12, kCtrlT = 0x14, kCtrlU = 0x15;
constexpr uint8_t kDown = 0x16, kF10 = 0x17, kF4 = 0x18, kCtrlY = 0x19, kCtrlZ = 0x1A, kEsc = 0x1B;
constexpr uint8_t kHome = 0x1C, kEnd = 0x1D, kPgUp = 0x1E, kPgDn = 0x1F, kBackTab = 0x42;
constexpr uint8_t kBackspace = 0x4B, kTab = 0x54, kCtrlLeft = 0x73, kCtrlRight = 0x74, kDel = 0x7F;
}  // namespace keynum

struct KeyCode {
  uint8_t code = 0;
  bool special = false;
  bool operator==(const KeyCode&) const = default;
};

// What the reader makes of one BIOS keystroke.
KeyCode translateKey(BiosKey k);
// Waits for a keystroke and translates it.
KeyCode readKey(Console& console);
// The printable name of a key number from KeyNameTable ("F5", "ctrl A"), blanks cut;
// empty when the table has no row for it.
std::string keyName(uint8_t keyNumber);

// Trap slots, numbered 1 to 33; slot n is selected by the n-th letter of kTrapLetters.
constexpr int kTrapSlots = 33;
constexpr const char kTrapLetters[] = "SDCFQRJHLUOBNP456WXY7913I0.AZTKE%";
// The slot a letter selects, 0 for a letter that selects none.
int trapSlotForLetter(char letter);

namespace trap {
constexpr int kF10 = 1, kF4 = 2, kF3 = 3, kF9 = 4, kEscEntry = 5, kRecordShown = 6, kF2 = 7;
constexpr int kHelp = 8, kLock = 9, kUp = 10, kRecordFailed = 11, kF5F6 = 12, kF7F8 = 13;
constexpr int kPageFull = 14, kCtrlY = 15, kCtrlZ = 16, kCtrlT = 17, kDown = 18, kLeft = 19;
constexpr int kRight = 20, kHome = 21, kPgUp = 22, kEnd = 23, kPgDn = 24, kEscRunning = 25;
constexpr int kIns = 26, kDel = 27, kCtrlLeft = 28, kCtrlRight = 29, kTab = 30, kBackTab = 31;
constexpr int kCtrlD = 32, kAnySpecial = 33;
}  // namespace trap

struct TrapSlot {
  static constexpr uint16_t kNotSet = 0;
  static constexpr uint16_t kDisabled = 0xFFFF;
  uint16_t line = kNotSet;  // 1-based line, 0 not set, FFFFh disabled
  bool gosub = false;
  bool holdsLine() const { return line != kNotSet && line != kDisabled; }
};

class TrapTable {
 public:
  TrapTable() { reset(); }
  // Program reset: every slot cleared; the record-shown, help and page-full slots are
  // always entered by GOSUB.
  void reset();
  TrapSlot& slot(int n) { return slots_.at(static_cast<size_t>(n - 1)); }
  const TrapSlot& slot(int n) const { return slots_.at(static_cast<size_t>(n - 1)); }
  // The TRAP statement: "G" jump, "S" subroutine, "I" disable, anything else clear.
  void set(int n, char action, uint16_t line);

 private:
  std::array<TrapSlot, kTrapSlots> slots_;
};

// The check before every statement: when Esc is waiting and the Esc slot holds a line,
// the key is taken and that line returned (always reached as a jump). Otherwise nothing
// is taken from the keyboard.
std::optional<uint16_t> escapeCheck(Console& console, const TrapTable& traps);

}  // namespace kwx
