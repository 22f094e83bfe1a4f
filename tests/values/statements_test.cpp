/*
 * Tests the value statement handlers. Each test lays out a small field table with Program and
 * builds operand bytes with the program.h builders. It then runs them through the handler that
 * valueStatement returns for a statement code. Results are read back as field bytes, numbers,
 * memory or record buffer contents, descriptors, and what TestHost recorded: redisplayed fields,
 * screen cells and the clock. errorOf turns a thrown RunError into its message. bufferText and
 * putBuffer read and fill memory buffers directly, bypassing any statement.
 */
#include "values/statements.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/values/program.h"

namespace kwx {
namespace {

using namespace kwx::testing;

// Runs a statement's operand bytes through its handler, checking that all were consumed.
void run(Program& p, uint8_t code, const Bytes& operands) {
  // The cursor reads from this local copy, which stays alive until the handler returns.
  Bytes line = operands;
  OperandCursor c(line);
  ValueStatement handler = valueStatement(code);
  // ASSERT_NE returns from run on failure, so an unknown code never reaches a call through a null
  // handler.
  ASSERT_NE(handler, nullptr) << int(code);
  handler(p.store, c);
  // Catches handlers that stop short of the operands the test wrote; reading past the line's end
  // is reported by the cursor as DamagedLine instead.
  EXPECT_TRUE(c.atEnd()) << "statement " << int(code) << " left operand bytes";
}

// Returns the message of the RunError that f throws. If f returns normally, the failure is
// recorded here and DamagedLine is returned only so the caller has something to compare.
// Exceptions of other types pass through uncaught.
RunMessage errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RunError& e) {
    return e.message();
  }
  ADD_FAILURE() << "no run-time error";
  return RunMessage::DamagedLine;
}

// Copies the bytes as they are, NULs included, so tests can see untouched zero bytes.
std::string bufferText(Program& p, int buffer, uint32_t offset, uint32_t length) {
  auto b = p.store.memoryBuffer(buffer, offset, length);
  return std::string(b.begin(), b.end());
}

// The span is sized to s, so the buffer's range check covers exactly the bytes written.
void putBuffer(Program& p, int buffer, uint32_t offset, const std::string& s) {
  auto b = p.store.memoryBuffer(buffer, offset, static_cast<uint32_t>(s.size()));
  std::copy(s.begin(), s.end(), b.begin());
}

// ---------------------------------------------------------------------------------------
// Assignment

TEST(Assignment, StoresByTargetTypeAndRedisplays) {
  // 1 A(6), 2 N(5,2), 3 D, 4 T, 5 A(4)
  Program p({{kTypeAlpha, 6}, {numeric(2), 5}, {kTypeDate, 10}, {kTypeTime, 8}, {kTypeAlpha, 4}});
  // Only field 1 gets a screen position, so only its two assignments appear in host.shown.
  p.place(1, 1, 1);
  // Statement 3 takes a target field and a grouped expression. A number stored into alphanumeric
  // text is right-aligned with its trailing fraction zero dropped, and zero becomes all blanks.
  run(p, 3, fld(1) + open() + enumc("2.50") + close());
  EXPECT_EQ(p.bytesOf(1), "   2.5");
  run(p, 3, fld(1) + open() + enumc("0") + close());
  EXPECT_EQ(p.bytesOf(1), "      ");
  EXPECT_EQ(p.host.shown, (std::vector<int>{1, 1}));
  // 12.345 into a field with 2 decimals is cut to 12.34, not rounded.
  run(p, 3, fld(2) + open() + etxt("12.345") + close());  // text into a number: aligned
  EXPECT_EQ(p.number(2), "12.34");
  run(p, 3, fld(3) + open() + etxt("02/29/2000") + close());
  // op(1) adds 1 to the date itself, crossing the leap day: 02/29/2000 + 1 gives 03/01/2000.
  run(p, 3, fld(3) + open() + fld(3) + op(1) + enumc("1") + close());
  EXPECT_EQ(p.store.displayText(p.field(3)), "03/01/2000");
  // A number stored into a time is taken as seconds: 3661 = 3600 + 60 + 1.
  run(p, 3, fld(4) + open() + enumc("3661") + close());
  EXPECT_EQ(p.store.displayText(p.field(4)), "01:01:01");
  // "AB" joined with "CDEF" gives six characters, and the 4-character target keeps the first four.
  run(p, 3, fld(5) + open() + etxt("AB") + op(6) + etxt("CDEF") + close());
  EXPECT_EQ(p.bytesOf(5), "ABCD");
}

