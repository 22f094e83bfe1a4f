// banner: shows the animated title screen on the terminal and gives the terminal back.
#include <curses.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "banner/banner.h"
#include "kwx_version.h"
#include "platform/terminal_console.h"

int main(int argc, char** argv) {
  // Only the first argument is examined; anything after it is ignored, and an unrecognised one
  // exits with status 2.
  if (argc > 1) {
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      std::puts(
          "usage: banner\n\nShows the animated title screen of kwx on the terminal until a key is pressed, then\n"
          "gives the terminal back as it was.\n\n--help     this text\n--version  the version\n\n"
          "Exit status: 0 after a key, 1 without a terminal, 2 for an unknown argument.");
      return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
      std::printf("banner (kwx) %s\n", KWX_VERSION);
      return 0;
    }
    std::fprintf(stderr, "banner: takes no arguments (got \"%s\")\n", argv[1]);
    return 2;
  }
  try {
    kwx::TerminalConsole console;
    // A terminal without colours plays the part of a monochrome adapter.
    bool colour = has_colors();
    // Equipment word and starting mode go together: a colour terminal appears as a colour adapter
    // already in mode 3, otherwise monochrome in mode 7, so run() sets no mode.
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
