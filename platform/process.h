// Child processes for the EXEC and DOS statements.
#pragma once
#include <optional>
#include <string>

namespace kwx {

class Console;

struct ChildResult {
  bool started = false;  // false: the program could not be run
  int exitCode = 0;      // the child's exit status (128 + signal when killed)
  int dosError = 0;      // why it could not be run
};

// Runs a program with a command tail (split into arguments at blanks) in workdir. The
// console, when given, hands the terminal to the child and takes it back afterwards.
ChildResult runProgram(const std::string& program, const std::string& tail, const std::string& workdir,
                       Console* console);

// Runs a command line through the command processor (COMSPEC, or /bin/sh) with -c.
ChildResult runCommand(const std::string& shell, const std::string& command, const std::string& workdir,
                       Console* console);

// The value of an environment variable; nothing when it is unset.
std::optional<std::string> environmentValue(const char* name);

}  // namespace kwx