// ---------------------------------------------------------------------------------------
// Text statements

class TextStatements : public ::testing::Test {
 protected:
  // 1 A(6) source, 2 N(5) result, 3 A(8) target, 4 A(5), 5 D, 6 A(10), 7 N(3)
  Program p{{{kTypeAlpha, 6}, {numeric(0), 5}, {kTypeAlpha, 8}, {kTypeAlpha, 5}, {kTypeDate, 10},
             {kTypeAlpha, 10}, {numeric(0), 3}}};
};

// Statement 4 stores the 1-based position of the pattern in the source, or 0 if not found. Starts
// 0, 1 and 3 all find "CD" at 3. Start 4 lies past the match and start 7 past the field, so both
// give 0.
TEST_F(TextStatements, Locate) {
  p.setText(1, "ABCDEF");
  struct Case {
    uint16_t start;
    uint16_t want;
  } cases[] = {{0, 3}, {1, 3}, {3, 3}, {4, 0}, {7, 0}};
  for (const auto& c : cases) {
    // Operands: result field, pattern, source field, start, buffer (0: the source field itself)
    // and length (0: the field's own length).
    run(p, 4, fld(2) + txt("CD") + fld(1) + num16(c.start) + num16(0) + num16(0));
    EXPECT_EQ(p.number(2), std::to_string(c.want)) << "start " << c.start;
  }
  // The pattern from a field runs to its first NUL; a length operand replaces the field's.
  p.setText(4, "EF");
  // A NUL right after "EF" makes the pattern "EF", found at position 5 of "ABCDEF".
  p.store.storage(p.field(4))[2] = 0;
  run(p, 4, fld(2) + fld(4) + fld(1) + num16(1) + num16(0) + num16(0));
  EXPECT_EQ(p.number(2), "5");
  // With an explicit length of 5 the pattern covers all five bytes, NUL and blanks included, which
  // "ABCDEF" does not contain.
  run(p, 4, fld(2) + fld(4) + fld(1) + num16(1) + num16(0) + num16(5));
  EXPECT_EQ(p.number(2), "0");
  // In a memory buffer, at the same offsets.
  putBuffer(p, 2, 0, "xxxxxxxCDx");
  // Buffer 2 with length 10 is searched instead of field 1. "CD" sits at offset 7, reported as
  // position 8, the same 1-based counting a field uses.
  run(p, 4, fld(2) + txt("CD") + fld(1) + num16(3) + num16(2) + num16(10));
  EXPECT_EQ(p.number(2), "8");
}

