/*
 * Tests Video. Video keeps a 1-based column and row in VideoState, while the MemoryConsole holds
 * 0-based cells and the hardware cursor. The fixture fills the screen with 'x' so that each
 * assertion also shows which cells an operation left alone. setWindow writes the window edges
 * straight into the state as 0-based screen coordinates. Tests that loop over cases call SetUp
 * again before each case to restore that screen.
 */
#include "screen/video.h"

#include <gtest/gtest.h>

namespace kwx {
namespace {

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A screen full of 'x' shows what each operation leaves alone.
    for (int r = 0; r < kScreenRows; ++r) con.fillCells(0, r, kScreenCols, 'x', 0x07);
  }
  // Takes its arguments as left, top, bottom, right. For example, setWindow(10, 5, 7, 19) is
  // 0-based columns 10 to 19 and rows 5 to 7.
  void setWindow(int left, int top, int bottom, int right) {
    auto& s = v.state();
    s.windowLeft = static_cast<uint8_t>(left);
    s.windowTop = static_cast<uint8_t>(top);
    s.windowBottom = static_cast<uint8_t>(bottom);
    s.windowRight = static_cast<uint8_t>(right);
  }
  std::string row(int r) const { return con.rowText(r); }
  MemoryConsole con;
  Video v{con};
};

// With the default window, clearWindow blanks rows 1 to 24 in currentAttr and keeps row 25. It
// homes both the tracked position (1, 1) and the console cursor (0, 0). clearWholeWindow then
// blanks row 25 as well.
TEST_F(VideoTest, ClearWindowKeepsTheBottomLine) {
  v.state().currentAttr = 0x1E;
  v.setCursor(5, 5);
  v.clearWindow();
  EXPECT_EQ(row(0), std::string(80, ' '));
  EXPECT_EQ(row(23), std::string(80, ' '));
  EXPECT_EQ(con.attrAt(0, 23), 0x1E);
  EXPECT_EQ(row(24), std::string(80, 'x'));
  EXPECT_EQ(v.state().column, 1);
  EXPECT_EQ(v.state().row, 1);
  EXPECT_EQ(con.cursorCol(), 0);
  EXPECT_EQ(con.cursorRow(), 0);

  v.clearWholeWindow();
  EXPECT_EQ(row(24), std::string(80, ' '));
}

TEST_F(VideoTest, ClearWindowInsideAWindow) {
  setWindow(10, 5, 7, 19);
  v.clearWindow();
  EXPECT_EQ(row(4), std::string(80, 'x'));
  EXPECT_EQ(row(5), std::string(10, 'x') + std::string(10, ' ') + std::string(60, 'x'));
  EXPECT_EQ(row(7), row(5));
  EXPECT_EQ(row(8), std::string(80, 'x'));
  // The cursor goes to the window's top-left cell, in 0-based console terms.
  EXPECT_EQ(con.cursorCol(), 10);
  EXPECT_EQ(con.cursorRow(), 5);
}

// Each case writes from the top-left of a window covering screen columns 1 to 10 and rows 1 to 2.
// Without a wrap column, bytes past the edge are dropped and the column stops at 11, one past the
// edge. With wrap column 5, "AB" continues on row 2 at columns 5 and 6, leaving column 7. A CR
// past the edge also moves down a row.
TEST_F(VideoTest, CharacterWriterRules) {
  struct Case {
    const char* what;
    int wrap;
    std::string text;
    std::string row0, row1;  // window rows 1 and 2, in a window of columns 1 to 10
    int endCol, endRow;      // VideoState column and row afterwards
  } cases[] = {
      {"plain", 0, "abc", "abcxxxxxxx", "xxxxxxxxxx", 4, 1},
      {"past the edge without wrap", 0, "0123456789AB", "0123456789", "xxxxxxxxxx", 11, 1},
      {"wrap column 5", 5, "0123456789AB", "0123456789", "xxxxABxxxx", 7, 2},
      {"CR then LF", 0, "ab\r\ncd", "abxxxxxxxx", "cdxxxxxxxx", 3, 2},
      {"CR past the edge", 0, "0123456789A\rz", "0123456789", "zxxxxxxxxx", 2, 2},
      {"NUL shows a blank", 0, std::string("a\0b", 3), "a bxxxxxxx", "xxxxxxxxxx", 4, 1},
      {"tab not written", 0, "a\tb", "abxxxxxxxx", "xxxxxxxxxx", 3, 1},
  };
  for (const auto& c : cases) {
    SetUp();
    setWindow(0, 0, 1, 9);
    v.state().wrapColumn = static_cast<uint8_t>(c.wrap);
    v.setCursor(1, 1);
    v.putChars(c.text);
    EXPECT_EQ(row(0).substr(0, 10), c.row0) << c.what;
    EXPECT_EQ(row(1).substr(0, 10), c.row1) << c.what;
    // Columns 11 to 15 still hold 'x', so no case writes past the window's right edge.
    EXPECT_EQ(row(0).substr(10, 5), "xxxxx") << c.what;
    EXPECT_EQ(v.state().column, c.endCol) << c.what;
    EXPECT_EQ(v.state().row, c.endRow) << c.what;
  }
}

