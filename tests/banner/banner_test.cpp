// The title screen on a memory console with a fake tick clock: geometry, font, attributes,
// pacing and the state the display is handed back in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "banner/banner.h"
#include "platform/cp437.h"

namespace kwx::banner {
namespace {

constexpr uint8_t kBlank = 0x20;
// The set of cell codes that each glyph may use besides a blank, as
// EveryGlyphIsDoubleLineWithASpacingColumn requires.
const std::set<uint8_t> kDoubleLine = {0xCD, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC, 0xCC, 0xB9, 0xCB, 0xCA, 0xCE};

// Time in ticks as a real number; it moves only while the program waits.
class FakeTickClock : public TickClock {
 public:
  explicit FakeTickClock(double start) : now(start) {}
  // Flooring means a start of 0.5 reads as tick 0.
  uint32_t ticks() override { return static_cast<uint32_t>(std::floor(now)); }
  void waitUntil(uint32_t target) override {
    double before = now;
    // Time jumps to the target but never goes back. The length of the wait and, when a console is
    // attached, a copy of the screen are recorded, so screens[k] is the screen during wait k.
    now = std::max(now, static_cast<double>(target));
    pauses.push_back(now - before);
    if (console != nullptr) screens.push_back(console->video());
  }

  double now;
  const Console* console = nullptr;
  std::vector<double> pauses;          // length of every wait, in ticks
  std::vector<ScreenImage> screens;    // the screen during every wait
};

// Remembers the screen at every present() and when the key is read.
class WatchedConsole : public MemoryConsole {
 public:
  BiosKey readKey() override {
    // Takes the screen, the cursor and the clock time at the moment the key is read, so tests can
    // check what showed while the program waited.
    keyScreen = video();
    keyCursorCol = cursorCol();
    keyCursorRow = cursorRow();
    if (clock != nullptr) keyTime = clock->now;
    return MemoryConsole::readKey();
  }
  // Every presented screen is kept; the closing test reads the last two.
  void present() override { presented.push_back(video()); }

