// The statement loop: a counting program compiled with the real compiler, loaded and run
// by the interpreter on a memory console. Prints the compile time and the run times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "compiler/compiler.h"
#include "compiler/db_dictionary.h"
#include "db/database.h"
#include "db/dictionary.h"
#include "engine/config.h"
#include "engine/machine.h"

namespace {

// A million passes of two assignments, a test and a block that is mostly skipped.
const char* kProgram =
    "; the loop benchmark\r\n"
    "        DEFINE I;N;7\r\n"
    "        DEFINE L;N;7\r\n"
    "        DEFINE A;N;11;2\r\n"
    "        DEFINE B;N;11;2\r\n"
    "        L = (@)\r\n"
    "        FOR I;1;L;1\r\n"
    "        {\r\n"
    "        A = (A + I + 0.01)\r\n"
    "        B = (A * 2)\r\n"
    "        IF B > (1000000) D\r\n"
    "        {\r\n"
    "        A = (0)\r\n"
    "        }\r\n"
    "        }\r\n";

class NullListing : public kwx::compiler::Listing {
 public:
  // Listing output is discarded.
  void put(uint8_t) override {}
  void endLine() override {}
};

void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

double millisSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// Arguments: the number of runs (5), and the passes of the loop (1000000) for profilers
// that run it slowly.
int main(int argc, char** argv) {
  // A non-numeric or non-positive argument becomes 1 through atoi and max.
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string passes = argc > 2 ? std::to_string(std::max(1, std::atoi(argv[2]))) : "1000000";
  std::string program = kProgram;
  // The pass count replaces the single @ in L = (@).
  program.replace(program.find('@'), 1, passes);
  // The process id keeps concurrent runs in separate directories.
  auto dir = std::filesystem::temp_directory_path() / ("kwx_bench_loop_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    kwx::db::DatabaseSettings s;
    s.workdir = dir.string();
    kwx::db::Database db(s);
    const kwx::db::KeySpec dictKeys[] = {{15, 1}, {10, 16}};
    const kwx::db::KeySpec locKeys[] = {{8, 1}};
    // Only empty dictionary and location files are made: the program defines its own fields and
    // opens no data files.
    if (!kwx::db::CreateDataFiles(db, "KWXDICT.M", "KWXDICT.K", kwx::db::kDictionaryRecordLength, dictKeys) ||
        !kwx::db::CreateDataFiles(db, "KWXFILE.M", "KWXFILE.K", kwx::db::kLocationRecordLength, locKeys)) {
      std::fprintf(stderr, "bench_loop: cannot create the dictionary in %s\n", dir.c_str());
      return 1;
    }
  }
  auto config = kwx::ConfigRecord::typical();
  // A typical configuration record and an all-zero help screen of HelpScreen::kSize are written
  // into the directory the machine is given as its workdir.
  writeFile(dir / "KWX.OVL", std::string(config.bytes.begin(), config.bytes.end()));
  writeFile(dir / "KWXHELP.OVL", std::string(kwx::HelpScreen::kSize, '\0'));
  writeFile(dir / "LOOP.SRC", program);

  // The compile time also covers opening the database and dictionary.
  auto t0 = std::chrono::steady_clock::now();
  {
    kwx::db::DatabaseSettings s;
    s.workdir = dir.string();
    kwx::db::Database db(s);
    kwx::compiler::DatabaseDictionary dict(db);
    NullListing listing;
    auto r = kwx::compiler::compileProgram(dir.string(), "LOOP.SRC", {}, dict, listing);
    if (r.status != kwx::compiler::Result::Status::NoErrors) {
      std::fprintf(stderr, "bench_loop: the program did not compile\n");
      return 1;
    }
  }
  std::printf("compile            %8.2f ms\n", millisSince(t0));

  std::vector<double> times;
  std::string fields;
  for (int i = 0; i < runs; ++i) {
    // A new console and machine for each run, so every time includes loading the compiled program.
    kwx::MemoryConsole console;
    kwx::MachineOptions options;
    options.workdir = dir.string();
    kwx::Machine machine(console, options);
    t0 = std::chrono::steady_clock::now();
    // With no key to read, the wait ends in InputExhausted, which here simply ends the run.
    try {
      machine.run("LOOP");  // runs past its last line: the error line then waits for a key
    } catch (const kwx::InputExhausted&) {
    }
    times.push_back(millisSince(t0));
    kwx::ValueStore& v = machine.values();
    // Fields 1, 3 and 4 are I, A and B in the order the program defines them, with L as field 2.
    fields = v.displayText(v.view(1)) + " |" + v.displayText(v.view(3)) + " |" + v.displayText(v.view(4));
  }
  // After sorting, front is the best time and index size / 2 the median, the upper of the two
  // middle ones for an even count.
  std::sort(times.begin(), times.end());
  std::printf("run (load + %s passes of 7 statements), %d runs: best %8.2f ms, median %8.2f ms\n", passes.c_str(),
              runs, times.front(), times[times.size() / 2]);
  std::printf("fields I, A, B: %s\n", fields.c_str());
  std::filesystem::remove_all(dir);
  return 0;
}
