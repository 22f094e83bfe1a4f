// Compile-and-run helpers: a folder with a dictionary, KWX.OVL and KWXHELP.OVL, source
// programs compiled with the real compiler, and kwx run on a memory console.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/machine.h"
#include "engine/messages.h"
#include "platform/keydecode.h"
#include "tests/compiler/fixture.h"
#include "tests/screen/key_script.h"

namespace kwxtest {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeDictionary(dir.path, standardFields(), standardFiles());
    writeConfig(kwx::ConfigRecord::typical());
    dir.write("KWXHELP.OVL", std::string(kwx::HelpScreen::kSize, '\0'));
  }

  void writeConfig(const kwx::ConfigRecord& c, size_t length = kwx::ConfigRecord::kSize) {
    std::string bytes(c.bytes.begin(), c.bytes.end());
    bytes.resize(length, '\0');
    dir.write("KWX.OVL", bytes);
  }

  // Compiles NAME.SRC from the lines; the test fails unless it compiles cleanly.
  void program(const std::string& name, const std::vector<std::string>& lines) {
    Compiled c = compileIn(dir, name + ".SRC", crlf(lines));
    ASSERT_EQ(c.result.status, kwx::compiler::Result::Status::NoErrors) << name << "\n" << c.listing;
  }

  // Runs kwx with the command tail until it leaves the system or needs a key the script
  // does not hold. Keys: characters as typed; '\r' is Enter, '\x1b' Esc, and '|' a
  // snapshot of the screen (into snaps) when the run next waits for a key.
  int run(const std::string& tail = "", const std::string& keys = "") {
    console = std::make_unique<kwx::MemoryConsole>();
    snaps.clear();
    for (char k : keys) {
      if (k == '|') console->pushSnap();
      else console->pushChar(static_cast<uint8_t>(k));
    }
    console->onSnap = [this](const kwx::MemoryConsole& c) { snaps.push_back(c.screenText()); };
    kwx::MachineOptions options;
    options.workdir = dir.path;
    options.comspec = comspec;
    machine = std::make_unique<kwx::Machine>(*console, options);
    try {
      status = machine->run(tail);
      exhausted = false;
    } catch (const kwx::InputExhausted&) {
      exhausted = true;
    }
    return status;
  }

  // As run, with keys in the notation of keysOf (<Enter>, <F5>, <^U>, ...); '|' takes a
  // snapshot of the screen when the program next waits for a key.
  void runKeys(const std::string& keys, const std::string& tail = "") {
    console = std::make_unique<kwx::MemoryConsole>();
    snaps.clear();
    size_t start = 0;
    for (size_t i = 0; i <= keys.size(); ++i) {
      if (i == keys.size() || keys[i] == '|') {
        for (kwx::BiosKey k : keysOf(std::string_view(keys).substr(start, i - start))) console->pushKey(k);
        if (i < keys.size()) console->pushSnap();
        start = i + 1;
      }
    }
    console->onSnap = [this](const kwx::MemoryConsole& c) { snaps.push_back(c.screenText()); };
    kwx::MachineOptions options;
    options.workdir = dir.path;
    options.comspec = comspec;
    machine = std::make_unique<kwx::Machine>(*console, options);
    try {
      status = machine->run(tail);
      exhausted = false;
    } catch (const kwx::InputExhausted&) {
      exhausted = true;
    }
  }
  // Row r (1-based) of snapshot n, trailing blanks cut.
  std::string snapRow(size_t n, int r) const {
    const std::string& s = snaps.at(n);
    size_t from = 0;
    for (int i = 1; i < r; ++i) from = s.find('\n', from) + 1;
    std::string line = s.substr(from, s.find('\n', from) - from);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }

  // Screen row (1-based) with trailing blanks cut.
  std::string row(int r) const {
    std::string s = console->rowText(r - 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // Display text of field n of the running program, blanks cut at both ends.
  std::string field(int n) const {
    kwx::ValueStore& v = machine->values();
    std::string s = v.displayText(v.view(n));
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
  }
  // Display text of field n as it is shown, blanks kept.
  std::string shown(int n) const {
    kwx::ValueStore& v = machine->values();
    return v.displayText(v.view(n));
  }
  // Bytes from field n's address: its own storage, or `length` bytes (a whole array).
  std::string stored(int n, int length = -1) const {
    kwx::ValueStore& v = machine->values();
    kwx::CurrentField f = v.view(n);
    auto b = v.bytes(f.address, static_cast<uint32_t>(length < 0 ? f.storage() : length));
    return std::string(b.begin(), b.end());
  }
  // Bytes of memory buffer b (1 to 4) from a 0-based offset.
  std::string memory(int b, size_t offset, size_t length) const {
    auto m = machine->values().memoryBuffer(b, static_cast<uint32_t>(offset), static_cast<uint32_t>(length));
    return std::string(m.begin(), m.end());
  }
  std::string errorLine(std::string_view message, int line) const {
    return std::string(message) + kwx::msg::lineText(static_cast<uint16_t>(line));
  }

  TempDir dir;
  std::optional<std::string> comspec;
  std::unique_ptr<kwx::MemoryConsole> console;
  std::unique_ptr<kwx::Machine> machine;
  std::vector<std::string> snaps;
  int status = -1;
  bool exhausted = false;
};

}  // namespace kwxtest
