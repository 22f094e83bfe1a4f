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

// Up to `digits` digits through the internal entry; blank or Esc gives 0.
unsigned readNumber(ScreenHost& h, int column, int row, size_t digits) {
  PromptRequest request;
  request.column = static_cast<uint8_t>(column);
  request.row = static_cast<uint8_t>(row);
  request.length = static_cast<uint8_t>(digits);
  request.typeCode = 1;  // a number without decimals
  request.initial = std::string(digits, ' ');
  PromptResult r = h.prompt(request);
  unsigned v = 0;
  if (!r.escaped) {
    for (char c : r.text)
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

// F: a field by number and element, shown with its name and entered in place. Returns
// the field entered.
std::optional<CurrentField> examineField(ScreenHost& h) {
  Video& video = h.video();
  ValueStore& v = h.values();
  newLine(video);
  write(video, "  Enter field number: ");
  unsigned number = readNumber(h, 27, 8, 3);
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
  unsigned element = readNumber(h, 27, 9, 3);
  // Errors resolving the field (a closed file, an element out of limits) end the program.
  CurrentField f = element == 0 ? v.resolve(static_cast<int>(number))
                                : v.resolve(static_cast<int>(number), 1, static_cast<uint8_t>(element & 0xFF));
  // The entry editor shows the value and lets the operator change it.
  h.enterField(f, 3, 10);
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
      h.setBreakLine(static_cast<uint16_t>(readNumber(h, 27, 8, 4)));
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