// Statement 5 operands: target, source, 1-based start, length and buffer. Start 5 and length 10
// from "ABCDEF" yields only "EF", padded with blanks to the target's 8 characters.
TEST_F(TextStatements, Move) {
  p.setText(1, "ABCDEF");
  run(p, 5, fld(3) + fld(1) + num16(5) + num16(10) + num16(0));
  EXPECT_EQ(p.bytesOf(3), "EF      ");
  run(p, 5, fld(3) + fld(1) + num16(2) + num16(3) + num16(0));
  EXPECT_EQ(p.bytesOf(3), "BCD     ");
  // The target is blanked even when nothing is copied, as the earlier "BCD" disappears for start 0
  // and for a start past the source.
  run(p, 5, fld(3) + fld(1) + num16(0) + num16(3) + num16(0));
  EXPECT_EQ(p.bytesOf(3), "        ");  // start 0: stays blank
  run(p, 5, fld(3) + fld(1) + num16(9) + num16(3) + num16(0));
  EXPECT_EQ(p.bytesOf(3), "        ");  // past the source's end
  // A date source is taken as its text.
  p.store.storeText(p.field(5), "12/31/1999");
  run(p, 5, fld(3) + fld(5) + num16(4) + num16(7) + num16(0));
  EXPECT_EQ(p.bytesOf(3), "31/1999 ");
  // From a memory buffer, limited to the target's length.
  putBuffer(p, 1, 0, "0123456789ABCDEF");
  // Buffer 1 from position 3 gives "23456789AB", and the 8-character target keeps the first 8.
  run(p, 5, fld(3) + fld(1) + num16(3) + num16(12) + num16(1));
  EXPECT_EQ(p.bytesOf(3), "23456789");
  // From a record buffer of an open slot.
  p.host.records[2] = ValueHost::Area{0x9000, 64};
  std::string rec = "RECORD";
  std::copy(rec.begin(), rec.end(), p.store.segment().begin() + 0x9000);
  run(p, 5, fld(3) + fld(1) + num16(2) + num16(3) + num16(6));
  EXPECT_EQ(p.bytesOf(3), "ECO     ");
}

// Statement 73 overwrites length characters of the target from the 1-based start, taking them from
// the source. Start 5 with length 5 keeps only "XY" because the field ends after position 6, and
// start 2 with length 2 takes just "QR" of "QRS".
TEST_F(TextStatements, Insert) {
  p.setText(1, "ABCDEF");
  run(p, 73, fld(1) + num16(7) + num16(2) + txt("XY") + num16(0) + num16(0));
  EXPECT_EQ(p.bytesOf(1), "ABCDEF");  // start 7 of a 6-character field: nothing
  run(p, 73, fld(1) + num16(5) + num16(5) + txt("XYZ") + num16(0) + num16(0));
  EXPECT_EQ(p.bytesOf(1), "ABCDXY");  // cut at the field's end
  run(p, 73, fld(1) + num16(2) + num16(2) + txt("QRS") + num16(0) + num16(0));
  EXPECT_EQ(p.bytesOf(1), "AQRDXY");
  // Into a memory buffer, and from one.
  run(p, 73, fld(1) + num16(11) + num16(3) + fld(1) + num16(0) + num16(3));
  EXPECT_EQ(bufferText(p, 3, 10, 3), "AQR");
  putBuffer(p, 4, 0, "1234");
  // Source buffer 4 supplies "12" for positions 1 and 2. The empty text operand is encoded as 'A',
  // 0, 0.
  run(p, 73, fld(1) + num16(1) + num16(2) + txt("") + num16(4) + num16(0));
  EXPECT_EQ(p.bytesOf(1), "12RDXY");
}

// Statement 10 with 'T' turns trailing blanks into NULs and with 'L' turns leading blanks into
// NULs. Statement 11 replaces the leading or trailing blanks with the given character.
TEST_F(TextStatements, TrimFillJustUpcase) {
  p.setText(4, "AB");
  run(p, 10, fld(4) + byte('T'));
  EXPECT_EQ(p.bytesOf(4), std::string("AB\0\0\0", 5));
  p.setText(4, "  AB ");
  run(p, 10, fld(4) + byte('L'));
  EXPECT_EQ(p.bytesOf(4), std::string("\0\0AB ", 5));
  p.setText(4, "  AB ");
  run(p, 11, fld(4) + byte('L') + byte('*'));
  EXPECT_EQ(p.bytesOf(4), "**AB ");
  run(p, 11, fld(4) + byte('T') + byte('#'));
  EXPECT_EQ(p.bytesOf(4), "**AB#");

  // Statement 12 justifies with 'C', 'L' or 'R'. The table pins each result exactly, including
  // inputs that already start with blanks, and all-blank and full fields come back unchanged.
  struct Just {
    const char* before;
    uint8_t letter;
    const char* after;
  } cases[] = {
      {"AB    ", 'C', "  AB  "}, {"     A", 'C', "  A   "}, {"  AB  ", 'C', " AB   "}, {"      ", 'C', "      "},
      {"ABCDEF", 'C', "ABCDEF"}, {"  AB  ", 'L', "AB    "}, {"  AB  ", 'R', "    AB"}, {" A    ", 'C', "A     "},
  };
  for (const auto& c : cases) {
    p.setText(1, c.before);
    run(p, 12, fld(1) + byte(c.letter));
    EXPECT_EQ(p.bytesOf(1), c.after) << "[" << c.before << "] " << c.letter;
  }

  // Statement 26 with 'Q' uppercases only outside double quotes, and with 'A' uppercases
  // everything; the blank padding stays.
  p.setText(6, "ab\"cd\"ef");
  run(p, 26, fld(6) + byte('Q'));
  EXPECT_EQ(p.bytesOf(6), "AB\"cd\"EF  ");
  run(p, 26, fld(6) + byte('A'));
  EXPECT_EQ(p.bytesOf(6), "AB\"CD\"EF  ");
}

