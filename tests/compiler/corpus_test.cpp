// Realistic programs compile with "NO ERRORS " and every compiled line decodes.
#include <gtest/gtest.h>

#include "compiler/disasm.h"
#include "tests/compiler/fixture.h"

namespace kwxtest {
namespace {

// Exercises a four-element array filled by subscript, a TRAP, a MENU whose empty operands are
// written as doubled separators, and an ON branch to four labels that each end in RUN.
const char* kMenu = R"(; MENU - main menu of the customer application
DEFINE ITEMS~A~40~~4
DEFINE CHOICE~N~2
DEFINE TITLE~A~20
  TITLE = ("Customers")
  ITEMS[1] = ("Customer entry            0203E")
  ITEMS[2] = ("Invoice report            0204R")
  ITEMS[3] = ("Month loop                0205L")
  ITEMS[4] = ("Leave                     0206X")
TOP: CLRSCR
  TRAP Q~G~BYE
  MENU 20~5~8~40~0~ITEMS~CHOICE~4~26~BYE~~TITLE~N
  ON CHOICE~G~ENTRY~REPORT~LOOPS~BYE
ENTRY: RUN "CUSTENT"
REPORT: RUN "CUSTREP"
LOOPS: RUN "LOOPS"
BYE: RUN "EX"
)";

// Exercises TRAPs, FIND with a not-found label, a DO block with braces and ELSE, and a \S screen
// section after the body; the seven & marks in its rows match the seven names listed between the
// backslash lines.
const char* kEntry = R"(; CUSTENT - customer entry screen with searches
DEFINE ANSWER~A~1
DEFINE MSG~A~40
  OPEN CUSTOMER~C~1~NOFILE
  MOUNT CUSTSCR
  TRAP Q~G~DONE
  TRAP N~S~NEXTREC
AGAIN: CLR CUSTOMER~B
  ENTER CUSTNO~"0123456789"~~~Y~Y
  FIND M~CUSTNO~NEWREC
  GOTO EDIT
NEWREC: PMSG "New customer";" ";CUSTNO~1~23
EDIT: ENTER CUSTNAME~~HELP~AGAIN~Y~N~N~0~0~N
  ENTER BALANCE
  ENTER JOINED
  IF BALANCE < (0) THEN BELL
  IF CUSTNAME = (" ") GOTO EDIT
  PMSG "Save this customer? ";ANSWER~1~23~N~Y~S~ANSWER
  UPCASE ANSWER
  IF ANSWER = ("Y") DO
  {
    SAVE CUSTOMER~Y~N~SAVEERR
    MSG = ("Saved " & CUSTNAME)
  }
  ELSE
  {
    MSG = ("Not saved")
  }
  CLRLNE 1~23
  GOTO AGAIN
NEXTREC: FIND N~CUSTOMER~NOTFOUND
  RET
NOTFOUND: BELL
  RET
HELP: PMSG "Type the customer name"~1~24~Y
  RET
SAVEERR: PMSG "The record could not be saved"~1~23~Y
  GOTO AGAIN
NOFILE: PMSG "No customer file"~1~23~Y
DONE: CLOSE CUSTOMER
  RUN "MENU"

\S CUSTSCR
@@h        Customer maintenance
@@n
  Number:   &
  Name:     &
  Balance:  &               Joined: &
  Months:   &        &        &
%%201 %%205 %%205 %%187
\
CUSTNO CUSTNAME
BALANCE~JOINED
MONTHS[1] MONTHS[2] MONTHS[3]
\
)";

// The \R section has four & marks for the four names listed below it, and the program prints it
// through PFMT 1 to 3; HEADER is reached through TRAP P and returns with RET.
const char* kReport = R"(; CUSTREP - customer list with a page header
DEFINE PAGE~N~4
DEFINE LINES~N~3
DEFINE TOTAL~N~12~2
  OPEN CUSTOMER
  TRAP P~S~HEADER
  MOUNT CUSTLIST~R~A
  PAGE = (0)
  TOTAL = (0)
  FIND B~CUSTNO~ENDREP
LOOP: PFMT 3
  TOTAL = (TOTAL + BALANCE)
  FIND N~CUSTOMER~ENDREP
  GOTO LOOP
ENDREP: PBLNK 2
  PMSG "Total: ";TOTAL
  PTOF
  CLOSE CUSTOMER
  RUN "MENU"
HEADER: PAGE = (PAGE + 1)
  PFMT 1
  PFMT 2
  LCTR LINES
  RET

\R CUSTLIST
Customer list                                  Page &
Number   Name                              Balance
&        &                                 &
\
PAGE
CUSTNO CUSTNAME BALANCE
\
)";

const char* kLoops = R"(; LOOPS - loops and subroutines
DEFINE I~N~4
DEFINE J~N~4
DEFINE SUM~N~10~2
DEFINE TAB~N~6~2~12
DEFINE NAME~A~20
DEFINE LEN~N~3
  SUM = (0)
  FOR I~1~12~1
  {
    TAB[I] = (I * 100 / 3)
    GOSUB ADDUP
  }
  J = (10)
  WHILE J > (0)
  {
    J = (J - 1)
    IF J = (5) GOSUB SHOW
  }
  NAME = ("  hello  ")
  TRIM NAME~T
  JUST NAME~L
  LEN =S A~NAME
  IF LEN => (5) T PMSG "long"~1~1
  FORMAT SUM~~Y~Y~P
  LNUM I
  RUN "MENU"
