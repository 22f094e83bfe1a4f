/*
 * Turns the cursor kept in VideoState, which is 1-based and relative to the window, into 0-based
 * absolute console positions, and writes cells with clipping and wrap. putChar sends characters to
 * the output device when one is set and not on the screen, and to putScreenChar otherwise;
 * putString adds tab handling on top of putChar. The window and attributes set by loadAttributes,
 * programReset and selectAttribute are read by every write that follows.
 */
#include "screen/video.h"

namespace kwx {

void Video::detectAdapter(bool monochrome) {
  st_.videoSegment = monochrome ? 0xB000 : 0xB800;
  if (!monochrome) {
    st_.cursorStartLine = 6;
    st_.cursorEndLine = 7;
  }
}

void Video::loadAttributes(uint8_t normal, uint8_t high, uint8_t reverse) {
  st_.normalAttr = normal;
  st_.highAttr = high;
  st_.reverseAttr = reverse;
}

void Video::programReset(uint8_t normal, uint8_t high, uint8_t reverse) {
  loadAttributes(normal, high, reverse);
  st_.currentAttr = st_.normalAttr;
  st_.windowLeft = VideoState::kFullScreen[0];
  st_.windowTop = VideoState::kFullScreen[1];
  st_.windowBottom = VideoState::kFullScreen[2];
  st_.windowRight = VideoState::kFullScreen[3];
  st_.wrapColumn = 0;
  st_.fullScreenMode = 0;
}

// With the window's left edge at 10, column 1 maps to absolute 10; in full-screen mode column 1
// maps to 0.
int Video::absColumn() const { return st_.fullScreen() ? st_.column - 1 : st_.windowLeft + st_.column - 1; }
int Video::absRow() const { return st_.fullScreen() ? st_.row - 1 : st_.windowTop + st_.row - 1; }

void Video::placeCursor() { console_.setCursor(absColumn(), absRow()); }

void Video::setCursor(int column, int row) {
  st_.column = static_cast<uint8_t>(column);
  st_.row = static_cast<uint8_t>(row);
  placeCursor();
}

void Video::setCursorAbsolute(int column, int row) {
  st_.column = static_cast<uint8_t>(column);
  st_.row = static_cast<uint8_t>(row);
  console_.setCursor(column - 1, row - 1);
}

void Video::clear(bool includeRow25) {
  if (device_) device_->resetLineCounter();
  int bottom = st_.windowBottom;
  // clearWindow leaves the bottom screen row alone when the window reaches it, so bottom 24
  // becomes 23; clearWholeWindow includes it.
  if (!includeRow25 && bottom == kScreenRows - 1) bottom = kScreenRows - 2;
  console_.blankRect(st_.windowLeft, st_.windowTop, st_.windowRight, bottom, st_.currentAttr);
  setCursor(1, 1);
}

void Video::clearToEndOfLine() {
  // Counts the cells from the cursor to the right edge, so column 75 of an 80-wide window gives 6.
  // They are blanked in the normal attribute, not the current one.
  int count = st_.fullScreen() ? st_.screenWidth - st_.column + 1
                               : (st_.windowRight - st_.windowLeft + 1) - st_.column + 1;
  if (count <= 0) return;
  console_.fillCells(absColumn(), absRow(), count, ' ', st_.normalAttr);
}

void Video::selectAttribute(AttrKind k) {
  st_.currentAttr = k == AttrKind::Normal ? st_.normalAttr : k == AttrKind::High ? st_.highAttr : st_.reverseAttr;
}

// Works on the hardware cursor, not on st_. Backspace stops at column 0 and a line feed stops at
// the last row; other characters keep the cell's attribute and advance only up to the last column.
void Video::consoleOut(uint8_t c) {
  int col = console_.cursorCol(), row = console_.cursorRow();
  switch (c) {
    case 7:
      console_.beep();
      break;
    case 8:
      if (col > 0) console_.setCursor(col - 1, row);
      break;
    case 13:
      console_.setCursor(0, row);
      break;
    case 10:
      if (row < kScreenRows - 1) console_.setCursor(col, row + 1);
      break;
    default:
      console_.putCell(col, row, c, console_.attrAt(col, row));
      if (col < kScreenCols - 1) console_.setCursor(col + 1, row);
      break;
  }
}

void Video::putScreenChar(uint8_t c) {
  if (c == 0) c = ' ';
  if (!st_.fullScreen()) {
    // A row below the window drops the character. Past the right edge, with no wrap column only a
    // carriage return acts, moving to the start of the next row; with wrap column 3, output
    // carries on at column 3 of the next row.
    if (st_.windowTop + st_.row - 1 > st_.windowBottom) return;
    if (st_.windowLeft + st_.column - 1 > st_.windowRight) {
      if (st_.wrapColumn == 0) {
        if (c == 13) setCursor(1, st_.row + 1);
        return;
      }
      st_.column = st_.wrapColumn;
      st_.row = static_cast<uint8_t>(st_.row + 1);
      placeCursor();
    }
  }
  if (c == 13) {
    setCursor(1, st_.row + 1);
    return;
  }
  // Line feed and tab print nothing here; a carriage return alone moves to a new row.
  if (c == 10 || c == 9) return;
  console_.putCell(absColumn(), absRow(), c, st_.currentAttr);
  st_.column = static_cast<uint8_t>(st_.column + 1);
  placeCursor();
}

void Video::putChar(uint8_t c) {
  if (device_ && !device_->toScreen()) {
    device_->emit(c);
    return;
  }
  putScreenChar(c);
}

void Video::putChars(const uint8_t* p, size_t count) {
  for (size_t i = 0; i < count; ++i) putChar(p[i]);
}

void Video::putString(std::string_view s) {
  // Tabs go to the next tab stop from the column the string has reached; the column is
  // followed here so that the rule holds on the printer and disk devices too.
  int col = st_.column;
  for (char ch : s) {
    auto c = static_cast<uint8_t>(ch);
    if (c == 0) break;
    if (c == 9) {
      // Tab stops fall at columns 1, 9, 17 and so on for width 8: from column 5, r = 5 gives 4
      // spaces to column 9, and from column 8, r = 0 gives 1 space.
      int r = col % st_.tabWidth;
      int spaces = st_.tabWidth + 1 - (r == 0 ? st_.tabWidth : r);
      for (int i = 0; i < spaces; ++i) putChar(' ');
      col += spaces;
    } else if (c == 8) {
      // The backspace goes straight to the console and does not change the tracked column.
      consoleOut(8);
    } else {
      putChar(c);
      col = c == 13 ? 1 : c == 10 ? col : col + 1;
    }
  }
}

void Video::showCursor() { console_.setCursorShape(st_.cursorStartLine, st_.cursorEndLine); }
void Video::hideCursor() { console_.setCursorShape(0x20, st_.cursorEndLine); }

void Video::putFieldText(const uint8_t* p, size_t count, bool highlight, bool secret) {
  if (secret) return;
  // After highlighted text the normal attribute is current, whatever was current before.
  if (highlight) st_.currentAttr = st_.reverseAttr;
  for (size_t i = 0; i < count; ++i) putScreenChar(p[i]);
  if (highlight) st_.currentAttr = st_.normalAttr;
}

void Video::putFieldChar(uint8_t c, bool highlight) {
  if (highlight) st_.currentAttr = st_.reverseAttr;
  putScreenChar(c);
  if (highlight) st_.currentAttr = st_.normalAttr;
}

}  // namespace kwx
