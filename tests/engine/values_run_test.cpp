// Value statements compiled with the real compiler and run by the engine: expressions,
// rounding and signs, edit formats, dates and times in both date orders, the DATE and TIME
// clock, the text statements and the memory buffer statements. Each program ends with a
// lone RET, which stops the run with "return without gosub"; the fields and buffers are
// read after that.
#include <cctype>
#include <cstdlib>
#include <ctime>

#include "tests/engine/fixture.h"

namespace kwxtest {
namespace {

using Lines = std::vector<std::string>;

// Bytes from hexadecimal pairs separated by blanks: "F0 00 42".
std::string hex(const char* pairs) {
  // Builds the result one byte per pair. For example, hex("F0 00 42") gives three bytes with the
  // values 0xF0, 0x00 and 0x42.
  std::string out;
  for (const char* p = pairs; *p;) {
    // Blanks only separate the pairs and add no byte.
    if (*p == ' ') {
      ++p;
      continue;
    }
    // Each pair is read as exactly two characters in base 16, so the input must be whole pairs.
    out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    p += 2;
  }
  return out;
}
// Text right-aligned in a field of n positions.
std::string right(const std::string& s, size_t n) { return std::string(n - s.size(), ' ') + s; }
// Text left-aligned in a field of n positions.
std::string left(const std::string& s, size_t n) { return s + std::string(n - s.size(), ' '); }
// Stands for the NUL bytes that TRIM and CLRMEM leave in fields and for the untouched bytes of a
// memory buffer.
std::string zeros(size_t n) { return std::string(n, '\0'); }

// What a finished run should hold.
struct Check {
  // Kind picks the fixture reader to compare against. Shown uses field(), Exact uses shown(),
  // Bytes uses stored(), Array uses stored() with a byte count, and Buffer uses memory().
  enum class Kind { Shown, Exact, Bytes, Array, Buffer };
  Kind kind;
  int n;              // field number, or memory buffer number
  std::string want;   // display text, or bytes
  // Only Buffer checks read the offset. The other builders give three members, so it stays 0 for
  // them.
  size_t offset = 0;  // buffer offset
};
// Display text with the blanks at both ends cut.
Check shows(int field, std::string text) { return {Check::Kind::Shown, field, std::move(text)}; }
// Display text as shown, blanks kept.
Check exact(int field, std::string text) { return {Check::Kind::Exact, field, std::move(text)}; }
// The field's stored bytes.
Check bytes(int field, std::string b) { return {Check::Kind::Bytes, field, std::move(b)}; }
// Bytes from the field's address on, as many as given (a whole array).
Check array(int field, std::string b) { return {Check::Kind::Array, field, std::move(b)}; }
// Bytes of a memory buffer from a 0-based offset.
Check buffer(int b, size_t offset, std::string want) { return {Check::Kind::Buffer, b, std::move(want), offset}; }

// The body is placed after the suite's DEFINE header, and the checks run in order once the run has
// stopped.
struct RunCase {
  const char* what;
  Lines body;
  std::vector<Check> checks;
};

// Lets the test framework print only the description when it reports a parameter, instead of
// dumping the whole struct.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.what; }

class ValueRun : public EngineTest {
 protected:
  // Compiles MENU from the header, the body and a closing RET, runs it to that RET, and
  // checks what it left.
  void runCase(const Lines& header, const RunCase& rc) {
    // Copies the header so the shared constant lines stay unchanged for the next case.
    Lines lines = header;
    lines.insert(lines.end(), rc.body.begin(), rc.body.end());
    // No GOSUB is active when this RET runs, so it always stops the run with the "return without
    // gosub" message.
    lines.push_back("  RET");
    program("MENU", lines);
    run();
    // Checks that row 23 starts with that message: rfind at position 0 returns 0 only for a
    // prefix. If the run stopped anywhere else, the assertion ends the test before the checks read
    // fields.
    ASSERT_EQ(row(23).rfind(kwx::msg::kReturnWithoutGosub, 0), 0u) << rc.what << ": " << row(23);
    for (const Check& c : rc.checks) expect(c, rc.what);
  }

  // Each failure names the case and the field or buffer number, because one case often has several
  // checks.
  void expect(const Check& c, const char* what) {
    switch (c.kind) {
      case Check::Kind::Shown: EXPECT_EQ(field(c.n), c.want) << what << " (field " << c.n << ")"; break;
      case Check::Kind::Exact: EXPECT_EQ(shown(c.n), c.want) << what << " (field " << c.n << ")"; break;
      case Check::Kind::Bytes: EXPECT_EQ(stored(c.n), c.want) << what << " (field " << c.n << ")"; break;
      case Check::Kind::Array:
        // The byte count is the length of the expected text, so one Array check can span several
        // elements of an array.
        EXPECT_EQ(stored(c.n, static_cast<int>(c.want.size())), c.want) << what << " (field " << c.n << ")";
        break;
      case Check::Kind::Buffer:
        EXPECT_EQ(memory(c.n, c.offset, c.want.size()), c.want) << what << " (buffer " << c.n << ")";
        break;
    }
  }

