// A kwx program that adds N records with a 10-byte key (SAVE flushes both files after
// every record) and then finds each one back by key, compiled with the real compiler and
// run by the engine on a memory console; timed in the same run against SQLite doing the
// same work: synchronous=FULL with one row per autocommit INSERT, and a keyed SELECT with
// the row read. Prints both rates and their ratios; each lookup pass runs three times and
// the fastest counts. Usage: bench_records [N] [--find-only]; --find-only fills both stores
// without flushing and times the lookups alone.
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "compiler/compiler.h"
#include "compiler/db_dictionary.h"
#include "db/check.h"
#include "db/database.h"
#include "db/dictionary.h"
#include "engine/machine.h"
#include "platform/console.h"

namespace {

using Clock = std::chrono::steady_clock;

// Compiler listing sink that keeps only the earliest line starting with "Line #:", which compile()
// prints as the reason a program failed; every other line is dropped when it ends.
class NullListing : public kwx::compiler::Listing {
 public:
  void put(uint8_t c) override { line += static_cast<char>(c); }
  void endLine() override {
    // rfind at position 0 is a prefix test, and the first.empty() check keeps the earliest such
    // line even when later errors follow.
    if (line.rfind("Line #:", 0) == 0 && first.empty()) first = line;
    line.clear();
  }
  std::string line, first;
};

void write(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// Builds the smallest application the engine needs in dir: a dictionary with two BENCH fields, a
// location record tying BENCHF to schema BENCH, an empty BENCHF data file, and the two overlay
// files. It returns false only when a data file cannot be created; the added dictionary and
// location records are not checked.
bool setUp(const std::string& dir) {
  using namespace kwx::db;
  DatabaseSettings s;
  s.workdir = dir;
  Database db(s);
  // Each KeySpec is a length and then a 1-based start, so the dictionary keys are 15 bytes at 1
  // and 10 bytes at 16.
  KeySpec dictKeys[] = {{15, 1}, {10, 16}};
  if (!CreateDataFiles(db, "KWXDICT.M", "KWXDICT.K", kDictionaryRecordLength, dictKeys)) return false;
  db.OpenFiles(1, "KWXDICT.M", "KWXDICT.K", 1);
  struct F {
    const char* name;
    uint16_t pos, len;
    uint8_t key;
  } fields[] = {{"BKEY", 1, 10, 1}, {"BDATA", 11, 20, 0}};
  for (const F& f : fields) {
    DictionaryRecord r;
    r.setFieldName(f.name);
    r.setSchemaName("BENCH");
    r.setPosition(f.pos);
    r.setType('A');
    r.setDisplayLength(f.len);
    r.setKeyFlag(f.key != 0);
    r.setKeyNumber(f.key);
    r.setStorageSize(f.len);
    SearchResult a = db.AddRecord(1, r.bytes);
    db.WriteRecord(1, a.record, r.bytes);
  }
  db.CloseSlot(1);
  KeySpec locKeys[] = {{8, 1}};
  if (!CreateDataFiles(db, "KWXFILE.M", "KWXFILE.K", kLocationRecordLength, locKeys)) return false;
  db.OpenFiles(2, "KWXFILE.M", "KWXFILE.K", 1);
  LocationRecord loc;
  loc.setFileName("BENCHF");
  loc.setSchemaName("BENCH");
  loc.setDirectory("");
  SearchResult a = db.AddRecord(2, loc.bytes);
  db.WriteRecord(2, a.record, loc.bytes);
  db.CloseSlot(2);
  KeySpec keys[] = {{10, 1}};
  // 30 bytes is the 10-byte key plus the 20-byte BDATA, and the single key lies over BKEY.
  if (!CreateDataFiles(db, "BENCHF.M", "BENCHF.K", 30, keys)) return false;
  kwx::ConfigRecord c = kwx::ConfigRecord::typical();
  write(dir + "/KWX.OVL", std::string(c.bytes.begin(), c.bytes.end()));
  write(dir + "/KWXHELP.OVL", std::string(kwx::HelpScreen::kSize, '\0'));
  return true;
}

// setUp must run first, because the dictionary the compiler reads is the KWXDICT file in dir. On
// any result but NoErrors, the first "Line #:" line of the listing goes to stderr.
bool compile(const std::string& dir, const std::string& name, const std::string& source) {
  write(dir + "/" + name, source);
  kwx::db::DatabaseSettings s;
  s.workdir = dir;
  kwx::db::Database db(s);
  kwx::compiler::DatabaseDictionary dict(db);
  NullListing listing;
  auto r = kwx::compiler::compileProgram(dir, name, {}, dict, listing);
  if (r.status != kwx::compiler::Result::Status::NoErrors) {
    std::fprintf(stderr, "%s does not compile: %s\n", name.c_str(), listing.first.c_str());
    return false;
  }
  return true;
}

// The programs count in C and end with a lone RET, whose error line waits for a key the
// console does not have: that ends the run.
std::string addProgram(long n) {
  // n / 10 * 10 rounds down to a multiple of ten, for example 12345 to 12340. main has already
  // rounded n, so N equals n.
  return "; adds records\r\nDEFINE I~N~8\r\nDEFINE N~N~8\r\n  OPEN BENCHF\r\n  N = (" + std::to_string(n / 10) +
         " * 10)\r\nLOOP: I = (I + 1)\r\n  CLR BENCHF\r\n  BKEY = (I)\r\n  BDATA = (\"payload\")\r\n"
         "  SAVE BENCHF~N\r\n  IF I < (N) GOTO LOOP\r\n  RET\r\n";
}
// A FIND that fails jumps to MISS, which counts the miss in E and rejoins the loop, so a missing
// record does not stop the run; both paths end at the lone RET.
std::string findProgram(long n) {
  return "; finds records\r\nDEFINE I~N~8\r\nDEFINE N~N~8\r\nDEFINE E~N~8\r\n  OPEN BENCHF\r\n  N = (" +
         std::to_string(n / 10) +
         " * 10)\r\nLOOP: I = (I + 1)\r\n  BKEY = (I)\r\n  FIND M~BKEY~MISS\r\n  IF I < (N) GOTO LOOP\r\n  RET\r\n"
         "MISS: E = (E + 1)\r\n  IF I < (N) GOTO LOOP\r\n  RET\r\n";
}

// Times one program run. The run stops when the console throws InputExhausted, and the clock reads
// after the catch. Console row 22 goes to *last so that main can check the closing message.
double runKwx(const std::string& dir, const std::string& program, std::string* last) {
  kwx::MemoryConsole console;
  kwx::MachineOptions options;
  options.workdir = dir;
  kwx::Machine m(console, options);
  auto t0 = Clock::now();
  try {
    m.run(program);
  } catch (const kwx::InputExhausted&) {
  }
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  *last = console.rowText(22);
  return s;
}

// Fills the data file through the database engine without flushing (--find-only).
bool fillKwx(const std::string& dir, long n) {
  kwx::db::DatabaseSettings s;
  s.workdir = dir;
  kwx::db::Database db(s);
  if (db.OpenFiles(1, "BENCHF.M", "BENCHF.K", 0) != kwx::db::Status::kOk) return false;
  for (long i = 1; i <= n; ++i) {
    // The key is right-aligned in 10 bytes, as keyText makes it: 42 becomes eight spaces and "42".
    // The 10 key bytes, 7 of "payload" and 13 spaces make the 30-byte record.
    std::string k = std::string(10 - std::to_string(i).size(), ' ') + std::to_string(i);
    std::string rec = k + "payload" + std::string(13, ' ');
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(rec.data()), rec.size());
    kwx::db::SearchResult r = db.AddRecord(1, bytes);
    if (!r.ok() || !ok(db.WriteRecord(1, r.record, bytes))) return false;
  }
  return true;
}

// OK, DONE and ROW all count as success, so one helper covers exec, prepare and step. Any other
// code prints the message and ends the process with status 1.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

std::string keyText(long i) {
  // The same 10 bytes as the kwx key: the number right-aligned.
  std::string s = std::to_string(i);
  return std::string(10 - s.size(), ' ') + s;
}

}  // namespace

