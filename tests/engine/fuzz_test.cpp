// Damaged RunFiles: whatever the bytes, kwx reports or stops, and never crashes or reads
// outside its memory.
#include <cstdlib>
#include <random>

#include "tests/engine/fixture.h"

namespace kwxtest {
namespace {

const std::vector<std::string> kProgram = {
    "; a bit of everything",
    "DEFINE I~N~5",
    "DEFINE T~A~20",
    "DEFINE A~N~5~2~4",
    "  TRAP I~G~DONE",
    "  FOR I~1~4~1",
    "  {",
    "    A[I] = ((I * 2.5) + 1)",
    "    IF A[I] > (5) T T = (\"big\")",
    "  }",
    "  ON I~S~SUB~SUB",
    "  T = (\"x\" & T)",
    "  TRIM T~L",
    "  XFER 0~T~3~1~10",
    "  FORMAT I",
    "DONE: GOSUB SUB",
    "  RUN \"MENU\"",
    "SUB: I = (I + 1)",
    "  RET",
};

TEST_F(EngineTest, DamagedRunFilesNeverCrash) {
  // Mutations can turn any line into DOS or EXEC: give them nothing to run.
  const char* path = std::getenv("PATH");
  std::string savedPath = path ? path : "";
  setenv("PATH", "/nonexistent", 1);
  comspec = "/bin/true";

  program("MENU", kProgram);
  const std::string original = dir.read("MENU.RUN");
  std::mt19937 rng(20261212);
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = original;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      size_t at = rng() % bytes.size();
      // Most edits land on the header and the first blocks, where every byte matters.
      if (rng() % 2) at %= std::min<size_t>(bytes.size(), 512);
      bytes[at] = static_cast<char>(rng() % 4 ? rng() : (rng() % 2 ? 0 : 0xFF));
    }
    if (rng() % 16 == 0) bytes.resize(rng() % bytes.size());
    dir.write("MENU.RUN", bytes);

    console = std::make_unique<kwx::MemoryConsole>();
    // A few keys answer error lines and prompts; then the run ends for want of keys.
    for (int k = 0; k < 3; ++k) console->pushChar('\r');
    kwx::MachineOptions options;
    options.workdir = dir.path;
    options.comspec = comspec;
    options.maxStatements = 2000;
    machine = std::make_unique<kwx::Machine>(*console, options);
    try {
      machine->run("");
    } catch (const kwx::InputExhausted&) {
    } catch (const kwx::StatementLimitReached&) {
    }
  }
  setenv("PATH", savedPath.c_str(), 1);
  SUCCEED();
}

}  // namespace
}  // namespace kwxtest
