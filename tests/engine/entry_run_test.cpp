// ENTER compiled and run: typed values stored into memory fields of every type, dates and
// times that do not exist refused, IFCR, REENT, traps, the up arrow back to the previous
// ENTER (over blocks and into a FOR loop), the help screen, Esc, record keys on a field
// that is no key field, and RUN "RT" asking for a program name.
#include "tests/engine/fixture.h"
#include "tests/screen/key_script.h"

namespace kwxtest {
namespace {

using Lines = std::vector<std::string>;

// A row's text from a 1-based column on.
std::string from(const std::string& row, size_t column) {
  // row() cuts trailing blanks, so a row ending before the column means nothing is shown there;
  // the guard returns empty where substr would throw or give nothing.
  return row.size() < column ? std::string() : row.substr(column - 1);
}

// rfind with position 0 is a prefix test: row 23 must begin with the message a final RET gives, so
// the program got past every ENTER.
class EntryRun : public EngineTest {
 protected:
  // The program must have run to its closing RET.
  void expectEnd() { EXPECT_EQ(row(23).rfind(kwx::msg::kReturnWithoutGosub, 0), 0u) << row(23); }
};

// The program defines only F, so it is field 1; in the cases below each refused digit or refused
// value beeps once.
struct TypedCase {
  const char* what;
  const char* define;  // the field entered, number 1
  const char* keys;
  const char* shown;   // the field's display text afterwards, blanks kept
  const char* screen;  // row 5 from column 10 afterwards
  int beeps;
};

// Lets gtest print a failing case by its description rather than its raw bytes.
void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.what; }

class TypedValues : public EntryRun, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedValues, StoredAndShown) {
  const TypedCase& c = GetParam();
  // The last two ENTER operands are column 10 and row 5, so the value is read back from row 5 at
  // column 10.
  program("MENU", {"; entry", std::string("DEFINE ") + c.define, "  ENTER F~~~~N~N~N~10~5", "  RET"});
  runKeys(c.keys);
  expectEnd();
  EXPECT_EQ(shown(1), c.shown);
  EXPECT_EQ(from(row(5), 10), c.screen);
  EXPECT_EQ(console->beeps(), c.beeps);
}

// Examples: with F~N~5~2 the fourth integer digit of 1234 is refused, giving 123.00 and one beep;
// a minus typed after 7 still makes -7.25; a blank number shows only blanks, while a blank time
// shows 00:00:00; 02302003 and 13012003 name no real day and are refused, and ^U clears the field
// for the corrected value.
INSTANTIATE_TEST_SUITE_P(
    Types, TypedValues,
    ::testing::Values(
        TypedCase{"number with decimals", "F~N~5~2", "12.5<Enter>", " 12.50", " 12.50", 0},
        TypedCase{"number, integer part full, digit refused", "F~N~5~2", "1234<Enter>", "123.00", "123.00", 1},
        TypedCase{"negative number", "F~N~5~2", "7-.25<Enter>", " -7.25", " -7.25", 0},
        TypedCase{"number left blank is zero", "F~N~5~2", "<Enter>", "      ", "", 0},
        TypedCase{"integer", "F~N~5", "42<Enter>", "   42", "   42", 0},
        TypedCase{"text", "F~A~8", "Smith<Enter>", "Smith   ", "Smith", 0},
        TypedCase{"date", "F~D", "12252003<Enter>", "12/25/2003", "12/25/2003", 0},
        TypedCase{"leap day", "F~D", "02292004<Enter>", "02/29/2004", "02/29/2004", 0},
        TypedCase{"impossible date refused, then corrected", "F~D", "02302003<Enter><^U>02282003<Enter>",
                  "02/28/2003", "02/28/2003", 1},
        TypedCase{"no leap day in 2003", "F~D", "02292003<Enter><Left><Left><Left><Left>8<Enter>", "02/28/2003", "02/28/2003", 1},
        TypedCase{"month 13 refused", "F~D", "13012003<Enter><^U>12012003<Enter>", "12/01/2003", "12/01/2003", 1},
        TypedCase{"date left blank", "F~D", "<Enter>", "          ", "", 0},
        TypedCase{"short date", "F~S", "070499<Enter>", "07/04/99", "07/04/99", 0},
        TypedCase{"impossible short date refused", "F~S", "023199<Enter><^U>013199<Enter>", "01/31/99", "01/31/99", 1},
        TypedCase{"time", "F~T", "134500<Enter>", "13:45:00", "13:45:00", 0},
        TypedCase{"impossible time refused", "F~T", "256100<Enter><^U>235959<Enter>", "23:59:59", "23:59:59", 1},
        TypedCase{"minutes 61 refused", "F~T", "126100<Enter><^U>1201<Enter>", "12:01:00", "12:01:00", 1},
        TypedCase{"time left blank is midnight", "F~T", "<Enter>", "00:00:00", "00:00:00", 0}));

