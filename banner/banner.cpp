/*
 * Draws the title screen onto a Console and times it. TitleScreen::run reads the BIOS equipment
 * word and ROM to choose attributes and how frames are removed, and switches to its own video mode
 * if needed. It then steps through growing frames, large text, wipes and shrinking frames, with
 * pause() presenting each step and waiting on the TickClock. The free drawing functions take rows
 * and columns from 1 and convert them to the 0-based cells putCell uses. VideoBios records every
 * mode set, and run restores the saved mode and cursor shape at the end.
 */
#include "banner/banner.h"

#include <thread>

namespace kwx::banner {

// The notice is written at row 18 from column 25, so its 31 characters end at column 55; the
// assertion keeps that width fixed.
static_assert(kNotice.size() == 31);

void writeString(Console& con, int row, int col, std::string_view text, uint8_t attr) {
  for (size_t i = 0; i < text.size(); ++i)
    con.putCell(col - 1 + static_cast<int>(i), row - 1, static_cast<uint8_t>(text[i]), attr);
}

void drawFrame(Console& con, int top, int left, int bottom, int right, uint8_t attr) {
  constexpr uint8_t kTopLeft = 0xC9, kTopRight = 0xBB, kBottomLeft = 0xC8, kBottomRight = 0xBC;
  constexpr uint8_t kHorizontal = 0xCD, kVertical = 0xBA;
  // Convert once to 0-based cells; the edge loops stop one short of each corner, so the corners
  // drawn first are not overwritten.
  int t = top - 1, l = left - 1, b = bottom - 1, r = right - 1;
  con.putCell(l, t, kTopLeft, attr);
  con.putCell(r, t, kTopRight, attr);
  con.putCell(l, b, kBottomLeft, attr);
  con.putCell(r, b, kBottomRight, attr);
  for (int c = l + 1; c < r; ++c) {
    con.putCell(c, t, kHorizontal, attr);
    con.putCell(c, b, kHorizontal, attr);
  }
  for (int y = t + 1; y < b; ++y) {
    con.putCell(l, y, kVertical, attr);
    con.putCell(r, y, kVertical, attr);
  }
}

TextPosition drawLargeText(Console& con, TextPosition pos, std::string_view text, uint8_t attr) {
  for (char ch : text) {
    const Glyph* gl = glyphFor(static_cast<uint8_t>(ch));
    int advance = 1;
    if (gl != nullptr) {
      // A glyph of width W fills W + 1 columns and the next glyph starts right after them, so a
      // capital of width 3 moves the position 4 columns.
      advance = gl->width + 1;
      // The glyph is drawn only when its top-left cell lies in rows 1 to 21 and columns 1 to 77;
      // otherwise nothing is drawn but the position still advances.
      if (pos.row >= 1 && pos.row <= 21 && pos.col >= 1 && pos.col <= 77) {
        for (int y = 0; y < 5; ++y)
          for (int x = 0; x < advance; ++x)
            con.putCell(pos.col - 1 + x, pos.row - 1 + y, gl->rows[y][x], attr);
      }
    }
    pos.col += advance;
    // Wrapping is checked after the advance: from column 74 a width-3 glyph moves the position to
    // 78, so the next glyph starts at column 1, five rows down.
    if (pos.col > 77) {
      pos.col = 1;
      pos.row += 5;
    }
  }
  return pos;
}

uint32_t searchMemory(std::span<const uint8_t> memory, uint32_t first, uint32_t last,
                      std::string_view text) {
  // Either input being empty returns 0, the same value as no match.
  if (text.empty() || memory.empty()) return 0;
  if (last >= memory.size()) last = static_cast<uint32_t>(memory.size() - 1);
  // Each candidate start is tried while the whole text still ends at or before last; with first
  // past last nothing is tried, and the 64-bit index keeps the sum from wrapping.
  for (uint64_t at = first; at + text.size() - 1 <= last; ++at) {
    bool match = true;
    for (size_t k = 0; k < text.size() && match; ++k)
      match = memory[at + k] == static_cast<uint8_t>(text[k]);
    if (match) return static_cast<uint32_t>(at);
  }
  return 0;
}

uint32_t SteadyTickClock::ticks() {
  auto elapsed = std::chrono::steady_clock::now() - epoch_;
  // Whole ticks since construction, rounded down and truncated to 32 bits.
  return static_cast<uint32_t>(std::chrono::floor<Tick>(elapsed).count());
}

void SteadyTickClock::waitUntil(uint32_t target) {
  // The wake-up time is rounded up to a steady_clock unit so that ticks(), which rounds down, has
  // reached target on waking; an early wake just sleeps again.
  auto when = epoch_ + std::chrono::ceil<std::chrono::steady_clock::duration>(Tick(target));
  while (ticks() < target) std::this_thread::sleep_until(when);
}

void VideoBios::setVideoMode(uint8_t mode) {
  mode_ = mode;
  modeSets_.push_back(mode);
  for (int r = 0; r < kScreenRows; ++r) con_.fillCells(0, r, kScreenCols, ' ', 0x07);
  con_.setCursor(0, 0);
  if (mode == 7) {
    con_.setCursorShape(11, 12);
  } else {
    con_.setCursorShape(6, 7);
  }
}

// The colour value 0x20 stays 0x20 after the mask, so only 0x30 counts as monochrome.
bool isMonochrome(uint16_t equipment) { return (equipment & 0x30) == 0x30; }

Attributes attributesFor(bool monochrome) {
  if (monochrome) return {0x07, 0x0F, 0x00};
  return {0x17, 0x19, 0x00};
}

// Each step inward moves top and bottom one row and the sides three columns: frame 1 is rows 1 to
// 25, columns 1 to 80; frame 12 is rows 12 to 14, columns 34 to 47.
FrameRect frameRect(int i) { return {i, 3 * i - 2, 26 - i, 83 - 3 * i}; }

void TitleScreen::pause() {
  // Show what has been drawn, then wait out the tick in progress and one whole tick more.
  con_.present();
  clock_.waitUntil(clock_.ticks() + 2);
}

void TitleScreen::clearScreen() {
  for (int r = 0; r < kScreenRows; ++r) con_.fillCells(0, r, kScreenCols, ' ', textAttr_);
  con_.setCursor(0, 0);
}

void TitleScreen::printAtCursor(std::string_view text) {
  for (char ch : text) {
    int col = con_.cursorCol(), row = con_.cursorRow();
    con_.putCell(col, row, static_cast<uint8_t>(ch), textAttr_);
    if (++col == kScreenCols) {
      col = 0;
      if (++row == kScreenRows) {
        // Scroll up one line, as printing past the last cell does.
        ScreenImage img;
        con_.copyOut(img);
        // Shifting the image 2 * kScreenCols entries toward its start drops the top row; the freed
        // last row is blanked next.
        std::copy(img.begin() + 2 * kScreenCols, img.end(), img.begin());
        con_.copyIn(img);
        con_.fillCells(0, kScreenRows - 1, kScreenCols, ' ', textAttr_);
        row = kScreenRows - 1;
      }
    }
    con_.setCursor(col, row);
  }
}

void TitleScreen::showFrame(int i, bool removeAfter) {
  FrameRect f = frameRect(i);
  drawFrame(con_, f.top, f.left, f.bottom, f.right, attrs_.frame);
  if (!removeAfter) return;
  pause();
  // With compaq_ set, the frame is removed by clearing the whole screen; otherwise it is redrawn
  // in the erase attribute, leaving other cells alone.
  if (compaq_) {
    clearScreen();
  } else {
    drawFrame(con_, f.top, f.left, f.bottom, f.right, attrs_.erase);
  }
}

void TitleScreen::run() {
  mono_ = isMonochrome(bios_.equipmentWord());
  attrs_ = attributesFor(mono_);
  textAttr_ = mono_ ? kTextWhiteOnBlack : kTextYellowOnBlue;
  con_.setCursor(0, 0);

  // The ROM is scanned from offset 1 to 0xFFFE; an empty ROM image leaves compaq_ false.
  compaq_ = searchMemory(bios_.rom(), 1, 0xFFFE, "COMPAQ") != 0;

  const uint8_t savedMode = bios_.videoMode();
  const uint8_t savedStart = con_.cursorStart(), savedEnd = con_.cursorEnd();

  // Text starts as white on black and becomes yellow on blue only when run itself set a colour
  // mode.
  textAttr_ = kTextWhiteOnBlack;
  const uint8_t ownMode = mono_ ? 7 : 3;
  if (savedMode != ownMode) {
    bios_.setVideoMode(ownMode);
    if (!mono_) textAttr_ = kTextYellowOnBlue;
  }

  // Opening: the frame grows from the centre to the edges of the screen.
  clearScreen();
  // Frames 12 to 2 are each shown, paused and removed; frame 1, the screen's border, stays.
  for (int i = 12; i >= 1; --i) showFrame(i, i != 1);

  drawLargeText(con_, {5, 18}, kTitleLine1, attrs_.title);
  drawLargeText(con_, {11, 5}, kTitleLine2, attrs_.title);
  writeString(con_, 18, 25, kNotice, attrs_.title);

  con_.setCursor(25, 22);
  printAtCursor(kPressAnyKey);
  con_.present();
  try {
    con_.readKey();
  } catch (const InputExhausted&) {
    // No key will ever come: carry on as if one had, so the display is still restored.
  }

  // Wipe the text in steps with large blanks.
  struct Wipe {
    int row, col, blanks;
  };
  // Blanks use the font's space glyph of width 2, so each covers three columns and five rows: the
  // first wipe covers rows 3 to 7, columns 10 to 72.
  constexpr Wipe kWipes[] = {{3, 10, 21}, {4, 10, 21}, {9, 5, 24}, {11, 5, 24}, {18, 24, 20}};
  for (const Wipe& w : kWipes) {
    pause();
    drawLargeText(con_, {w.row, w.col}, std::string(static_cast<size_t>(w.blanks), ' '), attrs_.erase);
  }
  pause();

  // Closing: the frame shrinks back to the centre.
  clearScreen();
  // Frames 1 to 11 are removed in turn and frame 12 stays until the final clear.
  for (int i = 1; i <= 12; ++i) showFrame(i, i != 12);
  con_.present();

  if (savedMode != ownMode) {
    bios_.setVideoMode(savedMode);
    // A mode set returns printing to the normal colours, so the screen is handed back plain.
    textAttr_ = kTextWhiteOnBlack;
  }
  // Restored after any mode set, since setting a mode replaces the cursor shape with that mode's
  // default.
  con_.setCursorShape(savedStart, savedEnd);
  clearScreen();
  con_.present();
}

}  // namespace kwx::banner
