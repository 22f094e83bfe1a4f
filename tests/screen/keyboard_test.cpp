/*
 * Tests the keyboard layer against a MemoryConsole. It checks the key-name table and keyName, how
 * translateKey turns a BIOS keystroke into a KeyCode, and how trap letters map to slot numbers. It
 * also checks how escapeCheck uses a TrapTable. The TrapTable is the state shared between
 * TrapTable::set and escapeCheck: whether a slot holds a line decides whether a waiting Esc is
 * consumed.
 */
#include "screen/keyboard.h"

#include <gtest/gtest.h>

#include "platform/keydecode.h"

namespace kwx {
namespace {

TEST(KeyNameTable, LayoutOfRows) {
  // Rows lie kKeyNameRowSize bytes apart. Row 2 is checked byte by byte: three leading bytes,
  // seven zeros at offsets 3 to 9, a nine-character blank-padded name at offset 10, and a zero at
  // offset 19.
  const uint8_t* f5 = KeyNameTable.data() + 1 * kKeyNameRowSize;  // row 2
  EXPECT_EQ(f5[0], 0x01);
  EXPECT_EQ(f5[1], 0x3F);
  EXPECT_EQ(f5[2], 0x02);
  for (int i = 3; i < 10; ++i) EXPECT_EQ(f5[i], 0) << i;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f5 + 10), 9), "F5       ");
  EXPECT_EQ(f5[19], 0);
  // 0xFF as the first byte of row 33 ends the table.
  EXPECT_EQ(KeyNameTable[32 * kKeyNameRowSize], 0xFF);
  EXPECT_EQ(keyName(keynum::kCtrlLeft), "ctrl \x1b");
  EXPECT_EQ(keyName(keynum::kBackTab), "back tab");
  // A number missing from the table gives an empty name instead of a failure.
  EXPECT_EQ(keyName(0x99), "");
}

// The flag in KeyCode is what keeps equal codes apart. Ctrl Backspace and Del both give 0x7F, but
// only Del carries true. Letters and a code page 437 byte come back unchanged with false.
TEST(ReadKey, TranslatesKeystrokes) {
  struct Case {
    const char* what;
    BiosKey key;
    KeyCode expect;
  } cases[] = {
      {"Backspace", keys::kBackspace, {0x4B, true}},
      {"left arrow", keys::extended(scan::kLeft), {0x08, true}},
      {"Tab", keys::kTab, {0x54, true}},
      {"shift Tab", keys::kBackTab, {0x42, true}},
      {"letter T", {'T', 0x14}, {'T', false}},
      {"letter B", {'B', 0x30}, {'B', false}},
      {"ctrl P (unlisted)", {0x10, 0x19}, {0x10, true}},
      {"F7", keys::function(7), {0x10, true}},
      {"ctrl O reads as back tab", {0x0F, 0x18}, {0x42, true}},
      {"Alt X", {0, 0x2D}, {0x2D, true}},
      {"ctrl Backspace", keys::kCtrlBackspace, {0x7F, false}},
      {"Del", keys::extended(scan::kDel), {0x7F, true}},
      {"Enter", keys::kEnter, {0x0D, true}},
      {"Esc", keys::kEsc, {0x1B, true}},
      {"F1", keys::function(1), {0x0F, true}},
      {"F10", keys::function(10), {0x17, true}},
      {"Home", keys::extended(scan::kHome), {0x1C, true}},
      {"PgDn", keys::extended(scan::kPgDn), {0x1F, true}},
      {"ctrl right", keys::extended(scan::kCtrlRight), {0x74, true}},
      {"code page 437 letter", {0x82, 0}, {0x82, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(translateKey(c.key), c.expect) << c.what;
}

TEST(TrapSlots, LettersAndNumbers) {
  EXPECT_EQ(trapSlotForLetter('S'), 1);
  EXPECT_EQ(trapSlotForLetter('I'), trap::kEscRunning);
  EXPECT_EQ(trapSlotForLetter('%'), 33);
  EXPECT_EQ(trapSlotForLetter('.'), trap::kDel);
  EXPECT_EQ(trapSlotForLetter('P'), trap::kPageFull);
  EXPECT_EQ(trapSlotForLetter('G'), 0);
  EXPECT_EQ(trapSlotForLetter('\0'), 0);
  // Slot n's letter is kTrapLetters[n - 1], so the letter table and the slot numbers must stay in
  // step. Letters absent from it, such as 'G' and NUL, give 0.
  for (int n = 1; n <= kTrapSlots; ++n) EXPECT_EQ(trapSlotForLetter(kTrapLetters[n - 1]), n);
}

TEST(TrapSlots, SetAndReset) {
  TrapTable t;
  EXPECT_TRUE(t.slot(trap::kRecordShown).gosub);
  EXPECT_TRUE(t.slot(trap::kHelp).gosub);
  EXPECT_TRUE(t.slot(trap::kPageFull).gosub);
  EXPECT_FALSE(t.slot(trap::kF10).gosub);
  t.set(trap::kRecordShown, 'G', 40);  // still entered by GOSUB
  EXPECT_EQ(t.slot(trap::kRecordShown).line, 40);
  EXPECT_TRUE(t.slot(trap::kRecordShown).gosub);
  t.set(trap::kF10, 'S', 12);
  EXPECT_TRUE(t.slot(trap::kF10).gosub);
  t.set(trap::kF10, 'I', 12);
  EXPECT_EQ(t.slot(trap::kF10).line, TrapSlot::kDisabled);
  t.set(trap::kF10, 'D', 12);
  EXPECT_EQ(t.slot(trap::kF10).line, TrapSlot::kNotSet);
}

TEST(EscapeCheck, TakesEscOnlyWhenTheSlotHoldsALine) {
  MemoryConsole con;
  TrapTable traps;
  con.pushKey(keys::kEsc);
  EXPECT_FALSE(escapeCheck(con, traps));  // not set: Esc stays for the next read
  traps.set(trap::kEscRunning, 'I', 0);
  EXPECT_FALSE(escapeCheck(con, traps));  // disabled: the same
  EXPECT_EQ(con.pendingKeys(), 1u);
  traps.set(trap::kEscRunning, 'S', 7);
  EXPECT_EQ(escapeCheck(con, traps), 7);  // a jump whatever the GOSUB flag
  EXPECT_EQ(con.pendingKeys(), 0u);

  // escapeCheck looks only at the next queued key. Because 'a' comes first, nothing is consumed,
  // and the Esc is still waiting behind it.
  con.pushChar('a');
  con.pushKey(keys::kEsc);
  EXPECT_FALSE(escapeCheck(con, traps));  // typed-ahead keys before the Esc stay put
  EXPECT_EQ(con.pendingKeys(), 2u);
  EXPECT_EQ(readKey(con), (KeyCode{'a', false}));
}

}  // namespace
}  // namespace kwx
