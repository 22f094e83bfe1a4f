#include "platform/terminal_console.h"

#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <curses.h>
#include <term.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/cp437.h"

namespace kwx {
namespace {

// What a signal handler needs to give the terminal back; filled while a console is active.
struct SavedTerminal {
  termios tio{};
  char resetSeq[256] = {};
  size_t resetLen = 0;
  std::atomic<bool> active{false};
};
SavedTerminal g_saved;
std::atomic<bool> g_resized{false};

void restoreFromSignal() {
  if (!g_saved.active.exchange(false)) return;
  if (g_saved.resetLen) {
    ssize_t n = write(STDOUT_FILENO, g_saved.resetSeq, g_saved.resetLen);
    (void)n;
  }
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved.tio);
}

void onFatalSignal(int sig) {
  restoreFromSignal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void onResize(int) { g_resized = true; }

void appendCap(const char* name) {
  char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
  size_t n = std::strlen(s);
  if (g_saved.resetLen + n >= sizeof g_saved.resetSeq) return;
  std::memcpy(g_saved.resetSeq + g_saved.resetLen, s, n);
  g_saved.resetLen += n;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// DOS colour order (black, blue, green, cyan, red, magenta, brown, grey) to curses order.
constexpr short kDosToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

constexpr auto kEscDelay = std::chrono::milliseconds(40);
constexpr auto kPresentInterval = std::chrono::milliseconds(30);

// A terminal smaller than the screen is asked to grow to it with the xterm window-size
// request (CSI 8 ; rows ; columns t); one that can does so at once, so the answer is
// awaited briefly before the screen is set up. One that cannot keeps its size, and the
// message of drawTooSmall follows.
void askForScreenSize() {
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
  if (ws.ws_row >= kScreenRows && ws.ws_col >= kScreenCols) return;
  char request[32];
  int n = std::snprintf(request, sizeof request, "\x1b[8;%d;%dt", std::max<int>(ws.ws_row, kScreenRows),
                        std::max<int>(ws.ws_col, kScreenCols));
  if (::write(STDOUT_FILENO, request, static_cast<size_t>(n)) != n) return;
  for (int waited = 0; waited < 500; waited += 20) {
    ::usleep(20000);
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row >= kScreenRows && ws.ws_col >= kScreenCols) return;
  }
}

}  // namespace

TerminalConsole::TerminalConsole() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    throw std::runtime_error("kwx needs a terminal on standard input and output");
  std::setlocale(LC_ALL, "");
  tcgetattr(STDIN_FILENO, &g_saved.tio);
  askForScreenSize();
  // newterm, unlike initscr, reports an unknown terminal instead of ending the process.
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    const char* term = std::getenv("TERM");
    throw std::runtime_error(std::string("cannot use the terminal type '") + (term ? term : "") + "'");
  }
  screen_ = screen;
  raw();
  noecho();
  nonl();
  keypad(stdscr, FALSE);
  intrflush(stdscr, FALSE);
  if (has_colors()) {
    start_color();
    // Every cell is drawn with a pair of its own, so pair 0 may be the terminal's default
    // colours: resetting to it at the end of an update then costs no colour sequences.
    use_default_colors();
    manyColours_ = COLORS >= 16 && COLOR_PAIRS >= 129;
  }
  // Sequences that undo the full-screen mode, for the signal path.
  g_saved.resetLen = 0;
  appendCap("sgr0");
  appendCap("cnorm");
  appendCap("rmkx");
  appendCap("rmcup");
  g_saved.active = true;

  struct sigaction sa {};
  sa.sa_handler = onFatalSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaction(s, &sa, nullptr);
  struct sigaction wa {};
  wa.sa_handler = onResize;
  sigemptyset(&wa.sa_mask);
  sigaction(SIGWINCH, &wa, nullptr);

  char* kbs = tigetstr(const_cast<char*>("kbs"));
  const char* term = std::getenv("TERM");
  decodeOpt_.backspaceIsCtrlH =
      backspaceSendsCtrlH(kbs && kbs != reinterpret_cast<char*>(-1) ? kbs : nullptr, term ? term : "");

  active_ = true;
  tooSmall_ = LINES < kScreenRows || COLS < kScreenCols;
  present();
}

TerminalConsole::~TerminalConsole() { restore(); }

void TerminalConsole::restore() {
  if (!active_) return;
  active_ = false;
  g_saved.active = false;
  curs_set(1);
  endwin();
  delscreen(static_cast<SCREEN*>(screen_));
  screen_ = nullptr;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved.tio);
  for (int s : kSignals) signal(s, SIG_DFL);
}

void TerminalConsole::beep() {
  ::beep();
}

short TerminalConsole::pairFor(uint8_t attr) {
  // One pair per foreground and background combination, made when first needed.
  uint8_t fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  uint8_t key = static_cast<uint8_t>(manyColours_ ? (bg << 4 | fg) : (bg << 4 | (fg & 7)));
  if (pairs_[key]) return pairs_[key];
  if (nextPair_ >= COLOR_PAIRS) return 0;
  short f = manyColours_ ? static_cast<short>(kDosToCurses[fg & 7] + (fg & 8)) : kDosToCurses[fg & 7];
  init_pair(nextPair_, f, kDosToCurses[bg]);
  pairs_[key] = nextPair_;
  return nextPair_++;
}

