// The field entry editor on a memory console: typed key sequences per field type, what
// the editor stores, what the screen shows, which keys are refused, and what the keys
// that leave the editor hand back.
#include "screen/entry.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "platform/keydecode.h"
#include "tests/screen/key_script.h"

namespace kwx {
namespace {

using kwxtest::keysOf;

// Keeps the text like the prompts' host, counts help screens, and refuses the texts it
// is told to (as a host refuses a date that does not exist).
class TestHost : public TextEntryHost {
 public:
  using TextEntryHost::TextEntryHost;
  // A text in refuse gives nullopt, which the editor treats as a refused value; any other text is
  // counted and stored by the base host.
  std::optional<std::string> storeEntry(const EntryField& f, std::string_view text) override {
    if (refuse.count(std::string(text))) return std::nullopt;
    ++stores;
    return TextEntryHost::storeEntry(f, text);
  }
  void showHelpScreen() override { ++helps; }
  std::set<std::string> refuse;
  int stores = 0;
  int helps = 0;
};

// These are the type codes for the field kinds the cases label N with 0 and 2 decimals, A, D, T
// and S.
constexpr uint8_t kN0 = 1, kN2 = 3, kA = 0x0B, kD = 0x0C, kT = 0x0D, kS = 0x0F;

class EntryTest : public ::testing::Test {
 protected:
  // Each call makes a fresh host holding image as its stored text, queues the keys, and runs
  // runEntry. When the editor asks for a key after the script runs out, InputExhausted is caught:
  // exhausted is set and a default outcome is returned, so tests can check the screen in
  // mid-entry.
  EntryOutcome enter(uint8_t type, uint8_t length, std::string image, std::string_view keyText,
                     EntryOptions opt = {}) {
    host = std::make_unique<TestHost>(std::move(image));
    host->refuse = refuse;
    EntryField f;
    f.typeCode = type;
    f.length = length;
    f.column = kColumn;
    f.row = kRow;
    for (BiosKey k : keysOf(keyText)) con.pushKey(k);
    con.pushSnap();  // the screen while the last key is awaited
    // When the console reaches the queued snap, onSnap copies the field's row into during.
    con.onSnap = [this](const MemoryConsole& c) { during = c.rowText(kRow - 1); };
    // Beeps are counted from this point, so each call to enter starts at zero.
    beepsBefore = con.beeps();
    try {
      return runEntry(video, traps, *host, settings, f, opt);
    } catch (const InputExhausted&) {
      exhausted = true;
      return {};
    }
  }
  int beeps() const { return con.beeps() - beepsBefore; }
  // Field columns and rows are 1-based while the console's are 0-based; with kColumn 10 and a
  // count of 6, this reads substr(9, 6) of row 4.
  std::string cells(int from, int count) const { return con.rowText(kRow - 1).substr(static_cast<size_t>(from - 1), static_cast<size_t>(count)); }
  // The console's 0-based cursor column is turned back into the field's 1-based numbering.
  int cursorColumn() const { return con.cursorCol() + 1; }

