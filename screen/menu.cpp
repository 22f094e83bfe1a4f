// MENU: a boxed pop-up list chosen by cursor keys or hot keys. The menu lives from its
// statement to a selection; while its help line runs it stays on the screen and its key
// loop takes up again when that code returns (the statement then runs again with the
// state kept in MenuState).
#include <algorithm>

#include "screen/statements.h"

namespace kwx {
namespace {

// Keeps only the low byte, so an operand of 300 reads as 44; every size, position, step and count
// operand of MENU passes through it.
uint8_t low(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }

// Two characters as a decimal number, blanks counting as 0.
int twoDigits(const std::string& s, size_t at) {
  // Positions past the end of s also count as blanks, so "1 " reads as 10, " 7" as 7, and a record
  // too short to hold the digits gives 0.
  int v = 0;
  for (size_t i = at; i < at + 2; ++i) {
    char c = i < s.size() ? s[i] : ' ';
    v = v * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
  }
  return v;
}

// Paints one item at the window position stored when the menu opened, then puts back the current
// attribute so that later output is not coloured by the bar.
void drawItem(Video& video, const MenuItem& item, uint8_t attr) {
  VideoState& s = video.state();
  uint8_t keep = s.currentAttr;
  s.currentAttr = attr;
  video.setCursor(item.column, item.row);
  for (char c : item.text) video.putScreenChar(static_cast<uint8_t>(c));
  s.currentAttr = keep;
}

// escLine and helpLine are line numbers where 0 means none; keep comes from a 'Y' flag and decides
// whether closing leaves the menu on the screen.
struct Operands {
  int column, row, height, width, step;
  CurrentField items, result;
  int count, itemWidth;
  uint16_t escLine, helpLine;
  std::string title;
  bool keep;
};

// Each read advances the cursor, so the order here must follow the statement's operand layout
// exactly: five integers, the items and result fields, two integers, two raw words, the title and
// the flag byte.
Operands readOperands(ScreenHost& h, OperandCursor& c) {
  ValueStore& v = h.values();
  Operands o{};
  o.column = low(v.readInteger(c));
  o.row = low(v.readInteger(c));
  o.height = low(v.readInteger(c));
  o.width = low(v.readInteger(c));
  o.step = low(v.readInteger(c));
  o.items = v.readField(c);
  o.result = v.readField(c);
  o.count = low(v.readInteger(c));
  o.itemWidth = low(v.readInteger(c));
  o.escLine = c.word();
  o.helpLine = c.word();
  o.title = v.operandText(v.readTextOperand(c));
  o.keep = c.next() == 'Y';
  return o;
}

// Puts the menu up: box, title, items and the selection bar.
void openMenu(ScreenHost& h, const Operands& o) {
  Video& video = h.video();
  VideoState& s = video.state();
  ScreenSettings cfg = h.settings();
  MenuState& menu = h.screenState().menu;
  // keepAttributes is true so the swap below works on the program's current colours; closeMenu
  // without keep puts this slot back.
  h.screens().save(video, ScreenSaveArea::kTraceSlot, cfg.normal, cfg.high, cfg.reverse, true);
  // After the swap the box and items show in the reverse attribute, and the bar later uses what
  // was the normal one.
  std::swap(s.normalAttr, s.reverseAttr);
  s.currentAttr = s.normalAttr;
  openWindow(h, o.column, o.row, o.height, o.width);

  // Full-screen mode gives absolute coordinates with no clipping, so the title can go at row o.row
  // - o.height, outside the new window.
  if (!o.title.empty()) {
    forceFullScreen(video, true);
    video.setCursor(o.column + 1, o.row - o.height);
    for (char ch : o.title) video.putScreenChar(static_cast<uint8_t>(ch));
    forceFullScreen(video, false);
  }

  ValueStore& v = h.values();
  // Each item is a record as long as the whole items field, and item n starts n * stretch bytes
  // in; with length 20, the third item starts at address + 40.
  int stretch = o.items.length();
  menu.count = o.count;
  for (int n = 0; n < o.count; ++n) {
    std::span<uint8_t> b = v.bytes(o.items.address + static_cast<uint32_t>(n * stretch), static_cast<uint32_t>(stretch));
    std::string raw(b.begin(), b.end());
    std::replace(raw.begin(), raw.end(), '\0', ' ');
    size_t w = static_cast<size_t>(o.itemWidth);
    MenuItem& item = menu.items[static_cast<size_t>(n)];
    item.text = raw.substr(0, std::min(w, raw.size()));
    // A record holds itemWidth text characters, then a two-digit column, a two-digit row and the
    // hot key; with itemWidth 8, the column is at 8–9, the row at 10–11 and the key at 12.
    int col = twoDigits(raw, w);
    int row = twoDigits(raw, w + 2);
    item.hotKey = w + 4 < raw.size() ? static_cast<uint8_t>(raw[w + 4]) : ' ';
    if (item.hotKey >= 'a' && item.hotKey <= 'z') item.hotKey = static_cast<uint8_t>(item.hotKey - 'a' + 'A');
    // A zero column or row keeps the cursor's current one. Because the cursor moves two columns
    // past each item's text, unplaced items run along one row with two blanks between them.
    video.setCursor(col != 0 ? col : s.column, row != 0 ? row : s.row);
    // The position actually used is kept so drawItem can repaint the item later.
    item.column = s.column;
    item.row = s.row;
    for (char ch : item.text) video.putScreenChar(static_cast<uint8_t>(ch));
    video.setCursor(s.column + 2, s.row);
  }
  // The colours and window go into MenuState so that a resumed statement can carry on without
  // drawing the menu again.
  menu.itemAttr = s.normalAttr;
  menu.barAttr = s.reverseAttr;
  menu.window = {s.windowLeft, s.windowTop, s.windowBottom, s.windowRight};
  int sel = v.integerValue(o.result);
  // A result of 0 or beyond count starts the bar on item 1; with count 5, a result of 7 gives 1
  // and a result of 3 preselects 3.
  menu.selection = static_cast<uint8_t>(sel == 0 || sel > o.count ? 1 : sel);
  drawItem(video, menu.items[menu.selection - 1u], menu.barAttr);
  video.hideCursor();
}

// Without keep, the trace slot saved by openMenu brings back the screen, window and attributes.
// With keep, the menu stays visible; only the configured attributes are reloaded and the window is
// set to the whole screen.
void closeMenu(ScreenHost& h, bool keep) {
  Video& video = h.video();
  VideoState& s = video.state();
  if (!keep) {
    h.screens().restore(video, ScreenSaveArea::kTraceSlot);
  } else {
    ScreenSettings cfg = h.settings();
    video.loadAttributes(cfg.normal, cfg.high, cfg.reverse);
    s.currentAttr = s.normalAttr;
    s.windowLeft = VideoState::kFullScreen[0];
    s.windowTop = VideoState::kFullScreen[1];
    s.windowBottom = VideoState::kFullScreen[2];
    s.windowRight = VideoState::kFullScreen[3];
  }
  video.showCursor();
}

// Closes the menu first, then stores the 1-based item number in the result field and reports the
// change.
Flow choose(ScreenHost& h, const Operands& o, int item) {
  closeMenu(h, o.keep);
  ValueStore& v = h.values();
  v.storeInteger(o.result, static_cast<uint16_t>(item));
  v.fieldChanged(o.result);
  return Flow::next();
}

// A trap slot taken as a jump after closing the menu; nothing when it holds no line.
std::optional<Flow> trapJump(ScreenHost& h, const Operands& o, int slot) {
  // The menu is closed only when a jump is taken; otherwise it stays up and the caller beeps.
  const TrapSlot& t = h.traps().slot(slot);
  if (!t.holdsLine()) return std::nullopt;
  closeMenu(h, o.keep);
  return Flow::jump(t.line);
}

}  // namespace

Flow menuStatement(ScreenHost& h, OperandCursor& c) {
  Operands o = readOperands(h, c);
  // A menu needs its box; the whole-screen form of WINDOW gives it none.
  if (o.column == 0) h.fatal("MENU needs a column for its box");
  if (o.count == 0) return Flow::next();
  Video& video = h.video();
  VideoState& s = video.state();
  ScreenState& st = h.screenState();
  MenuState& menu = st.menu;
  // Resumes only when the flag is set, the line is the same and the count matches; otherwise it
  // opens afresh. Both branches clear the flag.
  if (st.menuResume && menu.line == h.lineNumber() && menu.count == o.count) {
    // Back from the help line: the menu is still up; its window and colours come back.
    st.menuResume = false;
    s.windowLeft = menu.window[0];
    s.windowTop = menu.window[1];
    s.windowBottom = menu.window[2];
    s.windowRight = menu.window[3];
    // Windowed coordinates again, so the stored item positions, relative to the window, land where
    // they were drawn.
    s.fullScreenMode = 0;
    video.hideCursor();
  } else {
    st.menuResume = false;
    menu.line = h.lineNumber();
    openMenu(h, o);
  }

  // Repaints the old item in the item colour before the new bar, so only one item shows the bar.
  auto move = [&](int to) {
    drawItem(video, menu.items[menu.selection - 1u], menu.itemAttr);
    menu.selection = static_cast<uint8_t>(to);
    drawItem(video, menu.items[menu.selection - 1u], menu.barAttr);
  };
  for (;;) {
    uint8_t key = readKey(video.console()).code;
    // Space acts as Right: it moves by step when step is above 0, and otherwise takes the Right
    // trap.
    if (key == ' ') key = keynum::kRight;
    switch (key) {
      case keynum::kEsc:
        if (o.escLine != 0) {
          closeMenu(h, o.keep);
          return Flow::jump(o.escLine);
        }
        video.beep();
        continue;
      case keynum::kF1:
        // The jump to the help line leaves the menu on the screen without closeMenu. Without a
        // help line, showHelpScreen saves and restores the screen itself and the loop goes on.
        h.setMenuHelp(true);
        if (o.helpLine != 0) return Flow::jump(o.helpLine);
        showHelpScreen(h);
        h.setMenuHelp(false);
        continue;
      case keynum::kCtrlY:
      case keynum::kCtrlZ:
      case keynum::kCtrlT: {
        int slot = key == keynum::kCtrlY ? trap::kCtrlY : key == keynum::kCtrlZ ? trap::kCtrlZ : trap::kCtrlT;
        if (auto f = trapJump(h, o, slot)) return *f;
        video.beep();
        continue;
      }
      case keynum::kLeft:
      case keynum::kRight: {
        bool left = key == keynum::kLeft;
        if (o.step > 0) {
          // With step 3 and the bar on item 2, Right goes to 5 and Left would give -1; a target
          // outside 1..count is ignored with no beep.
          int to = menu.selection + (left ? -o.step : o.step);
          if (to >= 1 && to <= o.count) move(to);
          continue;
        }
        if (auto f = trapJump(h, o, left ? trap::kLeft : trap::kRight)) return *f;
        video.beep();
        continue;
      }
      case keynum::kDown:
        // Down wraps from the last item to the first, and Up wraps from the first to the last.
        move(menu.selection >= o.count ? 1 : menu.selection + 1);
        continue;
      case keynum::kUp:
        move(menu.selection <= 1 ? o.count : menu.selection - 1);
        continue;
      case keynum::kEnter:
        return choose(h, o, menu.selection);
      default:
        break;
    }
    // Other keys above 20h are matched in upper case against the hot keys, and the first matching
    // item wins. Keys that match nothing beep.
    if (key > 0x20) {
      uint8_t up = key >= 'a' && key <= 'z' ? static_cast<uint8_t>(key - 'a' + 'A') : key;
      for (int n = 0; n < o.count; ++n) {
        if (menu.items[static_cast<size_t>(n)].hotKey == up) return choose(h, o, n + 1);
      }
    }
    video.beep();
  }
}

}  // namespace kwx