void TerminalConsole::drawTooSmall() {
  erase();
  std::string msg = "kwx needs a terminal of at least 80 x 25; this one is " + std::to_string(COLS) +
                    " x " + std::to_string(LINES) + ". Please enlarge it.";
  // Broken between words to the terminal's width (a word wider than that is cut).
  size_t w = COLS > 0 ? static_cast<size_t>(COLS) : 1;
  int row = 0;
  for (size_t i = 0; i < msg.size() && row < LINES; ++row) {
    size_t n = std::min(w, msg.size() - i);
    if (i + n < msg.size()) {
      size_t blank = msg.rfind(' ', i + n);
      if (blank != std::string::npos && blank > i) n = blank - i;
    }
    mvaddnstr(row, 0, msg.c_str() + i, static_cast<int>(n));
    i += n;
    while (i < msg.size() && msg[i] == ' ') ++i;
  }
  curs_set(0);
  refresh();
}

void TerminalConsole::draw(bool full) {
  const ScreenImage& v = video();
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenCols; ++c) {
      size_t i = 2 * (r * kScreenCols + c);
      if (!full && shownValid_ && v[i] == shown_[i] && v[i + 1] == shown_[i + 1]) continue;
      uint8_t attr = v[i + 1];
      attr_t a = A_NORMAL;
      short pair = 0;
      if (has_colors()) {
        pair = pairFor(attr);
        if (!manyColours_ && (attr & 0x08)) a |= A_BOLD;
      } else {
        if ((attr & 0x70) && !(attr & 0x07)) a |= A_REVERSE;
        if (attr & 0x08) a |= A_BOLD;
        if ((attr & 0x77) == 0x01) a |= A_UNDERLINE;
      }
      if (attr & 0x80) a |= A_BLINK;
      // Without colours a cell drawn in its own background colour would show its text.
      bool hidden = !has_colors() && (attr & 0x07) == ((attr >> 4) & 0x07) && !(attr & 0x08);
      wchar_t wc[2] = {static_cast<wchar_t>(hidden ? U' ' : cp437ToUnicode(v[i])), 0};
      cchar_t cc;
      setcchar(&cc, wc, a, pair, nullptr);
      mvadd_wch(r, c, &cc);
    }
  }
  shown_ = v;
  shownValid_ = true;
  int col = cursorCol(), row = cursorRow();
  bool onScreen = col >= 0 && col < kScreenCols && row >= 0 && row < kScreenRows;
  if (onScreen) move(row, col);
  curs_set(cursorVisible() && onScreen ? ((cursorStart() & 0x1F) <= 2 ? 2 : 1) : 0);
  refresh();
}

void TerminalConsole::handleResize() {
  if (!g_resized.exchange(false)) return;
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    resizeterm(ws.ws_row, ws.ws_col);
  tooSmall_ = LINES < kScreenRows || COLS < kScreenCols;
  clearok(curscr, TRUE);
  erase();
  shownValid_ = false;
  dirty_ = true;
}

void TerminalConsole::present() {
  if (!active_) return;
  handleResize();
  if (tooSmall_) {
    drawTooSmall();
  } else {
    draw(!shownValid_);
  }
  dirty_ = false;
  dirtyTiming_ = false;
  lastPresent_ = std::chrono::steady_clock::now();
}

void TerminalConsole::fillInput(int timeoutMs) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  int r = poll(&p, 1, timeoutMs);
  if (r <= 0) return;
  char buf[256];
  ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  if (n > 0) input_.append(buf, static_cast<size_t>(n));
  if (n == 0) throw InputExhausted();  // the terminal went away
}

std::optional<BiosKey> TerminalConsole::takeKey(bool wait, bool consume) {
  if (peeked_) {
    auto k = peeked_;
    if (consume) peeked_.reset();
    return k;
  }
  for (;;) {
    if (input_.empty()) {
      if (!wait) {
        fillInput(0);
        if (input_.empty()) return std::nullopt;
      } else {
        // Wake now and then to follow a resize of the terminal.
        while (input_.empty()) {
          fillInput(200);
          if (g_resized) present();
        }
      }
    }
    DecodedKey d = decodeKey(input_, false, decodeOpt_);
    if (d.consumed == 0) {
      // An escape sequence or character is incomplete: give it the Esc delay to arrive.
      size_t before = input_.size();
      fillInput(static_cast<int>(kEscDelay.count()));
      if (input_.size() == before) d = decodeKey(input_, true, decodeOpt_);
      else continue;
    }
    input_.erase(0, d.consumed);
    if (!d.key) continue;
    if (!consume) peeked_ = d.key;
    return d.key;
  }
}

std::optional<BiosKey> TerminalConsole::peekKey() {
  // The interpreter peeks before every statement: a screen that has stayed changed for a
  // while is shown meanwhile, but the short run of statements after a key shows only its
  // end (when the next key is read), not the states in between.
  if (dirty_ || g_resized) {
    auto now = std::chrono::steady_clock::now();
    if (!dirtyTiming_) {
      dirtyTiming_ = true;
      dirtySince_ = now;
    }
    if (now - dirtySince_ >= kPresentInterval || g_resized) present();
  }
  return takeKey(false, false);
}

BiosKey TerminalConsole::readKey() {
  if (dirty_ || g_resized || !shownValid_) present();
  for (;;) {
    auto k = takeKey(true, true);
    if (!k) continue;
    if (tooSmall_) {
      // Keys typed while the screen cannot be shown are not acted on.
      present();
      if (tooSmall_) continue;
    }
    return *k;
  }
}

void TerminalConsole::suspend() {
  if (!active_) return;
  def_prog_mode();
  endwin();
  g_saved.active = false;
}

void TerminalConsole::resume() {
  if (!active_) return;
  reset_prog_mode();
  g_saved.active = true;
  g_resized = true;  // the child may have changed the size; redraw everything
  shownValid_ = false;
  present();
}

}  // namespace kwx
