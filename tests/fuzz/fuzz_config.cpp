// KWX.OVL and the text forms of `kwxtool config` and `kwxtool help`: any configuration
// bytes are shown, any change file and help text are read or refused, never a crash.
//
// Input: the first 290 bytes are KWX.OVL (a shorter input gives a short file); the rest is
// used both as a `config set --from` file and as a help text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/command.h"
#include "tests/fuzz/sandbox.h"

namespace kwxtool {

namespace {
std::vector<Command>& commands() {
  static std::vector<Command> t;
  return t;
}
}  // namespace

bool registerCommand(const Command& c) {
  commands().push_back(c);
  return true;
}

bool wantsHelp(const Args& args) {
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

int usageError(const char* command, const std::string& why) {
  std::fprintf(stderr, "kwxtool %s: %s\n", command, why.c_str());
  return kExitUsage;
}

}  // namespace kwxtool

namespace {

kwxfuzz::Sandbox* box;

int command(const std::string& name, const kwxtool::Args& args) {
  for (const kwxtool::Command& c : kwxtool::commands())
    if (name == c.name) return c.run(args);
  kwxfuzz::die("no command " + name);
  return 2;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  box = new kwxfuzz::Sandbox();
  // The commands print what they show; the fuzzer's own report goes to standard error.
  if (!std::freopen("/dev/null", "w", stdout)) kwxfuzz::die("stdout");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  box->reset();
  size_t config = size < 290 ? size : 290;
  const std::string& dir = box->dir();
  kwxfuzz::writeFile(dir + "/KWX.OVL", std::string_view(reinterpret_cast<const char*>(data), config));
  std::string_view rest(reinterpret_cast<const char*>(data + config), size - config);
  kwxfuzz::writeFile(dir + "/changes.txt", rest);
  command("config", {"show", "--dir", dir});
  command("config", {"set", "--from", dir + "/changes.txt", "--dir", dir});
  command("help", {"build", dir + "/changes.txt", "--dir", dir});
  command("help", {"show", "--attrs", "--dir", dir});
  std::fflush(stdout);
  return 0;
}
