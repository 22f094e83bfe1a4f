// A report with a page-header subroutine printed over several pages, to a disk file (compared
// byte for byte) and to the screen; page length, printable lines and form feeds; field items of
// every type and blank runs shortened by the width the fields took.
#include "tests/engine/fixture.h"

namespace kwxtest {
namespace {

using Lines = std::vector<std::string>;

// The report: a header line with the page number, seven item lines, blank lines and a closing
// line with a date, a short date and a time. Every page holds `printable` lines.
Lines reportProgram(const std::string& mount, const std::string& pset) {
  Lines l = {
      "; report",
      "DEFINE I~N~3",
      "DEFINE NAME~A~12",
      "DEFINE AMT~N~7~2",
      "DEFINE WHEN~D",
      "DEFINE SD~S",
      "DEFINE AT~T",
      "DEFINE PG~N~3",
      "  TRAP P~S~HEAD",
  };
  if (!pset.empty()) l.push_back("  " + pset);
  Lines rest = {
      "  " + mount,
      "  NAME = (\"WIDGET\")",
      "  WHEN = (\"03/15/2024\")",
      "  SD = (\"12/31/99\")",
      "  AT = (\"10:30:05\")",
      "  FOR I~1~7~1",
      "  {",
      "    AMT = (I * 1.5)",
      "    PFMT 2",
      "  }",
      "  PBLNK 3",
      "  PFMT 3~0~0~Y",
      "  PTOF",
      "  RUN \"EX\"",
      "HEAD: PG = (PG + 1)",
      "  PFMT 1",
      "  RET",
      "\\R REP",
      "Page &",
      "&   &            &",
      "&          &        &        END",
      "\\",
      "PG",
      "I NAME AMT",
      "WHEN SD AT",
      "\\",
  };
  l.insert(l.end(), rest.begin(), rest.end());
  return l;
}

std::string page(int n) { return "Page " + std::string(n < 10 ? "  " : " ") + std::to_string(n) + "\r\n"; }
std::string item(int i) {
  static const char* amounts[] = {"", "    1.50", "    3.00", "    4.50", "    6.00", "    7.50", "    9.00", "   10.50"};
  return "  " + std::to_string(i) + " WIDGET       " + amounts[i] + "\r\n";
}
const std::string kClosing = "03/15/2024 12/31/99 10:30:05 END\r\n";

std::string filled(std::string text) {
  size_t blocks = text.size() / 128 + 1;
  text.resize(blocks * 128, '\x1a');
  return text;
}

class Report : public EngineTest {};

TEST_F(Report, ToDiskFileWithFormFeedsAtPageLength66) {
  // Page length 66: every full page ends with one form feed. Four lines to a page.
  program("MENU", reportProgram("MOUNT REP~R~D~\"OUT.TXT\"", "PSET 80~66~4"));
  run("", "k");
  std::string ff = "\x0c";
  std::string want = page(1) + item(1) + item(2) + item(3) + ff +  //
                     page(2) + item(4) + item(5) + item(6) + ff +  //
                     page(3) + item(7) + "\r\n" + "\r\n" + ff +    // the page fills inside PBLNK 3
                     page(4) + "\r\n" + kClosing + ff +            // PBLNK finishes after the header
                     page(5);                                      // PTOF starts a page too
  EXPECT_EQ(dir.read("OUT.TXT"), filled(want));
  EXPECT_EQ(status, 0);
}

TEST_F(Report, ToDiskFileWithLineEndsUpToThePageLength) {
  // Page length 7 with 4 printable lines: three line ends complete each page; they are not
  // counted as lines of the new page.
  program("MENU", reportProgram("MOUNT REP~R~D~\"OUT.TXT\"", "PSET 80~7~4"));
  run("", "k");
  std::string end = "\r\n\r\n\r\n";
  std::string want = page(1) + item(1) + item(2) + item(3) + end +  //
                     page(2) + item(4) + item(5) + item(6) + end +  //
                     page(3) + item(7) + "\r\n" + "\r\n" + end +    //
                     page(4) + "\r\n" + kClosing + end + "\r\n" +   // PTOF with three lines on the page
                     page(5);
  EXPECT_EQ(dir.read("OUT.TXT"), filled(want));
}

TEST_F(Report, ToDiskFileWithDefaultPageHasNoBreaks) {
  // 66 lines, 60 printable: nothing is added; PTOF gives the one form feed.
  program("MENU", reportProgram("MOUNT REP~R~D~\"OUT.TXT\"", ""));
  run("", "k");
  std::string want = page(1) + item(1) + item(2) + item(3) + item(4) + item(5) + item(6) + item(7) + "\r\n\r\n\r\n" +
                     kClosing + "\x0c" + page(2);
  EXPECT_EQ(dir.read("OUT.TXT"), filled(want));
}

TEST_F(Report, WithoutPageSettingsTheEqualLengthSendsNothingAtThePageEnd) {
  // Printable lines equal to the page length: nothing is sent, the header still runs.
  program("MENU", reportProgram("MOUNT REP~R~D~\"OUT.TXT\"", "PSET 80~5~5"));
  run("", "k");
  std::string want = page(1) + item(1) + item(2) + item(3) + item(4) +  //
                     page(2) + item(5) + item(6) + item(7) + "\r\n" +    //
                     page(3) + "\r\n" + "\r\n" + kClosing +              //
                     page(4);
  EXPECT_EQ(dir.read("OUT.TXT"), filled(want));
}

TEST_F(Report, ToTheScreenPausesAndWaits) {
  // Routing to the screen pauses first; PFMT's wait flag waits for a key after the line; the
  // screen keeps its own page values whatever PSET said.
  program("MENU", reportProgram("MOUNT REP~R~S", "PSET 80~66~4"));
  run("", "|k|k|k");
  ASSERT_EQ(snaps.size(), 3u);
  // Before the report: the pause on row 24 of the unchanged screen.
  EXPECT_NE(snaps[0].find("Press any key to continue"), std::string::npos);
  // At the wait of PFMT 3: all lines on one page.
  std::vector<std::string> rows;
  std::string s = snaps[1];
  for (size_t a = 0; a < s.size();) {
    size_t b = s.find('\n', a);
    if (b == std::string::npos) b = s.size();
    std::string r = s.substr(a, b - a);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    rows.push_back(r);
    a = b + 1;
  }
  ASSERT_GE(rows.size(), 13u);
  EXPECT_EQ(rows[0], "Page   1");
  for (int i = 1; i <= 7; ++i) {
    std::string want = item(i);
    want.resize(want.size() - 2);
    EXPECT_EQ(rows[static_cast<size_t>(i)], want);
  }
  EXPECT_EQ(rows[8], "");
  EXPECT_EQ(rows[11], "03/15/2024 12/31/99 10:30:05 END");
  EXPECT_EQ(rows[23], "");
  // PTOF on the screen: the pause again.
  EXPECT_NE(snaps[2].find("Press any key to continue"), std::string::npos);
}

TEST_F(Report, BadFormatLineNumbers) {
  program("MENU", {"; bad lines", "  MOUNT REP~T", "  PFMT 61", "  PFMT 3", "  RET", "\\R REP", "ONE", "TWO", "\\", "\\"});
  run("", "|k|k");
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_NE(snaps[0].find(errorLine("format number error", 2)), std::string::npos);
  EXPECT_NE(snaps[1].find(errorLine("format number error", 3)), std::string::npos);
}

TEST_F(Report, FieldItemsAndBlankRuns) {
  // A memory field holds zeros until assigned: PFMT fills it with blanks in the field itself.
  // A tab in the layout is a blank run to the next tab stop; a blank run shorter than the
  // width a field took emits nothing; a record-number item prints the file's current record.
  program("MENU", {"; items", "DEFINE T~A~4", "DEFINE W~A~12", "DEFINE N~N~5~2", "DEFINE RN~R~CUSTOMER",
                   "  W = (\"ABCDEFGHIJKL\")", "  N = (-12.5)", "  MOUNT REP~R~D~\"N.TXT\"", "  PFMT 1",
                   "  PFMT 2", "  PFMT 3", "  PFMT 4", "  RET",
                   "\\R REP", "[&   ]", "& X\t&", "&  |&    |", "#&", "\\", "T W N", "W N", "RN", "\\"});
  run();
  EXPECT_EQ(stored(1), "    ");
  machine.reset();
  EXPECT_EQ(dir.read("N.TXT"), filled("[    ]\r\n"
                                      "ABCDEFGHIJKL X     -12.50\r\n"
                                      "ABCDEFGHIJKL|-12.50|\r\n"
                                      "#00000000\r\n"));
}

TEST_F(Report, PrintingProgressLine) {
  // Report lines that do not go to the screen are counted on row 23 of the screen.
  program("MENU", {"; progress", "  MOUNT REP~R~D~\"P.TXT\"", "  PFMT 1", "  PFMT 1", "  PFMT 1",
                   "  PMSG \"X\"~1~1~Y~N~S", "  RET", "\\R REP", "LINE", "\\", "\\"});
  run("", "|k");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_NE(snaps[0].find("printing line:     3"), std::string::npos) << snaps[0];
  machine.reset();
  EXPECT_EQ(dir.read("P.TXT"), filled("LINE\r\nLINE\r\nLINE\r\n"));
}

TEST_F(Report, MountingTheLoadedFormatAgainRoutesAgain) {
  // The format is not read again; its remembered destination is: the disk file starts anew.
  program("MENU", {"; again", "  MOUNT REP~R~D~\"R.TXT\"", "  PFMT 1", "  MOUNT REP~R~S", "  PFMT 2",
                   "  RUN \"EX\"", "\\R REP", "FIRST", "SECOND", "\\", "\\"});
  run();
  EXPECT_EQ(dir.read("R.TXT"), filled("SECOND\r\n"));
}

}  // namespace
}  // namespace kwxtest