// Statement 85 with 'A' stores the length without trailing blanks (5 for "HELLO" in 10 characters)
// and with 'D' stores the declared length (10).
TEST_F(TextStatements, SizeCharCodeAndClear) {
  p.setText(6, "HELLO");
  run(p, 85, fld(2) + byte('A') + fld(6));
  EXPECT_EQ(p.number(2), "5");
  run(p, 85, fld(2) + byte('D') + fld(6));
  EXPECT_EQ(p.number(2), "10");
  run(p, 85, fld(2) + byte('A') + fld(5));
  EXPECT_EQ(p.number(2), "10");  // only alphanumeric sources lose trailing blanks

  p.setText(4, "A");
  // Statement 92 with 'A' stores the code of field 4's first character: 'A' is 65. It goes into
  // the 3-digit field as packed F0 65, a filler nibble before three digits. With 'N' the number 66
  // becomes 'B' and the rest of the target is blanked.
  run(p, 92, fld(4) + fld(7) + byte('A'));
  EXPECT_EQ(p.raw(7), (std::vector<uint8_t>{0xF0, 0x65}));
  EXPECT_EQ(p.number(7), "65");
  p.setNumber(7, "66");
  run(p, 92, fld(4) + fld(7) + byte('N'));
  EXPECT_EQ(p.bytesOf(4), "B    ");

  // A bound of 5 gives elements 1 to 4 (bound minus one), each set here to its own index.
  Program q({{numeric(0), 3, 5}, {kTypeAlpha, 2}});
  for (int k = 1; k <= 4; ++k) q.setNumber(1, std::to_string(k), 1, static_cast<uint8_t>(k));
  q.setText(2, "ZZ");
  // Statement 61 clears two elements starting at element 2, so elements 1 and 4 and the separate
  // field 2 keep their values.
  run(q, 61, fld(1, 1, 2) + byte(2));
  EXPECT_EQ(q.number(1, 1, 1), "1");
  EXPECT_EQ(q.number(1, 1, 2), "0");
  EXPECT_EQ(q.number(1, 1, 3), "0");
  EXPECT_EQ(q.number(1, 1, 4), "4");
  EXPECT_EQ(q.bytesOf(2), "ZZ");
}

// Statement 75 operands: column, row, character field, attribute field and 'G' or 'S'. 'G' copies
// cell (3, 4) into the first bytes of fields 4 and 1, and only field 4, which is placed, is
// redisplayed.
TEST_F(TextStatements, ScreenCharacter) {
  p.host.screen[{3, 4}] = ValueHost::Cell{'Q', 0x1E};
  p.place(4, 1, 1);
  run(p, 75, num16(3) + num16(4) + fld(4) + fld(1) + byte('G'));
  EXPECT_EQ(p.bytesOf(4)[0], 'Q');
  EXPECT_EQ(static_cast<uint8_t>(p.bytesOf(1)[0]), 0x1E);
  EXPECT_EQ(p.host.shown, (std::vector<int>{4}));
  p.setText(4, "Z");
  // 'S' writes field 4's first character with field 1's first byte as the attribute.
  run(p, 75, num16(7) + num16(8) + fld(4) + fld(1) + byte('S'));
  EXPECT_EQ(p.host.screen[std::make_pair(7, 8)].character, 'Z');
  EXPECT_EQ(p.host.screen[std::make_pair(7, 8)].attribute, 0x1E);
}