  // Compiles with the settings the configuration gives (separator, decimal point).
  void programUnder(const kwx::ConfigRecord& config, const std::string& name, const Lines& lines) {
    // The compiler takes its settings from the same configuration bytes, so constants such as
    // 1234,5 are read with the configured decimal point. The caller must also write that
    // configuration for the engine.
    Compiled c = compileIn(dir, name + ".SRC", crlf(lines), kwx::compiler::settingsFromConfig(config.bytes));
    // The listing is printed only when compilation fails, to show where.
    ASSERT_EQ(c.result.status, kwx::compiler::Result::Status::NoErrors) << name << "\n" << c.listing;
  }
};

// Shared by the suites: the descriptions hold blanks, so names come from the index alone.
auto caseName = [](const auto& info) { return "case" + std::to_string(info.index); };

// ---------------------------------------------------------------------------------------
// Numbers: operator order, groups, rounding at store, truncation, carries, signs, even
// lengths, conversions between numbers and text, edit formats.

const Lines kNumbers = {
    "; numbers",
    "DEFINE R~N~7~2",   // 1: 4 bytes with a sign nibble, shown in 8
    "DEFINE I~N~5",     // 2
    "DEFINE E~N~4",     // 3: even length, no sign
    "DEFINE A~N~5",     // 4
    "DEFINE X~A~6",     // 5
    "DEFINE G~N~11~2",  // 6: 6 bytes with a sign nibble, shown in 12
    "DEFINE W~N~10~2",  // 7: even length, shown in 11
    "DEFINE F~A~14",    // 8
    "DEFINE BIG~N~11",  // 9
    "DEFINE TA~A~10",   // 10
    "DEFINE TT~A~12",   // 11
    "DEFINE T5~A~5",    // 12
    "DEFINE D~D",       // 13
    "DEFINE T16~A~16",  // 14
};

class Numbers : public ValueRun, public ::testing::WithParamInterface<RunCase> {};

// Every Numbers case compiles kNumbers, so the field numbers in its checks follow the numbered
// comments of that header.
TEST_P(Numbers, Run) { runCase(kNumbers, GetParam()); }

// Expressions here have no operator precedence and run left to right. For example, 2 + 3 * 4
// becomes (2 + 3) * 4 = 20. The 28 and 29 cases check that those constants stay numbers inside
// groups. The FOR case adds 2, 4 and 6 to get 12.
INSTANTIATE_TEST_SUITE_P(
    OrderAndGroups, Numbers,
    ::testing::Values(
        RunCase{"no precedence: 2 + 3 * 4", {"  I = (2 + 3 * 4)"}, {shows(2, "20"), bytes(2, hex("F0 00 20"))}},
        RunCase{"a group first: 2 + (3 * 4)", {"  I = (2 + (3 * 4))"}, {shows(2, "14")}},
        RunCase{"left to right: 10 - 4 - 3", {"  I = (10 - 4 - 3)"}, {shows(2, "3")}},
        RunCase{"left to right: 20 / 2 * 5", {"  I = (20 / 2 * 5)"}, {shows(2, "50")}},
        RunCase{"a constant 29 is not a closing parenthesis",
                {"  A = (1)", "  I = ((A + 29) * 2)"}, {shows(2, "60")}},
        RunCase{"constants 28 and 29 in two groups",
                {"  A = (1)", "  I = ((A + 28) * (29 - A))"}, {shows(2, "812")}},
        RunCase{"groups inside groups",
                {"  I = (((1 + 2) * (3 + 4)) - (10 / 5))"}, {shows(2, "19")}},
        RunCase{"ten groups side by side",
                {"  I = ((1) + (2) + (3) + (4) + (5) + (6) + (7) + (8) + (9))"}, {shows(2, "45")}},
        RunCase{"ten groups one inside the other", {"  I = ((((((((((7 - 2))))))))) * 3)"}, {shows(2, "15")}},
        RunCase{"groups in a text expression have no effect of their own",
                {"  TA = (\"AB\")", "  TT = ((TA) & (\"C\"))"}, {bytes(11, left("ABC", 12))}},
        RunCase{"a line run again evaluates its groups afresh",
                {"  FOR A~1~3~1", "  {", "    I = (I + (A * 2))", "  }"}, {shows(2, "12")}}),
    caseName);

// Lines that run again: after the first pass they run from what was decoded of them, and
// must give what the first pass gives.
INSTANTIATE_TEST_SUITE_P(
    LinesRunAgain, Numbers,
    ::testing::Values(
        RunCase{"IF GOTO back to the top of a loop", {"LOOP: I = (I + 1)", "  IF I < (5) GOTO LOOP"}, {shows(2, "5")}},
        RunCase{"IF GOSUB in a FOR loop",
                {"  FOR A~1~4~1", "  {", "    IF A > (2) GOSUB ADD", "  }", "  GOTO DONE", "ADD: I = (I + 10)", "  RET",
                 "DONE: E = (1)"},
                {shows(2, "20"), shows(4, "4")}},
        RunCase{"FOR with its limit and step in fields",
                {"  E = (7)", "  W = (2)", "  FOR A~1~E~W", "  {", "    I = (I + A)", "  }"}, {shows(2, "16")}},
        RunCase{"rounding half away from zero on every pass",
                {"  FOR A~1~3~1", "  {", "    G = (G + 0.005)", "    R = (R - 1.255)", "  }"},
                {shows(6, "0.03"), shows(1, "-3.78")}},
        RunCase{"an even length keeps no sign on any pass",
                {"  FOR A~1~3~1", "  {", "    E = (E - 3)", "  }"}, {bytes(3, hex("00 03"))}},
        RunCase{"digits above the field are dropped on every pass",
                {"  FOR A~1~3~1", "  {", "    I = (I + 40000)", "  }"}, {bytes(2, hex("12 00 00"))}},
        RunCase{"a value past 64 bits and back",
                {"  FOR A~1~3~1", "  {", "    G = (99999999999 * 99999999999 / 99999999999 - A)", "  }"},
                {shows(6, "999999996.00")}},
        RunCase{"a text assignment in a loop",
                {"  FOR A~1~2~1", "  {", "    TA = (\"AB\")", "    TT = (TT & TA)", "  }"},
                {bytes(10, left("AB", 10)), bytes(11, left("ABAB", 12))}},
        RunCase{"IF with a statement after it in a loop",
                {"  FOR A~1~4~1", "  {", "    IF A > (1) T I = (I + A)", "  }"}, {shows(2, "9")}}),
    caseName);

// Worked numbers: 2 / 3 is stored as 0.67 because it is rounded when stored. The product 0.00005 *
// 0.000009 is 0.00000000045; it is cut to ten decimals as 0.0000000004, so multiplying by
// 10000000000 gives 4.00, not 4.50. A value of 123456 keeps only its five lower digits, 23456.
INSTANTIATE_TEST_SUITE_P(
    RoundingAndCarries, Numbers,
    ::testing::Values(
        RunCase{"10 / 3 into 2 decimals", {"  R = (10 / 3)"}, {shows(1, "3.33"), bytes(1, hex("F0 00 03 33"))}},
        RunCase{"2 / 3 rounds at the store", {"  R = (2 / 3)"}, {shows(1, "0.67"), bytes(1, hex("F0 00 00 67"))}},
        RunCase{"1.005 rounds half up", {"  R = (1.005)"}, {shows(1, "1.01")}},
        RunCase{"1.005 computed exactly rounds half up", {"  R = (2.01 / 2)"}, {shows(1, "1.01")}},
        RunCase{"a product is cut to ten decimals, not rounded",
                {"  R = (0.00005 * 0.000009 * 10000000000)"}, {shows(1, "4.00")}},
        RunCase{"a quotient is cut to ten decimals",
                {"  BIG = (2 / 3 * 10000000000)"}, {shows(9, "6666666666"), bytes(9, hex("F0 66 66 66 66 66"))}},
        RunCase{"rounding carries through two bytes", {"  R = (9.995)"}, {shows(1, "10.00"), bytes(1, hex("F0 00 10 00"))}},
        RunCase{"rounding a negative value carries on its magnitude",
                {"  R = (-9.995)"}, {shows(1, "-10.00"), bytes(1, hex("E0 00 10 00"))}},
        RunCase{"rounding carries across every digit it reaches",
                {"  R = (199.995)"}, {shows(1, "200.00"), bytes(1, hex("F0 02 00 00"))}},
        RunCase{"a carry past the register's 40 digits is lost",
                {"  BIG = (999999999999999999999999999999 + 1)", "  I = (999999999999999999999999999999 + 1 - 1)"},
                {bytes(9, hex("F0 00 00 00 00 00")), shows(2, "-1")}},
        RunCase{"division by zero gives zero and the program goes on", {"  I = (7)", "  I = (5 / 0)"},
                {bytes(2, hex("F0 00 00"))}},
        RunCase{"a rounding carry into the sign nibble stays there as a digit",
                {"  R = (99999.995)"}, {bytes(1, hex("10 00 00 00")), exact(1, "    0.00")}},
        RunCase{"higher digits are dropped", {"  I = (123456)"}, {shows(2, "23456"), bytes(2, hex("12 34 56"))}},
        RunCase{"a product past 64 bits goes on in the register",
                {"  BIG = (5000000000 * 5000000000 / 10000000000)"}, {shows(9, "2500000000")}},
        RunCase{"fields whose product is past 64 bits",
                {"  G = (99999999.99)", "  W = (G * G / G)", "  G = (G + G - G)"},
                {shows(7, "99999999.99"), shows(6, "99999999.99")}}),
    caseName);

// An even length such as E has no sign nibble, so it keeps only the magnitude: -42 becomes 00 42.
// In the last case -5 < -10 fails and -5 < -1 holds, so A ends as 0 + 2 = 2.
INSTANTIATE_TEST_SUITE_P(
    Signs, Numbers,
    ::testing::Values(
        RunCase{"-42 in an odd length", {"  I = (-42)"}, {shows(2, "-42"), bytes(2, hex("E0 00 42"))}},
        RunCase{"42 in an odd length", {"  I = (42)"}, {bytes(2, hex("F0 00 42"))}},
        RunCase{"-42 in an even length keeps the magnitude", {"  E = (-42)"}, {shows(3, "42"), bytes(3, hex("00 42"))}},
        RunCase{"a negative difference into an even length", {"  E = (3 - 5)"}, {bytes(3, hex("00 02"))}},
        RunCase{"3 - 5", {"  I = (3 - 5)"}, {shows(2, "-2"), bytes(2, hex("E0 00 02"))}},
        RunCase{"equal magnitudes give plus zero", {"  I = (5 - 5)"}, {exact(2, "     "), bytes(2, hex("F0 00 00"))}},
        RunCase{"-3 - -5", {"  I = (-3 - -5)"}, {shows(2, "2")}},
        RunCase{"minus times minus", {"  I = (-2 * -3)"}, {shows(2, "6")}},
        RunCase{"minus times plus", {"  I = (-2 * 3)"}, {shows(2, "-6")}},
        RunCase{"a negative fraction keeps its zero before the point",
                {"  R = (-0.05)"}, {exact(1, "   -0.05"), bytes(1, hex("E0 00 00 05"))}},
        RunCase{"a negative constant below one", {"  R = (-0.5 + 0)"}, {exact(1, "   -0.50")}},
        RunCase{"a constant ending in its point", {"  R = (5.)"}, {exact(1, "    5.00")}},
        RunCase{"a negative quotient", {"  R = (-7 / 2)"}, {exact(1, "   -3.50"), bytes(1, hex("E0 00 03 50"))}},
        RunCase{"no room for the minus when the digits fill the width",
                {"  I = (-12345)"}, {exact(2, "12345"), bytes(2, hex("E1 23 45"))}},
        RunCase{"both negative: the larger magnitude is smaller",
                {"  I = (-5)", "  IF I < (-10) T A = (1)", "  IF I < (-1) T A = (A + 2)"}, {shows(4, "2")}}),
    caseName);

// Text read as a number lines up on the point and cuts extra decimals rather than rounding, so
// 1.239 becomes 1.23. A number put into text is right-aligned without trailing zeros. & drops TA's
// eight trailing blanks before "C", while + keeps all ten.
INSTANTIATE_TEST_SUITE_P(
    NumbersAndText, Numbers,
    ::testing::Values(
        RunCase{"text to number lines up the decimals", {"  R = (\"12.5\")"}, {shows(1, "12.50")}},
        RunCase{"text to number drops extra decimals", {"  R = (\"1.239\")"}, {shows(1, "1.23")}},
        RunCase{"text without a point is an integer", {"  R = (\"3\")"}, {shows(1, "3.00")}},
        RunCase{"text with a minus", {"  I = (\"-42\")"}, {bytes(2, hex("E0 00 42"))}},
        RunCase{"a text field into a number", {"  TA = (\"12.5\")", "  R = (TA)"}, {shows(1, "12.50")}},
        RunCase{"a negative text with decimals", {"  R = (\"-1.5\")"}, {bytes(1, hex("E0 00 01 50"))}},
        RunCase{"2.50 into a text field", {"  X = (2.50)"}, {bytes(5, "   2.5")}},
        RunCase{"0 into a text field leaves it blank", {"  X = (7)", "  X = (0)"}, {bytes(5, "      ")}},
        RunCase{"a negative number into a text field", {"  X = (-3)"}, {bytes(5, "    -3")}},
        RunCase{"a fraction into a text field", {"  X = (1 / 8)"}, {bytes(5, " 0.125")}},
        RunCase{"a date first makes a numeric expression",
                {"  D = (2451545)", "  T16 = (D)"}, {bytes(14, right("2451545", 16))}},
        RunCase{"trim-join drops the blanks before the next text",
                {"  TA = (\"AB\")", "  TT = (TA & \"C\")"}, {bytes(11, left("ABC", 12))}},
        RunCase{"plain join keeps them",
                {"  TA = (\"AB\")", "  TT = (TA + \"C\")"}, {bytes(11, left("AB        C", 12))}},
        RunCase{"trim-join after a blank constant",
                {"  T5 = (\"AB\" & \"  \" & \"C\")"}, {bytes(12, "ABC  ")}},
        RunCase{"NUL bytes left by TRIM are skipped",
                {"  T5 = (\"AB\")", "  TRIM T5~T", "  TT = (T5 + %90)"},
                {bytes(12, "AB" + zeros(3)), bytes(11, left("ABZ", 12))}},
        RunCase{"a number joins as its display text",
                {"  I = (42)", "  TT = (\"N=\" + I)"}, {bytes(11, left("N=   42", 12))}},
        RunCase{"a date joins as its date text",
                {"  D = (2451545)", "  T16 = (\"On \" + D)"}, {bytes(14, left("On 01/01/2000", 16))}},
        RunCase{"a long text is cut", {"  T5 = (\"ABCDEFG\")"}, {bytes(12, "ABCDE")}},
        RunCase{"a text field never assigned is blank-filled by a comparison",
                {"  IF TA = (\" \") T A = (1)"}, {shows(4, "1"), bytes(10, "          ")}},
        RunCase{"a shorter text compares as if padded with blanks",
                {"  TA = (\"AB\")", "  IF TA = (\"AB\") T A = (1)"}, {shows(4, "1")}}),
    caseName);

// FORMAT takes a source, a target, then Y or N for thousands and Y or N for currency, then a
// style. With an empty target, the format is kept for the field's own display. Results go
// right-aligned into F, which holds 14 positions, hence right(..., 14).
INSTANTIATE_TEST_SUITE_P(
    EditFormats, Numbers,
    ::testing::Values(
        RunCase{"zero without a format is blank", {"  R = (0)"}, {exact(1, "        "), bytes(1, hex("F0 00 00 00"))}},
        RunCase{"zero with a format", {"  R = (0)", "  FORMAT R~~N~N~L"}, {exact(1, "    0.00")}},
        RunCase{"thousands, currency and parentheses",
                {"  G = (-1234.5)", "  FORMAT G~F~Y~Y~P"}, {bytes(8, right("$(1,234.50)", 14))}},
        RunCase{"the same kept in the field's descriptor",
                {"  G = (-1234.5)", "  FORMAT G~~Y~Y~P"}, {exact(6, "  $(1,234.50)")}},
        RunCase{"a format set before the value is used from then on",
                {"  FORMAT G~~Y~N~T", "  G = (-1234.5)"}, {exact(6, "    1,234.50-")}},
        RunCase{"the parentheses use up the width: no currency symbol",
                {"  R = (-1234.5)", "  FORMAT R~F~N~Y~P"}, {bytes(8, right("(1234.50)", 14))}},
        RunCase{"an even length shows no sign, so none is formatted",
                {"  W = (-1234.5)", "  FORMAT W~F~Y~Y~P"}, {bytes(8, right("$1,234.50 ", 14))}},
        RunCase{"the separators fill the width: no currency symbol",
                {"  G = (1234567.5)", "  FORMAT G~F~Y~Y~L"}, {bytes(8, right("1,234,567.50", 14))}},
        RunCase{"thousands without decimals", {"  BIG = (1234567)", "  FORMAT BIG~F~Y~N~L"},
                {bytes(8, right("1,234,567", 14))}},
        RunCase{"style L", {"  G = (-5)", "  FORMAT G~F~N~N~L"}, {bytes(8, right("-5.00", 14))}},
        RunCase{"style L, positive", {"  G = (5)", "  FORMAT G~F~N~N~L"}, {bytes(8, right("5.00", 14))}},
        RunCase{"style T", {"  G = (-5)", "  FORMAT G~F~N~N~T"}, {bytes(8, right("5.00-", 14))}},
        RunCase{"style T, positive", {"  G = (5)", "  FORMAT G~F~N~N~T"}, {bytes(8, right("5.00 ", 14))}},
        RunCase{"style P", {"  G = (-5)", "  FORMAT G~F~N~N~P"}, {bytes(8, right("(5.00)", 14))}},
        RunCase{"style C", {"  G = (-5)", "  FORMAT G~F~N~N~C"}, {bytes(8, right("5.00CR", 14))}},
        RunCase{"style C, positive", {"  G = (5)", "  FORMAT G~F~N~N~C"}, {bytes(8, right("5.00  ", 14))}},
        RunCase{"style A", {"  G = (-5)", "  FORMAT G~F~N~N~A"}, {bytes(8, right("<5.00>", 14))}},
        RunCase{"currency symbol", {"  G = (5)", "  FORMAT G~F~N~Y~L"}, {bytes(8, right("$5.00", 14))}},
        RunCase{"zero with currency and a trailing style",
                {"  G = (0)", "  FORMAT G~F~Y~Y~T"}, {bytes(8, right("$0.00 ", 14))}},
        RunCase{"zero without decimals", {"  I = (0)", "  FORMAT I~F~N~N~L"}, {bytes(8, right("0", 14))}},
        RunCase{"a negative number that fills the width still gets its trailing minus",
                {"  I = (-12345)", "  FORMAT I~F~N~N~T"}, {bytes(8, right("12345-", 14))}},
        RunCase{"a text field shorter than the result keeps its right end",
                {"  G = (-1234.5)", "  FORMAT G~X~Y~Y~P"}, {bytes(5, "34.50)")}}),
    caseName);

// The configuration swaps the point and thousands characters and changes the currency symbol. It
// is written for the engine, and programUnder applies it to the compiler as well.
TEST_F(ValueRun, ConfigurationCharactersForNumbers) {
  kwx::ConfigRecord c = kwx::ConfigRecord::typical();
  c.bytes[kwx::ConfigRecord::kDecimalPoint] = ',';
  c.bytes[kwx::ConfigRecord::kThousands] = '.';
  c.bytes[kwx::ConfigRecord::kCurrency] = 'E';
  writeConfig(c);
  programUnder(c, "MENU",
               {"; decimal comma", "DEFINE G~N~11~2", "DEFINE F~A~14", "DEFINE R~N~7~2", "DEFINE X~A~6", "  G = (1234,5)",
                "  FORMAT G~F~Y~Y~L", "  R = (\"12,5\")", "  X = (2,5)", "  RET"});
  run();
  ASSERT_EQ(row(23).rfind(kwx::msg::kReturnWithoutGosub, 0), 0u) << row(23);
  // Fields here are G 1, F 2, R 3 and X 4. G's display is twelve positions wide, so 1234,50 is
  // shown right-aligned in it.
  EXPECT_EQ(shown(1), "     1234,50");
  EXPECT_EQ(stored(2), right("E1.234,50", 14));
  EXPECT_EQ(field(3), "12,50");
  EXPECT_EQ(stored(4), "   2,5");
}

// ---------------------------------------------------------------------------------------
// Dates and times, in both date orders.

const Lines kDates = {
    "; dates",
    "DEFINE D~D",       // 1
    "DEFINE D2~D",      // 2
    "DEFINE S~S",       // 3
    "DEFINE T~T",       // 4
    "DEFINE N~N~8",     // 5
    "DEFINE X~A~10",    // 6
    "DEFINE X5~A~5",    // 7
    "DEFINE A16~A~16",  // 8
};

// Every "dd/dd/" turned round: a month-first text becomes the day-first one.
std::string dayFirst(std::string s) {
  // Turns each match into day-first form, so "06/15/2005" becomes "15/06/2005" and the year is
  // left alone. A matched year's digits are never taken for a new match because of the jump below.
  auto d = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(s[i])) != 0; };
  for (size_t i = 0; i + 6 <= s.size(); ++i) {
    if (d(i) && d(i + 1) && s[i + 2] == '/' && d(i + 3) && d(i + 4) && s[i + 5] == '/') {
      std::swap(s[i], s[i + 3]);
      std::swap(s[i + 1], s[i + 4]);
      // Together with the loop's ++i, this moves past all six matched characters.
      i += 5;
    }
  }
  return s;
}

