// Reindex of 1,000,000 records with two keys, against SQLite building the same two
// indexes (CREATE INDEX on a table of the same rows) in the same run. Prints both times
// and their ratio. `bench_reindex N` takes another record count.
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "db/bulk_reindex.h"
#include "db/check.h"
#include "db/database.h"
#include "db/dictionary.h"

namespace {

using namespace kwx;
using namespace kwx::db;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kRecordLength = 64;
constexpr uint8_t kNameLength = 16;  // key 1 at 1: a name
constexpr uint8_t kCodeLength = 6;   // key 2 at 17: a code

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Processor time of this process: the machine may be shared, and both sides wait for
// the disk when they sync.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, err ? err : "?");
    sqlite3_free(err);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t records = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
  std::string tmpl = (std::filesystem::temp_directory_path() / "kwxbenchXXXXXX").string();
  const std::string dir = mkdtemp(tmpl.data()) ? tmpl : ".";

  // The same rows for both: a random name of 16 letters and a random 6-digit code.
  std::mt19937_64 rng(2026);
  std::vector<uint8_t> master(static_cast<size_t>(records) * kRecordLength, ' ');
  for (uint32_t i = 0; i < records; ++i) {
    uint8_t* r = &master[static_cast<size_t>(i) * kRecordLength];
    for (int j = 0; j < kNameLength; ++j) r[j] = static_cast<uint8_t>('A' + rng() % 26);
    uint64_t code = rng() % 1000000;
    for (int j = kCodeLength - 1; j >= 0; --j, code /= 10) r[kNameLength + j] = static_cast<uint8_t>('0' + code % 10);
  }

  // kwx: the master file and a key file holding the header, then the rebuild.
  DatabaseSettings s;
  s.workdir = dir;
  Database db(s);
  const KeySpec keys[] = {{kNameLength, 1}, {kCodeLength, kNameLength + 1}};
  if (!CreateDataFiles(db, "BENCH.M", "BENCH.K", kRecordLength, keys)) return 1;
  File m, k;
  m.open(dir + "/BENCH.M", Access::ReadWrite, Share::Compatibility);
  k.open(dir + "/BENCH.K", Access::ReadWrite, Share::Compatibility);
  m.writeAt(0, master.data(), master.size());
  m.flush();
  uint8_t raw[kHeaderSize];
  k.readAt(0, raw, kHeaderSize);
  KeyFileHeader h;
  h.decode(raw);
  k.truncate(kBlockSize);

  auto t0 = Clock::now();
  const double c0 = cpuSeconds();
  BulkReindexResult res = BulkReindex(m, k, h, 0);
  const double c1 = cpuSeconds();
  k.flush();
  auto t1 = Clock::now();
  if (res.status != Status::kOk || res.records != records) {
    std::fprintf(stderr, "kwx reindex failed: status %d, %u records\n", static_cast<int>(res.status), res.records);
    return 1;
  }
  const double kwxSeconds = seconds(t0, t1);
  m.close();
  k.close();
  CheckReport rep = CheckFilePaths(dir + "/BENCH.M", dir + "/BENCH.K");
  const uint64_t keyBytes = std::filesystem::file_size(dir + "/BENCH.K");

  // SQLite: a table of the same rows, then the same two indexes.
  sqlite3* sq = nullptr;
  if (sqlite3_open((dir + "/bench.sqlite").c_str(), &sq) != SQLITE_OK) return 1;
  exec(sq, "PRAGMA cache_size=-262144");
  exec(sq, "CREATE TABLE t(name BLOB, code BLOB, rest BLOB)");
  exec(sq, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(sq, "INSERT INTO t VALUES(?,?,?)", -1, &ins, nullptr);
  for (uint32_t i = 0; i < records; ++i) {
    const uint8_t* r = &master[static_cast<size_t>(i) * kRecordLength];
    sqlite3_bind_blob(ins, 1, r, kNameLength, SQLITE_STATIC);
    sqlite3_bind_blob(ins, 2, r + kNameLength, kCodeLength, SQLITE_STATIC);
    sqlite3_bind_blob(ins, 3, r + kNameLength + kCodeLength, kRecordLength - kNameLength - kCodeLength, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  exec(sq, "COMMIT");
  auto t2 = Clock::now();
  const double c2 = cpuSeconds();
  exec(sq, "BEGIN");
  exec(sq, "CREATE INDEX i_name ON t(name)");
  exec(sq, "CREATE INDEX i_code ON t(code)");
  const double c3 = cpuSeconds();
  exec(sq, "COMMIT");
  auto t3 = Clock::now();
  sqlite3_close(sq);
  const double sqliteSeconds = seconds(t2, t3);

  std::printf("records                 %u, two keys (%u and %u bytes)\n", records, kNameLength, kCodeLength);
  std::printf("kwx reindex             %.3f s, %.3f s processor before the sync  (%llu key file bytes, checker: %s)\n",
              kwxSeconds, c1 - c0, static_cast<unsigned long long>(keyBytes), rep.sound() ? "sound" : "FAULTS");
  std::printf("SQLite CREATE INDEX x2  %.3f s, %.3f s processor before the commit\n", sqliteSeconds, c3 - c2);
  std::printf("ratio kwx / SQLite      %.2f  (%s)\n", kwxSeconds / sqliteSeconds,
              kwxSeconds <= sqliteSeconds ? "kwx at least as fast" : "kwx slower");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rep.sound() ? 0 : 1;
}