// ---------------------------------------------------------------------------------------
// Dates, times and names

struct FixedClock : Clock {
  // Reports one fixed real time, so every read of the clock is repeatable.
  int64_t micros;
  explicit FixedClock(int64_t m) : micros(m) {}
  int64_t realMicros() const override { return micros; }
};

// Statement 7 stores the weekday of a date. A 10-character field gets the full name, a 3-character
// field the short name, and a number field the day's number, 7 for a Saturday, packed as 0x07.
TEST(DateStatements, DayAndMonthNames) {
  // 1 D, 2 A(10), 3 N(2), 4 A(3)
  Program p({{kTypeDate, 10}, {kTypeAlpha, 10}, {numeric(0), 2}, {kTypeAlpha, 3}});
  p.store.storeText(p.field(1), "01/01/2000");
  run(p, 7, fld(2) + fld(1));
  EXPECT_EQ(p.bytesOf(2), "Saturday  ");
  run(p, 7, fld(3) + fld(1));
  EXPECT_EQ(p.raw(3), (std::vector<uint8_t>{0x07}));
  run(p, 7, fld(4) + fld(1));
  EXPECT_EQ(p.bytesOf(4), "Sat");
  p.store.storeText(p.field(1), "12/25/1999");
  // Statement 57 does the same for the month: "December", or 12 packed as the digits 1 and 2 in
  // one byte.
  run(p, 57, fld(2) + fld(1));
  EXPECT_EQ(p.bytesOf(2), "December  ");
  run(p, 57, fld(3) + fld(1));
  EXPECT_EQ(p.raw(3), (std::vector<uint8_t>{0x12}));
  p.store.config().dateOrder = 1;  // day first changes nothing in the names
  run(p, 57, fld(2) + fld(1));
  EXPECT_EQ(p.bytesOf(2), "December  ");
}

TEST(DateStatements, ClockGetAndSet) {
  // 15 June 2005, 12:00 UTC: the same day in every time zone.
  FixedClock clock(1118836800LL * 1000000);
  Program p({{kTypeShortDate, 8}, {kTypeDate, 10}, {kTypeTime, 8}});
  p.store.setClock(&clock);
  // Statement 63 with 'G' stores the clock's date into the field, and readDateBytes with
  // dayNumberToDate decodes the stored day number.
  run(p, 63, fld(1) + byte('G'));
  CalendarDate got = dayNumberToDate(readDateBytes(p.raw(1)));
  EXPECT_EQ(got.year, 1905);  // a short date always lies in the 1900s
  EXPECT_EQ(got.month, 6);
  run(p, 63, fld(2) + byte('G'));
  EXPECT_EQ(dayNumberToDate(readDateBytes(p.raw(2))).year, 2005);

  p.store.storeText(p.field(2), "03/04/2010");
  // 'S' sets the clock's date from the field, which clock.now() then reports.
  run(p, 63, fld(2) + byte('S'));
  DateTime now = clock.now();
  EXPECT_EQ(now.year, 2010);
  EXPECT_EQ(now.month, 3);
  EXPECT_EQ(now.day, 4);
  p.store.storeText(p.field(1), "07/08/09");
  run(p, 63, fld(1) + byte('S'));
  EXPECT_EQ(clock.now().year, 2010);  // 1909: the clock refuses years before 1980

  p.store.storeText(p.field(3), "01:02:03");
  // Statement 62 sets the time: 1*3600 + 2*60 + 3 = 3723 seconds. The fixed real time keeps it
  // from moving before the 'G' below reads it back.
  run(p, 62, fld(3) + byte('S'));
  now = clock.now();
  EXPECT_EQ(now.hour * 3600 + now.minute * 60 + now.second, 3723);
  p.store.storeText(p.field(3), "00:00:00");
  run(p, 62, fld(3) + byte('G'));
  EXPECT_EQ(p.store.displayText(p.field(3)), "01:02:03");
}

