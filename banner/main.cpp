// banner: shows the animated title screen on the terminal and gives the terminal back.
#include <curses.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "banner/banner.h"
#include "platform/terminal_console.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      std::puts("usage: banner\nShows the animated title screen until a key is pressed.");
      return 0;
    }
    std::fprintf(stderr, "banner: takes no arguments (got \"%s\")\n", argv[1]);
    return 2;
  }
  try {
    kwx::TerminalConsole console;
    // A terminal without colours plays the part of a monochrome adapter.
    bool colour = has_colors();
    kwx::banner::VideoBios bios(console,
                                colour ? kwx::banner::VideoBios::kColourEquipment
                                       : kwx::banner::VideoBios::kMonoEquipment,
                                colour ? 3 : 7);
    kwx::banner::SteadyTickClock clock;
    kwx::banner::TitleScreen(console, bios, clock).run();
    console.restore();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "banner: %s\n", e.what());
    return 1;
  }
  return 0;
}
