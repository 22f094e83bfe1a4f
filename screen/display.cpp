// Display statements: clearing, attributes and colours, bell and cursor, boxes, scrolling,
// wrap, full-screen mode, memory views, the screen lock and MOUNT of a screen format; and
// the field display that puts a field's value at its place on the screen.
#include <algorithm>
#include <vector>

#include "program/runfile.h"
#include "screen/statements.h"

namespace kwx {
namespace {

// Byte offset of the system slot inside the save area: slots count from 1, so slot k starts (k −
// 1) × kSlotSize bytes in, and the room left from there bounds how many 128-byte format blocks can
// be read.
constexpr size_t kSystemSlotOffset = (ScreenSaveArea::kSystemSlot - 1) * ScreenSaveArea::kSlotSize;
// A screen format is read into the screen save area at slot 12's place.
constexpr size_t kMaxScreenBlocks = (ScreenSaveArea::kSize - kSystemSlotOffset) / 128;
// A numbered-form format longer than kImageBlocks blocks begins with a whole screen image of
// kImageBytes bytes, which is kImageBlocks × 128; mountScreen copies it straight into the video
// image.
constexpr size_t kImageBlocks = 30;
constexpr size_t kImageBytes = 3840;

// Keeps only the low byte, so an operand of 300 becomes 44; every coordinate, size and count read
// by these statements passes through it.
uint8_t low(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }

// Sends each byte of s, unconverted, to putScreenChar at the cursor with whatever attribute is
// current.
void putText(Video& v, std::string_view s) {
  for (char c : s) v.putScreenChar(static_cast<uint8_t>(c));
}

// Each statement handler reads its operands from the cursor in a fixed order and returns
// Flow::next() so the program goes on with the following statement.
Flow clearScreen(ScreenHost& h, OperandCursor&) {
  h.video().clearWindow();
  return Flow::next();
}

Flow background(ScreenHost& h, OperandCursor&) {
  h.video().selectAttribute(AttrKind::High);
  return Flow::next();
}

Flow foreground(ScreenHost& h, OperandCursor&) {
  h.video().selectAttribute(AttrKind::Normal);
  return Flow::next();
}

Flow reverse(ScreenHost& h, OperandCursor&) {
  h.video().selectAttribute(AttrKind::Reverse);
  return Flow::next();
}

// Operands come in the order normal, high, reverse; normal is also made current so output after
// COLOR uses the new normal attribute without a further FOREGROUND.
Flow color(ScreenHost& h, OperandCursor& c) {
  ValueStore& v = h.values();
  uint8_t normal = low(v.readInteger(c));
  uint8_t high = low(v.readInteger(c));
  uint8_t rev = low(v.readInteger(c));
  h.video().loadAttributes(normal, high, rev);
  h.video().state().currentAttr = normal;
  return Flow::next();
}

Flow bell(ScreenHost& h, OperandCursor&) {
  h.video().beep();
  return Flow::next();
}

// One operand letter: 'Y' shows the cursor and any other byte hides it.
Flow cursor(ScreenHost& h, OperandCursor& c) {
  if (c.next() == 'Y') h.video().showCursor();
  else h.video().hideCursor();
  return Flow::next();
}

Flow printScreen(ScreenHost& h, OperandCursor&) {
  // The print-screen service prints every row in full, each ended by CR LF; a printer
  // that is not ready loses the print as it did on the PC.
  const ScreenImage& img = h.video().console().video();
  std::string out;
  out.reserve(kScreenRows * (kScreenCols + 2));
  // Cells are two bytes, character then attribute, so the character of row r, column col sits at 2
  // × (r × kScreenCols + col); a zero byte prints as a space.
  for (int r = 0; r < kScreenRows; ++r) {
    for (int col = 0; col < kScreenCols; ++col) {
      uint8_t ch = img[static_cast<size_t>(2 * (r * kScreenCols + col))];
      out += static_cast<char>(ch == 0 ? ' ' : ch);
    }
    out += "\r\n";
  }
  h.print(out);
  return Flow::next();
}

// Operands are column, then row; either one at zero means the cursor's current column or row.
Flow clearLine(ScreenHost& h, OperandCursor& c) {
  ValueStore& v = h.values();
  int column = low(v.readInteger(c));
  int row = low(v.readInteger(c));
  Video& video = h.video();
  VideoState& s = video.state();
  // The cursor is saved before it moves so it can be put back when output is not going to the
  // screen.
  uint8_t keepColumn = s.column, keepRow = s.row;
  if (column == 0) column = s.column;
  // Only an explicit row resets the output line counter, to row − 1.
  if (row != 0) h.setOutputLineCounter(row - 1);
  if (row == 0) row = s.row;
  video.setCursor(column, row);
  video.clearToEndOfLine();
  // The cursor returns to the start of the cleared stretch, since clearing moves it.
  video.setCursor(column, row);
  if (!h.outputOnScreen()) {
    s.column = keepColumn;
    s.row = keepRow;
  }
  return Flow::next();
}

// Operands are column, row, height and width, then one erase byte: any nonzero value draws the box
// in spaces, wiping an earlier one.
Flow box(ScreenHost& h, OperandCursor& c) {
  ValueStore& v = h.values();
  int column = low(v.readInteger(c));
  int row = low(v.readInteger(c));
  int height = low(v.readInteger(c));
  int width = low(v.readInteger(c));
  bool erase = c.next() != 0;
  drawBox(h, column, row, height, width, erase);
  return Flow::next();
}

// Shifts each row of the rectangle (absolute, inclusive) by count cells in an image.
void shiftRows(uint8_t* image, int left, int top, int right, int bottom, int count, bool toRight, uint8_t blank) {
  for (int r = top; r <= bottom; ++r) {
    uint8_t* row = image + 2 * r * kScreenCols;
    // The rectangle's cells of this row are copied first so every cell reads an unshifted value,
    // whatever the direction.
    std::vector<uint8_t> cells(row + 2 * left, row + 2 * (right + 1));
    int width = right - left + 1;
    for (int i = 0; i < width; ++i) {
      // With width 5, count 2 and toRight, cells 0 and 1 take from −2 and −1 and become blanks,
      // cell 2 takes old cell 0; a count equal to the width blanks the whole row.
      int from = toRight ? i - count : i + count;
      uint8_t* dst = row + 2 * (left + i);
      if (from < 0 || from >= width) {
        dst[0] = ' ';
        dst[1] = blank;
      } else {
        dst[0] = cells[static_cast<size_t>(2 * from)];
        dst[1] = cells[static_cast<size_t>(2 * from + 1)];
      }
    }
  }
}

// The rectangle is given by its bottom row and a height counted upwards, plus its left column and
// a width, all relative to the window; then come the count and a direction letter U, D, L or R.
Flow scroll(ScreenHost& h, OperandCursor& c) {
  ValueStore& v = h.values();
  int column = low(v.readInteger(c));
  int row = low(v.readInteger(c));
  int height = low(v.readInteger(c));
  int width = low(v.readInteger(c));
  int count = low(v.readInteger(c));
  uint8_t direction = c.next();
  Video& video = h.video();
  VideoState& s = video.state();
  // Window-relative rectangle to absolute, clipped to the window.
  int top = std::max<int>(s.windowTop + (row - height + 1) - 1, s.windowTop);
  // With windowTop 2, row 10 and height 4, top is 2 + 7 − 1 = 8 and bottom is 11, four lines; left
  // and right work out to width columns from windowLeft + column − 1.
  int bottom = std::min<int>(s.windowTop + row - 1, s.windowBottom);
  int left = std::min<int>(s.windowLeft + column - 1, s.windowRight);
  int right = std::min<int>(s.windowLeft + column + width - 2, s.windowRight);
  left = std::max(left, 0);
  top = std::max(top, 0);
  // A zero size or a rectangle clipped to nothing leaves the screen unchanged.
  if (width == 0 || height == 0 || bottom < top || right < left) return Flow::next();
  Console& con = video.console();

  if (direction == 'U' || direction == 'D') {
    // Rows are copied from a snapshot, so moving rows never reads a row already overwritten.
    ScreenImage img;
    con.copyOut(img);
    int lines = bottom - top + 1;
    // A count of zero or of the whole height blanks the rectangle in the normal attribute.
    if (count == 0 || count >= lines) {
      con.blankRect(left, top, right, bottom, s.normalAttr);
      return Flow::next();
    }
    // For U with rows 8 to 11 and count 1, row 8 takes row 9 and so on, and row 11 would take row
    // 12, outside, so it is blanked; D walks from the bottom the same way.
    for (int i = 0; i < lines; ++i) {
      int r = direction == 'U' ? top + i : bottom - i;
      int from = direction == 'U' ? r + count : r - count;
      bool inside = from >= top && from <= bottom;
      for (int col = left; col <= right; ++col) {
        if (inside) {
          size_t k = static_cast<size_t>(2 * (from * kScreenCols + col));
          con.putCell(col, r, img[k], img[k + 1]);
        } else {
          con.putCell(col, r, ' ', s.normalAttr);
        }
      }
    }
    return Flow::next();
  }
  if (direction != 'L' && direction != 'R') return Flow::next();
  // A shift of nothing, or of more than the rectangle is wide, leaves the screen alone.
  if (count == 0 || count > right - left + 1) return Flow::next();
  // Left and right shifts go through the save area: the screen is saved into the system slot,
  // shifted there by shiftRows, which treats the slot as a screen image of two bytes a cell, then
  // restored, overwriting whatever that slot held before.
  ScreenSettings cfg = h.settings();
  ScreenSaveArea& area = h.screens();
  area.save(video, ScreenSaveArea::kSystemSlot, cfg.normal, cfg.high, cfg.reverse);
  shiftRows(area.slot(ScreenSaveArea::kSystemSlot), left, top, right, bottom, count, direction == 'R',
            s.normalAttr);
  area.restore(video, ScreenSaveArea::kSystemSlot);
  return Flow::next();
}

Flow wrap(ScreenHost& h, OperandCursor& c) {
  // The raw operand byte becomes the wrap column.
  h.video().state().wrapColumn = c.next();
  return Flow::next();
}

Flow force(ScreenHost& h, OperandCursor& c) {
  // 'Y' switches full-screen mode on; any other byte switches it off.
  forceFullScreen(h.video(), c.next() == 'Y');
  return Flow::next();
}

// Lines of width bytes taken from `source` at start + k * stride; bytes beyond the area
// are an error of the program, as every other address outside its area.
void showMemory(ScreenHost& h, std::span<const uint8_t> source, uint32_t start, uint32_t stride, int column, int row,
                int width, int lines) {
  Video& video = h.video();
  video.setCursor(column, row);
  // The cursor is placed even when there is nothing to show.
  if (width == 0 || lines == 0) return;
  for (int k = 0; k < lines; ++k) {
    // Arithmetic in 64 bits so start + k × stride cannot wrap before the bounds check.
    uint64_t from = start + static_cast<uint64_t>(k) * stride;
    // The check is made line by line, so lines before the first bad one are already on screen when
    // the error is thrown.
    if (from + static_cast<uint64_t>(width) > source.size()) throw RunError(RunMessage::AddressOutOfRange);
    // Each line starts back at the given column, on the row where the previous CR LF left the
    // cursor.
    video.setCursor(column, video.state().row);
    for (int i = 0; i < width; ++i) video.putScreenChar(source[from + static_cast<uint64_t>(i)]);
    video.putScreenChar(13);
    video.putScreenChar(10);
  }
}

// Operands: a buffer byte, then a 1-based start, a stride, an offset, then column, row, width and
// lines.
Flow displayMemory(ScreenHost& h, OperandCursor& c) {
  ValueStore& v = h.values();
  int buffer = c.next();
  uint16_t start = v.readInteger(c);
  uint16_t stride = v.readInteger(c);
  uint16_t offset = v.readInteger(c);
  int column = low(v.readInteger(c));
  int row = low(v.readInteger(c));
  int width = low(v.readInteger(c));
  int lines = low(v.readInteger(c));
  std::span<uint8_t> mem = v.memoryBuffer(buffer);
  // Start 10 with offset 5 gives index 14; start 0 is taken as 1, so start 0 or 1 with offset 0
  // both begin at index 0.
  uint32_t from = static_cast<uint32_t>(start > 0 ? start - 1 : 0) + offset;
  showMemory(h, mem, from, stride, column, row, width, lines);
  return Flow::next();
}

Flow displayFieldMemory(ScreenHost& h, OperandCursor& c) {
  ValueStore& v = h.values();
  CurrentField f = v.readField(c);
  uint16_t offset = v.readInteger(c);
  int column = low(v.readInteger(c));
  int row = low(v.readInteger(c));
  int width = low(v.readInteger(c));
  int lines = low(v.readInteger(c));
  auto& seg = v.segment();
  // The view runs from the field's address to the end of the segment; the offset is the first byte
  // within it and the field's length is the stride, so successive lines are one field length
  // apart.
  std::span<const uint8_t> from(seg.data() + f.address, seg.size() - f.address);
  showMemory(h, from, offset, f.length(), column, row, width, lines);
  return Flow::next();
}

Flow screenLock(ScreenHost& h, OperandCursor& c) {
  uint8_t letter = c.next();
  // 'L' locks the screen, which makes displayField show nothing; any other letter unlocks and at
  // once redraws every placed field of an active owner.
  h.screenState().screenLock = letter;
  if (letter != 'L') showFields(h, -1, 0);
  return Flow::next();
}

Flow window(ScreenHost& h, OperandCursor& c) {
  ValueStore& v = h.values();
  int column = low(v.readInteger(c));
  int row = low(v.readInteger(c));
  int height = low(v.readInteger(c));
  int width = low(v.readInteger(c));
  openWindow(h, column, row, height, width);
  return Flow::next();
}

// SAVES and REDSP each take one integer operand, the save slot number.
Flow saves(ScreenHost& h, OperandCursor& c) {
  saveScreen(h, h.values().readInteger(c));
  return Flow::next();
}

Flow redsp(ScreenHost& h, OperandCursor& c) {
  redisplayScreen(h, h.values().readInteger(c));
  return Flow::next();
}

// The attribute a format's switch letter selects.
uint8_t formatAttribute(const VideoState& s, uint8_t letter) {
  // 'H' and 'B' both give the high attribute; any other letter gives normal.
  switch (letter) {
    case 'R': return s.reverseAttr;
    case 'H':
    case 'B': return s.highAttr;
    default: return s.normalAttr;
  }
}

// Field list of a format: field number, column, row, ended by field number 0.
void placeFields(ScreenHost& h, const uint8_t* p, const uint8_t* end) {
  ValueStore& v = h.values();
  // The list stops at 255 entries, at a field number of 0, or when fewer than three bytes remain
  // before end.
  for (int k = 0; k < 255 && p + 3 <= end && p[0] != 0; ++k, p += 3) {
    // Field numbers above the field count are skipped; for the others only column and row change,
    // the rest of the descriptor is kept.
    if (p[0] > v.fieldCount()) continue;
    FieldDescriptor d = v.descriptor(p[0]);
    d.column = p[1];
    d.row = p[2];
    v.setDescriptor(p[0], d);
  }
}

}  // namespace

void forceFullScreen(Video& video, bool on) {
  VideoState& s = video.state();
  // The window is saved as left, top, bottom, right, the order used to put it back; a second FORCE
  // Y saves the full-screen bounds themselves.
  if (on) {
    s.fullScreenMode = VideoState::kFullScreenOn;
    s.savedWindow[0] = s.windowLeft;
    s.savedWindow[1] = s.windowTop;
    s.savedWindow[2] = s.windowBottom;
    s.savedWindow[3] = s.windowRight;
    s.windowLeft = VideoState::kFullScreen[0];
    s.windowTop = VideoState::kFullScreen[1];
    s.windowBottom = VideoState::kFullScreen[2];
    s.windowRight = VideoState::kFullScreen[3];
    return;
  }
  s.fullScreenMode = 0;
  // Before any FORCE Y the saved window is empty; putting it back would leave a window of
  // one cell, so the window stays as it is.
  if (s.savedWindow[0] == 0 && s.savedWindow[1] == 0 && s.savedWindow[2] == 0 && s.savedWindow[3] == 0) return;
  s.windowLeft = s.savedWindow[0];
  s.windowTop = s.savedWindow[1];
  s.windowBottom = s.savedWindow[2];
  s.windowRight = s.savedWindow[3];
}

// row is the box's bottom line and the top is height lines above it; the right side is width
// columns right of column. Column 10, row 12, height 3, width 5 gives corners at (10,12), (15,12),
// (10,9) and (15,9), sides on rows 11 and 10.
void drawBox(ScreenHost& h, int column, int row, int height, int width, bool erase) {
  Video& video = h.video();
  VideoState& s = video.state();
  // Column and row both zero mean the current cursor position.
  if (column == 0 && row == 0) {
    column = s.column;
    row = s.row;
  }
  // The width is cut so the right side stays on screen, and a height larger than row becomes row,
  // putting the top line on row 0, which put skips.
  if (column + width > s.screenWidth) width = std::max(0, s.screenWidth - column);
  if (height > row) height = row;
  ScreenSettings cfg = h.settings();
  // Box characters come from the settings in the order TL, TR, BL, BR, TOP, BOTTOM, LEFT, RIGHT,
  // matching the enum's indexes.
  auto ch = [&](int k) { return erase ? static_cast<uint8_t>(' ') : cfg.box[static_cast<size_t>(k)]; };
  auto put = [&](int c, int r, uint8_t b) {
    // Cells above the window's first row do not exist for the screen writer.
    if (c < 1 || r < 1) return;
    video.setCursor(c, r);
    video.putScreenChar(b);
  };
  enum { TL, TR, BL, BR, TOP, BOTTOM, LEFT, RIGHT };
  // A box of no size is a single '+'; with just one dimension zero it is a line without corners,
  // and with width zero both sides fall on one column, the right one written last.
  if (height == 0 && width == 0) {
    put(column, row, erase ? ' ' : '+');
  } else {
    bool corners = height != 0 && width != 0;
    int top = row - height;
    if (corners) put(column, row, ch(BL));
    for (int i = 1; i < width; ++i) put(column + i, row, ch(BOTTOM));
    if (corners) put(column + width, row, ch(BR));
    for (int r = row - 1; r > top; --r) {
      put(column, r, ch(LEFT));
      put(column + width, r, ch(RIGHT));
    }
    if (height != 0) {
      if (corners) put(column, top, ch(TL));
      for (int i = 1; i < width; ++i) put(column + i, top, ch(TOP));
      if (corners) put(column + width, top, ch(TR));
    }
  }
  s.fullScreenMode = 1;
}

void openWindow(ScreenHost& h, int column, int row, int height, int width) {
  Video& video = h.video();
  VideoState& s = video.state();
  // Column zero restores the full-screen window and clears it, with no box drawn.
  if (column == 0) {
    s.windowLeft = VideoState::kFullScreen[0];
    s.windowTop = VideoState::kFullScreen[1];
    s.windowBottom = VideoState::kFullScreen[2];
    s.windowRight = VideoState::kFullScreen[3];
    s.fullScreenMode = 0;
    video.clearWindow();
    return;
  }
  // The box is drawn in screen coordinates.
  s.fullScreenMode = VideoState::kFullScreenOn;
  drawBox(h, column, row, height, width, false);
  // The same clipping drawBox applied, so the interior matches the box actually drawn.
  if (column + width > s.screenWidth) width = std::max(0, s.screenWidth - column);
  if (height > row) height = row;
  s.fullScreenMode = 0;
  // The interior, 0-based; a box too small to have one leaves a window of its first cell.
  int left = column, right = column + width - 2;
  // Column 10, row 12, height 3, width 5 gives a window from column index 10 to 13 and row index 9
  // to 10, just inside the border.
  int top = row - height, bottom = row - 2;
  left = std::clamp(left, 0, kScreenCols - 1);
  top = std::clamp(top, 0, kScreenRows - 1);
  // Right and bottom are clamped to at least left and top, so the window always keeps one cell or
  // more.
  right = std::clamp(right, left, kScreenCols - 1);
  bottom = std::clamp(bottom, top, kScreenRows - 1);
  s.windowLeft = static_cast<uint8_t>(left);
  s.windowTop = static_cast<uint8_t>(top);
  s.windowRight = static_cast<uint8_t>(right);
  s.windowBottom = static_cast<uint8_t>(bottom);
  video.clearWindow();
}

void displayField(ScreenHost& h, const CurrentField& f) {
  ScreenState& st = h.screenState();
  // Nothing shows while the screen is locked or while the field has no position on the current
  // format.
  if (st.screenLock == 'L') return;
  if (f.descriptor.column == 0 && f.descriptor.row == 0) return;
  ValueStore& v = h.values();
  // Fields other than type 'R' show only when fields exist and the address lies at or above the
  // data base.
  if (f.type != 'R' && (v.fieldCount() == 0 || f.address < v.dataBase())) return;
  std::string text = v.displayText(f);
  Video& video = h.video();
  VideoState& s = video.state();
  video.setCursor(f.descriptor.column, f.descriptor.row);
  // The value is drawn in reverse when field highlighting is on, otherwise in normal, and the
  // attribute goes back to normal after.
  s.currentAttr = h.settings().highlightFields ? s.reverseAttr : s.normalAttr;
  putText(video, text);
  s.currentAttr = s.normalAttr;
}

// A schema of −1 selects every owner; otherwise only fields of that owner, and for record-number
// fields the slot chooses the owner, slot 0 with schema −1 meaning any.
void showFields(ScreenHost& h, int schema, int slot) {
  ValueStore& v = h.values();
  for (int n = 1; n <= v.fieldCount(); ++n) {
    CurrentField f = v.view(n);
    const FieldDescriptor& d = f.descriptor;
    if (d.column == 0 && d.row == 0) continue;
    if (d.typeCode == kTypeRecordNumber) {
      // A record number shows while its file is open.
      bool wanted = schema < 0 ? (slot == 0 || d.owner == slot) : d.owner == slot;
      if (!wanted || !h.values().host().recordBuffer(d.owner)) continue;
    } else {
      if (schema >= 0 && d.owner != schema) continue;
      // Fields of owner 0 always qualify; other owners must have an active schema.
      if (d.owner != 0 && !h.values().host().schemaActive(d.owner)) continue;
    }
    displayField(h, f);
  }
}

// Takes every field off the screen format; only descriptors that had a position are written back.
void clearFieldPositions(ScreenHost& h) {
  ValueStore& v = h.values();
  for (int n = 1; n <= v.fieldCount(); ++n) {
    FieldDescriptor d = v.descriptor(n);
    if (d.column == 0 && d.row == 0) continue;
    d.column = 0;
    d.row = 0;
    v.setDescriptor(n, d);
  }
}

// Positions are cleared first, so fields of the previous format drop out before the new list
// places its own; the format is read into the save area from the system slot onward.
void mountScreen(ScreenHost& h, uint16_t firstBlock, uint8_t blockCount) {
  clearFieldPositions(h);
  h.outputToScreenPage();
  if (blockCount == 0 || blockCount > kMaxScreenBlocks) h.fatal("runerror");
  uint8_t* place = h.screens().bytes().data() + kSystemSlotOffset;
  size_t room = ScreenSaveArea::kSize - kSystemSlotOffset;
  size_t bytes = static_cast<size_t>(blockCount) * 128;
  if (!h.readProgramBlocks(firstBlock, blockCount, place)) h.fatal("runerror");
  const uint8_t* end = place + bytes;
  (void)room;

  Video& video = h.video();
  VideoState& s = video.state();
  // A numbered form longer than kImageBlocks carries a ready screen image; the bottom row is then
  // blanked across kScreenCols cells.
  if (h.numberedForm() && blockCount > kImageBlocks) {
    ScreenImage img;
    video.copyOut(img);
    std::copy(place, place + kImageBytes, img.begin());
    video.copyIn(img);
    video.setCursor(1, 25);
    for (int i = 0; i < kScreenCols; ++i) video.putScreenChar(' ');
    // After the image: the end mark, then the field list.
    placeFields(h, place + kImageBytes + 1, end);
  } else {
    video.clearWindow();
    // Text streams start in the high attribute: 0xFE and a letter change the attribute, 0x80 and n
    // move the cursor n columns right, 0xFF ends the text, any other byte is written; a marker on
    // the last byte, lacking its operand, is written as text.
    s.currentAttr = s.highAttr;
    const uint8_t* p = place;
    for (; p < end && *p != 0xFF; ++p) {
      if (*p == 0xFE && p + 1 < end) {
        s.currentAttr = formatAttribute(s, *++p);
      } else if (*p == 0x80 && p + 1 < end) {
        s.column = static_cast<uint8_t>(s.column + *++p);
        video.placeCursor();
      } else {
        video.putScreenChar(*p);
      }
    }
    s.currentAttr = s.normalAttr;
    // Without a 0xFF before the end there is no field list, and no field gets a position.
    if (p < end) placeFields(h, p + 1, end);
  }

  // The box list: the block after the format.
  std::array<uint8_t, 128> boxes{};
  // Box entries are four bytes, column, row, height and width, ended by a zero column; if the
  // block cannot be read no boxes are drawn.
  if (h.readProgramBlocks(static_cast<uint16_t>(firstBlock + blockCount), 1, boxes.data())) {
    for (size_t k = 0; k + 4 <= boxes.size() && boxes[k] != 0; k += 4)
      drawBox(h, boxes[k], boxes[k + 1], boxes[k + 2], boxes[k + 3], false);
  }
  // Last, every placed field of an active owner shows its value on the new format.
  showFields(h, -1, 0);
}

// The prompt line, row 23, is cleared before the prompt and again after the key.
int confirmKey(ScreenHost& host, std::string_view prompt) {
  Video& video = host.video();
  video.setCursor(1, 23);
  video.clearToEndOfLine();
  video.setCursor(1, 23);
  for (char ch : prompt) video.putScreenChar(static_cast<uint8_t>(ch));
  KeyCode k = readKey(video.console());
  video.setCursor(1, 23);
  video.clearToEndOfLine();
  // Special keys come back with 0x100 set, so a special code 0x48 returns 0x148 and never collides
  // with an ordinary character.
  return k.special ? 0x100 | k.code : k.code;
}

namespace {

// BREAK and END: the box shows the line after them as the next one, and that line then
// runs without a second stop.
Flow breakStatement(ScreenHost& host, OperandCursor&) {
  // The trace box is shown with the next line's number, and traceSkipOnce keeps that line from
  // stopping the trace a second time.
  traceFacility(host, static_cast<uint16_t>(host.lineNumber() + 1));
  host.screenState().traceSkipOnce = true;
  return Flow::next();
}

// Adapts a ScreenStatement to the handler signature by passing it the context's screen host.
template <ScreenStatement S>
Flow run(Context& context, OperandCursor& cursor) {
  return S(context.screen(), cursor);
}

// Pairs each statement code of the run file with its handler; screenHandlers hands this table to
// the interpreter.
constexpr StatementHandler kHandlers[] = {
    {runfile::kPbox, run<box>},           {runfile::kScrn, run<screenLock>},
    {runfile::kClrscr, run<clearScreen>}, {runfile::kBkg, run<background>},
    {runfile::kFrg, run<foreground>},     {runfile::kBell, run<bell>},
    {runfile::kClrlne, run<clearLine>},   {runfile::kRev, run<reverse>},
    {runfile::kColor, run<color>},        {runfile::kSaves, run<saves>},
    {runfile::kRedsp, run<redsp>},        {runfile::kWindow, run<window>},
    {runfile::kMenu, run<menuStatement>}, {runfile::kCursor, run<cursor>},
    {runfile::kScroll, run<scroll>},      {runfile::kWrap, run<wrap>},
    {runfile::kForce, run<force>},        {runfile::kDispm, run<displayMemory>},
    {runfile::kDispf, run<displayFieldMemory>}, {runfile::kPrtsc, run<printScreen>},
    {runfile::kBreak, run<breakStatement>},
};

}  // namespace

HandlerList screenHandlers() { return kHandlers; }

}  // namespace kwx