// Each case runs twice, once for each date order. turnBody is false only where the same text must
// be read in both orders on purpose.
struct DateCase {
  const char* what;
  Lines body;                     // written month first
  std::vector<Check> monthFirst;  // expected with date order 0
  std::vector<Check> dayFirst = {};  // expected with date order 1; empty: monthFirst with its dates turned
  bool turnBody = true;           // with date order 1 the body's dates are turned too
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << c.what; }

// The parameter pairs a case with date order 0 or 1.
class Dates : public ValueRun, public ::testing::WithParamInterface<std::tuple<DateCase, int>> {};

TEST_P(Dates, Run) {
  const auto& [dc, order] = GetParam();
  RunCase rc{dc.what, dc.body, dc.monthFirst};
  // Date order 1 is given to the engine through the configuration record.
  if (order == 1) {
    kwx::ConfigRecord c = kwx::ConfigRecord::typical();
    c.bytes[kwx::ConfigRecord::kDateOrder] = 1;
    writeConfig(c);
    if (dc.turnBody)
      for (std::string& l : rc.body) l = dayFirst(l);
    // Expected texts are turned like the body, unless the case gives its own day-first checks.
    // Byte and number checks have no "dd/dd/" pattern, so turning leaves them unchanged.
    if (dc.dayFirst.empty()) {
      for (Check& ck : rc.checks) ck.want = dayFirst(ck.want);
    } else {
      rc.checks = dc.dayFirst;
    }
  }
  runCase(kDates, rc);
}

