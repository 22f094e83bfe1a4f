// kwxtool subcommands. Each cmd_*.cpp registers its subcommands with KWXTOOL_COMMAND.
#pragma once
#include <string>
#include <vector>

namespace kwxtool {

using Args = std::vector<std::string>;
// Runs a subcommand with the arguments after its name; returns the exit status.
using CommandFn = int (*)(const Args& args);

struct Command {
  const char* name;
  const char* summary;  // one line for "kwxtool --help"
  CommandFn run;
};

// Adds a command to the table that main() dispatches over.
bool registerCommand(const Command& c);

// True when args ask for help ("--help" or "-h" anywhere).
bool wantsHelp(const Args& args);

// The exit status of every command: success, a failure (or faults found), wrong usage.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// "kwxtool COMMAND: WHY" on standard error; returns kExitUsage.
int usageError(const char* command, const std::string& why);

}  // namespace kwxtool

#define KWXTOOL_CONCAT2(a, b) a##b
#define KWXTOOL_CONCAT(a, b) KWXTOOL_CONCAT2(a, b)
#define KWXTOOL_COMMAND(name, summary, fn)                                 \
  static const bool KWXTOOL_CONCAT(kwxtool_registered_, __LINE__) =        \
      ::kwxtool::registerCommand(::kwxtool::Command{name, summary, fn})