// ---------------------------------------------------------------------------------------
// FORMAT

TEST(FormatStatement, IntoTextOrIntoTheDescriptor) {
  // 1 N(11,2), 2 A(14), 3 A(6)
  Program p({{numeric(2), 11}, {kTypeAlpha, 14}, {kTypeAlpha, 6}});
  p.setNumber(1, "-1234.5");
  // Statement 102 edits field 1 into field 2 according to the three letter operands. Here the
  // result shows a dollar sign, thousands separators and parentheses for the negative value,
  // right-aligned in 14 characters.
  run(p, 102, fld(1) + fld(2) + byte('Y') + byte('Y') + byte('P'));
  EXPECT_EQ(p.bytesOf(2), "   $(1,234.50)");
  run(p, 102, fld(1) + fld(3) + byte('N') + byte('N') + byte('T'));
  EXPECT_EQ(p.bytesOf(3), "34.50-");  // only the rightmost characters fit
  EXPECT_EQ(p.store.descriptor(1).editFlags, 0);
  // A 0 in place of the target stores the edit into field 1's descriptor as editFlags 0x43
  // instead. displayText then applies it, showing a CR suffix for negatives and two blanks in its
  // place for zero.
  run(p, 102, fld(1) + byte(0) + byte('Y') + byte('N') + byte('C'));
  EXPECT_EQ(p.store.descriptor(1).editFlags, 0x43);
  EXPECT_EQ(p.store.displayText(p.field(1)), "    1,234.50CR");
  p.setNumber(1, "0");
  EXPECT_EQ(p.store.displayText(p.field(1)), "        0.00  ");
}

// ---------------------------------------------------------------------------------------
// Memory buffer statements

class MemoryStatements : public ::testing::Test {
 protected:
  // 1 A(3) sort entry, 2 N(3), 3 A(12), 4 N(5), 5 A(4) record field of schema 2
  Program p{{{kTypeAlpha, 3}, {numeric(0), 3}, {kTypeAlpha, 12}, {numeric(0), 5}, {kTypeAlpha, 4, 1, 2, 3}}};
};

// Statement 104 mode 0 prepares a sort table of 3-byte entries taken from field 1, kept in buffer
// 2 from offset 0. Each mode 1 call inserts the field's current bytes in ascending order,
// duplicates included, and the byte after the fifth entry stays 0.
TEST_F(MemoryStatements, SortKeepsAscendingOrder) {
  run(p, 104, byte(0) + fld(1) + num16(3) + byte(2) + num16(0));
  for (const char* e : {"B", "A", "D", "A", "C"}) {
    p.setText(1, e);
    run(p, 104, byte(1) + fld(1) + num16(3));
  }
  EXPECT_EQ(bufferText(p, 2, 0, 16), std::string("A  A  B  C  D  \0", 16));
  EXPECT_EQ(p.store.sortTable().count, 5);
}

TEST_F(MemoryStatements, SortInsertsAfterEqualEntries) {
  run(p, 104, byte(0) + fld(1) + num16(3) + byte(1) + num16(0));
  for (const char* e : {"M", "Z", "A"}) {
    p.setText(1, e);
    run(p, 104, byte(1) + fld(1) + num16(3));
  }
  EXPECT_EQ(bufferText(p, 1, 0, 9), "A  M  Z  ");
  p.setText(1, "M");
  // An entry equal to an existing one goes after it, so the first "M" keeps its place.
  run(p, 104, byte(1) + fld(1) + num16(3));  // equal to an entry: goes after it
  EXPECT_EQ(bufferText(p, 1, 0, 12), "A  M  M  Z  ");
  // Modes 2 and 3 do nothing.
  run(p, 104, byte(2) + fld(1) + num16(3));
  EXPECT_EQ(p.store.sortTable().count, 4);
}

