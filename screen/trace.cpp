// The trace box: single step, a break line, and looking at or changing a field by number,
// with the field's name from the program's symbol file. The screen under the box and the
// output device are given back when the program goes on.
#include <algorithm>
#include <optional>
#include <vector>

#include "screen/statements.h"

namespace kwx {
namespace {

void write(Video& video, std::string_view s) {
  for (char c : s) video.putScreenChar(static_cast<uint8_t>(c));
}
void newLine(Video& video) {
  video.putScreenChar(13);
  video.putScreenChar(10);
}

std::string rightAligned(unsigned n, size_t width) {
  std::string s = std::to_string(n);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

bool isPrintable(const KeyCode& k) { return !k.special && k.code >= 0x20; }

// A small line editor at (column, row) of the window: typed characters overwrite, the
// arrows move, Backspace rubs out; Enter takes the text, Esc gives nullopt.
std::optional<std::string> editLine(Video& video, int column, int row, std::string text, bool digitsOnly) {
  VideoState& s = video.state();
  size_t pos = 0;
  bool fresh = true;  // the first character typed replaces the whole text
  for (;;) {
    video.setCursor(column, row);
    uint8_t keep = s.currentAttr;
    s.currentAttr = s.reverseAttr;
    write(video, text);
    s.currentAttr = keep;
    video.setCursor(column + static_cast<int>(pos), row);
    KeyCode k = readKey(video.console());
    if (isPrintable(k) && (!digitsOnly || (k.code >= '0' && k.code <= '9'))) {
      if (fresh) text.assign(text.size(), ' ');
      fresh = false;
      if (pos < text.size()) text[pos++] = static_cast<char>(k.code);
      continue;
    }
    if (!k.special) {
      video.beep();
      continue;
    }
    fresh = false;
    switch (k.code) {
      case keynum::kEnter: return text;
      case keynum::kEsc: return std::nullopt;
      case keynum::kLeft:
        if (pos > 0) --pos;
        break;
      case keynum::kRight:
        if (pos + 1 < text.size()) ++pos;
        break;
      case keynum::kHome: pos = 0; break;
      case keynum::kBackspace:
        if (pos > 0) text[--pos] = ' ';
        break;
      case keynum::kDel:
        text.erase(pos, 1);
        text.push_back(' ');
        break;
      default:
        video.beep();
        break;
    }
  }
}

// Up to `digits` digits; blank or Esc gives 0.
unsigned readNumber(Video& video, int column, int row, size_t digits) {
  std::optional<std::string> t = editLine(video, column, row, std::string(digits, ' '), true);
  unsigned v = 0;
  if (t) {
    for (char c : *t)
      if (c >= '0' && c <= '9') v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

void drawBoxText(Video& video, uint16_t nextLine) {
  video.clearWindow();
  write(video, "  TRACE facility   Next line # ");
  write(video, rightAligned(nextLine, 5));
  newLine(video);
  write(video, "  Enter space to single step execute ");
  newLine(video);
  write(video, "  Enter B to set a line break ");
  newLine(video);
  write(video, "  Enter F to examine/change field value");
  newLine(video);
  write(video, "  Enter any other chr to continue normal operations");
  newLine(video);
  newLine(video);
  write(video, "  Enter chr now: ");
}

// F: a field by number and element, shown with its name and changed in place. Returns
// the field when its value was changed.
std::optional<CurrentField> examineField(ScreenHost& h) {
  Video& video = h.video();
  ValueStore& v = h.values();
  newLine(video);
  write(video, "  Enter field number: ");
  unsigned number = readNumber(video, 27, 8, 3);
  if (number == 0 || number > static_cast<unsigned>(v.fieldCount())) {
    video.beep();
    return std::nullopt;
  }
  std::string name = h.fieldName(static_cast<int>(number));
  if (!name.empty()) {
    video.setCursor(32, 8);
    write(video, name.substr(0, 27));
  }
  video.setCursor(1, 9);
  write(video, "  Enter array number: ");
  unsigned element = readNumber(video, 27, 9, 3);
  // Errors resolving the field (a closed file, an element out of limits) end the program.
  CurrentField f = element == 0 ? v.resolve(static_cast<int>(number))
                                : v.resolve(static_cast<int>(number), 1, static_cast<uint8_t>(element & 0xFF));
  std::string before = v.displayText(f);
  size_t room = static_cast<size_t>(video.state().windowRight - video.state().windowLeft + 1) - 3;
  std::string shown = before.substr(0, std::min(before.size(), room));
  std::optional<std::string> after = editLine(video, 3, 10, shown, false);
  if (!after || *after == shown) return std::nullopt;
  std::string text = *after + before.substr(shown.size());
  if (f.type == 'N' || f.type == 'R') {
    // Numbers are typed as they show; the blanks of the display are not digits.
    size_t a = text.find_first_not_of(' ');
    text = a == std::string::npos ? std::string() : text.substr(a, text.find_last_not_of(' ') - a + 1);
  }
  v.storeText(f, text);
  return f;
}

}  // namespace

void traceFacility(ScreenHost& h, uint16_t nextLine) {
  Video& video = h.video();
  ScreenState& st = h.screenState();
  ScreenSettings cfg = h.settings();
  if (!st.traceHoldsOutput) {
    st.traceSavedOutput = h.takeScreenForOutput();
    st.traceHoldsOutput = true;
  }
  h.screens().save(video, ScreenSaveArea::kTraceSlot, cfg.normal, cfg.high, cfg.reverse);
  bool cursorWasVisible = video.console().cursorVisible();
  video.showCursor();
  openWindow(h, 10, 18, 11, 60);
  std::vector<CurrentField> changed;
  bool stepping = false;
  for (;;) {
    drawBoxText(video, nextLine);
    KeyCode k = readKey(video.console());
    uint8_t key = k.code;
    if (!k.special && key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
    if (!k.special && key == ' ') {
      h.setSingleStep(true);
      stepping = true;
      break;
    }
    if (!k.special && key == 'F') {
      if (auto f = examineField(h)) changed.push_back(*f);
      continue;
    }
    if (!k.special && key == 'B') {
      newLine(video);
      write(video, "  Enter line number: ");
      h.setBreakLine(static_cast<uint16_t>(readNumber(video, 27, 8, 4)));
    }
    h.setSingleStep(false);
    break;
  }
  h.screens().restore(video, ScreenSaveArea::kTraceSlot);
  if (!cursorWasVisible) video.hideCursor();
  // A changed field shows its new value on the screen the program sees.
  for (const CurrentField& f : changed) {
    FieldDescriptor d = h.values().descriptor(f.number);
    CurrentField now = f;
    now.descriptor.column = d.column;
    now.descriptor.row = d.row;
    h.values().fieldChanged(now);
  }
  // Single-stepping keeps the output on the screen; going on normally gives it back.
  if (!stepping && st.traceHoldsOutput) {
    st.traceHoldsOutput = false;
    h.restoreOutputDevice(st.traceSavedOutput);
  }
}

}  // namespace kwx
