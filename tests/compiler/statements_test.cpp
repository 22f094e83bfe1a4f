// Each keyword compiled from a source line to the exact bytes of its compiled line.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/compiler/fixture.h"

namespace kwxtest {
namespace {

// Fields 1..8 are these memory fields; the first dictionary field a line names is 9, the
// second 10. CUSTOMER is file 1 and its schema CUST schema 1 unless a line says otherwise.
const std::vector<std::string> kPrelude = {
    "; statement table test",
    "DEFINE A~A~10",        // 1: alpha 10 at 0
    "DEFINE N~N~5",         // 2: numeric 5 at 10
    "DEFINE D~D",           // 3: date at 13
    "DEFINE T~T",           // 4: time at 17
    "DEFINE S2~N~2",        // 5: numeric 2 at 20
    "DEFINE ARR~N~4~~5",    // 6: 5 x numeric 4 at 21
    "DEFINE R8~N~8",        // 7: numeric 8 at 31
    "DEFINE IX~N~3",        // 8: numeric 3 at 35
};

class StatementTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    writeDictionary(dir_->path, standardFields(), standardFiles());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static Compiled compileLines(const std::vector<std::string>& body) {
    // Because each case reuses T.SRC, compileIn's removal of the old RunFile keeps a failed
    // compile from showing the previous case's bytes.
    std::vector<std::string> src = kPrelude;
    src.insert(src.end(), body.begin(), body.end());
    return compileIn(*dir_, "T.SRC", crlf(src));
  }
  static TempDir* dir_;
};
TempDir* StatementTable::dir_ = nullptr;

struct Case {
  const char* source;
  std::vector<uint8_t> bytes;
};

// Names for three marker bytes that recur in the expected layouts; V is followed by a field number
// as the prelude counts them, and C by the code written after % in the source, as %65 gives C, 65.
constexpr uint8_t V = 0x56, K = 0x41, C = 0x43;

// The characters of s without the terminating zero, for names and literals spliced in with cat.
std::vector<uint8_t> str(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

TEST_F(StatementTable, EveryKeywordCompilesToItsLayout) {
  // Traces the expectations bear out: the first dictionary field a line names is 9, so FIND
  // R~CUSTNO~CUSTNAME holds 9 then 10; a quoted out.txt is stored upper-cased; text after the
  // closing parenthesis in N = (2) + 3 is dropped; CLRMEM ARR and CLRMEM ARR~0 give the same
  // bytes, as do BREAK and END; and in the last case blanks around separators and ; in place of ~
  // compile like tildes, an empty argument giving K, 0, 0.
  const std::vector<Case> cases = {
      {"ENTER A~\"XY\"~L1~~Y~N~Y~5~6~Y", {2, V, 1, 0, K, 2, 'X', 'Y', 1, 0, 0, 0, 1, 0, 1, K, 5, 0, K, 6, 0, 1}},
      {"ENTER CUSTNAME", {2, V, 9, 0, K, 0, 0, 0, 0, 0, 0, 1, 0, 0, K, 0, 0, K, 0, 0, 0}},
      {"ENTER N~~~~N", {2, V, 2, 0, K, 0, 0, 0, 0, 0, 0, 0, 0, 0, K, 0, 0, K, 0, 0, 0}},
      {"OPEN CUSTOMER~S~1~L1", cat({{1, 1, 1}, str("CUSTOMER"), {'S', 1, 1, 0}})},
      {"OPEN INVOICES", cat({{1, 1, 1}, str("INVOICES"), {'C', 0, 0, 0}})},
      {"OPEN CUSTOMER~\"01\"", cat({{1, 1, 1}, str("CUSTOMER"), {K, 2, '0', '1', 0, 0, 0}})},
      {"OPNO D~\"out.txt\"~A~80", cat({{29, 'D', K, 7}, str("OUT.TXT"), {V, 1, 0, 80, 0}})},
      {"OPNO ~~A~A~5", {29, 'T', V, 1, 0, V, 1, 0, 5, 0}},
      {"N = ((N+29)*2)", {3, V, 2, 0, 0x28, 0x28, V, 2, 0, 1, 0x4E, 2, 0, 0x29, 0x29, 3, 0x4E, 1, 0, 2, 0x29}},
      {"N = (12.5 - -5)", {3, V, 2, 0, 0x28, 0x4E, 4, 2, 0x12, 0x50, 2, 0x4E, 3, 0, 0xE0, 0x05, 0x29}},
      {"A = (\"AB\" & A & %65)", {3, V, 1, 0, 0x28, 0x53, 2, 'A', 'B', 6, V, 1, 0, 6, C, 65, 0x29}},
      {"N = (ARR[3] + ARR[IX])", {3, V, 2, 0, 0x28, V, 6, 1, 3, 1, V, 6, 2, 8, 0x29}},
      {"N = (2) + 3", {3, V, 2, 0, 0x28, 0x4E, 1, 0, 2, 0x29}},
      {"N =L \"CD\"~A~3~0~0", {4, V, 2, 0, K, 2, 'C', 'D', V, 1, 0, K, 3, 0, K, 0, 0, K, 0, 0}},
      {"A =M A~5~10~0", {5, V, 1, 0, V, 1, 0, K, 5, 0, K, 10, 0, K, 0, 0}},
      {"R8 =R CUSTOMER~S", {6, V, 7, 0, 1, 'P'}},
      {"D =D D", {7, V, 3, 0, V, 3, 0}},
      {"R8 =T @N", {8, V, 7, 0, V, 2, 0, 'G'}},
      {"R8 =N INVOICES~P", {9, V, 7, 0, 1, 'P'}},
      {"A =G 3", {48, V, 1, 0, K, 3, 0}},
      {"D =X D", {57, V, 3, 0, V, 3, 0}},
      {"N =S D~A", {85, V, 2, 0, 'D', V, 1, 0}},
      {"TRIM A~T", {10, V, 1, 0, 'T'}},
      {"TRIM A", {10, V, 1, 0, 'L'}},
      {"FILL A~T~-", {11, V, 1, 0, 'T', '-'}},
      {"FILL A", {11, V, 1, 0, 'L', '*'}},
      {"JUST A", {12, V, 1, 0, 'C'}},
      {"UPCASE A~Q", {26, V, 1, 0, 'Q'}},
      {"IF N = (5) GOTO L1", {13, V, 2, 0, 3, 0x28, 0x4E, 1, 0, 5, 0x29, 1, 1, 0}},
      {"IF N => (1) RET", {13, V, 2, 0, 4, 0x28, 0x4E, 1, 0, 1, 0x29, 5}},
      {"IF N >= (1) REENT", {13, V, 2, 0, 5, 0x28, 0x4E, 1, 0, 1, 0x29, 4}},
      {"IF N <> (1) GOSUB L1", {13, V, 2, 0, 6, 0x28, 0x4E, 1, 0, 1, 0x29, 2, 1, 0}},
      {"IF N <= (IX) DO", {13, V, 2, 0, 2, 0x28, V, 8, 0, 0x29, 3}},
      {"IF %65 < (A) THEN CLRSCR", {13, C, 65, 1, 0x28, V, 1, 0, 0x29, 6, 52}},
      {"IF A = (\"X\") T N = (1)", {13, V, 1, 0, 3, 0x28, 0x53, 1, 'X', 0x29, 6, 3, V, 2, 0, 0x28, 0x4E, 1, 0, 1, 0x29}},
      {"IFDUP CUSTNO~G~L1", {14, V, 9, 0, 'G', 1, 0}},
      {"IFNA CUSTOMER~D", {15, 1, 'D'}},
      {"GOTO L1", {16, 1, 0}},
      {"GOSUB    L1", {17, 1, 0}},
      {"ON N~S~L1~L1~L1", {18, V, 2, 0, 'S', 1, 0, 1, 0, 1, 0, 3}},
      {"SAVE CUSTOMER", {19, 1, 1, 1, 0, 0}},
      {"SAVE @N~N~N~L1", {19, V, 2, 0, 0, 0, 1, 0}},
      {"DEL CUSTOMER", {20, 1, 1, 0, 0, 0}},
      {"CLR CUSTOMER~R", {21, 1, 'R'}},
      {"FIND G~CUSTNO~L1", {22, 'G', V, 9, 1, 0}},
      {"FIND ~~CUSTNO", {22, 'M', V, 9, 0, 0}},
      {"FIND N~CUSTOMER", {22, 'N', 1, 0, 0}},
      {"FIND R~CUSTNO~CUSTNAME", {22, 'R', V, 9, V, 10, 0, 0}},
      {"RDREC L1", {34, 1, 0}},
      {"WTREC", {36, 0, 0}},
      {"PFLD", {49, 0}},
      {"PFLD A", {49, V, 1, 0}},
      {"PMSG \"Name: \";A;%7;@R;@C31~1~23~Y~N~S~N",
       cat({{23, K, 6}, str("Name: "), {0, 0xFF, V, 1, 0, 0xFF, C, 7, 0xFF, 0x51, 'R', 0xFF, 0x51, 'C', 31, 0xFE, 0xFE},
            {K, 1, 0, K, 23, 0, 1, 0, 'S', V, 2, 0}})},
      {"PMSG \"\"", {23, K, 0, 0, 0xFE, 0xFE, K, 0, 0, K, 0, 0, 0, 0, 'D', K, 0, 0}},
      {"PFMT 3~1~2", {24, K, 3, 0, K, 1, 0, K, 2, 0, 0, 0, 'D'}},
      {"PSET 132~66~60", {25, 132, 66, 60}},
      {"PVERT 60", {27, 60}},
      {"PBLNK 2", {28, 2}},
      {"PON D~\"OUT.TXT\"", cat({{50, 'D', K, 7}, str("OUT.TXT")})},
      {"PON S", {50, 'S'}},
      {"PCHR P~20", {30, 'P', 20}},
      {"PBOX 10~10~3~20~Y", {31, K, 10, 0, K, 10, 0, K, 3, 0, K, 20, 0, 1}},
      {"TRAP P~S~L1", {32, 14, 'S', 1, 0}},
      {"TRAP %~I", {32, 33, 'I'}},
      {"TRAP S~D~L1", {32, 1, 'D', 1, 0}},
      {"RUN \"MENU\"", cat({{33, K, 4}, str("MENU")})},
      {"SCRN L", {35, 'L'}},
      {"SCRN", {35, 'U'}},
      {"FOR N~1~-5~N", {37, V, 2, 0, K, 0x00, 0x01, K, 0xE0, 0x05, V, 2, 0}},
      {"FOR N~1234~10~2", {37, V, 2, 0, K, 0x12, 0x34, K, 0x00, 0x10, K, 0x00, 0x02}},
      {"WHILE N < (10)", {38, V, 2, 0, 1, 0x28, 0x4E, 2, 0, 0x10, 0x29, 0}},
      {"WHILE N <>(IX)", {38, V, 2, 0, 6, 0x28, V, 8, 0, 0x29, 0}},
      {"LCTR N", {40, V, 2, 0}},
      {"RET", {42}},
      {"CLOSE CUSTOMER", {43, 1}},
      {"ELSE", {46, 1}},
      {"PTOF", {47}},
      {"CLSO Y", {51, 1}},
      {"CLSO", {51, 0}},
      {"CLRSCR", {52}},
      {"BKG", {53}},
      {"FRG", {54}},
      {"SETACT INV~CUSTOMER", {56, 1, 1}},
      {"BELL", {58}},
      {"CLRLNE 1~23", {59, K, 1, 0, K, 23, 0}},
      {"REENT", {60}},
      {"CLRMEM ARR~255", {61, V, 6, 0, 254}},
      {"CLRMEM ARR~0", {61, V, 6, 0, 1}},
      {"CLRMEM ARR", {61, V, 6, 0, 1}},
      {"TIME T~S", {62, V, 4, 0, 'S'}},
      {"DATE D", {63, V, 3, 0, 'G'}},
      {"REV", {64}},
      {"COLOR 7~15~112", {65, K, 7, 0, K, 15, 0, K, 112, 0}},
      {"SAVES 1", {66, K, 1, 0}},
      {"REDSP IX", {67, V, 8, 0}},
      {"CO A~S", {68, V, 1, 0, 'S'}},
      {"EXEC \"PROG.EXE\"~\"X\"", cat({{69, K, 8}, str("PROG.EXE"), {K, 1, 'X'}})},
      {"WINDOW 5~20~10~40", {70, K, 5, 0, K, 20, 0, K, 10, 0, K, 40, 0}},
      {"MENU 10~5~6~30~0~A~N~3~10~L1~~\"MAIN\"~Y",
       cat({{71, K, 10, 0, K, 5, 0, K, 6, 0, K, 30, 0, K, 0, 0, V, 1, 0, V, 2, 0, K, 3, 0, K, 10, 0, 1, 0, 0, 0, K, 4},
            str("MAIN"), {'Y'}})},
      {"CURSOR N", {72, 'N'}},
      {"MID A~1~2~\"XY\"~0~0", {73, V, 1, 0, K, 1, 0, K, 2, 0, K, 2, 'X', 'Y', K, 0, 0, K, 0, 0}},
      {"IFCR S~L1", {74, 'S', 1, 0}},
      {"IFCR D", {74, 'D'}},
      {"SCRCHR 1~2~A~A~G", {75, K, 1, 0, K, 2, 0, V, 1, 0, V, 1, 0, 'G'}},
      {"COMPRG \"X.SRC\"~D~\"X.LST\"", cat({{76, K, 5}, str("X.SRC"), {'D', K, 5}, str("X.LST")})},
      {"COMPRG A", {76, V, 1, 0, 'A'}},
      {"COMPRG A~H", {76, V, 1, 0, 'H'}},
      {"INIFLE A", {77, V, 1, 0}},
      {"RKYFLE A", {78, V, 1, 0}},
      {"SCROLL 1~2~3~4~5~R", {79, K, 1, 0, K, 2, 0, K, 3, 0, K, 4, 0, K, 5, 0, 'R'}},
      {"RENF A~A", {80, V, 1, 0, V, 1, 0}},
      {"DELF A", {81, V, 1, 0}},
      {"MEMPTR 2~1~1~N~3~4~S", {82, K, 2, 0, K, 1, 0, K, 1, 0, V, 2, 0, K, 3, 0, K, 4, 0, 'S'}},
      {"MEMSPC 1~2~5~10~D", {83, K, 1, 0, K, 2, 0, K, 5, 0, K, 10, 0, 'D'}},
      {"BREAK", {84}},
      {"END", {84}},
      {"POPS", {86}},
      {"WRAP 70", {87, 70}},
      {"WRAP", {87, 0}},
      {"FORCE Y", {88, 'Y'}},
      {"DOS \"DIR\"", cat({{89, K, 3}, str("DIR")})},
      {"DISPM 2~1~80~0~1~1~80~20", {90, 2, K, 1, 0, K, 80, 0, K, 0, 0, K, 1, 0, K, 1, 0, K, 80, 0, K, 20, 0}},
      {"DISPF A~0~1~1~10~3", {91, V, 1, 0, K, 0, 0, K, 1, 0, K, 1, 0, K, 10, 0, K, 3, 0}},
      {"BIN A~N~A", {92, V, 1, 0, V, 2, 0, 'A'}},
      {"OPENV A~S2~\"01\"~2~L1", {93, V, 1, 0, V, 5, 0, K, 2, '0', '1', 2, 1, 0}},
      {"OPENV A~S2", {93, V, 1, 0, V, 5, 0, 'C', 0, 0, 0}},
      {"FINDV S2~S2~N~\"M\"~L1", {94, V, 5, 0, V, 5, 0, V, 2, 0, K, 1, 'M', 1, 0}},
      {"CLOSEV S2", {95, V, 5, 0}},
      {"FILLMEM 1~1~100~\" \"", {96, K, 1, 0, K, 1, 0, K, 100, 0, K, 1, ' '}},
      {"REDEF A~\"N\"~5~0~6~1~0", {97, V, 1, 0, K, 1, 'N', K, 5, 0, K, 0, 0, K, 6, 0, K, 1, 0, K, 0, 0}},
      {"PRTSC", {98}},
      {"XFER 0~A~3~1~10", {99, K, 0, 0, V, 1, 0, K, 3, 0, K, 1, 0, K, 10, 0}},
      {"FNSRCH A~N", {100, V, 1, 0, 'N'}},
      {"ULKALL", {101}},
      {"FORMAT N~A~Y~N~P", {102, V, 2, 0, V, 1, 0, 'Y', 'N', 'P'}},
      {"FORMAT N", {102, V, 2, 0, 0, 'N', 'N', 'L'}},
      {"SSPCF 2", {103, K, 2, 0}},
      {"SORT 0~A~10~2~0", {104, 0, V, 1, 0, K, 10, 0, 2, K, 0, 0}},
      {"SORT 1~A~10", {104, 1, V, 1, 0, K, 10, 0}},
      {"LNUM N", {105, V, 2, 0}},
      {"FGOTO N", {106, V, 2, 0}},
      {"OFFSET N~A", {107, V, 2, 0, V, 1, 0}},
      {"OFFSET N~3", {107, V, 2, 0, K, 3, 0}},
      {"PWHR A", {108, V, 1, 0}},
      {"PBOX 1 ~ 2 ;3;; Y", {31, K, 1, 0, K, 2, 0, K, 3, 0, K, 0, 0, 1}},
  };
  // Each case is a separate compile. EXPECT lets the rest go on after a mismatch, while a case
  // that wrote no full block stops the test, since line() needs the header.
  for (const Case& c : cases) {
    // The label supplies the L1 that the jump arguments name, pointing at the case's own line.
    Compiled out = compileLines({std::string("L1: ") + c.source});
    EXPECT_EQ(out.result.status, kwx::compiler::Result::Status::NoErrors) << c.source << "\n" << out.listing;
    ASSERT_GE(out.run.size(), 128u) << c.source;
    EXPECT_EQ(out.line(1), c.bytes) << c.source;
  }
}

TEST_F(StatementTable, BracesCarryTheirLevels) {
  // Per the expectations, each brace carries its nesting level: the openers count 1 and 2, each
  // closing brace repeats the level of its opener, and the ELSE takes the level of the block
  // closed just before it.
  Compiled out = compileLines({"{", "{", "}", "ELSE", "}"});
  ASSERT_EQ(out.result.status, kwx::compiler::Result::Status::NoErrors) << out.listing;
  EXPECT_EQ(out.line(1), (std::vector<uint8_t>{44, 1}));
  EXPECT_EQ(out.line(2), (std::vector<uint8_t>{44, 2}));
  EXPECT_EQ(out.line(3), (std::vector<uint8_t>{45, 2}));
  EXPECT_EQ(out.line(4), (std::vector<uint8_t>{46, 2}));
  EXPECT_EQ(out.line(5), (std::vector<uint8_t>{45, 1}));
}

TEST_F(StatementTable, NumberedFormCompilesLikeTheTextForm) {
  // Pairs of a numbered-form line and the text-form line expected to compile to the same bytes.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"002~A~\"XY\"~~~Y", "ENTER A~\"XY\"~~~Y"},
      {"005~N~(N+1)", "N = (N+1)"},
      {"006~N~\"CD\"~A~3", "N =L \"CD\"~A~3"},
      {"031~\"HI\";A~1~2", "PMSG \"HI\";A~1~2"},
      {"018~N~=~(5)~G~L1", "IF N = (5) GOTO L1"},
      {"043~N~<~(10)", "WHILE N < (10)"},
      {"090~N~A~D", "N =S A~D"},
  };
  for (const auto& [numbered, text] : pairs) {
    Compiled a = compileLines({"000~L1", numbered});
    Compiled b = compileLines({"L1: " + text});
    EXPECT_EQ(a.result.status, kwx::compiler::Result::Status::NoErrors) << numbered << "\n" << a.listing;
    EXPECT_EQ(a.line(1), b.line(1)) << numbered;
    // The header flag records which form the source was written in.
    EXPECT_EQ(a.header().numberedForm, 1) << numbered;
    EXPECT_EQ(b.header().numberedForm, 0) << text;
  }
}

TEST_F(StatementTable, NumberedIfTakesTheNextLineAsItsStatement) {
  Compiled out = compileLines({"000~L1", "018~N~=~(1)~T", "021~L1", "054"});
  ASSERT_EQ(out.result.status, kwx::compiler::Result::Status::NoErrors) << out.listing;
  EXPECT_EQ(out.line(1), (std::vector<uint8_t>{13, V, 2, 0, 3, 0x28, 0x4E, 1, 0, 1, 0x29, 6, 16, 1, 0}));
  EXPECT_EQ(out.line(2), (std::vector<uint8_t>{52}));
}

TEST_F(StatementTable, DefineDeclaresMemoryFields) {
  // Addresses continue after the prelude, whose last field IX sits at 35 and takes 2 bytes: DD
  // starts at 37 and, as D at 13 and T at 17 show, a date takes 4 bytes, putting N3 at 41; a
  // numeric 5 takes 3 bytes, as N at 10 and D at 13 show, putting OV at 44.
  Compiled out = compileLines({"DEFINE DD~D~6", "DEFINE N3~N~5~3", "DEFINE OV~O~4", "DEFINE NEXT~A~2~~3",
                               "DEFINE RN~R~CUSTOMER", "DEFINE N9~N~12~9", "CLRSCR"});
  ASSERT_EQ(out.result.status, kwx::compiler::Result::Status::NoErrors) << out.listing;
  // The prelude holds fields 1 to 8, so the DEFINEs here become fields 9 to 14 in order.
  auto dd = out.field(9);
  EXPECT_EQ(dd.typeCode, 12);
  EXPECT_EQ(dd.length, 10);  // a date is 10 characters whatever is written
  EXPECT_EQ(dd.address, 37);
  auto n3 = out.field(10);
  EXPECT_EQ(n3.typeCode, 5);  // 3 decimals become 4
  EXPECT_EQ(n3.address, 41);
  auto ov = out.field(11);
  EXPECT_EQ(ov.typeCode, 11);
  EXPECT_EQ(ov.address, 44);
  auto next = out.field(12);
  EXPECT_EQ(next.address, 44);  // an O field lies over the next one
  // Declared with 3 elements, NEXT is expected with bound 4, just as the dictionary's 12 MONTHS
  // elements give 13 below.
  EXPECT_EQ(next.arrayBound, 4);
  auto rn = out.field(13);
  EXPECT_EQ(rn.typeCode, 14);
  EXPECT_EQ(rn.owner, 1);  // the file number
  EXPECT_EQ(rn.length, 8);
  EXPECT_EQ(out.field(14).typeCode, 9);  // 9 decimals: 10, then cut to 8
}

TEST_F(StatementTable, DictionaryFieldsBecomeDescriptors) {
  Compiled out = compileLines({"ENTER MONTHS[2]", "ENTER CUSTNO", "ENTER SHIPPED"});
  ASSERT_EQ(out.result.status, kwx::compiler::Result::Status::NoErrors) << out.listing;
  // Descriptors follow the order in which the fields are first named: MONTHS 9, CUSTNO 10, SHIPPED
  // 11.
  auto m = out.field(9);
  EXPECT_EQ(m.owner, 1);
  EXPECT_EQ(m.typeCode, 3);
  EXPECT_EQ(m.length, 8);
  // MONTHS keeps its dictionary position 48 as its address, and its 12 elements are expected as
  // bound 13.
  EXPECT_EQ(m.address, 48);
  EXPECT_EQ(m.arrayBound, 13);
  auto k = out.field(10);
  EXPECT_EQ(k.keyNumber, 1);
  auto s = out.field(11);
  EXPECT_EQ(s.owner, 2);  // INV is the second schema met
  EXPECT_EQ(s.typeCode, 15);
  // Field 9 is MONTHS, and the 1, 2 after its number has the same form as the 1, 3 after ARR's 6
  // for ARR[3] in the table.
  EXPECT_EQ(out.line(1), (std::vector<uint8_t>{2, V, 9, 1, 2, K, 0, 0, 0, 0, 0, 0, 0, 0, 0, K, 0, 0, K, 0, 0, 0}));
}

}  // namespace
}  // namespace kwxtest
