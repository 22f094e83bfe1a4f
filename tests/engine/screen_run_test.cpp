// Display, window, menu and trace statements compiled with the real compiler and run on a
// memory console. Programs end with a lone RET, whose error line ("return without gosub"
// on row 23) waits for a key the script does not hold: the screen is read then, and the
// window and attributes the program left are those the error line saved in slot 12.
#include "tests/engine/fixture.h"

namespace kwxtest {
namespace {

using Lines = std::vector<std::string>;

// Fixture that compiles a program, queues a key script on a fresh memory console, runs the
// machine, and reads back the screen, cell attributes, and the window and attributes saved in slot
// 12. Each runKeys replaces the console, the machine and the snapshots, so a test may run several
// programs in turn and reads only the last one's results.
class ScreenRun : public EngineTest {
 protected:
  // Keys: characters as typed, '\r' Enter, '\x1b' Esc, '|' a snapshot; {U} {D} {L} {R}
  // the arrows and {F1} the first function key.
  void runKeys(const std::string& keys) {
    // A new console for each run keeps keys, beeps and cells of an earlier run out of this one;
    // CursorHidesAndShows and MemoryBufferImages run twice in one test.
    console = std::make_unique<kwx::MemoryConsole>();
    snaps.clear();
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == '{') {
        // The name is the text between the braces, and setting i to the closing brace lets the
        // loop's ++i resume after it, so "{D}{D}" queues two down arrows.
        size_t end = keys.find('}', i);
        std::string name = keys.substr(i + 1, end - i - 1);
        i = end;
        // Arrows are queued as extended keys with their scan codes, and F1 as function key 1. Any
        // other name fails the test, but the run still goes on.
        if (name == "U") console->pushKey(kwx::keys::extended(kwx::scan::kUp));
        else if (name == "D") console->pushKey(kwx::keys::extended(kwx::scan::kDown));
        else if (name == "L") console->pushKey(kwx::keys::extended(kwx::scan::kLeft));
        else if (name == "R") console->pushKey(kwx::keys::extended(kwx::scan::kRight));
        else if (name == "F1") console->pushKey(kwx::keys::function(1));
        else ADD_FAILURE() << "unknown key " << name;
      } else if (keys[i] == '|') {
        // The snapshot is queued in line with the keys, so it is taken once the program has read
        // every key before it; onSnap below stores the screen text.
        console->pushSnap();
      } else {
        // Everything else, including Enter, Esc and control characters such as "\x19", is queued
        // as one character.
        console->pushChar(static_cast<uint8_t>(keys[i]));
      }
    }
    // The callback captures this and is set before the machine exists, so snapshots taken during
    // run land in this fixture's snaps.
    console->onSnap = [this](const kwx::MemoryConsole& c) { snaps.push_back(c.screenText()); };
    kwx::MachineOptions options;
    // The machine works in the test directory, where program() wrote MENU.RUN and where tests
    // write KWXHELP.OVL and read PRN.
    options.workdir = dir.path;
    machine = std::make_unique<kwx::Machine>(*console, options);
    // The closing RET's error line waits for a key the script does not hold, so a normal run ends
    // in InputExhausted. In that case status is not assigned and exhausted is true.
    try {
      status = machine->run("");
      exhausted = false;
    } catch (const kwx::InputExhausted&) {
      exhausted = true;
    }
  }
  // Compiles MENU from the lines and a closing RET and runs it to that RET.
  void runProgram(Lines lines, const std::string& keys = "") {
    // Appends the program's last RET, then requires row 23 to begin with the return-without-gosub
    // message (rfind at 0 is a prefix test), so a program that stopped on another error fails
    // here.
    lines.push_back("  RET");
    program("MENU", lines);
    runKeys(keys);
    ASSERT_EQ(row(23).rfind(kwx::msg::kReturnWithoutGosub, 0), 0u) << row(23);
  }
  // Columns from..to (1-based) of row r.
  std::string cells(int r, int from, int to) const {
    std::string out;
    // Columns and rows are 1-based here but 0-based on the console, which takes the column first;
    // cells(10, 20, 21) reads console cells (19, 9) and (20, 9).
    for (int c = from; c <= to; ++c) out += static_cast<char>(console->charAt(c - 1, r - 1));
    return out;
  }
  uint8_t attr(int column, int r) const { return console->attrAt(column - 1, r - 1); }
  // Window (left, top, bottom, right, 0-based) and attributes (current, normal, high,
  // reverse) when the closing RET ran.
  std::array<int, 4> window() const {
    // The error line saved the window in bytes 4000 to 4003 of slot 12. WINDOW 10~20~10~40 draws
    // its box on columns 10 to 50 and rows 10 to 20, so its 0-based interior is left 10, top 10,
    // bottom 18, right 48.
    const uint8_t* p = machine->screens().slot(12);
    return {p[4000], p[4001], p[4002], p[4003]};
  }
  std::array<int, 4> attrs() const {
    // The next four bytes are the attributes; after COLOR 30~14~112 they read 30, 30, 14, 112,
    // with normal as the current one.
    const uint8_t* p = machine->screens().slot(12);
    return {p[4004], p[4005], p[4006], p[4007]};
  }
};