  FakeTickClock* clock = nullptr;
  ScreenImage keyScreen{};
  int keyCursorCol = -1, keyCursorRow = -1;
  double keyTime = -1;
  std::vector<ScreenImage> presented;
};

// Cell (row, col), 1-based, of a screen image.
uint8_t ch(const ScreenImage& s, int row, int col) { return s[2 * ((row - 1) * kScreenCols + col - 1)]; }
// Each cell is two bytes, the character then the attribute; row 2, column 3 gives index 2 × (80 +
// 2) = 164 for the character and 165 for the attribute.
uint8_t at(const ScreenImage& s, int row, int col) { return s[2 * ((row - 1) * kScreenCols + col - 1) + 1]; }

// The side columns skip the top and bottom rows, so no cell is listed twice; frame {12, 34, 14,
// 47} gives 14 × 2 + 1 × 2 = 30 cells, the count compared with visibleCells.
std::vector<std::pair<int, int>> border(const FrameRect& f) {
  std::vector<std::pair<int, int>> cells;
  for (int c = f.left; c <= f.right; ++c) {
    cells.push_back({f.top, c});
    cells.push_back({f.bottom, c});
  }
  for (int r = f.top + 1; r < f.bottom; ++r) {
    cells.push_back({r, f.left});
    cells.push_back({r, f.right});
  }
  return cells;
}

// The frame's outline is drawn in double lines in attribute attr.
::testing::AssertionResult frameShown(const ScreenImage& s, const FrameRect& f, uint8_t attr) {
  for (auto [r, c] : border(f)) {
    // The side rule comes before the corner overrides, so corners end up with their own
    // characters.
    uint8_t want = 0xCD;
    if (c == f.left || c == f.right) want = 0xBA;
    if (r == f.top && c == f.left) want = 0xC9;
    if (r == f.top && c == f.right) want = 0xBB;
    if (r == f.bottom && c == f.left) want = 0xC8;
    if (r == f.bottom && c == f.right) want = 0xBC;
    if (ch(s, r, c) != want || at(s, r, c) != attr)
      return ::testing::AssertionFailure() << "cell row " << r << " col " << c << " holds "
                                           << int(ch(s, r, c)) << "/" << int(at(s, r, c));
  }
  return ::testing::AssertionSuccess();
}

// Cells that show something: not a blank, and not drawn in the erase attribute.
std::vector<std::pair<int, int>> visibleCells(const ScreenImage& s) {
  // A cell drawn in attribute 00h does not count, so a frame drawn over in 00h drops out of the
  // count.
  std::vector<std::pair<int, int>> out;
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      if (ch(s, r, c) != kBlank && ch(s, r, c) != 0 && at(s, r, c) != 0x00) out.push_back({r, c});
  return out;
}

// bios and title take references to con and clock, which are declared earlier and so are built
// first; the body links the clock and console both ways.
struct Harness {
  explicit Harness(uint16_t equipment = VideoBios::kColourEquipment, uint8_t mode = 3,
                   double startTick = 0.0, std::vector<uint8_t> rom = {})
      : clock(startTick), bios(con, equipment, mode, std::move(rom)), title(con, bios, clock) {
    clock.console = &con;
    con.clock = &clock;
  }
  void run(bool withKey = true) {
    // One space is queued so the key wait ends at once; withKey false leaves the queue empty.
    if (withKey) con.pushChar(' ');
    title.run();
  }
  WatchedConsole con;
  FakeTickClock clock;
  VideoBios bios;
  TitleScreen title;
};

// Waits per phase: opening frames 12 down to 2, five wipe steps with a wait before and after, and
// closing frames 1 up to 11, for 28 in all.
constexpr int kOpeningPauses = 11, kWipePauses = 6, kClosingPauses = 11;

// ---- Title font -------------------------------------------------------------------------

TEST(TitleFont, ExampleGlyphsAreDrawnCellByCell) {
  MemoryConsole con;
  TextPosition end = drawLargeText(con, {3, 2}, "SOIMA", 0x17);
  // Each glyph advances its width plus a spacing column (S 4, O 4, I 2, M 5, A 4), so from column
  // 2 the end is column 21 on the same row.
  EXPECT_EQ(end, (TextPosition{3, 2 + 4 + 4 + 2 + 5 + 4}));
  const char* expected[5] = {
      "╔══ ╔═╗ ╦ ╔╗╔╗ ╔═╗ ",
      "╚═╗ ║ ║ ║ ║╚╝║ ║ ║ ",
      "  ║ ║ ║ ║ ║  ║ ╠═╣ ",
      "══╝ ╚═╝ ╩ ╩  ╩ ╩ ╩ ",
      "                   ",
  };
  for (int y = 0; y < 5; ++y) {
    std::string row = con.rowText(2 + y);
    // MemoryConsole indices are 0-based, so index 0 is screen column 1, just left of the start.
    EXPECT_EQ(row.substr(0, 1), " ") << "column 1 is left alone";
    std::string span;
    for (int c = 1; c <= 19; ++c) appendUtf8(span, cp437ToUnicode(con.charAt(c, 2 + y)));
    EXPECT_EQ(span, expected[y]) << "glyph row " << y + 1;
    for (int c = 1; c <= 19; ++c) EXPECT_EQ(con.attrAt(c, 2 + y), 0x17);
    // Index 20 is screen column 21, the end position; 07h is the untouched default.
    EXPECT_EQ(con.attrAt(20, 2 + y), 0x07) << "nothing drawn past the last glyph";
  }
}

TEST(TitleFont, WidthsFollowTheLetterShapes) {
  struct Case {
    const char* chars;
    int width;
  };
  const Case cases[] = {
      {" <>", 2},
      {"I1:;,.", 1},
      {"MVW*/", 4},
      {"&", 0},
      {"ABCDEFGHJKLNOPQRSTUXYZ02345679", 3},
      {"abcdefghkmnopqrstuvwxyz", 3},
  };
  for (const Case& c : cases)
    for (const char* p = c.chars; *p; ++p) {
      const Glyph* gl = glyphFor(static_cast<uint8_t>(*p));
      ASSERT_NE(gl, nullptr) << *p;
      EXPECT_EQ(gl->width, c.width) << "glyph '" << *p << "'";
    }
}

TEST(TitleFont, CoversTwoRangesOnly) {
  // 85 = 59 codes from 20h to 5Ah plus 26 from 61h to 7Ah; the lower case follows directly, so 'a'
  // is at 59 and 'z' at 84.
  EXPECT_EQ(titleFont().size(), 85u);
  for (int c = 0; c < 256; ++c) {
    bool inFont = (c >= 0x20 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A);
    EXPECT_EQ(glyphFor(static_cast<uint8_t>(c)) != nullptr, inFont) << c;
  }
  EXPECT_EQ(glyphFor('A'), &titleFont()[0x21]);
  EXPECT_EQ(glyphFor('a'), &titleFont()[59]);
  EXPECT_EQ(glyphFor('z'), &titleFont()[84]);
}

TEST(TitleFont, EveryGlyphIsDoubleLineWithASpacingColumn) {
  std::set<std::string> drawings;
  for (int c = 0x20; c <= 0x7A; ++c) {
    const Glyph* gl = glyphFor(static_cast<uint8_t>(c));
    if (gl == nullptr) continue;
    SCOPED_TRACE(std::string("glyph '") + char(c) + "'");
    int ink = 0;
    std::string drawing;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) {
        uint8_t b = gl->rows[y][x];
        EXPECT_TRUE(b == kBlank || kDoubleLine.count(b)) << "row " << y << " col " << x;
        // Ink and the drawing cover columns up to and including width; the drawing plus the width
        // must be unique among glyphs.
        if (b != kBlank && x <= gl->width) ++ink;
        if (x <= gl->width) drawing += static_cast<char>(b);
        // The column after the letter keeps glyphs apart.
        if (gl->width > 0 && x >= gl->width) {
          EXPECT_EQ(b, kBlank) << "row " << y << " col " << x;
        }
      }
    if (c == ' ') {
      EXPECT_EQ(ink, 0);
      continue;
    }
    EXPECT_GT(ink, 0);
    EXPECT_TRUE(drawings.insert(drawing + char(gl->width)).second) << "drawn like another glyph";
    bool capitalOrDigit = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    bool small = c >= 'a' && c <= 'z';
    for (int x = 0; x < 5; ++x) {
      // Capitals and digits use rows 1 to 4, small letters rows 2 to 5.
      if (capitalOrDigit) {
        EXPECT_EQ(gl->rows[4][x], kBlank) << "fifth row stays blank";
      }
      if (small) {
        EXPECT_EQ(gl->rows[0][x], kBlank) << "first row stays blank";
      }
    }
  }
}

// ---- Large text placement --------------------------------------------------------------

TEST(LargeText, WrapsAndClipsAsPlaced) {
  struct Case {
    const char* name;
    TextPosition from;
    std::string text;
    TextPosition end;
    std::vector<TextPosition> glyphsAt;  // where the top-left cell of each drawn glyph lands
  };
  // Traced from the cases: a glyph that ends past column 77 sends the next one to row + 5, column
  // 1 (B at 74 ends at 78, so C goes to 6,1). A glyph starting beyond 77 is not drawn and wraps (H
  // at 78). Unknown characters advance one column.
  const Case cases[] = {
      {"wraps past column 77", {1, 70}, "ABC", {6, 5}, {{1, 70}, {1, 74}, {6, 1}}},
      {"column 77 itself is used", {1, 77}, "AB", {6, 5}, {{1, 77}, {6, 1}}},
      {"landing on 77 does not wrap", {1, 69}, "AA", {1, 77}, {{1, 69}, {1, 73}}},
      {"character outside the font moves one column", {2, 10}, "A[~\x01" "B", {2, 21}, {{2, 10}, {2, 17}}},
      {"row 21 is the last row drawn", {21, 1}, "H", {21, 5}, {{21, 1}}},
      {"below row 21 nothing is drawn", {22, 1}, "H", {22, 5}, {}},
      {"column 78 is refused", {3, 78}, "HH", {8, 5}, {{8, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryConsole con;
    EXPECT_EQ(drawLargeText(con, c.from, c.text, 0x1F), c.end);
    int drawn = 0;
    for (int r = 0; r < kScreenRows; ++r)
      for (int col = 0; col < kScreenCols; ++col)
        if (con.attrAt(col, r) == 0x1F) ++drawn;
    // Each drawn glyph of width 3 fills 5 rows by 4 columns (letter plus spacing column) in 1Fh,
    // so the count of 1Fh cells shows how many glyphs landed.
    int expectedCells = 0;
    for (const TextPosition& p : c.glyphsAt) {
      // A and B and H all start with a top-left mark; their top-left cell is not blank.
      EXPECT_NE(con.charAt(p.col - 1, p.row - 1), kBlank) << "row " << p.row << " col " << p.col;
      EXPECT_EQ(con.attrAt(p.col - 1, p.row - 1), 0x1F);
      expectedCells += 5 * 4;
    }
    EXPECT_EQ(drawn, expectedCells) << "cells written";
  }
}

TEST(ScreenOps, FramesAndStrings) {
  MemoryConsole con;
  // The arguments follow FrameRect order: top, left, bottom, right.
  drawFrame(con, 12, 34, 14, 47, 0x19);
  ScreenImage s = con.video();
  EXPECT_TRUE(frameShown(s, {12, 34, 14, 47}, 0x19));
  EXPECT_EQ(at(s, 13, 35), 0x07) << "the inside is not touched";
  EXPECT_EQ(visibleCells(s).size(), border({12, 34, 14, 47}).size());

  con.setCursor(3, 4);
  // From row 25, column 75, only 6 of the 8 characters fit before column 80; the console cursor
  // set above must not move.
  writeString(con, 25, 75, "ABCDEFGH", 0x4E);
  EXPECT_EQ(con.rowText(24).substr(74), "ABCDEF") << "clipped at the row's end";
  EXPECT_EQ(con.attrAt(74, 24), 0x4E);
  EXPECT_EQ(con.cursorCol(), 3);
  EXPECT_EQ(con.cursorRow(), 4);
}

TEST(ScreenOps, SearchMemory) {
  std::vector<uint8_t> rom(0x10000, 0xFF);
  auto put = [&](size_t off, std::string_view s) { std::copy(s.begin(), s.end(), rom.begin() + off); };
  // A match must lie wholly in 1..FFFEh, and 0 means no match: one ending at FFFFh or starting at
  // 0 is not found.
  EXPECT_EQ(searchMemory(rom, 1, 0xFFFE, "COMPAQ"), 0u);
  put(0xFFFA, "COMPAQ");  // ends at FFFFh, beyond the range
  EXPECT_EQ(searchMemory(rom, 1, 0xFFFE, "COMPAQ"), 0u);
  put(0, "COMPAQ");  // before the range
  EXPECT_EQ(searchMemory(rom, 1, 0xFFFE, "COMPAQ"), 0u);
  put(0xE00E, "COMPAQ");
  put(0xF000, "COMPAQ");
  EXPECT_EQ(searchMemory(rom, 1, 0xFFFE, "COMPAQ"), 0xE00Eu) << "the first occurrence";
  put(0x10, "COMPA");
  EXPECT_EQ(searchMemory(rom, 1, 0xFFFE, "COMPAQ"), 0xE00Eu) << "a partial match is no match";
  EXPECT_EQ(searchMemory(std::vector<uint8_t>(8, 'C'), 1, 0xFFFE, "COMPAQ"), 0u) << "short memory";
  EXPECT_EQ(searchMemory({}, 1, 0xFFFE, "COMPAQ"), 0u) << "no ROM at all";
}

// ---- Adapter and attributes -------------------------------------------------------------

TEST(Adapter, KindFromTheEquipmentWord) {
  struct Case {
    uint16_t equipment;
    bool mono;
  };
  // The expected results follow bits 4 and 5 of the word: monochrome exactly where both are set,
  // so 4471h (low byte 71h) is monochrome and 446Dh (low byte 6Dh) is colour.
  const Case cases[] = {{0x0030, true}, {0x4471, true}, {0x0020, false}, {0x0010, false}, {0x0000, false}, {0x446D, false}};
  for (const Case& c : cases) EXPECT_EQ(isMonochrome(c.equipment), c.mono) << std::hex << c.equipment;
  // Judging by the title-screen tests, the first value is the title attribute, the second the
  // frame attribute and the third the erase attribute 00h.
  EXPECT_EQ(attributesFor(true), (Attributes{0x07, 0x0F, 0x00}));
  EXPECT_EQ(attributesFor(false), (Attributes{0x17, 0x19, 0x00}));
}

// ---- The whole show ---------------------------------------------------------------------

TEST(TitleScreen, FrameGeometry) {
  // The three cases fit top i, left 3i − 2, bottom 26 − i and right 83 − 3i; for i = 6 that gives
  // 6, 16, 20, 65.
  EXPECT_EQ(frameRect(12), (FrameRect{12, 34, 14, 47}));
  EXPECT_EQ(frameRect(1), (FrameRect{1, 1, 25, 80}));
  EXPECT_EQ(frameRect(6), (FrameRect{6, 16, 20, 65}));
}

TEST(TitleScreen, OpeningGrowsFromTheCentreRemovingEachFrame) {
  Harness h;
  h.run();
  ASSERT_GE(h.clock.screens.size(), static_cast<size_t>(kOpeningPauses));
  for (int k = 0; k < kOpeningPauses; ++k) {
    // Wait 0 shows frame 12 and wait 10 shows frame 2; frame 1 is drawn after the last opening
    // wait.
    int i = 12 - k;
    SCOPED_TRACE("frame " + std::to_string(i));
    const ScreenImage& s = h.clock.screens[k];
    EXPECT_TRUE(frameShown(s, frameRect(i), 0x19));
    // Everything that shows is this frame: the smaller ones have been drawn over in 00h.
    EXPECT_EQ(visibleCells(s).size(), border(frameRect(i)).size());
    if (i < 12) {
      EXPECT_TRUE(frameShown(s, frameRect(i + 1), 0x00));
    }
  }
  const ScreenImage& s = h.con.keyScreen;
  EXPECT_TRUE(frameShown(s, frameRect(1), 0x19)) << "the full-screen frame stays";
  // The corners of the outer removed frames, clear of the title text.
  for (int i = 2; i <= 6; ++i) EXPECT_EQ(at(s, frameRect(i).top, frameRect(i).left), 0x00) << i;
}

TEST(TitleScreen, TitleNoticeAndPromptWhileWaitingForTheKey) {
  Harness h;
  h.run();
  const ScreenImage& s = h.con.keyScreen;
  // The example glyphs where they fall in the two title lines, placed by the widths.
  const std::map<char, std::vector<std::string>> examples = {
      {'S', {"╔══ ", "╚═╗ ", "  ║ ", "══╝ ", "    "}},
      {'O', {"╔═╗ ", "║ ║ ", "║ ║ ", "╚═╝ ", "    "}},
      {'I', {"╦ ", "║ ", "║ ", "╩ ", "  "}},
      {'M', {"╔╗╔╗ ", "║╚╝║ ", "║  ║ ", "╩  ╩ ", "     "}},
      {'A', {"╔═╗ ", "║ ║ ", "╠═╣ ", "╩ ╩ ", "    "}},
  };
  struct Line {
    std::string_view text;
    int row, col;
  };
  int checked = 0;
  for (Line line : {Line{kTitleLine1, 5, 18}, Line{kTitleLine2, 11, 5}}) {
    int col = line.col;
    for (char c : line.text) {
      // A simplified width rule for the letters checked; each step adds the spacing column.
      int w = c == 'I' ? 1 : (c == 'M' || c == 'V' || c == 'W') ? 4 : 3;
      auto e = examples.find(c);
      if (e != examples.end()) {
        for (int y = 0; y < 5; ++y) {
          std::string got;
          for (int x = 0; x <= w; ++x) {
            appendUtf8(got, cp437ToUnicode(ch(s, line.row + y, col + x)));
            EXPECT_EQ(at(s, line.row + y, col + x), 0x17);
          }
          EXPECT_EQ(got, e->second[y]) << c << " at row " << line.row + y << " col " << col;
        }
        ++checked;
      }
      col += w + 1;
    }
    EXPECT_LE(col, 78);
  }
  // Counts only the example letters found in the two title lines.
  EXPECT_EQ(checked, 11);

  std::string notice;
  for (int c = 25; c < 25 + 31; ++c) {
    notice += static_cast<char>(ch(s, 18, c));
    EXPECT_EQ(at(s, 18, c), 0x17);
  }
  EXPECT_EQ(notice, kNotice);

  std::string prompt;
  for (int c = 26; c < 26 + 32; ++c) {
    prompt += static_cast<char>(ch(s, 23, c));
    EXPECT_EQ(at(s, 23, c), 0x07) << "printed in the text colour";
  }
  EXPECT_EQ(prompt, "  Press any key to continue...  ");
  // The console cursor is 0-based: row 22, column 57 is just past the prompt's last cell at
  // 1-based column 57.
  EXPECT_EQ(h.con.keyCursorRow, 22);
  EXPECT_EQ(h.con.keyCursorCol, 25 + 32) << "the cursor follows the prompt";
  // The space queued by run was used up by the key read.
  EXPECT_EQ(h.con.pendingKeys(), 0u);
}

TEST(TitleScreen, WipeBlanksTheTextInTheEraseAttribute) {
  Harness h;
  h.run();
  ASSERT_EQ(h.clock.screens.size(), static_cast<size_t>(kOpeningPauses + kWipePauses + kClosingPauses));
  // The last wipe pause comes after all five wipes.
  const ScreenImage& s = h.clock.screens[kOpeningPauses + kWipePauses - 1];
  // Large blanks: rows 3 to 8 from column 10, rows 9 to 15 from column 5, and from row 18
  // on the blanks past column 77 land below row 21 and draw nothing.
  struct Area {
    int top, bottom, left, right;
  };
  for (Area a : {Area{3, 8, 10, 72}, Area{9, 15, 5, 76}, Area{18, 22, 24, 77}})
    for (int r = a.top; r <= a.bottom; ++r)
      for (int c = a.left; c <= a.right; ++c) {
        EXPECT_EQ(ch(s, r, c), kBlank) << r << "," << c;
        EXPECT_EQ(at(s, r, c), 0x00) << r << "," << c;
      }
  // Column 4 of row 16 is the left side of frame 2 (3 × 2 − 2 = 4), drawn over in 00h during the
  // opening and not touched by the wipe.
  EXPECT_EQ(at(s, 16, 4), 0x00) << "row 16 is left as the opening left it";
  EXPECT_EQ(ch(s, 16, 4), 0xBA);
  EXPECT_EQ(at(s, 23, 28), 0x07) << "the prompt stays until the closing";
  EXPECT_TRUE(frameShown(s, frameRect(1), 0x19)) << "the wipe keeps to the inside";
  // Every step came after its own pause: the steps show one by one.
  const ScreenImage& first = h.clock.screens[kOpeningPauses];
  EXPECT_EQ(at(first, 5, 18), 0x17) << "nothing wiped before the first pause";
  const ScreenImage& second = h.clock.screens[kOpeningPauses + 1];
  EXPECT_EQ(at(second, 5, 18), 0x00) << "first step done by the second pause";
  EXPECT_EQ(at(second, 11, 5), 0x17) << "second line still there";
}

TEST(TitleScreen, ClosingLeavesTheSmallestFrameThenClears) {
  Harness h;
  h.run();
  // Closing wait k shows frame k + 1 alone, so frames 1 to 11 show in turn.
  for (int k = 0; k < kClosingPauses; ++k) {
    int i = 1 + k;
    const ScreenImage& s = h.clock.screens[kOpeningPauses + kWipePauses + k];
    EXPECT_TRUE(frameShown(s, frameRect(i), 0x19)) << "closing frame " << i;
    EXPECT_EQ(visibleCells(s).size(), border(frameRect(i)).size()) << "closing frame " << i;
  }
  ASSERT_GE(h.con.presented.size(), 2u);
  // The next-to-last presented screen holds frame 12 alone; the last is blank in 07h with the
  // cursor at 0,0.
  const ScreenImage& closed = h.con.presented[h.con.presented.size() - 2];
  EXPECT_TRUE(frameShown(closed, frameRect(12), 0x19));
  EXPECT_EQ(visibleCells(closed).size(), border(frameRect(12)).size()) << "only frame 12 is left";

  const ScreenImage& last = h.con.presented.back();
  EXPECT_EQ(last, h.con.video());
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) {
      ASSERT_EQ(ch(last, r, c), kBlank);
      ASSERT_EQ(at(last, r, c), 0x07);
    }
  EXPECT_EQ(h.con.cursorCol(), 0);
  EXPECT_EQ(h.con.cursorRow(), 0);
}

TEST(TitleScreen, CompaqRomClearsTheScreenInsteadOfRedrawing) {
  std::vector<uint8_t> rom(0x10000, 0);
  std::string_view id = "COMPAQ";
  // FFEAh lies inside the search range 1..FFFEh, so the identifier is found.
  std::copy(id.begin(), id.end(), rom.begin() + 0xFFEA);
  Harness compaq(VideoBios::kColourEquipment, 3, 0.0, rom);
  compaq.run();
  Harness plain;
  plain.run();
  EXPECT_TRUE(compaq.title.romIsCompaq());
  EXPECT_FALSE(plain.title.romIsCompaq());
  // While frame 11 shows, frame 12 is gone: blank cells after a clear, 00h cells otherwise.
  FrameRect f12 = frameRect(12);
  // screens[1] is the wait that shows frame 11; with the identifier, frame 12 has been cleared to
  // blanks in 07h instead of drawn over in 00h.
  EXPECT_EQ(ch(compaq.clock.screens[1], f12.top, f12.left), kBlank);
  EXPECT_EQ(at(compaq.clock.screens[1], f12.top, f12.left), 0x07);
  EXPECT_EQ(ch(plain.clock.screens[1], f12.top, f12.left), 0xC9);
  EXPECT_EQ(at(plain.clock.screens[1], f12.top, f12.left), 0x00);
  EXPECT_EQ(visibleCells(compaq.clock.screens[1]).size(), border(frameRect(11)).size());
}

TEST(TitleScreen, VideoModeAndCursorShapeAreHandedBack) {
  struct Case {
    const char* name;
    uint16_t equipment;
    uint8_t mode;
    std::vector<uint8_t> modeSets;
    uint8_t frameAttr, titleAttr, promptAttr;
  };
  const Case cases[] = {
      {"colour already in mode 3", VideoBios::kColourEquipment, 3, {}, 0x19, 0x17, 0x07},
      {"colour in mode 2", VideoBios::kColourEquipment, 2, {3, 2}, 0x19, 0x17, 0x1E},
      {"colour in mode 1", 0x0010, 1, {3, 1}, 0x19, 0x17, 0x1E},
      {"monochrome in mode 7", VideoBios::kMonoEquipment, 7, {}, 0x0F, 0x07, 0x07},
      {"monochrome in mode 2", VideoBios::kMonoEquipment, 2, {7, 2}, 0x0F, 0x07, 0x07},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.equipment, c.mode);
    h.con.setCursorShape(0x03, 0x05);
    h.run();
    // When the mode differs, the title switches to 3 (colour) or 7 (monochrome) and back, and only
    // colour runs that switch print the prompt in 1Eh.
    EXPECT_EQ(h.bios.modeSets(), c.modeSets);
    EXPECT_EQ(h.bios.videoMode(), c.mode);
    EXPECT_EQ(h.con.cursorStart(), 0x03);
    EXPECT_EQ(h.con.cursorEnd(), 0x05);
    const ScreenImage& s = h.con.keyScreen;
    EXPECT_TRUE(frameShown(s, frameRect(1), c.frameAttr));
    EXPECT_EQ(at(s, 5, 18), c.titleAttr);
    EXPECT_EQ(at(s, 18, 25), c.titleAttr);
    EXPECT_EQ(at(s, 23, 28), c.promptAttr);
    EXPECT_EQ(at(h.con.video(), 1, 1), 0x07) << "handed back in plain colours";
  }
}

TEST(TitleScreen, EveryPauseLastsOneToTwoTicks) {
  for (double start : {0.0, 0.25, 0.5, 0.999, 1000.6}) {
    SCOPED_TRACE("clock starts at " + std::to_string(start));
    Harness h(VideoBios::kColourEquipment, 3, start);
    h.run();
    ASSERT_EQ(h.clock.pauses.size(), static_cast<size_t>(kOpeningPauses + kWipePauses + kClosingPauses));
    for (double p : h.clock.pauses) {
      EXPECT_GE(p, 1.0);
      EXPECT_LE(p, 2.0);
    }
    double opening = h.con.keyTime - start;
    // With 11 opening waits of 1 to 2 ticks each, the key is read between 11 and 22 ticks after
    // the start.
    EXPECT_GE(opening, 11.0);
    EXPECT_LE(opening, 22.0);
  }
}

TEST(TitleScreen, EndsCleanlyWhenNoKeyWillCome) {
  Harness h;
  h.run(/*withKey=*/false);
  // With no key queued, the run still goes through all 28 waits and leaves nothing visible.
  EXPECT_EQ(h.clock.pauses.size(), static_cast<size_t>(kOpeningPauses + kWipePauses + kClosingPauses));
  EXPECT_TRUE(visibleCells(h.con.video()).empty());
}

TEST(TitleScreen, ReadsOneKeyOnly) {
  Harness h;
  // Together with the space queued by run, two keys wait and only one is read.
  h.con.pushChar('a');
  h.run();
  EXPECT_EQ(h.con.pendingKeys(), 1u) << "the second key is left for whoever comes next";
}

}  // namespace
}  // namespace kwx::banner