// The window is a single row, so output aimed at row 2 is not drawn anywhere.
TEST_F(VideoTest, RowsBelowTheWindowAreDropped) {
  setWindow(0, 0, 0, 79);
  v.setCursor(1, 2);
  v.putChars("zz");
  EXPECT_EQ(row(1), std::string(80, 'x'));
}

// Positions are relative to the window: (3, 2) in a window whose corner is (10, 5) lands on
// console cell (12, 6). Full-screen mode measures from the screen instead, and setCursorAbsolute
// does the same with full-screen mode off.
TEST_F(VideoTest, CursorPlacementWindowedFullScreenAndAbsolute) {
  setWindow(10, 5, 20, 70);
  v.setCursor(3, 2);
  EXPECT_EQ(con.cursorCol(), 12);
  EXPECT_EQ(con.cursorRow(), 6);
  v.state().fullScreenMode = VideoState::kFullScreenOn;
  v.setCursor(1, 23);  // row 23 of the screen even though the window starts lower
  EXPECT_EQ(con.cursorCol(), 0);
  EXPECT_EQ(con.cursorRow(), 22);
  v.putChars("full");  // full-screen mode ignores the window
  EXPECT_EQ(row(22).substr(0, 5), "fullx");
  v.state().fullScreenMode = 0;
  v.setCursorAbsolute(2, 3);
  EXPECT_EQ(con.cursorCol(), 1);
  EXPECT_EQ(con.cursorRow(), 2);
}

// Blanks from the cursor to the window's right edge in normalAttr, not currentAttr. In the window
// case below, column 15 of a window starting at 10 is console column 24, which gives six cells up
// to 29.
TEST_F(VideoTest, ClearToEndOfLine) {
  v.state().normalAttr = 0x17;
  v.state().currentAttr = 0x70;
  v.setCursor(80, 3);  // last column: exactly one cell
  v.clearToEndOfLine();
  EXPECT_EQ(row(2), std::string(79, 'x') + " ");
  EXPECT_EQ(con.attrAt(79, 2), 0x17);
  EXPECT_EQ(v.state().column, 80);  // the cursor does not move

  setWindow(10, 0, 24, 29);
  v.setCursor(15, 5);
  v.clearToEndOfLine();
  EXPECT_EQ(row(4), std::string(24, 'x') + std::string(6, ' ') + std::string(50, 'x'));

  v.state().fullScreenMode = VideoState::kFullScreenOn;
  v.setCursor(75, 7);
  v.clearToEndOfLine();
  EXPECT_EQ(row(6), std::string(74, 'x') + std::string(6, ' '));
}

// Tab stops fall at columns 1, 9, 17 and so on, so a tab from column 8 writes just one blank. A
// NUL ends the string.
TEST_F(VideoTest, PutStringTabsAndBackspace) {
  struct Case {
    int startCol;
    std::string text;
    std::string expect;  // the row from column 1
  } cases[] = {
      {1, "A\tB", "A       Bxx"},
      {10, "\tC", "xxxxxxxxx       Cxxx"},  // from column 10 to column 17
      {8, "\tD", "xxxxxxx Dxx"},           // from column 8 to column 9
      {1, "A\tB\tC", "A       B       Cxx"},
      {1, std::string("AB\0CD", 5), "ABxx"},  // ends at the NUL
  };
  for (const auto& c : cases) {
    SetUp();
    v.setCursor(c.startCol, 1);
    v.putString(c.text);
    EXPECT_EQ(row(0).substr(0, c.expect.size()), c.expect) << c.text;
  }
  SetUp();
  v.setCursor(5, 1);
  // A backspace moves only the hardware cursor, here from 0-based column 4 to 3, while VideoState
  // keeps column 5.
  v.putString("\b");
  EXPECT_EQ(v.state().column, 5);  // the tracked column stays
  EXPECT_EQ(con.cursorCol(), 3);   // the hardware cursor moved back
}