// cp437 box characters as the console shows them.
const std::string TL = "╔", TR = "╗", BL = "╚", BR = "╝", H = "═", V = "║";
// Repeats a whole string, because each box character is held as a string, not a char, so
// std::string(n, c) cannot build a run of them.
std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// ---- boxes ------------------------------------------------------------------------------

struct BoxCase {
  // Names the case in failure messages and in PrintTo; body is spliced in after CLRSCR, and rows
  // not listed in rows are not checked.
  const char* what;
  Lines body;
  std::vector<std::pair<int, std::string>> rows;  // row, its text with trailing blanks cut
};
// gtest prints a parameter with this overload, so a failing case shows its description instead of
// the struct's raw bytes.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.what; }

class Boxes : public ScreenRun, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(Boxes, Draw) {
  const BoxCase& bc = GetParam();
  Lines lines = {"; boxes", "  CLRSCR"};
  lines.insert(lines.end(), bc.body.begin(), bc.body.end());
  runProgram(lines);
  for (auto& [r, text] : bc.rows) EXPECT_EQ(row(r), text) << bc.what << " row " << r;
}

// PBOX takes column, bottom row, height, width and an erase flag: 10~10~3~20 has corners at
// columns 10 and 30 and rows 10 - 3 = 7 and 10. Inside a window, 2~3 is offset from the interior's
// corner at column 11, row 11, giving columns 12 to 14 and rows 12 to 13.
INSTANTIATE_TEST_SUITE_P(
    Pbox, Boxes,
    ::testing::Values(
        BoxCase{"corners at columns 10 and 30 of rows 7 and 10",
                {"  PBOX 10~10~3~20~N"},
                {{6, ""},
                 {7, std::string(9, ' ') + TL + rep(H, 19) + TR},
                 {8, std::string(9, ' ') + V + std::string(19, ' ') + V},
                 {9, std::string(9, ' ') + V + std::string(19, ' ') + V},
                 {10, std::string(9, ' ') + BL + rep(H, 19) + BR},
                 {11, ""}}},
        BoxCase{"a width past the screen is cut at column 80",
                {"  PBOX 70~5~1~20~N"},
                {{4, std::string(69, ' ') + TL + rep(H, 9) + TR}, {5, std::string(69, ' ') + BL + rep(H, 9) + BR}}},
        BoxCase{"a height above the row is cut to the row; the row above the window is not drawn",
                {"  PBOX 1~2~5~3~N"},
                {{1, V + "  " + V}, {2, BL + H + H + BR}, {3, ""}}},
        BoxCase{"0, 0, 0, 0 writes one + at the cursor",
                {"  CLRLNE 5~6", "  PBOX 0~0~0~0~N"}, {{6, "    +"}}},
        BoxCase{"erase mode writes blanks over a drawn box",
                {"  PBOX 10~10~3~20~N", "  PBOX 10~10~3~20~Y"}, {{7, ""}, {8, ""}, {10, ""}}},
        BoxCase{"height 0 draws only the line between the corners",
                {"  PBOX 3~4~0~4~N"}, {{4, "   " + rep(H, 3)}}},
        BoxCase{"a box inside a window is placed from the window's corner",
                {"  WINDOW 10~20~10~40", "  PBOX 2~3~1~2~N"},
                {{12, std::string(9, ' ') + V + " " + TL + H + TR + std::string(35, ' ') + V},
                 {13, std::string(9, ' ') + V + " " + BL + H + BR + std::string(35, ' ') + V}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// ---- windows ----------------------------------------------------------------------------

TEST_F(ScreenRun, WindowDrawsItsBoxAndBecomesItsInterior) {
  // CLRLNE 1~1 moves the cursor to the window's first interior cell, so the + lands at column 11
  // of row 11, just inside the border.
  runProgram({"; window", "  CLRSCR", "  WINDOW 10~20~10~40", "  CLRLNE 1~1", "  PBOX 0~0~0~0~N"});
  EXPECT_EQ(row(10), std::string(9, ' ') + TL + rep(H, 39) + TR);
  EXPECT_EQ(row(20), std::string(9, ' ') + BL + rep(H, 39) + BR);
  EXPECT_EQ(row(11), std::string(9, ' ') + V + "+" + std::string(38, ' ') + V);
  EXPECT_EQ(window(), (std::array<int, 4>{10, 10, 18, 48}));
}

TEST_F(ScreenRun, WindowZeroIsTheWholeScreenCleared) {
  // WINDOW 0~0~0~0 clears the screen, box included, and makes the window all 80 columns and 25
  // rows, 0 to 79 and 0 to 24.
  runProgram({"; window 0", "  CLRSCR", "  WINDOW 10~20~10~40", "  WINDOW 0~0~0~0"});
  EXPECT_EQ(row(10), "");
  EXPECT_EQ(row(20), "");
  EXPECT_EQ(window(), (std::array<int, 4>{0, 0, 24, 79}));
}

TEST_F(ScreenRun, ForceClearsTheWholeScreenAndGivesTheWindowBack) {
  // With FORCE Y, CLRSCR clears past the window and takes the border too; FORCE N then brings back
  // the window that was in force.
  runProgram({"; force", "  CLRSCR", "  WINDOW 10~20~10~40", "  FORCE Y", "  CLRSCR", "  FORCE N"});
  EXPECT_EQ(row(10), "") << "the box went with the full-screen clear";
  EXPECT_EQ(row(20), "");
  EXPECT_EQ(window(), (std::array<int, 4>{10, 10, 18, 48}));
}

TEST_F(ScreenRun, ForceNoWithoutForceYaLeavesTheWindow) {
  runProgram({"; force n", "  WINDOW 10~20~10~40", "  FORCE N"});
  EXPECT_EQ(window(), (std::array<int, 4>{10, 10, 18, 48}));
}

// ---- attributes, clearing, wrap -----------------------------------------------------------

TEST_F(ScreenRun, ColourStatementsSetTheAttributes) {
  // COLOR sets normal 30, high 14 and reverse 112. Each zero-size PBOX writes a + in the current
  // attribute, which BKG switches to the high one, REV to reverse, and FRG back to normal.
  runProgram({"; colours", "  CLRSCR", "  COLOR 30~14~112", "  PBOX 1~1~0~0~N", "  BKG", "  PBOX 2~1~0~0~N", "  REV",
              "  PBOX 3~1~0~0~N", "  FRG", "  PBOX 4~1~0~0~N"});
  EXPECT_EQ(row(1), "++++");
  EXPECT_EQ(attr(1, 1), 30);
  EXPECT_EQ(attr(2, 1), 14);
  EXPECT_EQ(attr(3, 1), 112);
  EXPECT_EQ(attr(4, 1), 30);
}

TEST_F(ScreenRun, ClearLineFromAPlaceToTheWindowEdge) {
  // The height-0 line runs between corners at columns 1 and 51, filling columns 2 to 50. Clearing
  // from column 11 keeps columns 2 to 10, and the + shows the cursor is still at column 11.
  runProgram({"; clrlne", "  CLRSCR", "  PBOX 1~2~0~50~N", "  CLRLNE 11~2", "  PBOX 0~0~0~0~N"});
  EXPECT_EQ(row(2), " " + rep(H, 9) + "+") << "the cursor stays where the clearing began";
}

TEST_F(ScreenRun, BellBeeps) {
  runProgram({"; bell", "  BELL", "  BELL"});
  EXPECT_EQ(console->beeps(), 2);
}

TEST_F(ScreenRun, CursorHidesAndShows) {
  // The second run has a new console, so CURSOR Y is tested against the CURSOR N before it in the
  // same program.
  runProgram({"; cursor", "  CURSOR N"});
  EXPECT_FALSE(console->cursorVisible());
  runProgram({"; cursor", "  CURSOR N", "  CURSOR Y"});
  EXPECT_TRUE(console->cursorVisible());
}

TEST_F(ScreenRun, WrapContinuesPastTheWindowEdgeAtItsColumn) {
  // The window's box spans columns 10 to 21 and rows 5 to 10, so the interior is columns 11 to 20
  // from row 6. Ten letters fill that row, and KL go on at interior column 3, the WRAP value,
  // which is screen column 13.
  runProgram({"; wrap", "DEFINE T~A~12", "  T = (\"ABCDEFGHIJKL\")", "  CLRSCR", "  WINDOW 10~10~5~11", "  WRAP 3",
              "  DISPF T~0~1~1~12~1"});
  EXPECT_EQ(cells(6, 11, 20), "ABCDEFGHIJ");
  EXPECT_EQ(cells(7, 11, 14), "  KL");
}

TEST_F(ScreenRun, PrintScreenSendsTheRowsToThePrinter) {
  runProgram({"; prtsc", "  CLRSCR", "  PBOX 3~2~0~0~N", "  PRTSC"});
  std::string printed = dir.read("PRN");
  // The printer output lands in the file PRN: 25 rows, each 80 characters and CR LF, 82 bytes. The
  // + from PBOX 3~2 is in the second record.
  ASSERT_EQ(printed.size(), 25u * 82) << printed;
  EXPECT_EQ(printed.substr(0, 82), std::string(80, ' ') + "\r\n");
  EXPECT_EQ(printed.substr(82, 82), "  +" + std::string(77, ' ') + "\r\n");
}

// ---- memory views -------------------------------------------------------------------------

TEST_F(ScreenRun, DispfStridesByTheFieldLength) {
  // F has three 20-byte elements. DISPF shows 10 bytes from offset 5 at column 4 of row 2, then
  // steps 20 bytes, the field length, for each of the three lines.
  runProgram({"; dispf", "DEFINE F~A~20~~3", "  F[1] = (\"ABCDEFGHIJKLMNOPQRST\")",
              "  F[2] = (\"abcdefghijklmnopqrst\")", "  F[3] = (\"01234567890123456789\")", "  CLRSCR",
              "  DISPF F~5~4~2~10~3", "  PBOX 0~0~0~0~N"});
  EXPECT_EQ(row(2), "   FGHIJKLMNO");
  EXPECT_EQ(row(3), "   fghijklmno");
  EXPECT_EQ(row(4), "   5678901234");
  EXPECT_EQ(row(5), "+") << "CR LF after the last line leaves the cursor at column 1 below";
}

TEST_F(ScreenRun, DispmShowsAMemoryBufferFromAOneBasedStart) {
  // SAVES 41 puts the characters of rows 1 to 24 into memory buffer 1, 80 to a row.
  runProgram({"; dispm", "  CLRSCR", "  PBOX 1~1~0~0~N", "  PBOX 3~2~0~0~N", "  SAVES 41", "  CLRSCR",
              "  DISPM 1~1~80~0~5~10~4~2", "  DISPM 1~2~80~1~20~10~2~1"});
  // The first DISPM shows 4 bytes from start 1, 80 bytes apart, for 2 lines at column 5 of row 10:
  // row 1's + lands at column 5, and row 2's, from column 3, at column 7. The second, start 2 and
  // offset 1, shows row 1's blank columns 3 and 4.
  EXPECT_EQ(row(10), "    +") << "row 1's first four characters";
  EXPECT_EQ(row(11), "      +") << "row 2's";
  EXPECT_EQ(cells(10, 20, 21), "  ") << "start 2 and offset 1: columns 3 and 4 of row 1";
}

TEST_F(ScreenRun, DispmWithAWidthOfZeroShowsNothing) {
  // Width 0 shows no bytes but still leaves the cursor at column 5 of row 10, where the next + is
  // written.
  runProgram({"; dispm 0", "  CLRSCR", "  DISPM 1~1~80~0~5~10~0~2", "  PBOX 0~0~0~0~N"});
  EXPECT_EQ(row(10), "    +");
}

TEST_F(ScreenRun, DispmPastTheBufferEndsTheProgram) {
  // Start 23990 lies past the buffer, so the error line names statement 2, the DISPM (CLRSCR is
  // 1), and the RET never runs. This is why the test calls program and runKeys and not runProgram,
  // which would assert the RET's message.
  program("MENU", {"; dispm far", "  CLRSCR", "  DISPM 1~23990~0~0~1~1~20~1", "  RET"});
  runKeys("");
  EXPECT_NE(row(23).find("Line #     2"), std::string::npos) << row(23);
  EXPECT_EQ(row(23).find(kwx::msg::kReturnWithoutGosub), std::string::npos);
}

// ---- scrolling ----------------------------------------------------------------------------

struct ScrollCase {
  const char* statement;
  // The rectangle's three rows after the statement, top first, five characters each.
  std::array<const char*, 3> rows;
};
void PrintTo(const ScrollCase& c, std::ostream* os) { *os << c.statement; }

class Scrolls : public ScreenRun, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(Scrolls, MoveTheRectangle) {
  // A 3 x 5 rectangle at rows 2 to 4, columns 2 to 6, with a frame of dots kept outside.
  runProgram({"; scroll", "\\S PIC", ".......", ".ABCDE.", ".FGHIJ.", ".KLMNO.", ".......", "\\", "\\",
              "  MOUNT PIC", std::string("  ") + GetParam().statement});
  // MOUNT paints PIC's text. The dotted frame in row 1, row 5 and columns 1 and 7 must come
  // through every scroll unchanged.
  EXPECT_EQ(row(1), ".......");
  for (int r = 0; r < 3; ++r) EXPECT_EQ(cells(r + 2, 1, 7), std::string(".") + GetParam().rows[r] + ".") << r;
  EXPECT_EQ(row(5), ".......");
}

// SCROLL takes column, bottom row, height and width as PBOX does, then a count and a direction, so
// 2~4~3~5 covers rows 2 to 4 and columns 2 to 6. Count 0 blanks the rectangle upward but leaves it
// sideways, and 9 left, past the width of 5, leaves it too.
INSTANTIATE_TEST_SUITE_P(Directions, Scrolls,
                         ::testing::Values(ScrollCase{"SCROLL 2~4~3~5~1~U", {"FGHIJ", "KLMNO", "     "}},
                                           ScrollCase{"SCROLL 2~4~3~5~1~D", {"     ", "ABCDE", "FGHIJ"}},
                                           ScrollCase{"SCROLL 2~4~3~5~2~L", {"CDE  ", "HIJ  ", "MNO  "}},
                                           ScrollCase{"SCROLL 2~4~3~5~2~R", {"  ABC", "  FGH", "  KLM"}},
                                           ScrollCase{"SCROLL 2~4~3~5~0~U", {"     ", "     ", "     "}},
                                           ScrollCase{"SCROLL 2~4~3~5~0~R", {"ABCDE", "FGHIJ", "KLMNO"}},
                                           ScrollCase{"SCROLL 2~4~3~5~9~L", {"ABCDE", "FGHIJ", "KLMNO"}},
                                           ScrollCase{"SCROLL 2~3~2~5~1~U", {"FGHIJ", "     ", "KLMNO"}}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(ScreenRun, ScrollSidewaysKeepsWindowAndAttributes) {
  runProgram({"; scroll keeps", "  CLRSCR", "  COLOR 30~14~112", "  WINDOW 10~20~10~40", "  SCROLL 1~3~3~5~1~R"});
  EXPECT_EQ(window(), (std::array<int, 4>{10, 10, 18, 48}));
  EXPECT_EQ(attrs(), (std::array<int, 4>{30, 30, 14, 112}));
}

// ---- saved screens ------------------------------------------------------------------------

TEST_F(ScreenRun, SavesAndRedspThroughASlotBringBackScreenWindowAndAttributes) {
  // SAVES 1 keeps the screen with its window and colours, so after the full-screen window and
  // clear, REDSP 1 brings back the box with its +, the window and the attributes.
  runProgram({"; slot", "  CLRSCR", "  COLOR 30~14~112", "  WINDOW 10~20~10~40", "  PBOX 1~1~0~0~N", "  SAVES 1",
              "  WINDOW 0~0~0~0", "  CLRSCR", "  REDSP 1"});
  EXPECT_EQ(row(11), std::string(9, ' ') + V + "+" + std::string(38, ' ') + V);
  EXPECT_EQ(window(), (std::array<int, 4>{10, 10, 18, 48}));
  EXPECT_EQ(attrs(), (std::array<int, 4>{30, 30, 14, 112}));
}

TEST_F(ScreenRun, SavesReloadsTheConfiguredColours) {
  // SAVES 2 resets the attributes to 7, 7, 15, 112, even though COLOR set other values.
  runProgram({"; saves colours", "  COLOR 30~14~112", "  SAVES 2"});
  EXPECT_EQ(attrs(), (std::array<int, 4>{7, 7, 15, 112}));
}

TEST_F(ScreenRun, MemoryBufferImages) {
  struct Case {
    const char* what;
    int n;
    uint8_t attrAfter;  // attribute of the restored cell
  };
  // SAVES 21 keeps both characters and attributes, so the + returns in 30. SAVES 41 keeps only
  // characters, so the + shows in the current attribute, 0x70 = 112, from the second COLOR.
  for (Case c : {Case{"full image", 21, 30}, Case{"characters only", 41, 0x70}}) {
    std::string n = std::to_string(c.n);
    runProgram({"; buffers", "  CLRSCR", "  COLOR 30~14~112", "  PBOX 5~5~0~0~N", "  SAVES " + n, "  COLOR 112~14~30",
                "  CLRSCR", "  REDSP " + n});
    EXPECT_EQ(row(5), "    +") << c.what;
    EXPECT_EQ(attr(5, 5), c.attrAfter) << c.what;
    EXPECT_EQ(attrs()[1], 112) << c.what << ": the window and colours are not kept with the image";
  }
}

TEST_F(ScreenRun, RedspOfTheSystemSlotsDoesNothing) {
  // SAVES 11 is accepted, but REDSP of slot 11 or 15 restores nothing, so row 5 stays cleared.
  runProgram({"; redsp 11", "  CLRSCR", "  PBOX 5~5~0~0~N", "  SAVES 11", "  CLRSCR", "  REDSP 11", "  REDSP 15"});
  EXPECT_EQ(row(5), "");
}

// ---- screen formats and the field display ------------------------------------------------

const Lines kEntryScreen = {
    "; entry",
    "DEFINE NAME~A~8",    // 1
    "DEFINE AMOUNT~N~6~2",  // 2
    "DEFINE CODE~A~3",    // 3
    "\\S ENTRY",
    "@@H  Customer@@N",
    "  Name:   &",
    "  Amount: &",
    "\\",
    "NAME AMOUNT",
    "\\",
    "\\S OTHER",
    "  Code: &",
    "\\",
    "CODE",
    "\\",
};

TEST_F(ScreenRun, MountPaintsTheScreenAndShowsItsFields) {
  Lines l = kEntryScreen;
  for (const char* s : {"  NAME = (\"SMITH\")", "  AMOUNT = (12.5)", "  MOUNT ENTRY"}) l.push_back(s);
  runProgram(l);
  EXPECT_EQ(row(1), "  Customer");
  // @@H and @@N switch the attribute within the text and take no columns: Customer is in 0x0F and
  // the next line in 0x07.
  EXPECT_EQ(attr(3, 1), 0x0F) << "@@H";
  EXPECT_EQ(row(2), "  Name:   SMITH");
  EXPECT_EQ(attr(3, 2), 0x07) << "@@N";
  EXPECT_EQ(row(3), "  Amount:   12.50");
}

TEST_F(ScreenRun, AssigningAPlacedFieldShowsItWithTheHighlightFlag) {
  for (char flag : {'N', 'Y'}) {
    // Each pass writes a config differing only in the highlight flag. With Y, the whole 8-byte
    // NAME field at columns 11 to 18 shows in 0x70; with N, in 0x07.
    kwx::ConfigRecord c = kwx::ConfigRecord::typical();
    c.bytes[kwx::ConfigRecord::kHighlightFlag] = static_cast<uint8_t>(flag);
    writeConfig(c);
    Lines l = kEntryScreen;
    for (const char* s : {"  MOUNT ENTRY", "  NAME = (\"JONES\")"}) l.push_back(s);
    runProgram(l);
    EXPECT_EQ(row(2), "  Name:   JONES") << flag;
    EXPECT_EQ(attr(18, 2), flag == 'Y' ? 0x70 : 0x07) << "the whole field, blanks too";
    EXPECT_EQ(attr(11, 2), flag == 'Y' ? 0x70 : 0x07) << flag;
  }
}

TEST_F(ScreenRun, MountLeavesFieldsOfTheOldScreenWithoutAPlace) {
  Lines l = kEntryScreen;
  // After MOUNT OTHER, field 1 (NAME) has column and row 0, so assigning it shows nothing, while
  // field 3 (CODE) sits at column 9, just after "  Code: ". Row 2 is blank because ENTRY's text
  // went.
  for (const char* s : {"  MOUNT ENTRY", "  MOUNT OTHER", "  NAME = (\"GONE\")", "  CODE = (\"ABC\")"}) l.push_back(s);
  runProgram(l);
  EXPECT_EQ(row(1), "  Code: ABC");
  EXPECT_EQ(row(2), "");
  EXPECT_EQ(machine->values().descriptor(1).column, 0);
  EXPECT_EQ(machine->values().descriptor(1).row, 0);
  EXPECT_EQ(machine->values().descriptor(3).column, 9);
}

TEST_F(ScreenRun, ScrnLockHidesFieldChangesAndUnlockShowsThemAll) {
  Lines l = kEntryScreen;
  // SCRN L keeps assignments off the screen. SCRN U and SCRN R both show NAME afterwards, and the
  // last run checks that U shows AMOUNT too.
  for (const char* s : {"  MOUNT ENTRY", "  SCRN L", "  NAME = (\"HIDDEN\")", "  AMOUNT = (3)"}) l.push_back(s);
  runProgram(l);
  EXPECT_EQ(row(2), "  Name:");
  EXPECT_EQ(row(3), "  Amount:");
  for (const char* unlock : {"  SCRN U", "  SCRN R"}) {
    Lines u = l;
    u.push_back(unlock);
    runProgram(u);
    EXPECT_EQ(row(2), "  Name:   HIDDEN") << unlock;
  }
  l.push_back("  SCRN U");
  runProgram(l);
  EXPECT_EQ(row(2), "  Name:   HIDDEN");
  EXPECT_EQ(row(3), "  Amount:    3.00");
}

TEST_F(ScreenRun, ImageModeScreenGoesStraightToTheScreen) {
  // Twenty source lines of 192 bytes are the 24 rows of character and attribute pairs.
  Lines l = {"; image", "DEFINE NAME~A~6", "  NAME = (\"ADAMS\")", "  CLRSCR", "  MOUNT PIC", "  RET", "\\SSPIC"};
  std::string image;
  // Row 0 is the alphabet in 0x1E; every other row starts with the last digit of its index and is
  // dotted in 0x07. 24 x 80 x 2 = 3840 bytes, the twenty 192-byte lines.
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 80; ++c) {
      image += static_cast<char>(r == 0 ? 'a' + c % 26 : c == 0 ? '0' + r % 10 : '.');
      image += static_cast<char>(r == 0 ? 0x1E : 0x07);
    }
  for (int i = 0; i < 20; ++i) l.push_back(image.substr(static_cast<size_t>(192 * i), 192));
  l.push_back("\\ fields");
  l.push_back(std::string("NAME") + std::string(19, ' ') + "03004");  // column 30, row 4
  l.push_back("\\");
  // The source is compiled with CR LF line ends and must have no errors, with the listing in the
  // failure message; runKeys then runs it without runProgram's extra RET.
  Compiled c = compileIn(dir, "MENU.SRC", crlf(l));
  ASSERT_EQ(c.result.status, kwx::compiler::Result::Status::NoErrors) << c.listing;
  runKeys("");
  EXPECT_EQ(row(1).substr(0, 26), "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(attr(1, 1), 0x1E);
  // Row 4 is index 3 and so starts with 3. NAME, 6 wide, shows ADAMS and a blank from column 30.
  EXPECT_EQ(row(4).substr(0, 35), "3............................ADAMS ");
  EXPECT_EQ(row(24).substr(0, 2), "3.");
}

TEST_F(ScreenRun, MountDrawsTheBoxListAfterTheFormat) {
  Lines l = kEntryScreen;
  l.push_back("  MOUNT ENTRY");
  l.push_back("  RET");
  program("MENU", l);
  // ENTRY is one block from block 1; block 2 after it holds the box list: column, row,
  // height, width, ended by a column of 0. The compiler leaves it empty.
  std::string run = dir.read("MENU.RUN");
  // Offset 256 for 128 bytes is block 2 in 128-byte blocks, and it must be all zero, an empty
  // list.
  ASSERT_EQ(run.substr(256, 128), std::string(128, '\0'));
  // Two boxes in PBOX order: column 1, bottom row 8, height 2, width 30 spans rows 6 to 8 and
  // columns 1 to 31; column 40, row 7, height 1, width 3 spans rows 6 to 7 and columns 40 to 43.
  // The 0 ends the list, so the 9s are never drawn.
  std::string boxes = {1, 8, 2, 30, 40, 7, 1, 3, 0, 9, 9, 9};
  run.replace(256, boxes.size(), boxes);
  dir.write("MENU.RUN", run);
  runKeys("");
  EXPECT_EQ(row(2), "  Name:");
  EXPECT_EQ(row(6), TL + rep(H, 29) + TR + std::string(8, ' ') + TL + H + H + TR);
  EXPECT_EQ(row(7), V + std::string(29, ' ') + V + std::string(8, ' ') + BL + H + H + BR);
  EXPECT_EQ(row(8), BL + rep(H, 29) + BR);
  EXPECT_EQ(row(9), "") << "the list ends at the column 0";
}

// ---- menus ---------------------------------------------------------------------------------

Lines menuProgram(const std::string& menuLine, const Lines& extra = {}) {
  // Each 16-byte item is ten characters of text, four digits and a hot-key letter; CHOICE is field
  // 2 and HELPED field 4, which the test reads through field().
  Lines l = {"; menu",
             "DEFINE ITEMS~A~16~~6",  // 1
             "DEFINE CHOICE~N~2",     // 2
             "DEFINE TITLE~A~6",      // 3
             "DEFINE HELPED~N~2",     // 4
             "  TITLE = (\"Main\")",
             "  ITEMS[1] = (\"Enter     0201E\")",
             "  ITEMS[2] = (\"Browse    0202B\")",
             "  ITEMS[3] = (\"Report    0203R\")",
             "  ITEMS[4] = (\"Quit      1601Q\")",
             "  ITEMS[5] = (\"Print     1602P\")",
             "  ITEMS[6] = (\"Stop      1603S\")",
             "  CLRSCR",
             "  PBOX 1~1~0~0~N"};
  l.insert(l.end(), extra.begin(), extra.end());
  l.push_back("  " + menuLine);
  // The menu's own RET comes first, so the ESC, LEFT and HELP lines run only when the menu jumps
  // to them. ESC and LEFT end at their RET's error line; the help line's RET returns into the
  // menu.
  for (const char* s : {"  RET", "ESC: CHOICE = (99)", "  RET", "LEFT: CHOICE = (77)", "  RET",
                        "HELP: HELPED = (HELPED + 1)"})
    l.push_back(s);
  return l;  // runProgram adds the RET that ends the help line
}

struct MenuCase {
  const char* what;
  const char* menu;
  const char* keys;
  const char* choice;
  int beeps = 0;
  // Statements inserted before the menu, such as a TRAP or a first value for CHOICE.
  Lines extra = {};
};
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.what; }

class Menus : public ScreenRun, public ::testing::WithParamInterface<MenuCase> {};

// Both menus have a box at column 20, bottom row 8, height 5, width 30, with items 10 wide.
// kColumn shows 3 items with step 0 and an ESC label; kTwoColumns shows 6 items with step 3 and no
// ESC or help label.
const char* kColumn = "MENU 20~8~5~30~0~ITEMS~CHOICE~3~10~ESC~~TITLE~N";
const char* kTwoColumns = "MENU 20~8~5~30~3~ITEMS~CHOICE~6~10~~~TITLE~N";

TEST_P(Menus, Keys) {
  const MenuCase& mc = GetParam();
  runProgram(menuProgram(mc.menu, mc.extra), mc.keys);
  EXPECT_EQ(field(2), mc.choice) << mc.what;
  EXPECT_EQ(console->beeps(), mc.beeps) << mc.what;
}

// Right steps by 3, so right or space from item 2 gives 5. Right from 4 would pass the count of 6
// and stays, and left from 2 would pass item 1 and stays. With step 0, left goes to the trap if
// one is set and beeps otherwise; an unknown hot key beeps, and Enter then takes item 1.
INSTANTIATE_TEST_SUITE_P(
    Selection, Menus,
    ::testing::Values(MenuCase{"Enter takes the first item", kColumn, "\r", "1"},
                      MenuCase{"down twice", kColumn, "{D}{D}\r", "3"},
                      MenuCase{"up from the first goes to the last", kColumn, "{U}\r", "3"},
                      MenuCase{"down from the last goes to the first", kColumn, "{D}{D}{D}\r", "1"},
                      MenuCase{"a hot key in lower case", kColumn, "b", "2"},
                      MenuCase{"an unknown hot key beeps", kColumn, "z\r", "1", 1},
                      MenuCase{"Esc goes to the Esc line", kColumn, "\x1b", "99"},
                      MenuCase{"Esc without an Esc line beeps", kTwoColumns, "\x1b\r", "1", 1},
                      MenuCase{"the result field's value is the first selection",
                               kColumn, "{D}\r", "3", 0, {"  CHOICE = (2)"}},
                      MenuCase{"right moves by the column step", kTwoColumns, "{R}\r", "4"},
                      MenuCase{"space is the right arrow", kTwoColumns, "{D} \r", "5"},
                      MenuCase{"right past the count stays", kTwoColumns, "{R}{R}\r", "4"},
                      MenuCase{"left before the first stays", kTwoColumns, "{D}{L}\r", "2"},
                      MenuCase{"left with step 0 takes trap slot 19", kColumn, "{L}", "77", 0, {"  TRAP X~G~LEFT"}},
                      MenuCase{"left with step 0 and no trap beeps", kColumn, "{L}\r", "1", 1},
                      MenuCase{"ctrl Y takes trap slot 15", kColumn, "\x19", "77", 0, {"  TRAP 4~G~LEFT"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(ScreenRun, MenuBoxTitleAndBar) {
  // The leading | snapshots the menu before any key; keep Y, the last argument, leaves the menu
  // drawn after {D} and Enter pick item 2.
  runProgram(menuProgram("MENU 20~8~5~30~0~ITEMS~CHOICE~3~10~ESC~~TITLE~Y"), "|{D}\r");
  ASSERT_EQ(snaps.size(), 1u);
  // Box from column 20 to 50 on rows 3 to 8, the title on its top border.
  EXPECT_EQ(row(3), std::string(19, ' ') + TL + "Main  " + rep(H, 23) + TR) << "a field title is all of the field";
  EXPECT_EQ(cells(4, 22, 31), "Enter     ");
  EXPECT_EQ(cells(5, 22, 31), "Browse    ");
  // Kept on the screen: the bar (former normal colour) on the choice, the items in the
  // former reverse colour.
  EXPECT_EQ(attr(22, 5), 0x07);
  EXPECT_EQ(attr(22, 4), 0x70);
  EXPECT_EQ(attr(21, 7), 0x70) << "the menu's interior";
  EXPECT_EQ(window(), (std::array<int, 4>{0, 0, 24, 79}));
  EXPECT_EQ(attrs(), (std::array<int, 4>{7, 7, 15, 0x70}));
  EXPECT_TRUE(console->cursorVisible());
  EXPECT_EQ(field(2), "2");
}

TEST_F(ScreenRun, MenuWithoutKeepLeavesTheScreenAsBefore) {
  // The snapshot taken during the menu holds the items; after Enter, only the + from menuProgram's
  // PBOX is left.
  runProgram(menuProgram(kColumn), "|\r");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_NE(snaps[0].find("Browse"), std::string::npos);
  EXPECT_EQ(row(1), "+");
  for (int r = 2; r <= 22; ++r) EXPECT_EQ(row(r), "") << r;
  EXPECT_EQ(attrs(), (std::array<int, 4>{7, 7, 15, 0x70}));
}

TEST_F(ScreenRun, MenuHelpLineReturnsIntoTheMenu) {
  // {D} then F1 runs the help line once. It returns with the bar still on item 2, so the second
  // {D} and Enter pick 3.
  runProgram(menuProgram("MENU 20~8~5~30~0~ITEMS~CHOICE~3~10~ESC~HELP~TITLE~N"), "{D}{F1}{D}\r");
  EXPECT_EQ(field(4), "1") << "the help line ran once";
  EXPECT_EQ(field(2), "3") << "the selection went on from where it was";
}

TEST_F(ScreenRun, MenuF1WithoutAHelpLineShowsTheHelpScreen) {
  // The help file is kSize bytes of character and attribute pairs, every attribute 0x07, with the
  // words in the first characters.
  std::string help(kwx::HelpScreen::kSize, '\0');
  for (size_t i = 0; i < help.size(); i += 2) help[i + 1] = 0x07;
  std::string words = "Help for the menu";
  for (size_t i = 0; i < words.size(); ++i) help[2 * i] = words[i];
  dir.write("KWXHELP.OVL", help);
  // F1 with no help label shows KWXHELP.OVL, and the snapshot is taken over it. x is the key the
  // help screen asks for, and {D} and Enter then pick item 2.
  runProgram(menuProgram(kColumn), "{F1}|x{D}\r");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0].substr(0, words.size()), words);
  EXPECT_NE(snaps[0].find("Press any key to continue"), std::string::npos);
  EXPECT_EQ(field(2), "2");
}

// ---- the trace facility ------------------------------------------------------------------

const Lines kTraced = {"; traced", "DEFINE COUNT~N~3", "  COUNT = (1)", "  END", "  COUNT = (2)", "  COUNT = (3)",
                       "  COUNT = (4)", "  COUNT = (5)"};

TEST_F(ScreenRun, TraceStepsThreeLinesAndShowsAField) {
  runProgram(kTraced, "| | |F1\r\r|\x1b x");
  ASSERT_EQ(snaps.size(), 4u);
  // The box: rows 8 to 17, columns 11 to 69, inside a border.
  auto boxRow = [&](size_t snap, int r) {
    // Row r of a snapshot is the text after its (r - 1)th newline up to the next one; the trace
    // box is rows 8 to 17.
    const std::string& all = snaps[snap];
    size_t at = 0;
    for (int i = 1; i < r; ++i) at = all.find('\n', at) + 1;
    return all.substr(at, all.find('\n', at) - at);
  };
  // END is line 2: the box shows line 3 as the next one.
  EXPECT_EQ(boxRow(0, 8), std::string(9, ' ') + V + "  TRACE facility   Next line #     3" + std::string(23, ' ') + V +
                              std::string(10, ' '));
  EXPECT_NE(boxRow(1, 8).find("Next line #     4"), std::string::npos) << boxRow(1, 8);
  EXPECT_NE(boxRow(2, 8).find("Next line #     5"), std::string::npos) << boxRow(2, 8);
  EXPECT_NE(boxRow(0, 14).find("  Enter chr now: "), std::string::npos) << boxRow(0, 14);
  // F: the field's name from the symbol file and its value.
  EXPECT_NE(boxRow(3, 15).find("  Enter field number: "), std::string::npos) << boxRow(3, 15);
  EXPECT_NE(boxRow(3, 15).find("COUNT"), std::string::npos) << boxRow(3, 15);
  EXPECT_NE(boxRow(3, 17).find("  3"), std::string::npos) << boxRow(3, 17);
  // Three lines stepped, then the program went on to its end.
  EXPECT_EQ(field(1), "5");
  EXPECT_EQ(row(8), "") << "the screen under the box came back";
}

TEST_F(ScreenRun, TraceChangesAFieldAndSetsABreakLine) {
  // F changes COUNT to 42 before line 3 runs; B 6 stops again before line 7, the RET.
  runProgram(kTraced, "F1\r\r42\rB6\r|x");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_NE(snaps[0].find("Next line #     7"), std::string::npos);
  EXPECT_EQ(field(1), "5");
  runProgram({"; traced", "DEFINE COUNT~N~3", "  COUNT = (1)", "  END", "  COUNT = (COUNT + 1)"}, "F1\r\r42\rx");
  EXPECT_EQ(field(1), "43");
}

}  // namespace
}  // namespace kwxtest