TEST_F(MemoryStatements, MemorySpace) {
  // Statement 83 operands: buffer, count, start position, end position and 'A' or 'D'. 'A' opens 2
  // bytes at position 5 by moving positions 5 to 8 up to 7 to 10. The opened bytes keep their old
  // "56", and what is pushed past position 10 is lost.
  putBuffer(p, 1, 0, "1234567890");
  run(p, 83, num16(1) + num16(2) + num16(5) + num16(10) + byte('A'));
  EXPECT_EQ(bufferText(p, 1, 0, 10), "1234565678");
  putBuffer(p, 1, 0, "1234567890AB");
  // 'D' removes 2 bytes at position 5 by moving positions 7 to 12 down, and the last two bytes
  // keep their old "AB".
  run(p, 83, num16(1) + num16(2) + num16(5) + num16(10) + byte('D'));
  EXPECT_EQ(bufferText(p, 1, 0, 12), "12347890ABAB");
  // A range at the top of the 24000-byte buffer is rejected with AddressOutOfRange rather than cut
  // short.
  EXPECT_EQ(errorOf([&] { run(p, 83, num16(1) + num16(5) + num16(23990) + num16(23999) + byte('D')); }),
            RunMessage::AddressOutOfRange);
}

TEST_F(MemoryStatements, MemoryAddAndSubtract) {
  // Statement 82 operands: byte width of each number, 1-based position, buffer, value field, step
  // between numbers, count and 'A' or 'S'. The first call adds 5 to the zeroed 2 bytes at offset 0
  // of buffer 1.
  p.setNumber(2, "5");  // a 3-digit field: F0 05
  run(p, 82, num16(2) + num16(1) + num16(1) + fld(2) + num16(0) + num16(1) + byte('A'));
  EXPECT_EQ(p.store.memoryBuffer(1, 0, 2)[0], 0xF0);
  EXPECT_EQ(p.store.memoryBuffer(1, 0, 2)[1], 0x05);
  // Three numbers four bytes apart, each gets 5 added, then 7 subtracted.
  run(p, 82, num16(2) + num16(11) + num16(2) + fld(2) + num16(4) + num16(3) + byte('A'));
  p.setNumber(2, "7");
  run(p, 82, num16(2) + num16(11) + num16(2) + fld(2) + num16(4) + num16(3) + byte('S'));
  for (int k = 0; k < 3; ++k) {
    auto b = p.store.memoryBuffer(2, 10 + 4 * k, 2);
    EXPECT_EQ(b[0], 0xF9);  // tens complement of -2, high nibble forced to F
    EXPECT_EQ(b[1], 0x98);
  }
  EXPECT_EQ(p.store.memoryBuffer(2, 12, 2)[0], 0);  // the gaps stay untouched
}

