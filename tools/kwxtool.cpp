// kwxtool: the command line for people who build kwx applications.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kwx_version.h"
#include "tools/command.h"

namespace kwxtool {
namespace {

// A function-local static exists before the first registerCommand call, whatever order the other
// files' static initialisers run in.
std::vector<Command>& table() {
  static std::vector<Command> commands;
  return commands;
}

void usage(FILE* out) {
  std::fprintf(out, "usage: kwxtool COMMAND [ARGS...]\n\ncommands:\n");
  // Sorts a copy, so the registration table keeps its order.
  auto cmds = table();
  std::sort(cmds.begin(), cmds.end(), [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
  for (const Command& c : cmds) std::fprintf(out, "  %-12s %s\n", c.name, c.summary);
  std::fprintf(out,
               "\n'kwxtool COMMAND --help' tells more about a command; 'kwxtool --version' names the version.\n"
               "\nexit status, the same for every command:\n"
               "  0  success (a command with nothing to report prints nothing on standard output)\n"
               "  1  failure, or faults found (check) or errors in the program (compile)\n"
               "  2  wrong usage: an unknown command or option, a missing or extra argument\n"
               "Errors and warnings go to standard error.\n");
}

}  // namespace

bool registerCommand(const Command& c) {
  table().push_back(c);
  return true;
}

int usageError(const char* command, const std::string& why) {
  std::fprintf(stderr, "kwxtool %s: %s\n", command, why.c_str());
  return kExitUsage;
}

bool wantsHelp(const Args& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

}  // namespace kwxtool

int main(int argc, char** argv) {
  using namespace kwxtool;
  // Only the first argument is checked: no command at all is wrong usage, with the list on
  // standard error; --help or -h lists to standard output with exit 0.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? kExitUsage : kExitOk;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("kwxtool %s\n", KWX_VERSION);
    return kExitOk;
  }
  for (const Command& c : table()) {
    // The first command of that name wins; it gets the arguments after its name.
    if (std::strcmp(c.name, argv[1]) == 0) return c.run(Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "kwxtool: unknown command '%s'; 'kwxtool --help' lists them\n", argv[1]);
  return kExitUsage;
}
