/*
 * Implements the UtilityUi screen calls on a shared Video. Output goes one character at a time
 * through putScreenChar at the cursor, and keys come from kwx::readKey. Text and number entry both
 * go through edit, which sends a PromptRequest to the prompt callback and pads the answer back to
 * the field width.
 */
#include "utilities/screen_ui.h"

#include <algorithm>
#include <cstdio>

#include "utilities/common.h"

namespace kwx::utilities {

void ScreenUi::writeAt(int column, int row, std::string_view text) {
  video_.setCursor(column, row);
  write(text);
}

void ScreenUi::write(std::string_view text) {
  for (char c : text) video_.putScreenChar(static_cast<uint8_t>(c));
}

void ScreenUi::newLine() { video_.putScreenChar(13); }

void ScreenUi::backspace() {
  VideoState& s = video_.state();
  // Stops at column 1 and never moves back onto the row above.
  if (s.column > 1) video_.setCursor(s.column - 1, s.row);
}

void ScreenUi::clearRow(int row) {
  video_.setCursor(1, row);
  video_.clearToEndOfLine();
}

uint8_t ScreenUi::readKey() {
  KeyCode k = kwx::readKey(video_.console());
  return k.special ? 0 : k.code;
}

bool ScreenUi::edit(int column, int row, std::string& text, bool digitsOnly) {
  PromptRequest request;
  request.column = static_cast<uint8_t>(column);
  request.row = static_cast<uint8_t>(row);
  // The field width is the current text length, capped at 255 to fit the byte.
  request.length = static_cast<uint8_t>(std::min<size_t>(text.size(), 255));
  request.initial = text.substr(0, request.length);
  // A number of records: a numeric field without decimals.
  if (digitsOnly) request.typeCode = 1;
  PromptResult r = prompt_(request);
  if (r.escaped) return false;
  text = r.text;
  // Pads or cuts the answer to the field width, so a 3-character answer in a 10-wide field gains 7
  // spaces.
  text.resize(request.length, ' ');
  return true;
}

bool ScreenUi::enterText(int column, int row, size_t width, std::string& text) {
  text.resize(width, ' ');
  return edit(column, row, text, false);
}

bool ScreenUi::enterNumber(int column, int row, int digits, uint32_t& value) {
  std::string text(static_cast<size_t>(digits), ' ');
  if (!edit(column, row, text, true)) return false;
  uint64_t v = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') v = v * 10 + static_cast<uint64_t>(c - '0');
  value = static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu));
  return true;
}

void ScreenUi::counter(int column, int row, uint32_t value, uint64_t, uint64_t) {
  VideoState& s = video_.state();
  // The caller's cursor is saved and restored, so the counter can be redrawn between other writes.
  uint8_t c = s.column, r = s.row;
  writeAt(column, row, detail::right8(value));
  video_.setCursor(c, r);
}

}  // namespace kwx::utilities