int main(int argc, char** argv) {
  long n = 100000;
  bool findOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--find-only") findOnly = true;
    else n = std::atol(argv[i]);
  }
  // Any count becomes a multiple of ten and at least 10: 5 gives 0 and then 10, and a number atol
  // cannot read gives 0 and so 10.
  n = std::max(10L, n / 10 * 10);
  char tmpl[] = "/tmp/kwxbenchXXXXXX";
  // mkdtemp overwrites the X's in tmpl in place, so tmpl then names the new directory.
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  if (!setUp(dir) || !compile(dir, "BADD.SRC", addProgram(n)) || !compile(dir, "BFIND.SRC", findProgram(n))) return 1;

  std::string last;
  double kwxAdd = 0;
  if (findOnly) {
    // In find-only mode the records are written directly, so kwxAdd stays 0 and the add line is
    // not printed.
    if (!fillKwx(dir, n)) return 1;
  } else {
    kwxAdd = runKwx(dir, "BADD", &last);
    // A normal run ends on the error from the final RET. Any other text is reported, but the
    // benchmark goes on.
    if (last.rfind("return without gosub", 0) != 0) std::fprintf(stderr, "add run ended with: %s\n", last.c_str());
  }
  // Starting at 1e30 makes the first pass always count; afterwards the fastest of three passes is
  // kept.
  double kwxFind = 1e30;
  for (int pass = 0; pass < 3; ++pass) {
    kwxFind = std::min(kwxFind, runKwx(dir, "BFIND", &last));
    if (last.rfind("return without gosub", 0) != 0) std::fprintf(stderr, "find run ended with: %s\n", last.c_str());
  }
  auto report = kwx::db::CheckFilePaths(dir + "/BENCHF.M", dir + "/BENCHF.K");
  // After the adds and finds, the checker must find the files sound with exactly n live records;
  // otherwise its summary goes to stderr.
  if (!report.sound() || report.liveRecords != static_cast<uint32_t>(n))
    std::fprintf(stderr, "%s\n", report.summary("BENCHF").c_str());

  sqlite3* db = nullptr;
  check(sqlite3_open((dir + "/bench.db").c_str(), &db), db, "open");
  check(sqlite3_exec(db, "PRAGMA synchronous=FULL; CREATE TABLE t(k TEXT PRIMARY KEY, d TEXT);", nullptr, nullptr,
                     nullptr),
        db, "create");
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO t(k, d) VALUES(?, ?)", -1, &ins, nullptr), db, "prepare");
  // With --find-only, one transaction holds every insert. Without it, each INSERT commits on its
  // own under synchronous=FULL.
  if (findOnly) check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  auto t0 = Clock::now();
  for (long i = 1; i <= n; ++i) {
    std::string k = keyText(i);
    // SQLITE_TRANSIENT has SQLite copy the key, since k dies at the end of each iteration; the
    // "payload" literal lives for the whole program, so SQLITE_STATIC is enough.
    sqlite3_bind_text(ins, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, "payload", -1, SQLITE_STATIC);
    check(sqlite3_step(ins), db, "insert");
    sqlite3_reset(ins);
  }
  double sqlAdd = std::chrono::duration<double>(Clock::now() - t0).count();
  if (findOnly) check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_finalize(ins);
  sqlite3_stmt* sel = nullptr;
  check(sqlite3_prepare_v2(db, "SELECT k, d FROM t WHERE k = ?", -1, &sel, nullptr), db, "prepare");
  long found = 0;
  size_t bytes = 0;
  double sqlFind = 1e30;
  for (int pass = 0; pass < 3; ++pass) {
    found = 0;
    t0 = Clock::now();
    for (long i = 1; i <= n; ++i) {
      std::string k = keyText(i);
      sqlite3_bind_text(sel, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(sel) == SQLITE_ROW) {
        ++found;
        // Reading both column sizes makes each lookup read the row. bytes adds up over all three
        // passes, while found restarts on each pass.
        bytes += static_cast<size_t>(sqlite3_column_bytes(sel, 0) + sqlite3_column_bytes(sel, 1));
      }
      sqlite3_reset(sel);
    }
    sqlFind = std::min(sqlFind, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  sqlite3_finalize(sel);
  sqlite3_close(db);
  // found comes from the last pass only.
  if (found != n) std::fprintf(stderr, "sqlite found %ld of %ld (%zu bytes)\n", found, n, bytes);
  std::filesystem::remove_all(dir);

  std::printf("records: %ld with a 10-byte key\n", n);
  if (!findOnly)
    std::printf("add   kwx %10.0f/s   sqlite %10.0f/s   kwx/sqlite %.2f\n", n / kwxAdd, n / sqlAdd, sqlAdd / kwxAdd);
  std::printf("find  kwx %10.0f/s   sqlite %10.0f/s   kwx/sqlite %.2f\n", n / kwxFind, n / sqlFind,
              sqlFind / kwxFind);
  return 0;
}