TEST_F(EntryRun, FieldDisplayAfterEntryFollowsTheHighlightFlag) {
  program("MENU", {"; hl", "DEFINE A~A~3", "DEFINE B~A~3", "  ENTER A~~~~N~N~N~10~5", "  ENTER B~~~~N~N~N~10~6~Y", "  RET"});
  // Each marker snaps the screen during an entry, after x or y is typed; the program is compiled
  // once and run twice, before and after the config change.
  runKeys("x|<Enter>y|<Enter>");
  expectEnd();
  // During entry the field is reversed; afterwards it keeps the normal attribute (flag N).
  EXPECT_EQ(console->attrAt(9, 4), 0x07);
  EXPECT_EQ(console->attrAt(9, 5), 0x07);
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(from(snapRow(0, 5), 10), "x");

  // The config's highlight flag is set to Y and KWX.OVL rewritten before the second run.
  kwx::ConfigRecord c = kwx::ConfigRecord::typical();
  c.bytes[kwx::ConfigRecord::kHighlightFlag] = 'Y';
  writeConfig(c);
  runKeys("x<Enter>y<Enter>");
  // A's cell at column 10, row 5 (0-based 9, 4) now stays reversed after its entry.
  EXPECT_EQ(console->attrAt(9, 4), 0x70);
  EXPECT_EQ(console->attrAt(9, 5), 0x07);  // no highlight wins over the flag
}

TEST_F(EntryRun, ColumnRowAllowedListAndAutoExitFromOperands) {
  // L is four wide and holds "xyz ", the allowed list for A; C and R give A's column 30 and row
  // 12.
  program("MENU", {"; ops", "DEFINE A~A~3", "DEFINE L~A~4", "DEFINE C~N~2", "DEFINE R~N~2",
                   "  L = (\"xyz\")", "  C = (30)", "  R = (12)",
                   "  ENTER A~L~~~N~Y~N~C~R", "  ENTER L~\"ab\"~~~Y~N~N~40~12", "  RET"});
  // q beeps as it is not in "xyz"; x, y and z fill A's three places and end the entry without
  // Enter; the two refused letters for L bring the beeps to 3, and Enter keeps L's old value.
  runKeys("qxyzab<Enter>");
  expectEnd();
  EXPECT_EQ(shown(1), "xyz");
  EXPECT_EQ(from(row(12), 30).substr(0, 3), "xyz");
  // Upper case turns a and b into A and B, which the list "ab" does not hold.
  EXPECT_EQ(shown(2), "xyz ");
  EXPECT_EQ(console->beeps(), 3);
}

TEST_F(EntryRun, NumberWithAnEditFormatIsEditedPlainAndShownFormatted) {
  program("MENU", {"; fmt", "DEFINE G~N~11~2", "  G = (-2.5)", "  FORMAT G~~Y~N~T", "  ENTER G~~~~N~N~N~10~5", "  RET"});
  // G holds -2.5 when its entry opens: the marker snaps it shown plain, ^U clears it, and 1234.5-
  // is typed with its sign last.
  runKeys("|<^U>1234.5-<Enter>");
  expectEnd();
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(from(snapRow(0, 5), 10), "       -2.50");
  // After the entry the field is shown through its FORMAT, with the comma and the trailing minus.
  EXPECT_EQ(from(row(5), 10), "    1,234.50-");
  EXPECT_EQ(shown(1), "    1,234.50-");
}

TEST_F(EntryRun, SecretFieldIsNotShownNorLoaded) {
  // P already holds "old", yet typing pw gives exactly "pw    ", and each typed character shows as
  // ?.
  program("MENU", {"; pw", "DEFINE P~A~6", "  P = (\"old\")", "  ENTER P~~~~N~N~Y~10~5", "  RET"});
  runKeys("pw<Enter>");
  expectEnd();
  EXPECT_EQ(shown(1), "pw    ");
  EXPECT_EQ(from(row(5), 10), "??");
}

TEST_F(EntryRun, IfcrTellsWhetherEnterEndedTheEntry) {
  Lines p = {"; cr", "DEFINE A~A~3", "DEFINE I~N~1", "  ENTER A~~~~N~N~N~10~5", "  IFCR G~YES", "  I = (2)", "  RET",
             "YES: I = (1)", "  RET"};
  program("MENU", p);
  runKeys("a<Enter>");
  expectEnd();
  EXPECT_EQ(field(2), "1");
  runKeys("a<Down>");
  expectEnd();
  EXPECT_EQ(field(2), "2");
}