// Worked examples: 02/03/2000 read month first is 3 February, 2451545 + 33 = 2451578; read day
// first it is 2 March, 2451606. Month 13 and 30 February roll forward into the next month. A
// two-digit year is placed in the 1900s.
INSTANTIATE_TEST_SUITE_P(
    Days, Dates,
    ::testing::Combine(
        ::testing::Values(
            DateCase{"1 January 2000 is day 2451545", {"  D = (2451545)"}, {exact(1, "01/01/2000")}},
            DateCase{"2 March 2000", {"  D = (2451606)"}, {exact(1, "03/02/2000")}},
            DateCase{"a date text read in the date order", {"  D = (\"03/02/2000\")", "  N = (D)"},
                     {shows(5, "2451606"), bytes(1, hex("02 45 16 06"))}},
            DateCase{"the same text in the other order is another date",
                     {"  D = (\"02/03/2000\")", "  N = (D)"}, {shows(5, "2451578")}, {shows(5, "2451606")}, false},
            DateCase{"29 February 2000 plus 1", {"  D = (\"02/29/2000\")", "  D = (D + 1)"},
                     {exact(1, "03/01/2000")}},
            DateCase{"28 February 1900 plus 1", {"  D = (\"02/28/1900\")", "  D = (D + 1)"},
                     {exact(1, "03/01/1900")}},
            DateCase{"days between two dates", {"  D = (\"01/01/2000\")", "  D2 = (\"03/01/2000\")", "  N = (D2 - D)"},
                     {shows(5, "60")}},
            DateCase{"30 days later crosses the year", {"  D = (\"12/31/1999\")", "  D = (D + 30)"},
                     {exact(1, "01/30/2000")}},
            DateCase{"30 February is read as 1 March", {"  D = (\"02/30/2000\")"}, {exact(1, "03/01/2000")}},
            DateCase{"month 13 is January of the next year", {"  D = (\"13/01/2000\")", "  N = (D)"},
                     {shows(5, "2451911"), exact(1, "01/01/2001")}},
            DateCase{"the first day of year 1", {"  D = (1721426)"}, {exact(1, "01/01/0001")}},
            DateCase{"an empty date shows blanks, an empty time midnight", {},
                     {exact(1, "          "), exact(3, "        "), exact(4, "00:00:00")}},
            DateCase{"a text of another length stores the empty date", {"  D = (2451545)", "  D = (\"1/1/00\")"},
                     {bytes(1, zeros(4)), exact(1, "          ")}},
            DateCase{"a short date text lies in the 1900s", {"  S = (\"12/31/99\")", "  N = (S)"},
                     {shows(5, "2451544"), exact(3, "12/31/99")}},
            DateCase{"05 is 1905", {"  S = (\"01/01/05\")", "  N = (S)"}, {shows(5, "2416847")}},
            DateCase{"a short date shows two year digits", {"  S = (2453537)"}, {exact(3, "06/15/05")}},
            DateCase{"=M of a short date takes its text", {"  S = (2451606)", "  X =M S~1~8~0"},
                     {bytes(6, left("03/02/00", 10))}},
            DateCase{"a date joins a text expression as its text", {"  D = (2451606)", "  A16 = (\"On \" + D)"},
                     {bytes(8, left("On 03/02/2000", 16))}}),
        ::testing::Values(0, 1)),
    [](const auto& info) {
      // Combine varies the order fastest, so each DateCase takes two neighbouring indices. For
      // example, index 5 gives case2_dayFirst.
      return "case" + std::to_string(info.index / 2) + (std::get<1>(info.param) ? "_dayFirst" : "_monthFirst");
    });

// Times count seconds and do not wrap at 24 hours: 90000 s shows 25:00:00. A time text is read
// field by field, so 25:61:61 is 25*3600 + 61*60 + 61 = 93721, which shows as 26:02:01. =D gives a
// day name or number and =X a month name or number.
INSTANTIATE_TEST_SUITE_P(
    TimesAndNames, Dates,
    ::testing::Combine(
        ::testing::Values(
            DateCase{"3661 seconds", {"  T = (3661)"}, {exact(4, "01:01:01")}},
            DateCase{"90000 seconds", {"  T = (90000)"}, {exact(4, "25:00:00")}},
            DateCase{"a time text", {"  T = (\"10:20:30\")", "  N = (T)"}, {shows(5, "37230"), bytes(4, hex("03 72 30"))}},
            DateCase{"a time text is read digit by digit", {"  T = (\"25:61:61\")", "  N = (T)"},
                     {shows(5, "93721"), exact(4, "26:02:01")}},
            DateCase{"an hour later does not wrap at midnight", {"  T = (\"23:59:59\")", "  T = (T + 3600)"},
                     {exact(4, "24:59:59")}},
            DateCase{"a short time text stores the empty time", {"  T = (5)", "  T = (\"10:20\")"},
                     {bytes(4, zeros(3)), exact(4, "00:00:00")}},
            DateCase{"a time joins a text expression as its text", {"  T = (3661)", "  A16 = (\"At \" + T)"},
                     {bytes(8, left("At 01:01:01", 16))}},
            DateCase{"1 January 2000 was a Saturday", {"  D = (2451545)", "  X =D D", "  N =D D"},
                     {bytes(6, left("Saturday", 10)), shows(5, "7"), bytes(5, hex("00 00 00 07"))}},
            DateCase{"a day name cut to the field", {"  D = (2453537)", "  X5 =D D"}, {bytes(7, "Wedne")}},
            DateCase{"the day name of a short date", {"  S = (2451545)", "  X =D S"},
                     {bytes(6, left("Saturday", 10))}},
            DateCase{"March by name and number", {"  D = (2451606)", "  X =X D", "  N =X D"},
                     {bytes(6, left("March", 10)), shows(5, "3")}},
            DateCase{"December read from a text in the date order", {"  D = (\"12/01/2000\")", "  X =X D", "  N =X D"},
                     {bytes(6, left("December", 10)), shows(5, "12")}}),
        ::testing::Values(0, 1)),
    [](const auto& info) {
      return "case" + std::to_string(info.index / 2) + (std::get<1>(info.param) ? "_dayFirst" : "_monthFirst");
    });

// DATE and TIME with S set the engine's clock; G reads it back. The machine clock stays.
class DateTimeClock : public ValueRun, public ::testing::WithParamInterface<int> {};

