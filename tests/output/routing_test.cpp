// The routing step and the printer: the device question answered by scripted keys, the disk
// output file and its blocks, PRN with the printer control strings and the page width, whole
// print jobs piped to KWX_PRINTER, and the print statements' headers and redirections.
#include <sys/stat.h>

#include <cstdlib>

#include "tests/engine/fixture.h"

namespace kwxtest {
namespace {

using Lines = std::vector<std::string>;

std::string filled(std::string text) {
  size_t blocks = text.size() / 128 + 1;
  text.resize(blocks * 128, '\x1a');
  return text;
}

const std::string kQuestion = "Send this report to the Screen, Printer, or Disk file: S";
const std::string kCompileQuestion = "Send the results of the compile to the Screen, Printer, or Disk file: S";
const std::string kPrinterProblem = "Please check your printer - there is a problem";

class Routing : public EngineTest {
 protected:
  void printerFlag(char flag) {
    kwx::ConfigRecord c = kwx::ConfigRecord::typical();
    c.bytes[kwx::ConfigRecord::kPrinterFlag] = static_cast<uint8_t>(flag);
    setCode(c, 3, "\x1b" "E");
    setCode(c, 20, "\x1b(s3B");
    writeConfig(c);
  }
  static void setCode(kwx::ConfigRecord& c, int n, const std::string& s) {
    size_t at = kwx::ConfigRecord::kPrinterCodes + static_cast<size_t>(n - 1) * 10;
    for (size_t i = 0; i < 10; ++i) c.bytes[at + i] = i < s.size() ? static_cast<uint8_t>(s[i]) : 0;
  }
  bool contains(const std::string& snap, const std::string& text) { return snap.find(text) != std::string::npos; }
};

// Sets an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

struct Answer {
  const char* what;
  const char* keys;
  char printer;  // the configuration's printer flag
  char device;   // what PWHR reports afterwards
  int beeps;
};
void PrintTo(const Answer& a, std::ostream* os) { *os << a.what; }

class DeviceQuestion : public Routing, public ::testing::WithParamInterface<Answer> {};

TEST_P(DeviceQuestion, Answered) {
  const Answer& a = GetParam();
  printerFlag(a.printer);
  program("MENU", {"; ask", "DEFINE W~A~3", "  PON A", "  PWHR W", "  RET"});
  run("", std::string("|") + a.keys);
  ASSERT_FALSE(snaps.empty());
  EXPECT_TRUE(contains(snaps[0], kQuestion)) << snaps[0];
  EXPECT_EQ(stored(1)[0], a.device) << a.what;
  EXPECT_EQ(console->beeps(), a.beeps) << a.what;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DeviceQuestion,
    ::testing::Values(Answer{"S then the screen's pause", "sk", 'Y', 'S', 0},
                      Answer{"Enter means the screen", "\rk", 'Y', 'S', 0},
                      Answer{"Esc and other keys beep and ask again", "\x1bxp", 'Y', 'P', 2},
                      Answer{"P without a printer goes to the screen", "Pk", 'N', 'S', 0},
                      Answer{"D with a file name", "dA.TXT\r", 'Y', 'D', 0},
                      Answer{"D with a blank name asks for the device again", "d\rsk", 'Y', 'S', 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(Routing, DiskNamePromptAndFailedCreate) {
  printerFlag('Y');
  program("MENU", {"; name", "DEFINE W~A~3", "  PON A", "  PWHR W", "  RET"});
  // A name in a folder that does not exist cannot be created: the message, a key, the question.
  run("", "d|NOFOLDER/X.TXT\r|k|dGOOD.TXT\r");
  ASSERT_EQ(snaps.size(), 3u);
  EXPECT_TRUE(contains(snaps[0], "Enter the Disk file name: ")) << snaps[0];
  EXPECT_TRUE(contains(snaps[1], "Error while opening file ")) << snaps[1];
  EXPECT_TRUE(contains(snaps[2], kQuestion)) << snaps[2];
  EXPECT_EQ(stored(1)[0], 'D');
  EXPECT_TRUE(kwx::fileExists(dir.file("GOOD.TXT")));
}

TEST_F(Routing, DiskFileBlocks) {
  // 200 bytes make two blocks, the last 56 bytes 1Ah; exactly 128 bytes get a whole block of
  // 1Ah after them. A shorter name replaces the whole earlier one.
  std::string t198(198, 'x'), t126(126, 'y');
  program("MENU", {"; blocks", "  PON D~\"LONGNAME.TXT\"", "  PMSG \"" + t198.substr(0, 100) + "\"~0~0~N~Y",
                   "  PMSG \"" + t198.substr(100) + "\"", "  PON D~\"A.TXT\"", "  PMSG \"" + t126 + "\"",
                   "  RUN \"EX\""});
  run();
  EXPECT_EQ(dir.read("LONGNAME.TXT"), filled(t198 + "\r\n"));
  EXPECT_EQ(dir.read("LONGNAME.TXT").size(), 256u);
  EXPECT_EQ(dir.read("A.TXT"), t126 + "\r\n" + std::string(128, '\x1a'));
}

TEST_F(Routing, PrinterControlStringsAndPageWidth) {
  printerFlag('Y');
  program("MENU", {"; prn", "  PSET 10~66~60", "  PON P", "  PMSG \"0123456789ABCDEF\"", "  PCHR P~3",
                   "  PCHR D~20", "  PCHR S~3", "  PMSG \"\"", "  PTOF", "  RUN \"EX\""});
  run();
  // The line is cut at the page width; the control strings go out without their NUL bytes;
  // PCHR S shows the string on the screen instead; page length 66 ends the page with a form feed.
  EXPECT_EQ(dir.read("PRN"), "0123456789\r\n\x1b" "E\x1b(s3B\r\n\x0c");
  EXPECT_EQ(status, 0);
}

TEST_F(Routing, NoPrinterMeansNothingForPchrP) {
  printerFlag('N');
  program("MENU", {"; noprn", "  PCHR P~3", "  PCHR D~3", "  RUN \"EX\""});
  run();
  EXPECT_FALSE(kwx::fileExists(dir.file("PRN")));
}

TEST_F(Routing, PrinterNotReadyAsksAgainAfterEveryKey) {
  printerFlag('Y');
  ASSERT_EQ(mkdir(dir.file("PRN").c_str(), 0755), 0);  // PRN cannot be opened for writing
  program("MENU", {"; notready", "  PON P", "  RET"});
  run("", "|k|k");
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_TRUE(contains(snaps[0], kPrinterProblem)) << snaps[0];
  EXPECT_TRUE(contains(snaps[1], kPrinterProblem)) << snaps[1];
  EXPECT_EQ(console->beeps(), 3);
  EXPECT_TRUE(exhausted);
}

TEST_F(Routing, PrinterCommandReceivesWholeJobs) {
  printerFlag('Y');
  ScopedEnv env("KWX_PRINTER", "cat >> JOBS.TXT && printf '<END>' >> JOBS.TXT");
  program("MENU", {"; jobs", "  PON P", "  PMSG \"ONE\"", "  PMSG \"MORE\"", "  PON S", "  PON P",
                   "  PMSG \"TWO\"", "  RUN \"EX\""});
  run("", "k");
  EXPECT_EQ(dir.read("JOBS.TXT"), "ONE\r\nMORE\r\n<END>TWO\r\n<END>");
  EXPECT_FALSE(kwx::fileExists(dir.file("PRN")));
  EXPECT_EQ(status, 0);
}

TEST_F(Routing, AFailingPrinterCommandLeavesTheJobInPrn) {
  printerFlag('Y');
  ScopedEnv env("KWX_PRINTER", "cat > /dev/null; exit 3");
  program("MENU", {"; failing", "  PON P", "  PMSG \"KEEP ME\"", "  RUN \"EX\""});
  run("", "|k");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_TRUE(contains(snaps[0], kPrinterProblem)) << snaps[0];
  EXPECT_EQ(dir.read("PRN"), "KEEP ME\r\n");
  EXPECT_EQ(status, 0);
}

TEST_F(Routing, PrintHeaderOnThePrinter) {
  printerFlag('Y');
  // Row 10 sets the line counter to 9 and spaces go out up to the column; a message sent to the
  // screen leaves the printer and its line counter as they were; PVERT ends lines up to line 12.
  program("MENU", {"; header", "DEFINE L1~N~3", "DEFINE L2~N~3", "DEFINE L3~N~3", "DEFINE W~A~1", "  PON P",
                   "  PMSG \"X\"~5~10", "  LCTR L1", "  PMSG \"ON SCREEN\"~3~4~N~N~S", "  LCTR L2", "  PWHR W",
                   "  PVERT 12", "  LCTR L3", "  PVERT 5", "  RET"});
  run();
  EXPECT_EQ(field(1), "10");
  EXPECT_EQ(field(2), "10");
  EXPECT_EQ(field(3), "12");
  EXPECT_EQ(stored(4), "P");
  EXPECT_EQ(row(4), "  ON SCREEN");
  machine.reset();
  EXPECT_EQ(dir.read("PRN"), "    X\r\n\r\n\r\n");
}

TEST_F(Routing, MessagesOnTheScreen) {
  // A tab at column 1 continues at column 9; items of every kind; the input field is typed in
  // upper case; the wait flag waits for a key.
  program("MENU", {"; screen", "DEFINE NM~A~5", "DEFINE N~N~4", "  N = (42)",
                   "  PMSG \"\tB\";%65;@R;N~1~3", "  PMSG \"NAME? \"~1~5~N~N~D~NM", "  PMSG \"DONE\"~1~7~Y", "  RET"});
  run("", "abc\r|k");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(row(3), "        BA  42");
  EXPECT_EQ(stored(1), "ABC  ");
  EXPECT_TRUE(contains(snaps[0], "DONE"));
}

TEST_F(Routing, LineCounterAtAPageBreak) {
  // Without a page-header subroutine a full page is completed and the count starts again.
  program("MENU", {"; lctr", "DEFINE A~N~3", "DEFINE B~N~3", "  PSET 80~66~4", "  PON D~\"L.TXT\"",
                   "  PMSG \"1\"", "  PMSG \"2\"", "  PMSG \"3\"", "  PMSG \"4\"", "  LCTR A", "  PBLNK 3", "  LCTR B",
                   "  RET"});
  run();
  EXPECT_EQ(field(1), "");  // 0 shows as blanks
  EXPECT_EQ(field(2), "3");
  machine.reset();
  EXPECT_EQ(dir.read("L.TXT"), filled("1\r\n2\r\n3\r\n4\r\n\x0c\r\n\r\n\r\n"));
}

TEST_F(Routing, ScreenPagesEvery23LinesAfterPset) {
  Lines l = {"; screenpage", "DEFINE I~N~3", "  PSET 80~66~4", "  PON S", "  FOR I~1~30~1", "  {",
             "    PMSG I", "  }", "  RET"};
  program("MENU", l);
  run("", "k|k");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_TRUE(contains(snaps[0], " 23")) << snaps[0];
  EXPECT_TRUE(contains(snaps[0], "Press any key to continue")) << snaps[0];
  EXPECT_EQ(row(1), " 24");
  EXPECT_EQ(row(7), " 30");
}

TEST_F(Routing, PageTrapDisabledMeansNoPause) {
  program("MENU", {"; nopause", "DEFINE W~A~1", "  TRAP P~I", "  PON S", "  PMSG \"HERE\"~1~2", "  PTOF",
                   "  PWHR W", "  RET"});
  run();
  EXPECT_EQ(row(2), "HERE");
  EXPECT_EQ(stored(1), "S");
  EXPECT_EQ(console->beeps(), 0);
}

// --- COMPRG ---------------------------------------------------------------------------------

const Lines kBadSource = {"; BAD - a program with errors", "DEFINE X~N~3", "  X = (1", "  NOSUCH 1",
                          "  GOTO NOWHERE", "  RET"};

TEST_F(Routing, CompileListingToADiskFile) {
  dir.write("BAD.SRC", crlf(kBadSource));
  program("MENU", {"; comp", "  COMPRG \"BAD.SRC\"~D~\"LIST.TXT\"", "  RUN \"EX\""});
  run();
  // What the compiler lists through any other listing, with its line ends as CR LF.
  Compiled c = compileIn(dir, "BAD.SRC", crlf(kBadSource));
  ASSERT_EQ(c.result.status, kwx::compiler::Result::Status::Errors);
  std::string want;
  for (char ch : c.listing) {
    if (ch == '\n') want += '\r';
    want += ch;
  }
  EXPECT_EQ(dir.read("LIST.TXT"), filled(want));
  EXPECT_NE(want.find("NUMBER OF ERRORS - "), std::string::npos);
  EXPECT_NE(want.find(" ------------ "), std::string::npos);
}

TEST_F(Routing, CompileListingToThePrinter) {
  printerFlag('Y');
  dir.write("BAD.SRC", crlf(kBadSource));
  program("MENU", {"; comp", "  COMPRG \"BAD.SRC\"~P", "  RUN \"EX\""});
  run();
  Compiled c = compileIn(dir, "BAD.SRC", crlf(kBadSource));
  std::string want;
  for (char ch : c.listing) {
    if (ch == '\n') want += '\r';
    want += ch;
  }
  EXPECT_EQ(dir.read("PRN"), want);
}

TEST_F(Routing, CompileAsksWithItsOwnWordingAndListsOnTheScreen) {
  dir.write("BAD.SRC", crlf(kBadSource));
  program("MENU", {"; comp", "DEFINE W~A~1", "  COMPRG \"BAD.SRC\"", "  PWHR W", "  RET"});
  run("", "|sk|k");
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_TRUE(contains(snaps[0], kCompileQuestion)) << snaps[0];
  EXPECT_TRUE(contains(snaps[1], "Compiling Program: BAD.SRC")) << snaps[1];
  EXPECT_TRUE(contains(snaps[1], "NUMBER OF ERRORS -")) << snaps[1];
  EXPECT_TRUE(contains(snaps[1], "Press any key to continue")) << snaps[1];
  EXPECT_EQ(stored(1), "S");  // the output device is the screen again afterwards
}

TEST_F(Routing, CompileWithoutListing) {
  dir.write("GOOD.SRC", crlf({"; GOOD", "DEFINE X~N~3", "  X = (1)", "  RET"}));
  program("MENU", {"; comp", "  COMPRG \"GOOD.SRC\"~H", "  COMPRG \" \"~H", "  RET"});
  run();
  EXPECT_TRUE(kwx::fileExists(dir.file("GOOD.RUN")));
  EXPECT_EQ(row(1), "");
  EXPECT_EQ(row(23).rfind(kwx::msg::kReturnWithoutGosub, 0), 0u) << row(23);
}

}  // namespace
}  // namespace kwxtest