TEST_F(EntryRun, ReentRunsTheLastEnterAgain) {
  program("MENU", {"; re", "DEFINE A~A~3", "DEFINE I~N~1", "  ENTER A~~~~N~N~N~10~5", "  I = (I + 1)",
                   "  IF I < (2) REENT", "  RET"});
  runKeys("a<Enter>|<^U>b<Enter>");
  expectEnd();
  EXPECT_EQ(shown(1), "b  ");
  EXPECT_EQ(field(2), "2");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(from(snapRow(0, 5), 10), "a");  // entered again from its stored value
}

TEST_F(EntryRun, TrapsByJumpStoreAndByGosubEnterAgain) {
  program("MENU", {"; traps", "DEFINE A~A~3", "DEFINE I~N~2", "  TRAP S~G~SAVED", "  TRAP J~S~SUB",
                   "  ENTER A~~~~N~N~N~10~5", "  RET", "SAVED: I = (I + 10)", "  RET", "SUB: I = (I + 1)", "  RET"});
  // The first trap key runs SUB, making I 1, and the entry starts over without ab, as the marker
  // shows; the second trap key stores cd and jumps to SAVED, which adds 10 for 11.
  runKeys("ab<F2>|cd<F10>");
  expectEnd();
  EXPECT_EQ(shown(1), "cd ");
  EXPECT_EQ(field(2), "11");
  // After the subroutine the entry started again from the stored (blank) value.
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(from(snapRow(0, 5), 10), "");
}

TEST_F(EntryRun, SlotThirtyThreeTakesAnySpecialKey) {
  program("MENU", {"; any", "DEFINE A~A~3", "DEFINE I~N~2", "  TRAP %~G~ANY", "  ENTER A~~~~N~N~N~10~5",
                   "  I = (1)", "  RET", "ANY: I = (2)", "  ENTER A~~~~N~N~N~10~5", "  RET"});
  runKeys("x<Tab>y<Tab><Enter>");
  expectEnd();
  // The first Tab went to ANY; the slot was cleared, so the second Tab only beeps.
  EXPECT_EQ(field(2), "2");
  EXPECT_EQ(console->beeps(), 1);
}

TEST_F(EntryRun, UpArrowGoesBackToThePreviousEnterOverABlock) {
  program("MENU", {"; up", "DEFINE A~A~2", "DEFINE B~A~2", "DEFINE C~A~2", "DEFINE I~N~1",
                   "  I = (0)", "  ENTER A~~~~N~N~N~10~5", "  IF I = (0) D", "  {", "  ENTER B~~~~N~N~N~10~6", "  }",
                   "  ENTER C~~~~N~N~N~10~7", "  RET"});
  // A and C are entered at the top level, B only inside the block. Up at C returns to A, not B: d
  // replaces A's value, then the two Enters pass B and C again, keeping b and the c stored when Up
  // was pressed.
  runKeys("a<Enter>b<Enter>c<Up>d<Enter><Enter><Enter>");
  expectEnd();
  EXPECT_EQ(shown(1), "d ");
  EXPECT_EQ(shown(2), "b ");
  EXPECT_EQ(shown(3), "c ");
}

TEST_F(EntryRun, UpArrowInALoopStepsTheLoopBack) {
  program("MENU", {"; loop", "DEFINE A~A~2", "DEFINE I~N~1", "DEFINE C~N~2", "  C = (0)", "  FOR I~1~3~1", "  {",
                   "  ENTER A~~~~N~N~N~10~5", "  C = (C + 1)", "  }", "  RET"});
  runKeys("a<Enter><Up><Enter><Enter><Enter>");
  expectEnd();
  EXPECT_EQ(field(2), "3");
  EXPECT_EQ(field(3), "4");  // the second pass ran twice
}

TEST_F(EntryRun, UpArrowAtTheFirstEnterEntersItAgain) {
  program("MENU", {"; first", "DEFINE A~A~2", "  ENTER A~~~~N~N~N~10~5", "  RET"});
  // With no earlier ENTER, Up restarts this one, and b replaces the typed a.
  runKeys("a<Up>b<Enter>");
  expectEnd();
  EXPECT_EQ(shown(1), "b ");
}

TEST_F(EntryRun, UpLineIsTakenByJump) {
  // BACK is the ENTER's fourth operand, the line Up jumps to; q is stored before the jump, and I =
  // (5) shows BACK ran.
  program("MENU", {"; upline", "DEFINE A~A~2", "DEFINE I~N~1", "  ENTER A~~~BACK~N~N~N~10~5", "  RET",
                   "BACK: I = (5)", "  RET"});
  runKeys("q<Up>");
  expectEnd();
  EXPECT_EQ(field(2), "5");
  EXPECT_EQ(shown(1), "q ");
}

