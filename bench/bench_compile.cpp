// Compiling a generated program of 4,999 compiled lines; reports source lines per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/db_dictionary.h"
#include "db/database.h"
#include "db/dictionary.h"

namespace {

// Keeps only the last line: enough to tell why a compile failed.
class NullListing : public kwx::compiler::Listing {
 public:
  void put(uint8_t c) override { line += static_cast<char>(c); }
  void endLine() override {
    last = line;
    line.clear();
    // rfind from position 0 is a prefix test; only the first such line is kept, and the benchmark
    // reports it when compiling fails.
    if (last.rfind("Line #:", 0) == 0 && first.empty()) first = last;
  }
  std::string line, last, first;
};

void makeDictionary(const std::string& dir) {
  using namespace kwx::db;
  DatabaseSettings s;
  s.workdir = dir;
  Database db(s);
  // Dictionary records are keyed on 15 bytes at position 1 and 10 bytes at position 16.
  KeySpec dictKeys[] = {{15, 1}, {10, 16}};
  CreateDataFiles(db, "KWXDICT.M", "KWXDICT.K", kDictionaryRecordLength, dictKeys);
  db.OpenFiles(1, "KWXDICT.M", "KWXDICT.K", 1);
  const char* names[] = {"CUSTNO", "CUSTNAME", "BALANCE", "JOINED"};
  const char types[] = {'N', 'A', 'N', 'D'};
  const uint16_t lengths[] = {6, 30, 10, 10};
  uint16_t pos = 1;
  for (int i = 0; i < 4; ++i) {
    DictionaryRecord r;
    r.setFieldName(names[i]);
    r.setSchemaName("CUST");
    r.setPosition(pos);
    r.setType(types[i]);
    r.setDisplayLength(lengths[i]);
    r.setDecimals(i == 2 ? 2 : 0);
    r.setKeyFlag(i == 0);
    r.setKeyNumber(i == 0 ? 1 : 0);
    r.setStorageSize(StorageSize(types[i], lengths[i]));
    // Fields lie end to end: each position is the previous one plus its storage size, starting at
    // 1.
    pos = static_cast<uint16_t>(pos + StorageSize(types[i], lengths[i]));
    auto a = db.AddRecord(1, r.bytes);
    db.WriteRecord(1, a.record, r.bytes);
  }
  db.CloseSlot(1);
  KeySpec locKeys[] = {{8, 1}};
  CreateDataFiles(db, "KWXFILE.M", "KWXFILE.K", kLocationRecordLength, locKeys);
  db.OpenFiles(2, "KWXFILE.M", "KWXFILE.K", 1);
  // One location record ties file CUSTOMER to schema CUST, the schema of the four fields above,
  // with an empty directory.
  LocationRecord l;
  l.setFileName("CUSTOMER");
  l.setSchemaName("CUST");
  l.setDirectory("");
  auto a = db.AddRecord(2, l.bytes);
  db.WriteRecord(2, a.record, l.bytes);
  db.CloseSlot(2);
}

std::string generate() {
  // A mix of statements whose compiled lines stay within the 65,408 bytes of statement text.
  const char* shapes[] = {
      "  ENTER CUSTNAME~\"ABC\"~~~Y",
      "  TOTAL = ((TOTAL + BALANCE) * 2)",
      "  IF CUSTNO > (100) GOTO L%d",
      "  FIND G~CUSTNO~L%d",
      "  MSG = (CUSTNAME)",
      "  SAVE CUSTOMER~Y~N~L%d",
      "  GOSUB L%d",
      "  CLRLNE 1~23",
  };
  // These four lines plus the 4996 generated ones give the 5000 lines that the newline count later
  // reports.
  std::string src = "; generated\r\nDEFINE TOTAL~N~12~2\r\nDEFINE MSG~A~40\r\n  OPEN CUSTOMER\r\n";
  for (int i = 0; i < 4996; ++i) {
    char buf[200];
    // Every tenth line carries a label, and jumps name the label at the start of their own block
    // of ten: for i = 22, GOSUB L20 refers to the label placed at i = 20.
    int label = (i / 10) * 10;
    std::string line;
    if (i % 10 == 0) line = "L" + std::to_string(i) + ": ";
    // Shapes without %d ignore the extra argument.
    std::snprintf(buf, sizeof buf, shapes[i % 8], label);
    src += line + buf + "\r\n";
  }
  return src;
}

void BM_Compile4999Lines(benchmark::State& state) {
  std::string dir = std::filesystem::temp_directory_path() / "kwx_bench_compile";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  makeDictionary(dir);
  std::string src = generate();
  std::ofstream(dir + "/BIG.SRC", std::ios::binary) << src;
  size_t lines = 0;
  for (char c : src) lines += c == '\n';
  for (auto _ : state) {
    kwx::db::DatabaseSettings s;
    s.workdir = dir;
    // Each iteration opens a fresh database and dictionary, so their setup is part of the time.
    kwx::db::Database db(s);
    kwx::compiler::DatabaseDictionary dict(db);
    NullListing listing;
    auto r = kwx::compiler::compileProgram(dir, "BIG.SRC", {}, dict, listing);
    if (r.status != kwx::compiler::Result::Status::NoErrors) {
      state.SkipWithError(("the generated program has errors: " + listing.first).c_str());
    }
  }
  // kIsRate divides the lines compiled over all iterations by the elapsed time, giving lines per
  // second.
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Compile4999Lines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