TEST_P(DateTimeClock, SetAndGetDateAndTime) {
  // Runs the same program under both date orders, turning the date texts in it and the expected
  // date texts alike.
  int order = GetParam();
  if (order == 1) {
    kwx::ConfigRecord c = kwx::ConfigRecord::typical();
    c.bytes[kwx::ConfigRecord::kDateOrder] = 1;
    writeConfig(c);
  }
  auto inOrder = [&](const std::string& s) { return order == 1 ? dayFirst(s) : s; };
  program("MENU", {"; clock", "DEFINE D~D", "DEFINE D2~D", "DEFINE S~S", "DEFINE T~T", "DEFINE T2~T", "DEFINE S2~S",
                   "DEFINE D3~D", "DEFINE N~N~8",
                   // Noon first, so that the date set stays that day for the rest of the run.
                   "  T = (\"12:00:00\")", "  TIME T~S", inOrder("  D = (\"06/15/2005\")"), "  DATE D~S",
                   "  DATE D2~G", "  DATE S~G", "  N = (S)", "  TIME T2~G", inOrder("  S2 = (\"07/04/85\")"),
                   "  DATE S2~S", "  DATE D3~G", "  RET"});
  // The real time is read before the run, to compare against a fresh clock at the end.
  std::time_t before = std::time(nullptr);
  run();
  ASSERT_EQ(row(23).rfind(kwx::msg::kReturnWithoutGosub, 0), 0u) << row(23);
  EXPECT_EQ(shown(2), inOrder("06/15/2005"));
  // A short date keeps two year digits, so the date read back into it lies in the 1900s, as the
  // day number in N shows.
  EXPECT_EQ(shown(3), inOrder("06/15/05"));  // DATE G into a short date: 15 June 1905
  EXPECT_EQ(field(8), "2417012");
  EXPECT_EQ(shown(5), "12:00:00");
  EXPECT_EQ(shown(7), inOrder("07/04/1985"));  // a short date sets a year of the 1900s
  // Setting the date through a short date moved the engine clock to 1985.
  EXPECT_EQ(machine->clock().now().year, 1985);
  // The machine clock, and a clock of another machine, still show the real date.
  std::tm real{};
  localtime_r(&before, &real);
  kwx::Clock other;
  // The engine's clock is held as an offset from real time, and that offset is nonzero after DATE
  // S. A separately built Clock has no offset, so it still shows the real year. The one-year
  // tolerance allows for a year ending between the two readings.
  EXPECT_NE(machine->clock().offsetMicros(), 0);
  EXPECT_LE(std::abs(other.now().year - (real.tm_year + 1900)), 1);
  EXPECT_NE(other.now().year, 1985);
}

// Names come from the order value, since each suite instance holds only that one parameter.
INSTANTIATE_TEST_SUITE_P(Orders, DateTimeClock, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "dayFirst" : "monthFirst"; });

// ---------------------------------------------------------------------------------------
// Text statements.

const Lines kText = {
    "; text",
    "DEFINE A6~A~6",      // 1
    "DEFINE A8~A~8",      // 2
    "DEFINE A10~A~10",    // 3
    "DEFINE N~N~5",       // 4
    "DEFINE P~A~4",       // 5
    "DEFINE D~D",         // 6
    "DEFINE B3~N~3",      // 7
    "DEFINE W~N~10~2",    // 8
    "DEFINE ARR~N~3~~4",  // 9
    "DEFINE X5~A~5",      // 10
    "DEFINE S~S",         // 11
    "DEFINE OV~O~3",      // 12: lies over the next field
    "DEFINE A3~A~3",      // 13
};
// "ABCDEF" fills all six positions of A6, with no blanks left.
const std::string kAbc = "  A6 = (\"ABCDEF\")";

class Text : public ValueRun, public ::testing::WithParamInterface<RunCase> {};

TEST_P(Text, Run) { runCase(kText, GetParam()); }

// =L takes a pattern, an area, a start, a buffer and a length. A start of 0 counts as 1. A length
// of 4 limits the area to ABCD, so EF is not found. A pattern field keeps its blanks, so "CD  " is
// not found until TRIM T turns them into NULs. A not-found result is 0 and shows blank.
INSTANTIATE_TEST_SUITE_P(
    Locate, Text,
    ::testing::Values(
        RunCase{"CD in ABCDEF", {kAbc, "  N =L \"CD\"~A6~1~0~0"}, {shows(4, "3")}},
        RunCase{"start 3 still finds it", {kAbc, "  N =L \"CD\"~A6~3~0~0"}, {shows(4, "3")}},
        RunCase{"start 4 does not", {kAbc, "  N =L \"CD\"~A6~4~0~0"}, {exact(4, "     "), bytes(4, hex("F0 00 00"))}},
        RunCase{"start 0 counts as 1", {kAbc, "  N =L \"CD\"~A6~0~0~0"}, {shows(4, "3")}},
        RunCase{"the last position", {kAbc, "  N =L \"F\"~A6~6~0~0"}, {shows(4, "6")}},
        RunCase{"a pattern longer than what remains", {kAbc, "  N =L \"EF\"~A6~6~0~0"}, {shows(4, "")}},
        RunCase{"a length shortens the area", {kAbc, "  N =L \"EF\"~A6~1~0~4"}, {shows(4, "")}},
        RunCase{"inside the shortened area", {kAbc, "  N =L \"CD\"~A6~1~0~4"}, {shows(4, "3")}},
        RunCase{"a pattern field counts its blanks", {kAbc, "  P = (\"CD\")", "  N =L P~A6~1~0~0"}, {shows(4, "")}},
        RunCase{"a pattern field ends at its first NUL",
                {kAbc, "  P = (\"CD\")", "  TRIM P~T", "  N =L P~A6~1~0~0"}, {shows(4, "3")}},
        RunCase{"a character constant as the pattern", {kAbc, "  N =L %68~A6~1~0~0"}, {shows(4, "4")}},
        RunCase{"a start from a negative field ignores the sign", {kAbc, "  B3 = (-3)", "  N =L \"CD\"~A6~B3~0~0"},
                {shows(4, "3")}},
        RunCase{"a start from a field with decimals reads its digits",
                {kAbc, "  W = (0.03)", "  N =L \"CD\"~A6~W~0~0"}, {shows(4, "3")}},
        RunCase{"the area in a memory buffer",
                {kAbc, "  XFER 0~A6~2~1~6", "  A6 = (\"XXXXXX\")", "  N =L \"DE\"~A6~2~2~0"}, {shows(4, "4")}}),
    caseName);

// N is still zero, so every IF here holds, and its statement must run just as it would on a line
// of its own.
INSTANTIATE_TEST_SUITE_P(
    AfterIf, Text,
    ::testing::Values(
        RunCase{"=L after IF", {kAbc, "  IF N = (0) T N =L \"CD\"~A6~1~0~0"}, {shows(4, "3")}},
        RunCase{"=M after IF", {kAbc, "  IF N = (0) T A8 =M A6~5~10~0"}, {bytes(2, "EF      ")}},
        RunCase{"JUST after IF", {"  A6 = (\"AB\")", "  IF N = (0) T JUST A6~R"}, {bytes(1, "    AB")}},
        RunCase{"MID after IF", {kAbc, "  IF N = (0) T MID A6~2~3~\"xyz\"~0~0"}, {bytes(1, "AxyzEF")}}),
    caseName);

// =M takes a source, a start, a count and a buffer. It copies at most what lies from the start on
// and blank-fills the target. A start or count of 0 leaves the target all blank, and a date source
// gives its display text.
INSTANTIATE_TEST_SUITE_P(
    Move, Text,
    ::testing::Values(
        RunCase{"start 5, count 10 from 6 characters into 8", {kAbc, "  A8 =M A6~5~10~0"}, {bytes(2, "EF      ")}},
        RunCase{"start 0 leaves the target blank",
                {kAbc, "  A8 = (\"ZZZZZZZZ\")", "  A8 =M A6~0~3~0"}, {bytes(2, "        ")}},
        RunCase{"count 0 leaves the target blank",
                {kAbc, "  A8 = (\"ZZZZZZZZ\")", "  A8 =M A6~1~0~0"}, {bytes(2, "        ")}},
        RunCase{"cut to the target", {"  A10 = (\"0123456789\")", "  A8 =M A10~1~10~0"}, {bytes(2, "01234567")}},
        RunCase{"a date source gives its text", {"  D = (2451606)", "  A10 =M D~1~10~0"}, {bytes(3, "03/02/2000")}},
        RunCase{"part of a date's text", {"  D = (2451606)", "  A8 =M D~4~2~0"}, {bytes(2, "02      ")}},
        RunCase{"from a memory buffer", {kAbc, "  XFER 0~A6~2~1~6", "  A8 =M A6~3~4~2"}, {bytes(2, "CDEF    ")}},
        RunCase{"a numeric target takes the bytes as they are", {kAbc, "  N =M A6~1~3~0"}, {bytes(4, "ABC")}}),
    caseName);