ADDUP: SUM = (SUM + TAB[I])
  RET
SHOW: PMSG "Sum: ";SUM~1~10
  RET
)";

// The second heading character is a backslash, so the third one sets the separator, here the usual
// ~; every body line starts with a three-digit number in place of a command word.
const char* kNumbered = R"(;\~ NUMBERED - the numbered form
046~COUNT~N~4
046~TEXT~A~30
000~START
054
002~COUNT~~~~N~N~N~10~5
018~COUNT~>~(100)~G~BIG
018~COUNT~=~(0)~T
021~START
005~TEXT~("Small")
021~SHOW
000~BIG
005~TEXT~("Big")
000~SHOW
031~TEXT~1~20~Y
040~"MENU"
)";

// Each program is compiled alone against the same dictionary and must give NoErrors. Its run file
// is then disassembled, and the decoder must count exactly the lineCount stored in the run header,
// so a line it cannot walk fails the test.
TEST(Corpus, RealisticProgramsCompileAndDecode) {
  TempDir dir;
  writeDictionary(dir.path, standardFields(), standardFiles());
  const std::vector<std::pair<const char*, const char*>> programs = {
      {"MENU.SRC", kMenu}, {"CUSTENT.SRC", kEntry}, {"CUSTREP.SRC", kReport},
      {"LOOPS.SRC", kLoops}, {"NUMBERED.SRC", kNumbered}};
  for (const auto& [name, text] : programs) {
    std::string src;
    // The raw strings hold bare newlines, so a CR is put before each LF to give the CR LF lines
    // that the crlf helper builds for the other tests.
    for (const char* p = text; *p; ++p) {
      if (*p == '\n') src += '\r';
      src += *p;
    }
    Compiled c = compileIn(dir, name, src);
    // The listing is printed on failure because it names the line that failed.
    EXPECT_EQ(c.result.status, kwx::compiler::Result::Status::NoErrors) << name << "\n" << c.listing;
    EXPECT_NE(c.listing.find("NO ERRORS \n"), std::string::npos) << name;
    // The symbol text may be empty, since the compiler writes one only for programs with BREAK or
    // END, and none of these has either.
    auto d = kwx::compiler::disassemble(c.run, c.sym);
    EXPECT_TRUE(d.ok) << name << "\n" << d.text;
    EXPECT_EQ(d.lines, c.header().lineCount) << name << "\n" << d.text;
  }
}

TEST(Corpus, DisassemblyNamesFieldsAndLabels) {
  TempDir dir;
  writeDictionary(dir.path, standardFields(), standardFiles());
  // END makes the compiler write a symbol file, so the disassembly can name TOP beside its line
  // number.
  Compiled c = compileIn(dir, "D.SRC", crlf({"; d", "TOP: ENTER CUSTNAME~\"AB\"", "IF CUSTNO > (12.5) GOTO TOP", "END"}));
  ASSERT_EQ(c.result.status, kwx::compiler::Result::Status::NoErrors) << c.listing;
  auto d = kwx::compiler::disassemble(c.run, c.sym);
  // The ENTER operands left out of the source come back as dashes and default values, so the
  // compiler stores every operand, not just the ones given.
  EXPECT_NE(d.text.find("    1  TOP: ENTER CUSTNAME, \"AB\", -, -, Y, N, N, 0, 0, N"), std::string::npos) << d.text;
  // 12.5 is shown with two decimals, and the GOTO target is shown as its line number with the
  // label name taken from the symbol text.
  EXPECT_NE(d.text.find("    2  IF CUSTNO, >, (12.50), GOTO, line 1 (TOP)"), std::string::npos) << d.text;
  EXPECT_NE(d.text.find("END OF PROGRAM"), std::string::npos);
}

TEST(Corpus, DamagedFilesAreReportedWithTheirOffset) {
  TempDir dir;
  writeDictionary(dir.path, standardFields(), standardFiles());
  Compiled c = compileIn(dir, "X.SRC", crlf({"; x", "PBOX 1~2~3~4~Y", "GOTO X", "X: BELL"}));
  ASSERT_EQ(c.result.status, kwx::compiler::Result::Status::NoErrors) << c.listing;
  std::vector<uint8_t> bad = c.run;
  // Line text starts at block 1, which is offset 128, and byte 128 holds the command code, so 129
  // is the byte after it.
  bad[128 + 1] = 0x99;  // the first operand tag of PBOX
  // An empty symbol text is passed, so the decoder has no names to look up.
  auto d = kwx::compiler::disassemble(bad, "");
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.faultOffset, 129u) << d.text;
  // 200 bytes keeps the header and only 72 bytes of the text block, so the line and field tables
  // are gone and decoding must fail.
  std::vector<uint8_t> cut(c.run.begin(), c.run.begin() + 200);
  auto e = kwx::compiler::disassemble(cut, "");
  EXPECT_FALSE(e.ok);
}

}  // namespace
}  // namespace kwxtest
