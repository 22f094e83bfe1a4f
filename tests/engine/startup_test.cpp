// Start-up: installation files, the command line and every start-up failure.
#include <filesystem>

#include "tests/engine/fixture.h"

namespace kwxtest {
namespace {

const std::vector<std::string> kMenu = {"; menu", "DEFINE C~N~4", "  C = (1)", "  RET"};
const std::vector<std::string> kProg = {"; prog", "DEFINE C~N~4", "  C = (2)", "  RET"};

struct StartCase {
  const char* what;
  std::vector<std::string> remove;  // files taken away before the run
  std::string keys;
  int status;
  int row;
  std::string text;
};

class StartFailure : public EngineTest, public ::testing::WithParamInterface<StartCase> {};

// Writes a working MENU program first, so the only missing piece in each case is the file the case
// removes.
TEST_P(StartFailure, ShowsItsMessageAndEnds) {
  const StartCase& sc = GetParam();
  program("MENU", kMenu);
  // Each listed file is deleted from the test directory after MENU is in place; the run then
  // starts without it.
  for (const std::string& f : sc.remove) std::filesystem::remove(dir.file(f));
  EXPECT_EQ(run("", sc.keys), sc.status) << sc.what;
  EXPECT_FALSE(exhausted) << sc.what;
  // A nonzero row means the message is compared with that whole screen row. Zero means exactly one
  // snapshot must have been taken and the message must appear somewhere in it.
  if (sc.row) {
    EXPECT_EQ(row(sc.row), sc.text) << sc.what;
  } else {
    ASSERT_EQ(snaps.size(), 1u) << sc.what;
    EXPECT_NE(snaps[0].find(sc.text), std::string::npos) << sc.what;
  }
}

// Cases that type "|\r" expect their message in a snapshot rather than on a row. Names are built
// from the index because the descriptions hold blanks, which test names may not contain.
INSTANTIATE_TEST_SUITE_P(
    Files, StartFailure,
    ::testing::Values(
        StartCase{"no KWX.OVL", {"KWX.OVL"}, "", 1, 1, " KWX.OVL not found or error while loading"},
        StartCase{"no KWXHELP.OVL", {"KWXHELP.OVL"}, "", 1, 1, " KWXHELP.OVL not found or error while loading"},
        StartCase{"no location key file", {"KWXFILE.K"}, "|\r", 1, 0, "location file key file not found"},
        StartCase{"no location master file", {"KWXFILE.M"}, "|\r", 1, 0, "location file master file not found"},
        StartCase{"no MENU.RUN", {"MENU.RUN"}, "", 1, 1, " MENU.RUN not found"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// MENU.SRC is compiled straight from a line that jumps to a label it never defines. The start-up
// then reports the bad program in its single snapshot and returns 1.
TEST_F(EngineTest, BadMenuProgramEndsTheRun) {
  compileIn(dir, "MENU.SRC", crlf({"  GOTO NOWHERE"}));
  EXPECT_EQ(run("", "|\r"), 1);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_NE(snaps[0].find(std::string(kwx::msg::kBadRunProgram)), std::string::npos);
}

// By these cases, the first word of the tail picks the program when a program of that name exists.
// "X" has none, so MENU runs, and any words after the first are ignored.
TEST_F(EngineTest, CommandLine) {
  program("MENU", kMenu);
  program("PROG", kProg);
  struct Case {
    std::string tail;
    std::string program;
  } cases[] = {{"", "MENU"}, {"X", "MENU"}, {"PROG", "PROG"}, {"PROG more words", "PROG"}};
  for (const auto& c : cases) {
    run(c.tail);
    EXPECT_EQ(machine->programName(), c.program) << "tail '" << c.tail << "'";
  }
  // VER and VERBOSE both put the 45-character version line on row 1 and end with status 0.
  for (const char* ver : {"VER", "VERBOSE"}) {
    EXPECT_EQ(run(ver), 0);
    EXPECT_FALSE(exhausted);
    EXPECT_EQ(row(1), kwx::Machine::versionLine());
    EXPECT_EQ(kwx::Machine::versionLine().size(), 45u);
  }
}

TEST_F(EngineTest, ConfigurationFilesOfOtherLengths) {
  program("MENU", kMenu);
  kwx::ConfigRecord c = kwx::ConfigRecord::typical();
  c.bytes[kwx::ConfigRecord::kNormalAttr] = 0x1F;
  writeConfig(c, 201);  // ends after the normal attribute: the rest keeps typical values
  run();
  // Only the normal attribute was changed, so the reverse attribute and the separator below must
  // still hold the values typical() gave them.
  EXPECT_EQ(machine->config().normalAttr(), 0x1F);
  EXPECT_EQ(machine->config().reverseAttr(), 0x70);
  EXPECT_EQ(machine->config().separator(), '~');
  EXPECT_EQ(machine->video().state().normalAttr, 0x1F);

  // Raises the length past the record so the second write covers the longer-file case the next
  // comment describes.
  c.bytes[kwx::ConfigRecord::kReverseAttr] = 0x4E;
  writeConfig(c, 300);  // longer files give their first 290 bytes
  run();
  EXPECT_EQ(machine->config().reverseAttr(), 0x4E);
  EXPECT_EQ(machine->programName(), "MENU");
}

}  // namespace
}  // namespace kwxtest