// MID takes a target, a start, a count, a source, the source's buffer and the target's buffer. It
// never writes past the target's end or copies more than the source holds. With target buffer 1,
// position 3 is buffer offset 2 and A6 itself stays unchanged.
INSTANTIATE_TEST_SUITE_P(
    Insert, Text,
    ::testing::Values(
        RunCase{"start 7 of a 6-position field changes nothing", {kAbc, "  MID A6~7~1~\"Z\"~0~0"},
                {bytes(1, "ABCDEF")}},
        RunCase{"start 0 changes nothing", {kAbc, "  MID A6~0~3~\"ZZZ\"~0~0"}, {bytes(1, "ABCDEF")}},
        RunCase{"three characters at 2", {kAbc, "  MID A6~2~3~\"xyz\"~0~0"}, {bytes(1, "AxyzEF")}},
        RunCase{"the count is cut at the field's end", {kAbc, "  MID A6~5~9~\"1234\"~0~0"}, {bytes(1, "ABCD12")}},
        RunCase{"from a field", {kAbc, "  A8 = (\"12345678\")", "  MID A6~3~2~A8~0~0"}, {bytes(1, "AB12EF")}},
        RunCase{"never more than a constant holds", {kAbc, "  MID A6~2~4~\"xy\"~0~0"}, {bytes(1, "AxyDEF")}},
        RunCase{"never more than a source field holds",
                {kAbc, "  X5 = (\"12345\")", "  MID A6~1~6~X5~0~0"}, {bytes(1, "12345F")}},
        RunCase{"into a memory buffer", {kAbc, "  MID A6~3~2~\"QQ\"~0~1"},
                {bytes(1, "ABCDEF"), buffer(1, 0, zeros(2) + "QQ" + zeros(1))}},
        RunCase{"from a memory buffer",
                {kAbc, "  A8 = (\"12345678\")", "  XFER 0~A8~2~1~8", "  MID A6~2~3~A6~2~0"}, {bytes(1, "A123EF")}}),
    caseName);

// TRIM turns blanks and control characters into NULs on one side, and the field's display then
// shows only AB. FILL writes its character over blanks or NULs on one side. The JUST C cases fix
// where an odd leftover blank goes and show that one leading blank makes it move the text fully
// left.
INSTANTIATE_TEST_SUITE_P(
    TrimFillJustUpcase, Text,
    ::testing::Values(
        RunCase{"TRIM L", {"  A6 = (\"  AB  \")", "  TRIM A6~L"}, {bytes(1, zeros(2) + "AB  "), shows(1, "AB")}},
        RunCase{"TRIM T", {"  A6 = (\"  AB  \")", "  TRIM A6~T"}, {bytes(1, "  AB" + zeros(2))}},
        RunCase{"TRIM takes L when no letter is given", {"  A6 = (\"  AB  \")", "  TRIM A6"},
                {bytes(1, zeros(2) + "AB  ")}},
        RunCase{"TRIM takes control characters too", {"  A6 = (%9 + \"AB\")", "  TRIM A6~L"},
                {bytes(1, zeros(1) + "AB   ")}},
        RunCase{"FILL L", {"  A6 = (\"  AB  \")", "  FILL A6~L~*"}, {bytes(1, "**AB  ")}},
        RunCase{"FILL T", {"  A6 = (\"  AB  \")", "  FILL A6~T~-"}, {bytes(1, "  AB--")}},
        RunCase{"FILL takes L and * when nothing is given", {"  A6 = (\"  AB  \")", "  FILL A6"},
                {bytes(1, "**AB  ")}},
        RunCase{"FILL over the NUL bytes of TRIM", {"  A6 = (\"  AB  \")", "  TRIM A6~T", "  FILL A6~T~."},
                {bytes(1, "  AB..")}},
        RunCase{"JUST L", {"  A6 = (\"  AB  \")", "  JUST A6~L"}, {bytes(1, "AB    ")}},
        RunCase{"JUST R", {"  A6 = (\"  AB  \")", "  JUST A6~R"}, {bytes(1, "    AB")}},
        RunCase{"JUST C of AB and four blanks", {"  A6 = (\"AB\")", "  JUST A6~C"}, {bytes(1, "  AB  ")}},
        RunCase{"JUST C of five blanks and A (C when no letter is given)", {"  A6 = (\"     A\")", "  JUST A6"},
                {bytes(1, "  A   ")}},
        RunCase{"JUST C of A and five blanks", {"  A6 = (\"A\")", "  JUST A6~C"}, {bytes(1, "   A  ")}},
        RunCase{"JUST C with one leading blank moves it all left", {"  A6 = (\" AB\")", "  JUST A6~C"},
                {bytes(1, "AB    ")}},
        RunCase{"JUST C of a full field", {kAbc, "  JUST A6~C"}, {bytes(1, "ABCDEF")}},
        RunCase{"JUST of a blank field", {"  A6 = (\" \")", "  JUST A6~R", "  JUST A6~C"}, {bytes(1, "      ")}},
        RunCase{"UPCASE Q leaves quoted parts",
                {"  A10 = (\"ab\" + %34 + \"cd\" + %34 + \"ef\")", "  UPCASE A10~Q"}, {bytes(3, "AB\"cd\"EF  ")}},
        RunCase{"UPCASE A", {"  A10 = (\"ab\" + %34 + \"cd\" + %34 + \"ef\")", "  UPCASE A10~A"},
                {bytes(3, "AB\"CD\"EF  ")}},
        RunCase{"UPCASE takes A when no letter is given", {"  A10 = (\"a1z{\")", "  UPCASE A10"},
                {bytes(3, "A1Z{      ")}}),
    caseName);

// ARR holds four elements of two bytes each. Elements never assigned stay zero. N = ARR[3] * 2 +
// ARR[B3] + ARR[4] = 7 * 2 + 7 + 1 = 22.
INSTANTIATE_TEST_SUITE_P(
    Arrays, Text,
    ::testing::Values(
        RunCase{"an element chosen by a field, as target and in an expression",
                {"  B3 = (3)", "  ARR[B3] = (7)", "  ARR[4] = (1)", "  N = (ARR[3] * 2 + ARR[B3] + ARR[4])"},
                {shows(4, "22"), array(9, hex("00 00 00 00 F0 07 F0 01"))}},
        RunCase{"element 1 is the field itself", {"  ARR = (4)", "  N = (ARR[1])"}, {shows(4, "4")}}),
    caseName);

// CLRMEM's count is in elements of the named field's size, so A6~2 clears twelve bytes, six of
// them in A8. OV starts where A3 starts, so A3's bytes read back as OV's. BIN N keeps the low
// byte: 321 - 256 = 65, the same code BIN A gave for "A".
INSTANTIATE_TEST_SUITE_P(
    ClearSizeCode, Text,
    ::testing::Values(
        RunCase{"CLRMEM of two elements from the second",
                {"  ARR[1] = (5)", "  ARR[2] = (6)", "  ARR[3] = (7)", "  ARR[4] = (8)", "  CLRMEM ARR[2]~2"},
                {array(9, hex("F0 05 00 00 00 00 F0 08"))}},
        RunCase{"CLRMEM of a text field", {kAbc, "  CLRMEM A6"}, {bytes(1, zeros(6)), shows(1, "")}},
        RunCase{"CLRMEM goes on into the next field", {kAbc, "  A8 = (\"12345678\")", "  CLRMEM A6~2"},
                {bytes(1, zeros(6)), bytes(2, zeros(6) + "78")}},
        RunCase{"an O field lies over the next field", {"  A3 = (\"XYZ\")"}, {bytes(12, "XYZ")}},
        RunCase{"=S A leaves out trailing blanks", {"  A10 = (\"HELLO\")", "  N =S A~A10"}, {shows(4, "5")}},
        RunCase{"=S D counts the declared length", {"  A10 = (\"HELLO\")", "  N =S D~A10"}, {shows(4, "10")}},
        RunCase{"=S A of a field never assigned", {"  N = (9)", "  N =S A~A10"}, {bytes(4, hex("F0 00 00"))}},
        RunCase{"=S of a numeric field", {"  N =S A~W"}, {shows(4, "10")}},
        RunCase{"=S of a date and a short date", {"  N =S A~D", "  B3 =S A~S"}, {shows(4, "10"), shows(7, "8")}},
        RunCase{"BIN A of A", {"  A6 = (\"ABC\")", "  BIN A6~B3~A"}, {shows(7, "65"), bytes(7, hex("F0 65"))}},
        RunCase{"BIN A of code 200", {"  A6 = (%200)", "  BIN A6~B3~A"}, {shows(7, "200"), bytes(7, hex("F2 00"))}},
        RunCase{"BIN N", {"  A6 = (\"XYZ\")", "  B3 = (66)", "  BIN A6~B3~N"}, {bytes(1, "BYZ   ")}},
        RunCase{"BIN N takes the low byte", {"  A6 = (\"XYZ\")", "  B3 = (321)", "  BIN A6~B3~N"},
                {bytes(1, "AYZ   ")}}),
    caseName);

