/*
 * Turns BIOS keystrokes into the key numbers the screen statements use, gives those keys printable
 * names, and keeps the 33 trap slots. KeyNameTable is built from kRows when the program starts.
 * translateKey searches it by match code and keyName by key number, and both stop at the FFh end
 * row. TrapTable::reset and set keep the record-shown, help and page-full slots entered by GOSUB.
 * escapeCheck reads the Esc slot before it takes any key.
 */
#include "screen/keyboard.h"

#include <cstring>

namespace kwx {
namespace {

struct Row {
  uint8_t match;
  uint8_t number;
  const char* name;
};

// Match code (control code, or scan code of an extended key), key number, name.
constexpr Row kRows[kKeyNameRows] = {
    {0x01, 0x01, "ctrl A"}, {0x3F, 0x02, "F5"},     {0x3D, 0x03, "F3"},       {0x04, 0x04, "ctrl D"},
    {0x40, 0x05, "F6"},     {0x43, 0x06, "F9"},     {0x4B, 0x08, "<-"},       {0x52, 0x09, "Ins"},
    {0x3C, 0x0A, "F2"},     {0x48, 0x0B, "^"},      {0x4D, 0x0C, "->"},       {0x42, 0x0E, "F8"},
    {0x41, 0x10, "F7"},     {0x1B, 0x1B, "Esc"},    {0x12, 0x12, "ctrl R"},   {0x15, 0x15, "ctrl U"},
    {0x50, 0x16, "v"},      {0x44, 0x17, "F10"},    {0x3E, 0x18, "F4"},       {0x19, 0x19, "ctrl Y"},
    {0x1A, 0x1A, "ctrl Z"}, {0x14, 0x14, "ctrl T"}, {0x53, 0x7F, "Del"},      {0x3B, 0x0F, "F1"},
    {0x4F, 0x1D, "End"},    {0x51, 0x1F, "PgDn"},   {0x47, 0x1C, "Home"},     {0x49, 0x1E, "PgUp"},
    {0x73, 0x73, "ctrl \x1b"}, {0x74, 0x74, "ctrl \x1a"}, {0x09, 0x54, "tab"}, {0x0F, 0x42, "back tab"},
};

// Each 20-byte row holds 01h, the match code, the key number, and at bytes 10 to 18 the name
// padded with blanks; the other bytes stay zero.
constexpr std::array<uint8_t, (kKeyNameRows + 1) * kKeyNameRowSize> buildTable() {
  std::array<uint8_t, (kKeyNameRows + 1) * kKeyNameRowSize> t{};
  for (int r = 0; r < kKeyNameRows; ++r) {
    uint8_t* row = t.data() + r * kKeyNameRowSize;
    row[0] = 0x01;
    row[1] = kRows[r].match;
    row[2] = kRows[r].number;
    for (int i = 0; i < 9; ++i) row[10 + i] = ' ';
    for (int i = 0; kRows[r].name[i] != 0; ++i) row[10 + i] = static_cast<uint8_t>(kRows[r].name[i]);
  }
  t[kKeyNameRows * kKeyNameRowSize] = 0xFF;
  return t;
}

}  // namespace

const std::array<uint8_t, (kKeyNameRows + 1) * kKeyNameRowSize> KeyNameTable = buildTable();

KeyCode translateKey(BiosKey k) {
  if (k.ch >= 0x20) return {k.ch, false};
  // Enter and Backspace are settled before the search because no row matches 08h, so Backspace
  // would otherwise come back as 08h, the left arrow's key number.
  if (k.ch == 0x0D) return {keynum::kEnter, true};
  if (k.ch == 0x08) return {keynum::kBackspace, true};
  // A control code is matched by itself and an extended key (character 0) by its scan code, so
  // back tab, scan 0Fh, gives 42h. A code with no row comes back unchanged and marked special.
  uint8_t match = k.ch != 0 ? k.ch : k.scan;
  for (int r = 0; KeyNameTable[r * kKeyNameRowSize] != 0xFF; ++r) {
    const uint8_t* row = KeyNameTable.data() + r * kKeyNameRowSize;
    if (row[1] == match) return {row[2], true};
  }
  return {match, true};
}

KeyCode readKey(Console& console) { return translateKey(console.readKey()); }

std::string keyName(uint8_t keyNumber) {
  for (int r = 0; KeyNameTable[r * kKeyNameRowSize] != 0xFF; ++r) {
    const uint8_t* row = KeyNameTable.data() + r * kKeyNameRowSize;
    if (row[2] != keyNumber) continue;
    std::string name(reinterpret_cast<const char*>(row + 10), 9);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
  }
  return {};
}

int trapSlotForLetter(char letter) {
  // Without this check, strchr would find the string's terminating NUL and return slot 34.
  if (letter == 0) return 0;
  const char* p = std::strchr(kTrapLetters, letter);
  return p ? static_cast<int>(p - kTrapLetters) + 1 : 0;
}

void TrapTable::reset() {
  slots_.fill(TrapSlot{});
  for (int n : {trap::kRecordShown, trap::kHelp, trap::kPageFull}) slot(n).gosub = true;
}

void TrapTable::set(int n, char action, uint16_t line) {
  TrapSlot& s = slot(n);
  switch (action) {
    case 'G': s = {line, false}; break;
    case 'S': s = {line, true}; break;
    case 'I': s = {TrapSlot::kDisabled, false}; break;
    default: s = {TrapSlot::kNotSet, false}; break;
  }
  // On these slots even a "G" is entered by GOSUB.
  if (n == trap::kRecordShown || n == trap::kHelp || n == trap::kPageFull) s.gosub = true;
}

std::optional<uint16_t> escapeCheck(Console& console, const TrapTable& traps) {
  auto k = console.peekKey();
  if (!k || k->ch != 0x1B) return std::nullopt;
  const TrapSlot& s = traps.slot(trap::kEscRunning);
  // When the slot holds no line, the Esc keystroke stays in the keyboard buffer.
  if (!s.holdsLine()) return std::nullopt;
  console.readKey();
  return s.line;
}

}  // namespace kwx