// loadAttributes takes normal, high and reverse in that order. Field text with the reverse flag
// set is drawn in reverseAttr, and currentAttr then becomes the normal attribute, whatever was
// selected before. With the secret flag set, nothing is drawn.
TEST_F(VideoTest, AttributesAndFieldEcho) {
  v.loadAttributes(0x07, 0x0F, 0x70);
  v.selectAttribute(AttrKind::High);
  v.setCursor(1, 1);
  v.putChar('h');
  EXPECT_EQ(con.attrAt(0, 0), 0x0F);
  v.putFieldText(reinterpret_cast<const uint8_t*>("ab"), 2, true, false);
  EXPECT_EQ(con.attrAt(1, 0), 0x70);
  EXPECT_EQ(v.state().currentAttr, 0x07);  // back to normal, not to high
  v.putFieldText(reinterpret_cast<const uint8_t*>("zz"), 2, true, true);
  EXPECT_EQ(row(0).substr(0, 5), "habxx");  // secret fields show nothing

  // programReset loads all three attributes again and selects the first, the normal one.
  v.programReset(0x1F, 0x1E, 0x4F);
  EXPECT_EQ(v.state().currentAttr, 0x1F);
  EXPECT_EQ(v.state().reverseAttr, 0x4F);
}

TEST_F(VideoTest, CursorShapeAndAdapter) {
  // The adapter flag sets the cursor start line, 6 here and 11 for true; true also sets
  // videoSegment to 0xB000. showCursor restores that start line.
  v.detectAdapter(false);
  EXPECT_EQ(v.state().cursorStartLine, 6);
  v.hideCursor();
  EXPECT_FALSE(con.cursorVisible());
  v.showCursor();
  EXPECT_TRUE(con.cursorVisible());
  EXPECT_EQ(con.cursorStart(), 6);
  Video mono(con);
  mono.detectAdapter(true);
  EXPECT_EQ(mono.state().videoSegment, 0xB000);
  EXPECT_EQ(mono.state().cursorStartLine, 11);
}

TEST_F(VideoTest, ScreenImageRoundTrip) {
  v.putChars("saved");
  ScreenImage img;
  // The image holds a character byte then an attribute byte per cell, starting at row 1, column 1.
  v.copyOut(img);
  EXPECT_EQ(img[0], 's');
  EXPECT_EQ(img[1], 0x07);
  v.clearWholeWindow();
  v.copyIn(img);
  EXPECT_EQ(row(0).substr(0, 6), "savedx");
}

// An OutputDevice that reports it is not the screen. It records every byte Video sends to it and
// counts line-counter resets.
class RecordingDevice : public OutputDevice {
 public:
  bool screen = false;
  std::string sent;
  int resets = 0;
  bool toScreen() const override { return screen; }
  void emit(uint8_t c) override { sent += static_cast<char>(c); }
  void resetLineCounter() override { ++resets; }
};

// When the device is not the screen, putString sends bytes to it instead of the console. The tab
// becomes blanks up to column 9, and CR LF passes through. clearWindow resets the device's line
// counter once and leaves the console untouched.
TEST_F(VideoTest, OtherDevicesGetTheCharacters) {
  RecordingDevice dev;
  v.setOutputDevice(&dev);
  v.setCursor(1, 1);
  v.putString("A\tB\r\n");
  EXPECT_EQ(dev.sent, "A       B\r\n");
  EXPECT_EQ(row(0), std::string(80, 'x'));
  v.clearWindow();
  EXPECT_EQ(dev.resets, 1);
}

}  // namespace
}  // namespace kwx
