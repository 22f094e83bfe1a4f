// kwx [PROGRAM | VER]: the run-time engine on the terminal.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/machine.h"
#include "kwx_version.h"
#include "platform/cp437.h"
#include "platform/process.h"
#include "platform/terminal_console.h"

namespace {

// What DOS left on the screen stays visible after the program ends: the rows down to the
// cursor's, and any below it that hold text.
void leaveScreen(const kwx::Console& con) {
  int last = -1;
  for (int r = 0; r < kwx::kScreenRows; ++r) {
    for (int c = 0; c < kwx::kScreenCols; ++c) {
      uint8_t ch = con.charAt(c, r);
      if (ch != ' ' && ch != 0) last = r;
    }
  }
  for (int r = 0; r <= last; ++r) {
    std::string line;
    for (int c = 0; c < kwx::kScreenCols; ++c) kwx::appendUtf8(line, kwx::cp437ToUnicode(con.charAt(c, r)));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
}

const char* kHelp =
    "usage: kwx [PROGRAM | VER]\n"
    "\n"
    "Runs the compiled program PROGRAM.RUN of the working directory on this terminal (80 x 25\n"
    "at least), or MENU.RUN when no program is named. The working directory holds the\n"
    "application: KWX.OVL, KWXHELP.OVL, the dictionary, the location file, the data files and\n"
    "the RunFiles. VER writes the version line on the screen and ends.\n"
    "\n"
    "--help     this text\n"
    "--version  the version, without a terminal\n"
    "\n"
    "Environment: COMSPEC, the shell of the DOS statement; KWX_PRINTER, a command that\n"
    "receives each print job instead of the file PRN.\n"
    "\n"
    "Exit status: 0 when the program ends, 1 when kwx cannot start (no terminal, a start-up\n"
    "error such as a missing MENU.RUN).\n";

}  // namespace

int main(int argc, char** argv) {
  // The only options: the command tail is otherwise the program's name, as under DOS.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kwx %s\n", KWX_VERSION);
    return 0;
  }
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  kwx::MachineOptions options;
  char cwd[4096];
  options.workdir = getcwd(cwd, sizeof cwd) ? cwd : ".";
  if (auto comspec = kwx::environmentValue("COMSPEC")) options.comspec = *comspec;

  int status = 0;
  try {
    kwx::TerminalConsole console;
    {
      kwx::Machine machine(console, options);
      try {
        status = machine.run(tail);
      } catch (const kwx::InputExhausted&) {
        status = 0;  // the terminal went away
      }
    }
    console.restore();
    leaveScreen(console);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kwx: %s\n", e.what());
    return 1;
  }
  return status;
}