// ---------------------------------------------------------------------------------------
// Memory buffer statements.

const Lines kMemory = {
    "; memory buffers",
    "DEFINE A10~A~10",  // 1
    "DEFINE A6~A~6",    // 2
    "DEFINE N3~N~3",    // 3
    "DEFINE P~N~5",     // 4
    "DEFINE E~A~3",     // 5
    "DEFINE L1~A~1",    // 6
    "DEFINE M3~N~3",    // 7
    "DEFINE AN~A~3",    // 8
    "DEFINE NN~N~5",    // 9
    "DEFINE DN~N~8",    // 10
    "DEFINE A12~A~12",  // 11
    "DEFINE K~N~5",     // 12
};
// Ten distinct letters in order, so any shifted byte shows where it came from.
const std::string kLetters = "  A10 = (\"ABCDEFGHIJ\")";

// Each letter is stored into E, then SORT 1 inserts it into the table. The table must be set up
// first by a SORT 0 line naming the width, the buffer and the entries it already holds.
Lines sortInserts(const std::string& letters, int width) {
  Lines l;
  for (char c : letters) {
    l.push_back(std::string("  E = (\"") + c + "\")");
    l.push_back("  SORT 1~E~" + std::to_string(width));
  }
  return l;
}
// Takes a by value so the copy can be extended and returned.
Lines cat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Memory : public ValueRun, public ::testing::WithParamInterface<RunCase> {};

TEST_P(Memory, Run) { runCase(kMemory, GetParam()); }

// XFER takes a source buffer, a source, a target buffer, a target and a count. Buffer 0 means the
// operand is a field, and buffer positions count from 1. Copying ABCDEFGHIJ to position 5 of
// buffer 3 puts C at position 7, so six bytes from there give CDEFGH. OFFSET stores an address
// that buffer 5 then uses.
INSTANTIATE_TEST_SUITE_P(
    Transfer, Memory,
    ::testing::Values(
        RunCase{"a field into buffer 3", {kLetters, "  XFER 0~A10~3~1~10"},
                {buffer(3, 0, "ABCDEFGHIJ" + zeros(1))}},
        RunCase{"to and from positions inside a buffer",
                {kLetters, "  XFER 0~A10~3~5~10", "  XFER 3~7~0~A6~6"},
                {buffer(3, 0, zeros(4) + "ABCDEFGHIJ" + zeros(1)), bytes(2, "CDEFGH")}},
        RunCase{"from an address given by OFFSET", {kLetters, "  OFFSET P~A10", "  XFER 5~P~0~A6~6"},
                {bytes(2, "ABCDEF")}},
        RunCase{"to an address given by OFFSET", {kLetters, "  OFFSET P~A6", "  XFER 0~A10~5~P~3"},
                {bytes(2, "ABC" + zeros(3))}},
        RunCase{"OFFSET of another number: the field resolved last",
                {kLetters, "  A6 = (A10)", "  OFFSET P~0", "  XFER 5~P~0~A12~10"},
                {bytes(11, "ABCDEFGHIJ" + zeros(2))}},
        RunCase{"an overlapping XFER goes lowest address first",
                {"  A6 = (\"ABCDEF\")", "  XFER 0~A6~1~1~6", "  XFER 1~1~1~2~5"}, {buffer(1, 0, "AAAAAA" + zeros(1))}},
        RunCase{"FILLMEM from a position", {"  FILLMEM 2~3~4~\"x\""}, {buffer(2, 0, zeros(2) + "xxxx" + zeros(1))}},
        RunCase{"FILLMEM from position 0 with a field's character", {"  L1 = (\"q\")", "  FILLMEM 2~0~2~L1"},
                {buffer(2, 0, "qq" + zeros(1))}}),
    caseName);

// MEMSPC A shifts bytes right from a position by a distance. With distance 2 at position 5,
// positions 7-10 of "1234567890" become 5678 and the gap keeps 56. D shifts left: from position 5,
// GHIJKL moves over EF and the last two bytes stay. MEMPTR S: 3 - 5 leaves 998 in its two bytes.
INSTANTIATE_TEST_SUITE_P(
    SpaceAndTables, Memory,
    ::testing::Values(
        RunCase{"MEMSPC A makes space",
                {"  A10 = (\"1234567890\")", "  XFER 0~A10~1~1~10", "  MEMSPC 1~2~5~10~A", "  XFER 1~1~0~A10~10"},
                {bytes(1, "1234565678"), buffer(1, 0, "1234565678" + zeros(1))}},
        RunCase{"MEMSPC D deletes space",
                {"  A12 = (\"ABCDEFGHIJKL\")", "  XFER 0~A12~1~1~12", "  MEMSPC 1~2~5~10~D"},
                {buffer(1, 0, "ABCDGHIJKLKL" + zeros(1))}},
        RunCase{"MEMPTR A of 5 into a zero number",
                {"  N3 = (5)", "  MEMPTR 2~1~1~N3~0~1~A", "  XFER 1~1~0~M3~2"},
                {buffer(1, 0, hex("F0 05 00")), shows(7, "5")}},
        RunCase{"MEMPTR adds with a carry, by stride and count",
                {"  N3 = (95)", "  MEMPTR 2~1~1~N3~4~3~A", "  N3 = (5)", "  MEMPTR 2~1~1~N3~4~2~A"},
                {buffer(1, 0, hex("F1 00 00 00 F1 00 00 00 F0 95 00"))}},
        RunCase{"MEMPTR S below zero leaves the tens complement",
                {"  N3 = (3)", "  MEMPTR 2~1~1~N3~0~1~A", "  N3 = (5)", "  MEMPTR 2~1~1~N3~0~1~S"},
                {buffer(1, 0, hex("F9 98"))}},
        RunCase{"MEMPTR ignores signs",
                {"  N3 = (3)", "  MEMPTR 2~1~1~N3~0~1~A", "  N3 = (-5)", "  MEMPTR 2~1~1~N3~0~1~A",
                 "  XFER 1~1~0~M3~2"},
                {buffer(1, 0, hex("F0 08")), shows(7, "8")}},
        RunCase{"MEMPTR at a position of buffer 3", {"  N3 = (7)", "  MEMPTR 2~11~3~N3~0~1~A"},
                {buffer(3, 8, hex("00 00 F0 07 00"))}},
        RunCase{"SORT keeps equal entries in their order",
                cat({"  SORT 0~E~3~2~0"}, sortInserts("BADA", 3)), {buffer(2, 0, "A  A  B  D  " + zeros(3))}},
        RunCase{"SORT counts its entries", cat({"  SORT 0~E~3~2~0"}, sortInserts("BADAC", 3)),
                {buffer(2, 0, "A  A  B  C  D  " + zeros(3))}},
        RunCase{"SORT by halving", cat({"  SORT 0~E~1~3~0"}, sortInserts("MCXAPDZB", 1)),
                {buffer(3, 0, "ABCDMPXZ" + zeros(1))}},
        RunCase{"SORT on a table that already has entries",
                cat({"  A6 = (\"BD\")", "  XFER 0~A6~4~1~2", "  SORT 0~E~1~4~2"}, sortInserts("CA", 1)),
                {buffer(4, 0, "ABCD" + zeros(1))}}),
    caseName);

// REDEF changes a field's descriptor while the program runs. The bytes copied from NN read back as
// -1234 once AN is numeric. In the loop, NN is 100 on the first pass, then reads as 1.00 after
// REDEF, and the second pass adds 100 to give 101.00.
INSTANTIATE_TEST_SUITE_P(
    Redefine, Memory,
    ::testing::Values(
        RunCase{"a text field redefined as a number",
                {"  NN = (-1234)", "  XFER 0~NN~0~AN~3", "  REDEF AN~\"N\"~5~0~0~0~0"}, {shows(8, "-1234")}},
        RunCase{"the new type holds for later statements",
                {"  NN = (-1234)", "  XFER 0~NN~0~AN~3", "  REDEF AN~\"N\"~5~0~0~0~0", "  AN = (AN + 1)"},
                {shows(8, "-1233"), bytes(8, hex("E0 12 33"))}},
        RunCase{"decimals", {"  NN = (-1234)", "  REDEF NN~\"N\"~5~2~0~0~0"}, {shows(9, "-12.34")}},
        RunCase{"a number redefined as a date", {"  DN = (2451545)", "  REDEF DN~\"D\"~10~0~0~0~0"},
                {shows(10, "01/01/2000")}},
        RunCase{"the type letter from a field", {"  L1 = (\"T\")", "  K = (3661)", "  REDEF K~L1~8~0~0~0~0"},
                {shows(12, "01:01:01")}},
        RunCase{"a line run again reads the new descriptor",
                {"  FOR K~1~2~1", "  {", "    NN = (NN + 100)", "    IF K = (1) T REDEF NN~\"N\"~5~2~0~0~0", "  }"},
                {shows(9, "101.00"), bytes(9, hex("F1 01 00"))}}),
    caseName);