// Statement 99 operands: source buffer, source place, target buffer, target place and length.
// Source buffer 0 takes a field operand as its place, here field 3.
TEST_F(MemoryStatements, TransferAndFill) {
  p.setText(3, "0123456789AB");
  run(p, 99, num16(0) + fld(3) + num16(3) + num16(1) + num16(10));
  EXPECT_EQ(bufferText(p, 3, 0, 10), "0123456789");
  // Buffer 5: a data segment address, here the one of field 3 plus 2.
  uint16_t a = p.field(3).address;
  run(p, 99, num16(5) + num16(a + 2) + num16(4) + num16(3) + num16(4));
  EXPECT_EQ(bufferText(p, 4, 2, 4), "2345");
  // Record buffer of slot 2 (buffer 6), from its first byte; the place is not used.
  run(p, 99, num16(4) + num16(3) + num16(6) + num16(99) + num16(4));
  EXPECT_EQ(p.bytesOf(5), std::string("45\0\0", 4));  // the field starts at record byte 3
  EXPECT_EQ(p.host.shown.size(), 0u);  // no field redisplayed
  // Overlapping move upward copies lowest address first.
  run(p, 99, num16(5) + num16(a) + num16(5) + num16(a + 1) + num16(5));
  EXPECT_EQ(p.bytesOf(3).substr(0, 7), "0000006");

  // Statement 96 operands: buffer, place, count and fill text. Three '*' fill buffer 1 from offset
  // 0, and the fourth byte stays 0.
  run(p, 96, num16(1) + num16(0) + num16(3) + txt("*"));
  EXPECT_EQ(bufferText(p, 1, 0, 4), std::string("***\0", 4));
  // Place 2 is record offset 1, and the fill takes field 3's first character, '0'.
  run(p, 96, num16(6) + num16(2) + num16(2) + fld(3));
  EXPECT_EQ(p.store.recordBuffer(2, 0, 4)[1], '0');
  EXPECT_EQ(p.store.recordBuffer(2, 0, 4)[2], '0');
  // Buffer 9 is the record buffer of slot 5, which the host does not have open.
  EXPECT_EQ(errorOf([&] { run(p, 96, num16(9) + num16(1) + num16(1) + txt("*")); }), RunMessage::FileNotActive);
}

TEST_F(MemoryStatements, RedefineAndOffset) {
  // Field 3 becomes a numeric field of 4 digits in the record buffer of slot 2 at byte 5.
  run(p, 97, fld(3) + txt("N") + num16(4) + num16(2) + num16(6) + num16(5) + num16(1));
  FieldDescriptor d = p.store.descriptor(3);
  EXPECT_EQ(d.owner, 2);
  EXPECT_EQ(d.typeCode, 3);
  EXPECT_EQ(d.length, 4);
  EXPECT_EQ(d.keyNumber, 1);
  EXPECT_EQ(d.address, p.host.records[2].address + 4);
  p.setNumber(3, "12.34");
  // 12.34 as 4 packed digits is 0x12 0x34 at record offset 4.
  EXPECT_EQ(p.store.recordBuffer(2, 4, 2)[0], 0x12);
  // Without a position the address stays.
  uint16_t before = p.store.descriptor(4).address;
  // Zero buffer and position keep the field's address while the type becomes alphanumeric.
  run(p, 97, fld(4) + chr('A') + num16(2) + num16(0) + num16(0) + num16(0) + num16(0));
  EXPECT_EQ(p.store.descriptor(4).address, before);
  EXPECT_EQ(p.store.descriptor(4).typeCode, kTypeAlpha);
  EXPECT_EQ(errorOf([&] { run(p, 97, fld(4) + txt("A") + num16(2) + num16(0) + num16(9) + num16(1) + num16(0)); }),
            RunMessage::FileNotActive);

  Program q({{numeric(0), 5}, {kTypeAlpha, 7}});
  // Statement 107 stores an address as a number: a field operand gives the field's own address,
  // and a buffer number gives that buffer's segment from kMemoryBufferSegment.
  run(q, 107, fld(1) + fld(2));
  EXPECT_EQ(q.number(1), std::to_string(q.field(2).address));
  run(q, 107, fld(1) + num16(2));
  EXPECT_EQ(q.number(1), std::to_string(kMemoryBufferSegment[1]));
  q.field(2);  // resolved last before the statement
  run(q, 107, fld(1) + num16(0));
  EXPECT_EQ(q.number(1), std::to_string(q.field(2).address));
}

// Codes with a handler return one, and every other code returns null.
TEST(StatementTable, KnowsItsCodes) {
  for (uint8_t code : {3, 4, 5, 7, 10, 11, 12, 26, 57, 61, 62, 63, 73, 75, 82, 83, 85, 92, 96, 97, 99, 102, 104, 107})
    EXPECT_NE(valueStatement(code), nullptr) << int(code);
  for (uint8_t code : {1, 2, 13, 16, 33, 105, 108, 0xFF}) EXPECT_EQ(valueStatement(code), nullptr) << int(code);
}

}  // namespace
}  // namespace kwx
