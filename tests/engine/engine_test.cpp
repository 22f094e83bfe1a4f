// Programs compiled with the real compiler and run by the engine: control flow, the error
// line, fatal errors, RUN, DOS, EXEC and CO.
#include <filesystem>

#include "tests/engine/fixture.h"

namespace kwxtest {
namespace {

using Lines = std::vector<std::string>;

// Odd lengths, so that the fields keep their sign.
const Lines kHeader = {"; test program", "DEFINE I~N~5", "DEFINE C~N~5", "DEFINE D~N~5"};

// Every program gets the same header, so I, C and D are fields 1, 2 and 3 for field(); in each
// case below the expected error line is the 1-based position of that line within the body alone.
Lines with(Lines body) {
  Lines l = kHeader;
  l.insert(l.end(), body.begin(), body.end());
  return l;
}

// stopLine is the body line named on row 23; an expected i or c of "" means the field shows only
// blanks, as a zero or never-set number does here.
struct FlowCase {
  const char* what;
  Lines body;
  std::string i, c;      // expected fields I and C
  std::string stopText;  // the fatal message that ended the run
  int stopLine;
};

class ControlFlow : public EngineTest, public ::testing::WithParamInterface<FlowCase> {};

// No keys are scripted, so the fatal message on row 23 leaves the run waiting for a key it cannot
// get; exhausted proves the run stopped there and did not leave the system.
TEST_P(ControlFlow, RunsAsWritten) {
  const FlowCase& fc = GetParam();
  program("MENU", with(fc.body));
  run();
  EXPECT_TRUE(exhausted);
  EXPECT_EQ(row(23), errorLine(fc.stopText, fc.stopLine)) << fc.what;
  EXPECT_EQ(field(1), fc.i) << fc.what;
  EXPECT_EQ(field(2), fc.c) << fc.what;
}

// A RET with nothing to return to is fatal, and most programs here end on one, so the line
// reported is that of their final RET.
const std::string kNoGosub(kwx::msg::kReturnWithoutGosub);

INSTANTIATE_TEST_SUITE_P(
    Programs, ControlFlow,
    ::testing::Values(
        FlowCase{"FOR runs its block for start to limit",
                 {"  FOR I~1~5~1", "  {", "    C = (C + 1)", "  }", "  RET"}, "5", "5", kNoGosub, 5},
        FlowCase{"FOR with a negative step",
                 {"  FOR I~10~4~-2", "  {", "    C = (C + 1)", "  }", "  RET"}, "4", "4", kNoGosub, 5},
        FlowCase{"WHILE tests before each pass",
                 {"  I = (10)", "  WHILE I > (0)", "  {", "    I = (I - 3)", "    C = (C + 1)", "  }", "  RET"},
                 "-2", "4", kNoGosub, 7},
        FlowCase{"IF true runs the first block and ELSE skips the second",
                 {"  I = (1)", "  IF I = (1) DO", "  {", "    C = (10)", "  }", "  ELSE", "  {", "    C = (20)",
                  "  }", "  RET"},
                 "1", "10", kNoGosub, 10},
        FlowCase{"IF false skips the first block and runs the second",
                 {"  I = (2)", "  IF I = (1) DO", "  {", "    C = (10)", "  }", "  ELSE", "  {", "    C = (20)",
                  "  }", "  RET"},
                 "2", "20", kNoGosub, 10},
        FlowCase{"nested blocks",
                 {"  I = (1)", "  IF I = (1) DO", "  {", "    IF I = (2) DO", "    {", "      C = (5)", "    }",
                  "    D = (1)", "  }", "  C = (C + 1)", "  RET"},
                 "1", "1", kNoGosub, 11},
        FlowCase{"GOTO out of a block, then a new IF at depth 1",
                 {"  I = (1)", "  IF I = (1) DO", "  {", "    GOTO OUT", "  }", "OUT: IF I = (1) DO", "  {",
                  "    C = (7)", "  }", "  RET"},
                 "1", "7", kNoGosub, 10},
        FlowCase{"nine nested blocks that all run",
                 [] {
                   Lines b = {"  I = (1)"};
                   for (int k = 0; k < 9; ++k) b.insert(b.end(), {"  IF I = (1) D", "  {"});
                   b.push_back("  C = (9)");
                   for (int k = 0; k < 9; ++k) b.push_back("  }");
                   b.insert(b.end(), {"  D = (1)", "  RET"});
                   return b;
                 }(),
                 "1", "9", kNoGosub, 31},
        FlowCase{"a number constant on the left of IF compares as a number",
                 {"  IF 5 = (5) T C = (C + 1)", "  IF 5 = (2 + 3) T C = (C + 1)", "  IF 0 = (0) T C = (C + 1)",
                  "  IF 1 < (2) T C = (C + 1)", "  IF 300 > (299.5) T C = (C + 1)", "  IF 5 = (4) T C = (C + 10)",
                  "  I = (5)", "  IF 5 = (I) T C = (C + 1)", "  RET"},
                 "5", "6", kNoGosub, 9},
        FlowCase{"IF false with an embedded statement does not run it",
                 {"  I = (1)", "  IF I = (2) T C = (9)", "  RET"}, "1", "", kNoGosub, 3},
        FlowCase{"IF true with an embedded statement runs it",
                 {"  I = (2)", "  IF I = (2) T C = (9)", "  RET"}, "2", "9", kNoGosub, 3},
        FlowCase{"ON with 0 goes to the last line",
                 {"  I = (0)", "  ON I~G~A1~A2~A3", "A1: C = (1)", "  RET", "A2: C = (2)", "  RET", "A3: C = (3)",
                  "  RET"},
                 "", "3", kNoGosub, 8},
        FlowCase{"ON past the count goes to the last line",
                 {"  I = (9)", "  ON I~G~A1~A2~A3", "A1: C = (1)", "  RET", "A2: C = (2)", "  RET", "A3: C = (3)",
                  "  RET"},
                 "9", "3", kNoGosub, 8},
        FlowCase{"ON by subroutine comes back after the ON",
                 {"  I = (2)", "  ON I~S~A1~A2", "  C = (C * 10)", "  RET", "A1: C = (1)", "  RET", "A2: C = (2)",
                  "  RET"},
                 "2", "20", kNoGosub, 4},
        FlowCase{"ten nested GOSUBs work",
                 {"  GOSUB DEEP", "  C = (99)", "  RET", "DEEP: D = (D + 1)", "  IF D < (10) GOSUB DEEP", "  RET"},
                 "", "99", kNoGosub, 3},
        FlowCase{"the eleventh nested GOSUB is refused",
                 {"  GOSUB DEEP", "  C = (99)", "  RET", "DEEP: D = (D + 1)", "  IF D < (11) GOSUB DEEP", "  RET"},
                 "", "", std::string(kwx::msg::kTooManyGosubs), 5},
        FlowCase{"POPS drops the return",
                 {"  GOSUB SUB", "  C = (1)", "SUB: POPS", "  C = (C + 5)", "  RET"}, "", "5", kNoGosub, 5},
        FlowCase{"FGOTO goes to a computed line",
                 {"  LNUM I", "  I = (I + 4)", "  FGOTO I", "  C = (1)", "  C = (C + 2)", "  RET"}, "5", "2",
                 kNoGosub, 6},
        FlowCase{"IFCR is false before any entry",
                 {"  IFCR G~YES", "  C = (1)", "  RET", "YES: C = (2)", "  RET"}, "", "1", kNoGosub, 3},
        FlowCase{"IFNA on a file that is not open",
                 {"  IFNA CUSTOMER~G~X", "X: RET"}, "", "", std::string(kwx::msg::kFileNotActive), 1},
        FlowCase{"IFDUP on a key of a file that is not open",
                 {"  IFDUP CUSTNO~D", "  RET"}, "", "", std::string(kwx::msg::kFileNotActive), 1},
        FlowCase{"running past the last line",
                 {"  C = (4)"}, "", "4", std::string(kwx::msg::kEndExceeded), 2}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The Esc is queued from the start, so it is taken as soon as TRAP arms the slot: CAUGHT runs
// before C is ever incremented, and no key is left over, so the trap consumed it.
TEST_F(EngineTest, EscTrapJumpsBeforeTheNextStatementAndTakesTheKey) {
  program("MENU", with({"  TRAP I~G~CAUGHT", "LOOP: C = (C + 1)", "  GOTO LOOP", "CAUGHT: I = (1)", "  RET"}));
  run("", "\x1b");
  EXPECT_EQ(field(1), "1");
  EXPECT_EQ(field(2), "");  // caught before the first pass of the loop
  EXPECT_EQ(row(23), errorLine(kNoGosub, 5));
  EXPECT_EQ(console->pendingKeys(), 0u);
}

TEST_F(EngineTest, EscTypedBeforeTheTrapIsSetIsTakenRightAfterIt) {
  // The console is looked at about every millisecond, and at once when the trap changes.
  program("MENU", with({"  FOR I~1~50~1", "  {", "    C = (C + 1)", "  }", "  TRAP I~G~CAUGHT", "  D = (1)",
                        "  RET", "CAUGHT: D = (2)", "  RET"}));
  // All fifty passes finish first, so C is 50; D ending at 2 shows the jump came before D = (1),
  // since that line leads straight to the fatal RET.
  run("", "\x1b");
  EXPECT_EQ(field(2), "50");
  EXPECT_EQ(field(3), "2");
  EXPECT_EQ(console->pendingKeys(), 0u);
}

TEST_F(EngineTest, EscWithTheTrapDisabledWaitsForTheNextRead) {
  program("MENU", with({"  TRAP I~I", "  FOR I~1~3~1", "  {", "    C = (C + 1)", "  }", "  RET"}));
  run("", "\x1b|");
  // The loop ran to its end; the Esc stayed queued until the error line read it.
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(field(2), "3");
}

TEST_F(EngineTest, FatalErrorShowsTheLineThenRunsTheMenu) {
  program("MENU", with({"  LNUM C", "  RET"}));
  program("PROG2", with({"  C = (5)", "  GOSUB SUB", "SUB: RET", "  RET"}));
  // The marker snaps the first error, Enter dismisses it, and the menu then runs until its own
  // fatal RET meets the empty script.
  run("PROG2", "|\r");
  ASSERT_EQ(snaps.size(), 1u);
  // The first error: the subroutine's RET, reached a second time by falling into it.
  EXPECT_NE(snaps[0].find(errorLine(kNoGosub, 3)), std::string::npos);
  EXPECT_EQ(machine->programName(), "MENU");
  EXPECT_EQ(field(2), "1");
  EXPECT_EQ(row(23), errorLine(kNoGosub, 2));
}

TEST_F(EngineTest, ReportedErrorPutsTheScreenBack) {
  program("MENU", with({"  RUN \"NOSUCH\""}));
  program("START", with({"  RUN \"NOSUCH\""}));
  run("START", "|");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_NE(snaps[0].find(errorLine(kwx::msg::kRunProgramMissing, 1)), std::string::npos);
}

struct RunCase {
  const char* what;
  Lines start;       // the START program
  std::string keys;  // keys typed
  // The program current when the run stops; MENU sets C to 1 and PROG2 sets it to 2, so field 2
  // shows which one actually ran.
  std::string expectProgram;
};

class RunStatement : public EngineTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunStatement, LoadsTheNamedProgram) {
  const RunCase& rc = GetParam();
  program("MENU", with({"  C = (1)", "  RET"}));
  program("PROG2", with({"  C = (2)", "  RET"}));
  program("START", with(rc.start));
  // Every program here ends on a fatal RET, so the run stops at that error's key wait inside the
  // program expected.
  run("START", rc.keys);
  EXPECT_EQ(machine->programName(), rc.expectProgram) << rc.what;
  EXPECT_EQ(field(2), rc.expectProgram == "MENU" ? "1" : "2") << rc.what;
}

INSTANTIATE_TEST_SUITE_P(
    Names, RunStatement,
    ::testing::Values(RunCase{"constant", {"  RUN \"PROG2\""}, "", "PROG2"},
                      RunCase{"field with trailing blanks",
                              {"DEFINE P~A~12", "  P = (\"PROG2\")", "  RUN P"}, "", "PROG2"},
                      RunCase{"MM is the menu", {"  RUN \"MM\""}, "", "MENU"},
                      RunCase{"missing program: message, then the menu", {"  RUN \"NOSUCH\""}, "\r", "MENU"},
                      RunCase{"RT asks for the name", {"  RUN \"RT\""}, "PROG2\r", "PROG2"},
                      RunCase{"RT with a blank name goes to the menu", {"  RUN \"RT\""}, "\r", "MENU"},
                      // The reindex asks for a file name; a blank one is not found.
                      RunCase{"a code in front of a name wins", {"  RUN \"RIVER\""}, "\r\r", "MENU"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// RUN "EX" makes machine->run return normally with status 0, so InputExhausted is never thrown,
// and each of the 25 rows is left blank.
TEST_F(EngineTest, RunExLeavesTheSystem) {
  program("MENU", with({"  RUN \"EX\""}));
  EXPECT_EQ(run(), 0);
  EXPECT_FALSE(exhausted);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(row(r), "") << r;
}

TEST_F(EngineTest, CompiledWithErrorsIsABadRunProgram) {
  program("MENU", with({"  C = (3)", "  RET"}));
  // program() would fail the test on the compile errors, so compileIn is called directly and its
  // result ignored; NOWHERE is a label that does not exist.
  dir.write("BROKEN.SRC", crlf({"  GOTO NOWHERE"}));
  compileIn(dir, "BROKEN.SRC", crlf({"  GOTO NOWHERE"}));
  // The marker snaps the bad-program message, Enter dismisses it, and MENU runs instead.
  run("BROKEN", "|\r");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_NE(snaps[0].find(std::string(kwx::msg::kBadRunProgram)), std::string::npos);
  EXPECT_EQ(machine->programName(), "MENU");
}

// MENU's values do not carry over: after RUN, PROG2 sees fields 1 and 2 blank, which is how zero
// shows.
TEST_F(EngineTest, MemoryFieldsStartAtZeroInEveryProgram) {
  program("MENU", with({"  I = (77)", "  C = (55)", "  RUN \"PROG2\""}));
  program("PROG2", with({"  RET"}));
  run();
  EXPECT_EQ(machine->programName(), "PROG2");
  EXPECT_EQ(field(1), "");
  EXPECT_EQ(field(2), "");
}

TEST_F(EngineTest, DosAndExecRunCommands) {
  // DOS takes one command line for the shell, EXEC a program name and its argument as separate
  // operands; the files left in the work folder show each ran.
  program("MENU", with({"  DOS \"echo from-dos > DOSOUT.TXT\"", "  EXEC \"touch\"~\"EXECOUT.TXT\"", "  RET"}));
  run();
  EXPECT_TRUE(std::filesystem::exists(dir.file("DOSOUT.TXT")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("EXECOUT.TXT")));
  EXPECT_EQ(dir.read("DOSOUT.TXT"), "from-dos\n");
}

TEST_F(EngineTest, DosUsesTheCommandProcessor) {
  // The script records the first two arguments it gets; it is made executable and set as the
  // command processor, so DOS "DIR" must reach it as -c DIR.
  dir.write("shell.sh", "#!/bin/sh\necho \"$1 $2\" > SHELLSAW.TXT\n");
  std::filesystem::permissions(dir.file("shell.sh"), std::filesystem::perms::owner_all);
  comspec = dir.file("shell.sh");
  program("MENU", with({"  DOS \"DIR\"", "  RET"}));
  run();
  EXPECT_EQ(dir.read("SHELLSAW.TXT"), "-c DIR\n");
}

TEST_F(EngineTest, ScreenCharacterWritesAndReadsACell) {
  // CH to AT2 are fields 4 to 7 after the header's three; S writes the cell at the 1-based 5 and
  // 3, read here at 0-based 4 and 2, and G reads it back into CH2 and AT2.
  program("MENU", with({"DEFINE CH~A~1", "DEFINE AT~A~1", "DEFINE CH2~A~1", "DEFINE AT2~A~1", "  CH = (\"Q\")",
                        "  AT = (%30)", "  SCRCHR 5~3~CH~AT~S", "  SCRCHR 5~3~CH2~AT2~G", "  RET"}));
  run();
  EXPECT_EQ(console->charAt(4, 2), 'Q');
  EXPECT_EQ(console->attrAt(4, 2), 30);  // %30 is the character of code 30
  EXPECT_EQ(field(6), "Q");
  // AT2 is checked through its raw byte, since a character of code 30 shows no readable text.
  EXPECT_EQ(machine->values().storage(machine->values().view(7))[0], 30);
}

TEST_F(EngineTest, CompanyCode) {
  program("MENU", with({"DEFINE CC~A~2", "  CC = (\"xy\")", "  CO CC~G", "  LNUM C", "  RET"}));
  run();
  EXPECT_EQ(field(4), "");  // two blanks: no company code yet
  // LNUM C stores 3, its own line, so the run went on past CO.
  EXPECT_EQ(field(2), "3");

  // A company code whose location files do not exist ends the run after the message.
  program("MENU", with({"DEFINE CC~A~2", "  CC = (\"01\")", "  CO CC~S"}));
  // Status 1: the marker snaps the message, Enter dismisses it, and the run then ends instead of
  // going back to the menu.
  EXPECT_EQ(run("", "|\r"), 1);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_NE(snaps[0].find("location file key file not found"), std::string::npos);
}

TEST_F(EngineTest, CompanyCodeSwitchRestartsTheMenuOnTheOtherFiles) {
  // Copies of the K and M files under the 01 extension give company 01 files that exist.
  for (const char* ext : {"K", "M"})
    std::filesystem::copy_file(dir.file(std::string("KWXFILE.") + ext), dir.file(std::string("KWXFILE.") + ext + "01"));
  // First pass: CO G gives blanks, so CC is set to 01 and CO S switches; the menu starts over, CO
  // G now gives 01, and the GOTO reaches DONE, which sets C to 1 before the final RET.
  program("MENU", with({"DEFINE CC~A~2", "  CO CC~G", "  IF CC = (\"01\") GOTO DONE", "  CC = (\"01\")", "  CO CC~S",
                        "DONE: C = (1)", "  RET"}));
  run();
  EXPECT_EQ(machine->companyCode(), "01");
  EXPECT_EQ(field(2), "1");
}

}  // namespace
}  // namespace kwxtest