// OFFSET stores a field's address as a number. ARR[3] lies two three-byte elements past ARR, so
// its address is ARR's plus 6.
TEST_F(ValueRun, OffsetGivesTheFieldsAddress) {
  program("MENU", {"; offset", "DEFINE P~N~5", "DEFINE A~A~7", "DEFINE Q~N~5", "DEFINE ARR~A~3~~4", "  OFFSET P~A",
                   "  OFFSET Q~ARR[3]", "  RET"});
  run();
  ASSERT_EQ(row(23).rfind(kwx::msg::kReturnWithoutGosub, 0), 0u) << row(23);
  kwx::ValueStore& v = machine->values();
  // Fields 2 and 4 are A and ARR, the fields the two OFFSET statements named.
  EXPECT_EQ(field(1), std::to_string(v.view(2).address));
  EXPECT_EQ(field(3), std::to_string(v.view(4).address + 6));
}

// ---------------------------------------------------------------------------------------
// The same statements written in the numbered form.

const Lines kNumbered = {
    "; numbered form",
    "046~R~N~7~2",     // 1
    "046~I~N~5",       // 2
    "046~A6~A~6",      // 3
    "046~A8~A~8",      // 4
    "046~D~D",         // 5
    "046~X~A~10",      // 6
    "046~N~N~5",       // 7
    "046~E~A~3",       // 8
    "046~G~N~11~2",    // 9
    "046~F~A~14",      // 10
    "046~ARR~N~3~~4",  // 11
    "046~B3~N~3",      // 12
};
// Assigns "ABCDEF" to A6 in the numbered form.
const std::string kAbcNumbered = "005~A6~(\"ABCDEF\")";

class Numbered : public ValueRun, public ::testing::WithParamInterface<RunCase> {
 protected:
  void runNumbered(const RunCase& rc) {
    Lines lines = kNumbered;
    lines.insert(lines.end(), rc.body.begin(), rc.body.end());
    // This numbered line closes the program. The assertion below expects it to stop the run with
    // the same "return without gosub" message as a RET.
    lines.push_back("050~");
    program("MENU", lines);
    run();
    ASSERT_EQ(row(23).rfind(kwx::msg::kReturnWithoutGosub, 0), 0u) << rc.what << ": " << row(23);
    for (const Check& c : rc.checks) expect(c, rc.what);
  }
};

TEST_P(Numbered, Run) { runNumbered(GetParam()); }

// The numbered lines mirror the earlier written-out cases and expect the same results. In the
// label case R stays 5.00, which shows the line that sets 7 is passed over. In the false IF case R
// is never set.
INSTANTIATE_TEST_SUITE_P(
    Statements, Numbered,
    ::testing::Values(
        RunCase{"assignment", {"005~R~(10 / 3)"}, {shows(1, "3.33")}},
        RunCase{"assignment with a group", {"005~I~(2 + (3 * 4))"}, {shows(2, "14")}},
        RunCase{"=L", {kAbcNumbered, "006~N~\"CD\"~A6~3~0~0"}, {shows(7, "3")}},
        RunCase{"=M", {kAbcNumbered, "007~A8~A6~5~10~0"}, {bytes(4, "EF      ")}},
        RunCase{"=D", {"005~D~(2451545)", "009~X~D"}, {bytes(6, left("Saturday", 10))}},
        RunCase{"=X", {"005~D~(2451606)", "013~X~D"}, {bytes(6, left("March", 10))}},
        RunCase{"=S", {kAbcNumbered, "090~N~A~A6"}, {shows(7, "6")}},
        RunCase{"TRIM", {"005~A6~(\"  AB  \")", "014~A6~T"}, {bytes(3, "  AB" + zeros(2))}},
        RunCase{"FILL", {"005~A6~(\"  AB  \")", "015~A6~L~*"}, {bytes(3, "**AB  ")}},
        RunCase{"JUST", {"005~A6~(\"AB\")", "016~A6~C"}, {bytes(3, "  AB  ")}},
        RunCase{"UPCASE", {"005~A6~(\"abc\")", "017~A6~A"}, {bytes(3, "ABC   ")}},
        RunCase{"FORMAT", {"005~G~(-1234.5)", "059~G~F~Y~Y~P"}, {bytes(10, right("$(1,234.50)", 14))}},
        RunCase{"CLRMEM", {"005~ARR[1]~(5)", "005~ARR[2]~(6)", "062~ARR~1"}, {array(11, hex("00 00 F0 06"))}},
        RunCase{"MID", {kAbcNumbered, "074~A6~2~3~\"xyz\"~0~0"}, {bytes(3, "AxyzEF")}},
        RunCase{"BIN", {kAbcNumbered, "094~A6~B3~A"}, {shows(12, "65")}},
        RunCase{"XFER", {kAbcNumbered, "101~0~A6~3~1~6"}, {buffer(3, 0, "ABCDEF" + zeros(1))}},
        RunCase{"FILLMEM", {"098~2~3~4~\"x\""}, {buffer(2, 0, zeros(2) + "xxxx" + zeros(1))}},
        RunCase{"MEMSPC", {"005~A8~(\"12345678\")", "101~0~A8~1~1~8", "084~1~2~3~8~A"}, {buffer(1, 0, "12343456")}},
        RunCase{"MEMPTR", {"005~B3~(5)", "083~2~1~1~B3~0~1~A"}, {buffer(1, 0, hex("F0 05"))}},
        RunCase{"SORT", {"105~0~E~1~2~0", "005~E~(\"B\")", "105~1~E~1", "005~E~(\"A\")", "105~1~E~1"},
                {buffer(2, 0, "AB" + zeros(1))}},
        RunCase{"REDEF", {"005~I~(-1234)", "099~I~\"N\"~5~2~0~0~0"}, {shows(2, "-12.34")}},
        RunCase{"OFFSET", {kAbcNumbered, "108~N~A6", "101~5~N~0~A8~6"}, {bytes(4, "ABCDEF" + zeros(2))}},
        RunCase{"IF with a statement on the next line",
                {kAbcNumbered, "018~I~=~(0)~T", "006~N~\"CD\"~A6~1~0~0"}, {shows(7, "3")}},
        RunCase{"a label after IF with a statement on the next line",
                {"018~I~=~(0)~T", "005~R~(5)", "021~L1", "005~R~(7)", "000~L1", "005~I~(9)"},
                {shows(1, "5.00"), shows(2, "9")}},
        RunCase{"IF false skips the statement on the next line",
                {"005~I~(1)", "018~I~=~(0)~T", "005~R~(5)"}, {shows(1, "")}}),
    caseName);

// ---------------------------------------------------------------------------------------
// Statements that end the program.

struct FatalCase {
  // line is the error line shown on row 23. In these cases it counts the body's lines from 1,
  // after the DEFINEs.
  const char* what;
  Lines body;
  std::string message;
  int line;
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.what; }

class Fatal : public ValueRun, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(Fatal, EndsTheProgram) {
  const FatalCase& fc = GetParam();
  Lines lines = {"; fatal", "DEFINE I~N~5", "DEFINE X~A~6"};
  lines.insert(lines.end(), fc.body.begin(), fc.body.end());
  lines.push_back("  RET");
  program("MENU", lines);
  run();
  // Unlike the stops at RET in the other suites, each of these statements ends the program, and
  // the fixture's exhausted flag must be set.
  EXPECT_TRUE(exhausted);
  EXPECT_EQ(row(23), errorLine(fc.message, fc.line)) << fc.what;
}

// The last two cases name buffers 5 and 6, which are record buffers of file slots, while no file
// is open.
INSTANTIATE_TEST_SUITE_P(
    Errors, Fatal,
    ::testing::Values(
        FatalCase{"a text field in a numeric expression", {"  I = (1 + X)"},
                  "adding an alpha field in a numeric expression", 1},
        FatalCase{"a text field as a number", {"  X = (\"A\")", "  X =M X~X~1~0"},
                  "trying to calculate the value of an alpha field", 2},
        FatalCase{"FILLMEM into the record buffer of a slot not open", {"  FILLMEM 5~1~1~\"x\""}, "file not active",
                  1},
        FatalCase{"XFER from the record buffer of a slot not open", {"  XFER 6~1~0~X~1"}, "file not active", 1}),
    caseName);

}  // namespace
}  // namespace kwxtest
