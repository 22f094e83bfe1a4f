// The loader and the interpreter on any RunFile: a report, a fatal error or the menu
// program, never a crash; DOS and EXEC are given nothing to run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/machine.h"
#include "platform/console.h"
#include "tests/fuzz/sandbox.h"

namespace {
kwxfuzz::Sandbox* box;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("PATH", "/nonexistent", 1);
  box = new kwxfuzz::Sandbox();
  box->dropRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  box->reset();
  kwxfuzz::writeFile(box->dir() + "/MENU.RUN", std::string_view(reinterpret_cast<const char*>(data), size));
  kwx::MemoryConsole console;
  // A few answers for error lines and prompts; then the run ends for want of keys.
  for (uint8_t k : {'\r', 'Y', '\r', '\x1b', '\r'}) console.pushChar(k);
  kwx::MachineOptions options;
  options.workdir = box->dir();
  options.comspec = "/nonexistent/sh";
  options.maxStatements = 3000;
  kwx::Machine machine(console, options);
  try {
    machine.run("");
  } catch (const kwx::InputExhausted&) {
  } catch (const kwx::StatementLimitReached&) {
  }
  return 0;
}
