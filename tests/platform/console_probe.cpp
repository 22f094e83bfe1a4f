// Drives TerminalConsole for the terminal tests: draws a few cells and shows each key it
// reads as its BIOS character and scan code. "q" quits, "c" crashes on purpose.
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/terminal_console.h"

int main() {
  using namespace kwx;
  try {
    TerminalConsole con;
    auto text = [&](int col, int row, const std::string& s, uint8_t attr) {
      for (size_t i = 0; i < s.size(); ++i) con.putCell(col + static_cast<int>(i), row, static_cast<uint8_t>(s[i]), attr);
    };
    text(0, 0, "CONSOLE PROBE", 0x0F);
    text(0, 1, "\xC9\xCD\xCD\xBB \x82 \x01", 0x1E);  // box corner, edges, e acute, smiley
    text(0, 24, "BOTTOM", 0x70);
    con.setCursor(0, 3);
    for (int n = 0;; ++n) {
      BiosKey k = con.readKey();
      if (k.ch == 'q') break;
      if (k.ch == 'c') std::raise(SIGSEGV);
      char line[40];
      std::snprintf(line, sizeof line, "KEY %02X %02X   ", k.ch, k.scan);
      text(0, 2, line, 0x07);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
