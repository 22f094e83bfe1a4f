/*
 * Implements the video-memory writes shared by every console and the queue-driven MemoryConsole.
 * Every cell write goes through putCell, which ignores off-screen coordinates and marks the screen
 * dirty; fillCells and blankRect clip their ranges and then loop over it. MemoryConsole keeps
 * keystrokes and snapshot marks in one queue: a peek sees only a key at the front, while readKey
 * consumes the marks ahead of a key, calling onSnap for each, and throws once no key remains.
 * rowText, screenText and rowAttrs render cells as UTF-8 glyphs or hexadecimal attributes.
 */
#include "platform/console.h"

#include <algorithm>

#include "platform/cp437.h"
#include "platform/keydecode.h"

namespace kwx {

void Console::putCell(int col, int row, uint8_t ch, uint8_t attr) {
  if (col < 0 || col >= kScreenCols || row < 0 || row >= kScreenRows) return;
  // Two bytes per cell, character first: col 3, row 2 gives 2 * (160 + 3) = 326, so the character
  // is byte 326 and the attribute byte 327.
  size_t i = 2 * (row * kScreenCols + col);
  video_[i] = ch;
  video_[i + 1] = attr;
  dirty_ = true;
}

void Console::fillCells(int col, int row, int count, uint8_t ch, uint8_t attr) {
  for (int i = 0; i < count && col + i < kScreenCols; ++i) putCell(col + i, row, ch, attr);
}

void Console::blankRect(int left, int top, int right, int bottom, uint8_t attr) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, kScreenCols - 1);
  bottom = std::min(bottom, kScreenRows - 1);
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) putCell(c, r, ' ', attr);
}

void Console::copyIn(const ScreenImage& src) {
  video_ = src;
  dirty_ = true;
}

MemoryConsole::MemoryConsole() {
  for (int r = 0; r < kScreenRows; ++r) fillCells(0, r, kScreenCols, ' ', 0x07);
}

void MemoryConsole::pushChar(uint8_t c) { pushKey(keyForByte(c)); }

size_t MemoryConsole::pendingKeys() const {
  size_t n = 0;
  for (const Entry& e : keys_) n += e.snap ? 0 : 1;
  return n;
}

std::optional<BiosKey> MemoryConsole::peekKey() {
  // A mark at the front hides the keys behind it, so a peek reports nothing until readKey has
  // passed the mark.
  if (keys_.empty() || keys_.front().snap) return std::nullopt;
  return keys_.front().key;
}

BiosKey MemoryConsole::readKey() {
  while (!keys_.empty() && keys_.front().snap) {
    keys_.pop_front();
    if (onSnap) onSnap(*this);
  }
  if (keys_.empty()) throw InputExhausted();
  BiosKey k = keys_.front().key;
  keys_.pop_front();
  return k;
}

std::string MemoryConsole::rowText(int r) const {
  std::string out;
  for (int c = 0; c < kScreenCols; ++c) appendUtf8(out, cp437ToUnicode(charAt(c, r)));
  return out;
}

std::string MemoryConsole::screenText() const {
  std::string out;
  for (int r = 0; r < kScreenRows; ++r) {
    out += rowText(r);
    out += '\n';
  }
  return out;
}

std::string MemoryConsole::rowAttrs(int r) const {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (int c = 0; c < kScreenCols; ++c) {
    uint8_t a = attrAt(c, r);
    out += hex[a >> 4];
    // Each attribute becomes two digits, high nibble first: 0x1F gives "1F".
    out += hex[a & 15];
  }
  return out;
}

}  // namespace kwx