TEST_F(EntryRun, F1ShowsTheHelpScreenThenEntersTheFieldAgain) {
  // The help screen is character and attribute byte pairs: HELP TEXT fills the first nine cells of
  // row 1, each with attribute 0x1F, and the rest stays zero.
  std::string help(kwx::HelpScreen::kSize, '\0');
  for (size_t i = 0; i < 9; ++i) {
    help[2 * i] = "HELP TEXT"[i];
    help[2 * i + 1] = 0x1F;
  }
  dir.write("KWXHELP.OVL", help);
  program("MENU", {"; help", "DEFINE A~A~3", "  ENTER A~~~~N~N~N~10~5", "  RET"});
  // The first marker snaps the help screen; x dismisses it, and the second marker snaps the entry
  // as it starts again.
  runKeys("ab<F1>|x|<Enter>");
  expectEnd();
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snapRow(0, 1), "HELP TEXT");
  EXPECT_EQ(snapRow(0, 25), "Press any key to continue");
  EXPECT_EQ(snapRow(1, 1), "");
  EXPECT_EQ(from(snapRow(1, 5), 10), "");  // the typed "ab" was dropped
  EXPECT_EQ(shown(1), "   ");
}

TEST_F(EntryRun, HelpLineIsCalled) {
  program("MENU", {"; helpline", "DEFINE A~A~3", "DEFINE I~N~1", "  ENTER A~~HLP~~N~N~N~10~5", "  RET",
                   "HLP: I = (I + 1)", "  RET"});
  runKeys("<F1><F1>z<Enter>");
  expectEnd();
  EXPECT_EQ(field(2), "2");
  EXPECT_EQ(shown(1), "z  ");
}

TEST_F(EntryRun, EscWithoutTrapRunsTheMenuProgram) {
  program("MENU", {"; menu", "DEFINE I~N~1", "  I = (7)", "  RET"});
  program("PROG", {"; prog", "DEFINE A~A~3", "  ENTER A~~~~N~N~N~10~5", "  RET"});
  // PROG is named in the command tail; its Esc with no trap starts MENU, where I, its only field,
  // becomes 7 before MENU's fatal RET.
  runKeys("ab<Esc>", "PROG");
  expectEnd();
  EXPECT_EQ(machine->programName(), "MENU");
  EXPECT_EQ(field(1), "7");
}

TEST_F(EntryRun, EscWithSlotQJumps) {
  program("MENU", {"; q", "DEFINE A~A~3", "DEFINE I~N~1", "  TRAP Q~G~OUT", "  ENTER A~~~~N~N~N~10~5", "  RET",
                   "OUT: I = (4)", "  RET"});
  runKeys("ab<Esc>");
  expectEnd();
  EXPECT_EQ(field(2), "4");
  EXPECT_EQ(shown(1), "ab ");
}

TEST_F(EntryRun, SearchKeysOnAFieldThatIsNoKeyField) {
  program("MENU", {"; key", "DEFINE A~A~3", "  ENTER A~~~~N~N~N~10~5", "  RET"});
  runKeys("ab<F5>|x<Enter>");
  expectEnd();
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snapRow(0, 23), errorLine("not key field", 1));
  // The field was stored first and is entered again.
  EXPECT_EQ(shown(1), "ab ");
}

TEST_F(EntryRun, RecordNumberFieldShowsEightDigitsAndNeedsItsFile) {
  // CUSTREC has no DEFINE here, so it comes from the dictionary the fixture writes; the record
  // number shows as eight zero digits when the entry opens.
  program("MENU", {"; recno", "  ENTER CUSTREC~~~~N~N~N~10~5", "  RET"});
  // The first marker snaps the opening entry, ^U, 5 and Enter ask for record 5, and the second
  // marker snaps the error that follows.
  runKeys("|<^U>5<Enter>|x");
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(from(snapRow(0, 5), 10), "00000000");
  // A typed number reads that record of the field's file, which is not open here.
  EXPECT_EQ(snapRow(1, 23), errorLine(kwx::msg::kFileNotActive, 1));
}

TEST_F(EntryRun, RecordNumberZeroReadsNothing) {
  program("MENU", {"; recno", "  ENTER CUSTREC~~~~N~N~N~10~5", "  RET"});
  // A cleared number is zero, which reads no record, so no file error stops the program before its
  // RET.
  runKeys("<^U><Enter>");
  expectEnd();
}

TEST_F(EntryRun, RunRtAsksForTheProgramName) {
  program("MENU", {"; rt", "  RUN \"RT\"", "  RET"});
  program("PROG", {"; prog", "DEFINE I~N~1", "  I = (3)", "  RET"});
  // The marker snaps the prompt on row 20 with prog typed; Enter then loads PROG from the
  // lower-case name, and its I, field 1, becomes 3.
  runKeys("prog|<Enter>");
  expectEnd();
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snapRow(0, 20), "         Enter the program name:  prog");
  EXPECT_EQ(field(1), "3");
}

}  // namespace
}  // namespace kwxtest