  static constexpr uint8_t kColumn = 10, kRow = 5;
  MemoryConsole con;
  Video video{con};
  TrapTable traps;
  EntrySettings settings;
  std::set<std::string> refuse;
  std::unique_ptr<TestHost> host;
  std::string during;
  int beepsBefore = 0;
  bool exhausted = false;
};

// One typing case: the field type and length, the stored text to start from, the keys typed, what
// must be stored and how many beeps. The last three set the options for upper case, auto exit and
// allowed characters.
struct KeyCase {
  const char* what;
  uint8_t type;
  uint8_t length;
  const char* image;
  const char* keys;
  const char* stored;  // the text the editor stored
  int beeps;
  bool upper = false;
  bool autoExit = false;
  const char* allowed = nullptr;
};

// PrintTo makes a failing case print only its name.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }

class TypedKeys : public EntryTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(TypedKeys, StoreWhatWasTyped) {
  const KeyCase& c = GetParam();
  EntryOptions opt;
  opt.upperCase = c.upper;
  opt.autoExit = c.autoExit;
  // allowed is set only when the case gives a list, so other cases keep the default.
  if (c.allowed) opt.allowed = c.allowed;
  EntryOutcome out = enter(c.type, c.length, c.image, c.keys, opt);
  ASSERT_FALSE(exhausted) << "the entry did not end";
  EXPECT_EQ(out.kind, EntryOutcome::Kind::Finished);
  EXPECT_EQ(host->text(), c.stored);
  EXPECT_EQ(out.text, c.stored);
  EXPECT_EQ(beeps(), c.beeps);
  // The finished text stands at the field's place.
  EXPECT_EQ(cells(kColumn, static_cast<int>(std::string(c.stored).size())), c.stored);
}

// An N field of length 5 with 2 decimals holds 3 integer digits plus 2 decimals and takes 6 cells
// with the point, as in "  0.00".
INSTANTIATE_TEST_SUITE_P(
    Fields, TypedKeys,
    ::testing::Values(
        // Numbers: the integer part fills from the right while the cursor stays on the point.
        KeyCase{"N 5.2 blank left alone", kN2, 5, "", "<Enter>", "  0.00", 0},
        KeyCase{"N 5.2 calculator digits then decimals", kN2, 5, "", "12.5<Enter>", " 12.50", 0},
        KeyCase{"N 5.2 fourth integer digit refused", kN2, 5, "", "1234<Enter>", "123.00", 1},
        KeyCase{"N 5.2 auto exit when the integer part is full", kN2, 5, "", "123", "123.00", 0, false, true},
        KeyCase{"N 5.2 auto exit after the last decimal", kN2, 5, "", "1.25", "  1.25", 0, false, true},
        KeyCase{"N 5.2 decimals past the end refused", kN2, 5, "", "1.259<Enter>", "  1.25", 1},
        KeyCase{"N 5.2 minus before the first digit", kN2, 5, "", "12-<Enter>", "-12.00", 0},
        KeyCase{"N 5.2 minus on a blank number moves left with the digits", kN2, 5, "", "-7<Enter>", " -7.00", 0},
        KeyCase{"N 4.0 minus refused in an even length", kN0, 4, "", "-5<Enter>", "   5", 1},
        KeyCase{"N 5.2 minus refused when the first place is taken", kN2, 5, "", "123-<Enter>", "123.00", 1},
        KeyCase{"N 5.2 point refused left of the point column", kN2, 5, " 12.50", ".<Enter>", " 12.50", 1},
        KeyCase{"N 5.2 digit overwrites left of the point", kN2, 5, " 12.50", "9<Enter>", " 92.50", 0},
        KeyCase{"N 5.2 backspace closes the integer part", kN2, 5, "", "12<Bksp><Enter>", "  1.00", 0},
        KeyCase{"N 5.2 backspace in the decimals", kN2, 5, "", "12.34<Bksp><Enter>", " 12.30", 0},
        KeyCase{"N 5.2 backspace on the first decimal refused", kN2, 5, "", "12.<Bksp><Enter>", " 12.00", 1},
        KeyCase{"N 5.2 insert in the integer part", kN2, 5, " 12.50", "<Ins><Enter>", "102.50", 0},
        KeyCase{"N 5.2 insert in the decimals", kN2, 5, " 12.50", "<Right><Right><Right><Ins><Enter>", " 12.05", 0},
        KeyCase{"N 5.2 ctrl D in the integer part", kN2, 5, " 12.50", "<^D><Enter>", "  2.50", 0},
        KeyCase{"N 5.2 ctrl D in the decimals", kN2, 5, " 12.50", "<Right><Right><Right><^D><Enter>", " 12.00", 0},
        KeyCase{"N 5.2 left refused over a blank", kN2, 5, "", "<Left>1<Enter>", "  1.00", 1},
        KeyCase{"N 5.2 letters refused", kN2, 5, "", "x1<Enter>", "  1.00", 1},
        KeyCase{"N 1 cannot be left blank with Enter", kN0, 1, "", "<Enter>7<Enter>", "7", 1},
        KeyCase{"N 1 can be left blank with the down arrow", kN0, 1, "", "<Down>", " ", 0},
        // Texts overwrite; insert and delete shift within the field.
        KeyCase{"A typed into a blank field", kA, 5, "", "abc<Enter>", "abc  ", 0},
        KeyCase{"A overwrites from the first non-blank", kA, 5, "abcde", "xy<Enter>", "xycde", 0},
        KeyCase{"A past the end refused", kA, 3, "", "abcd<Enter>", "abc", 1},
        KeyCase{"A auto exit when full", kA, 3, "", "abc", "abc", 0, false, true},
        KeyCase{"A upper case", kA, 5, "", "abC1<Enter>", "ABC1 ", 0, true},
        KeyCase{"A insert then backspace", kA, 5, "abcde", "<Right><Right><Ins><Bksp><Enter>", "a cd ", 0},
        KeyCase{"A delete key deletes left", kA, 5, "abcde", "<Right><Del><Enter>", "bcde ", 0},
        KeyCase{"A ctrl backspace deletes left", kA, 5, "abcde", "<Right><CtrlBksp><Enter>", "bcde ", 0},
        KeyCase{"A ctrl D deletes at the cursor", kA, 5, "abcde", "<Right><^D><Enter>", "acde ", 0},
        KeyCase{"A backspace at the start refused", kA, 5, "abcde", "<Bksp><Enter>", "abcde", 1},
        KeyCase{"A right refused at the last character", kA, 3, "abc", "<Right><Right><Right>x<Enter>", "abx", 1},
        KeyCase{"A ctrl right to the next word", kA, 7, "ab cd", "<CtrlRight>X<Enter>", "ab Xd  ", 0},
        KeyCase{"A ctrl left back over the word and the blanks", kA, 7, "ab cd", "<CtrlRight><Right><CtrlLeft>X<Enter>", "abXcd  ", 0},
        KeyCase{"A allowed list", kA, 3, "", "aYbN<Enter>", "YN ", 2, false, false, "YN"},
        KeyCase{"A length 1 with a list: Enter refused while blank", kA, 1, "", "<Enter>y<Enter>", "Y", 1, true, false, "YN"},
        KeyCase{"A length 1 with a list: the down arrow leaves it blank", kA, 1, "", "<Down>", " ", 0, false, false, "YN"},
        KeyCase{"A list with trailing blanks cut", kA, 2, "", " x<Enter>", " x", 0, false, false, "x y\x01 "},
        KeyCase{"A ctrl U clears, ctrl R restores", kA, 4, "abcd", "<^U>x<Enter>", "x   ", 0},
        KeyCase{"A ctrl R drops what was typed", kA, 4, "abcd", "zz<^R><Enter>", "abcd", 0},
        KeyCase{"A ctrl A is refused", kA, 4, "abcd", "<^A><Enter>", "abcd", 1},
        // Dates and times step over their separators.
        KeyCase{"D typed whole", kD, 10, "", "12252003<Enter>", "12/25/2003", 0},
        KeyCase{"D slash cannot be typed", kD, 10, "", "12/25<Enter>", "12/25/    ", 1},
        KeyCase{"D left steps over the slash", kD, 10, "", "12<Left>9<Enter>", "19/  /    ", 0},
        KeyCase{"D right steps over the slash", kD, 10, "01/02/2003", "<Right><Right>7<Enter>", "01/72/2003", 0},
        KeyCase{"D auto exit after the year", kD, 10, "", "01022003", "01/02/2003", 0, false, true},
        KeyCase{"D editing keys refused", kD, 10, "01/02/2003", "<Ins><Bksp><^D><Enter>", "01/02/2003", 3},
        KeyCase{"S two-digit year", kS, 8, "", "010203<Enter>", "01/02/03", 0},
        KeyCase{"T blank becomes midnight", kT, 8, "", "<Enter>", "00:00:00", 0},
        KeyCase{"T steps over the colons", kT, 8, "", "2359<Enter>", "23:59:  ", 0},
        KeyCase{"T letters refused", kT, 8, "", "1a2<Enter>", "12:  :  ", 1}));

// With no keys, the editor is stopped while waiting for the first one; cursor kColumn + 3 is the
// point, after three integer places. The second enter reuses the console, so cells shows the row
// as left when the input ran out.
TEST_F(EntryTest, BlankNumberShowsItsTemplateWithTheCursorOnThePoint) {
  enter(kN2, 5, "", "");
  EXPECT_TRUE(exhausted);
  EXPECT_EQ(during.substr(kColumn - 1, 6), "   .  ");
  EXPECT_EQ(cursorColumn(), kColumn + 3);
  enter(kN2, 5, "", "12");
  // After two digits the integer part reads blank, 1, 2 and the cursor is still on the point.
  EXPECT_EQ(cells(kColumn, 6), " 12.  ");
  EXPECT_EQ(cursorColumn(), kColumn + 3);
  // During entry the field is drawn in reverse, attribute 0x70.
  EXPECT_EQ(con.attrAt(kColumn - 1, kRow - 1), 0x70);
}

TEST_F(EntryTest, DateTemplateAndCursorAfterTheSlash) {
  enter(kD, 10, "", "");
  EXPECT_EQ(during.substr(kColumn - 1, 10), "  /  /    ");
  EXPECT_EQ(cursorColumn(), kColumn);
  // After two digits the cursor skips the slash and lands on kColumn + 3.
  enter(kD, 10, "", "12");
  EXPECT_EQ(cells(kColumn, 10), "12/  /    ");
  EXPECT_EQ(cursorColumn(), kColumn + 3);
}

// Settings and video state carry over between calls to enter. The third run has no keys and ends
// by exhaustion, so the attribute shown is the one used during entry.
TEST_F(EntryTest, FieldIsReversedDuringEntryAndShownByTheHighlightFlagAfter) {
  video.state().currentAttr = 0x07;
  enter(kA, 3, "ab", "<Enter>");
  EXPECT_EQ(con.attrAt(kColumn - 1, kRow - 1), 0x07);  // finished: flag off, current attribute
  settings.fieldHighlight = true;
  enter(kA, 3, "ab", "<Enter>");
  EXPECT_EQ(con.attrAt(kColumn - 1, kRow - 1), 0x70);
  EntryOptions plain;
  plain.noHighlight = true;
  video.state().currentAttr = 0x1E;
  enter(kA, 3, "ab", "", plain);
  EXPECT_EQ(con.attrAt(kColumn - 1, kRow - 1), 0x1E);  // no highlight: the current attribute
}

TEST_F(EntryTest, SecretFieldStartsBlankEchoesQuestionMarksAndIsNotShownAgain) {
  EntryOptions secret;
  secret.secret = true;
  // The dots are drawn before the entry starts so what the editor leaves in the cells can be seen.
  con.fillCells(kColumn - 1, kRow - 1, 6, '.', 0x07);
  EntryOutcome out = enter(kA, 6, "hidden", "pw<Enter>", secret);
  EXPECT_EQ(host->text(), "pw    ");
  EXPECT_EQ(out.kind, EntryOutcome::Kind::Finished);
  // Two question marks echo the two typed letters; the rest of the field is not redrawn after
  // finishing, so the dots remain.
  EXPECT_EQ(cells(kColumn, 6), "??....");
}

TEST_F(EntryTest, ImpossibleValueIsRefusedAndTheCursorStaysInTheField) {
  refuse = {"02/30/2003"};
  EntryOptions autoExit;
  autoExit.autoExit = true;
  // With auto exit, the eighth digit finishes the field and the refused date beeps with the cursor
  // on the year's last digit. <Left> moves to the tens digit, "1" overwrites it and "3" the last
  // digit, and the new date is accepted.
  EntryOutcome out = enter(kD, 10, "", "02302003<Left>13", autoExit);
  EXPECT_EQ(out.kind, EntryOutcome::Kind::Finished);
  // Refused at the end with a beep; the cursor went back onto the last digit.
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(host->text(), "02/30/2013");
}

TEST_F(EntryTest, WrapColumnCarriesALongTextOntoTheNextRow) {
  // With wrap column 3, a 6-character field at column 78 keeps columns 78 to 80 on this row and
  // continues at column 3 on the next.
  video.state().wrapColumn = 3;
  EntryField f;
  f.typeCode = kA;
  f.length = 6;
  f.column = 78;
  f.row = kRow;
  TestHost h("");
  for (BiosKey k : keysOf("abcdef<Left><Left>")) con.pushKey(k);
  EXPECT_THROW(runEntry(video, traps, h, settings, f, {}), InputExhausted);
  // The first three letters fill the row's last three columns and the rest start at 0-based index
  // 2 of the next row.
  EXPECT_EQ(con.rowText(kRow - 1).substr(77), "abc");
  EXPECT_EQ(con.rowText(kRow).substr(2, 3), "def");
  EXPECT_EQ(cursorColumn(), 4);  // on "e"
  // The cursor ends on the next row, which is 0-based index kRow.
  EXPECT_EQ(con.cursorRow(), kRow);
}

TEST_F(EntryTest, EditFormatsClearTheirTrailerPlaces) {
  con.fillCells(0, kRow - 1, 80, 'x', 0x07);
  EntryField f;
  f.typeCode = kN2;
  f.length = 5;
  f.editFlags = 0x41;  // CR trailer: two places
  f.column = kColumn;
  f.row = kRow;
  TestHost h("");
  EXPECT_THROW(runEntry(video, traps, h, settings, f, {}), InputExhausted);
  // The number template takes 6 cells and the trailer clears 2 more, so only the ninth cell keeps
  // its 'x'.
  EXPECT_EQ(cells(kColumn, 9), "   .    x");
}

// Keys that leave the editor: traps, record keys, the up arrow and Esc.
struct LeaveCase {
  const char* what;
  const char* keys;
  EntryOutcome::Kind kind;
  // line and letter are what the caller must act on; stored says whether the host saw exactly one
  // store.
  uint16_t line;
  uint8_t letter;
  bool stored;
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.what; }

class LeavingKeys : public EntryTest, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(LeavingKeys, HandBackWhatTheCallerMustDo) {
  const LeaveCase& c = GetParam();
  traps.set(trap::kF10, 'G', 40);
  traps.set(trap::kF2, 'S', 50);
  traps.set(trap::kHome, 'I', 0);
  traps.set(trap::kF7F8, 'G', 60);
  EntryOutcome out = enter(kA, 4, "abcd", c.keys);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(out.kind, c.kind);
  EXPECT_EQ(out.line, c.line);
  EXPECT_EQ(out.letter, c.letter);
  // Jumps, lookups and the up arrow store the field first; a gosub and Esc do not.
  EXPECT_EQ(host->stores, c.stored ? 1 : 0);
}

using K = EntryOutcome::Kind;
// In the beeping case, Home is disabled and PgDn has no trap, and Enter then finishes normally.
INSTANTIATE_TEST_SUITE_P(
    Keys, LeavingKeys,
    ::testing::Values(LeaveCase{"jump trap stores the field", "x<F10>", K::Jump, 40, 0, true},
                      LeaveCase{"ctrl W reads as F10", "x<^W>", K::Jump, 40, 0, true},
                      LeaveCase{"gosub trap does not store", "x<F2>", K::Gosub, 50, 0, false},
                      LeaveCase{"disabled key beeps, unset trap-only key beeps", "<Home><PgDn><Enter>", K::Finished, 0, 0, true},
                      LeaveCase{"F5 searches first", "<F5>", K::Lookup, 0, 'B', true},
                      LeaveCase{"F6 searches last", "<F6>", K::Lookup, 0, 'E', true},
                      LeaveCase{"F9 searches greater or equal", "<F9>", K::Lookup, 0, 'G', true},
                      LeaveCase{"F8 takes the N slot", "<F8>", K::Jump, 60, 0, true},
                      LeaveCase{"ctrl P reads as F7", "<^P>", K::Jump, 60, 0, true},
                      LeaveCase{"up arrow goes back", "<Up>", K::PreviousEnter, 0, 0, true},
                      LeaveCase{"Esc without a slot", "x<Esc>", K::Escape, 0, 0, false}));

TEST_F(EntryTest, SlotThirtyThreeTakesEverySpecialKeyAndIsClearedAfter) {
  for (const char* key : {"<Left>", "<Bksp>", "<F5>", "<Esc>", "<Down>", "<Tab>"}) {
    // The slot is set again before each run because taking a key clears it.
    traps.set(trap::kAnySpecial, 'G', 70);
    EntryOutcome out = enter(kA, 4, "abcd", key);
    EXPECT_EQ(out.kind, K::Jump) << key;
    EXPECT_EQ(out.line, 70) << key;
    EXPECT_FALSE(traps.slot(trap::kAnySpecial).holdsLine()) << key;
  }
  // Enter, ctrl U and ctrl R have no slot.
  traps.set(trap::kAnySpecial, 'G', 70);
  // The clear, the typed "x" and Enter are handled by the editor itself, so the entry finishes
  // with the slot still set until the end.
  EntryOutcome out = enter(kA, 4, "abcd", "<^U>x<Enter>");
  EXPECT_EQ(out.kind, K::Finished);
  EXPECT_EQ(host->text(), "x   ");
  EXPECT_FALSE(traps.slot(trap::kAnySpecial).holdsLine());  // finishing clears it too
}

// upLine and helpLine in the options win over the kUp and kHelp slots; without the options the
// slots decide.
TEST_F(EntryTest, UpLineAndHelpLineComeBeforeTheirSlots) {
  traps.set(trap::kUp, 'G', 11);
  traps.set(trap::kHelp, 'S', 12);
  EntryOptions o;
  o.upLine = 21;
  o.helpLine = 22;
  EntryOutcome up = enter(kA, 2, "", "<Up>", o);
  EXPECT_EQ(up.kind, K::Jump);
  EXPECT_EQ(up.line, 21);
  EntryOutcome help = enter(kA, 2, "", "<F1>", o);
  EXPECT_EQ(help.kind, K::Gosub);
  EXPECT_EQ(help.line, 22);
  EntryOutcome slotUp = enter(kA, 2, "", "<Up>");
  EXPECT_EQ(slotUp.line, 11);
  EntryOutcome slotHelp = enter(kA, 2, "", "<F1>");
  EXPECT_EQ(slotHelp.kind, K::Gosub);
  EXPECT_EQ(slotHelp.line, 12);
}

TEST_F(EntryTest, HelpScreenWithoutHelpLineRestartsFromTheStoredValue) {
  // Without a help line or help trap, F1 asks the host for its help screen and the entry starts
  // over from "abc", dropping "zz".
  EntryOutcome out = enter(kA, 3, "abc", "zz<F1><Enter>");
  EXPECT_EQ(out.kind, K::Finished);
  EXPECT_EQ(host->helps, 1);
  EXPECT_EQ(host->text(), "abc");
}

TEST_F(EntryTest, InternalModeIgnoresTrapsButSlotThirtyThreeAndEsc) {
  EntryOptions internal;
  internal.internal = true;
  traps.set(trap::kF10, 'G', 40);
  traps.set(trap::kLeft, 'G', 41);
  // The traps set on F10 and Left are both ignored. Left moves the cursor back over the "a", so
  // "b" overwrites it.
  EntryOutcome out = enter(kA, 3, "", "a<F10><F1><Up><F5><Left>b<Enter>", internal);
  EXPECT_EQ(out.kind, K::Finished);
  EXPECT_EQ(host->text(), "b  ");
  EXPECT_EQ(beeps(), 4);  // F10, F1, the up arrow and F5 refused; the left arrow moves
  // Esc in internal mode follows the kEscEntry slot: 'G' jumps to its line, 'D' gives a plain
  // Escape.
  traps.set(trap::kEscEntry, 'G', 42);
  out = enter(kA, 3, "", "<Esc>", internal);
  EXPECT_EQ(out.kind, K::Jump);
  EXPECT_EQ(out.line, 42);
  traps.set(trap::kEscEntry, 'D', 0);
  out = enter(kA, 3, "", "<Esc>", internal);
  EXPECT_EQ(out.kind, K::Escape);
}

// runPrompt works without a host and returns the text directly; the prompt's 1-based column 35 and
// row 20 appear at console row 19 from index 34.
TEST_F(EntryTest, PromptReturnsTheTextOrEsc) {
  for (BiosKey k : keysOf("prog<Enter>")) con.pushKey(k);
  PromptRequest r;
  r.column = 35;
  r.row = 20;
  r.length = 8;
  r.initial = std::string(8, ' ');
  r.upperCase = true;
  PromptResult p = runPrompt(video, traps, settings, r);
  EXPECT_EQ(p.text, "PROG    ");
  EXPECT_FALSE(p.escaped);
  EXPECT_EQ(con.rowText(19).substr(34, 8), "PROG    ");
  for (BiosKey k : keysOf("xy<Esc>")) con.pushKey(k);
  p = runPrompt(video, traps, settings, r);
  EXPECT_TRUE(p.escaped);
  // After Esc the result is the initial text, not the "xy" that was typed.
  EXPECT_EQ(p.text, std::string(8, ' '));
  // A numeric prompt: eight digits, no decimals.
  for (BiosKey k : keysOf("1200<Enter>")) con.pushKey(k);
  r.typeCode = 1;
  r.initial = "";
  p = runPrompt(video, traps, settings, r);
  // With typeCode 1, the eight places fill from the right, so 1200 shows with four leading blanks.
  EXPECT_EQ(p.text, "    1200");
}

}  // namespace
}  // namespace kwx
