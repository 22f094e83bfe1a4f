// kwxtool: the command line for people who build kwx applications.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/command.h"

namespace kwxtool {
namespace {

std::vector<Command>& table() {
  static std::vector<Command> commands;
  return commands;
}

void usage(FILE* out) {
  std::fprintf(out, "usage: kwxtool COMMAND [ARGS...]\n\ncommands:\n");
  auto cmds = table();
  std::sort(cmds.begin(), cmds.end(), [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
  for (const Command& c : cmds) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
  std::fprintf(out, "\n'kwxtool COMMAND --help' tells more about a command.\n");
}

}  // namespace

bool registerCommand(const Command& c) {
  table().push_back(c);
  return true;
}

bool wantsHelp(const Args& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

}  // namespace kwxtool

int main(int argc, char** argv) {
  using namespace kwxtool;
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  for (const Command& c : table()) {
    if (std::strcmp(c.name, argv[1]) == 0) return c.run(Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "kwxtool: unknown command '%s'; 'kwxtool --help' lists them\n", argv[1]);
  return 2;
}
