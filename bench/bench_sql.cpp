// SQL over a kwx data file of 1,000,000 records through the module "kwx", against the same
// queries on a native SQLite table of the same rows (with an index on the key, as the
// SQLite export makes it), in the same run: a full scan with a WHERE on a field that is no
// key, and 100,000 lookups of random keys (one prepared statement, bound and stepped for
// each). Prints both times and their ratio. `bench_sql N` takes another record count.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "db/bulk_reindex.h"
#include "db/database.h"
#include "db/dictionary.h"
#include "db/schema_text.h"
#include "utilities/sql_module.h"
#include "values/decimal.h"

namespace {

using namespace kwx;
using namespace kwx::db;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kRecordLength = 76;
const char* kSchema = R"(
schema BENCH
  CUSTNO   N 7     key keyno=1 built=1/4/0/0
  NAME     A 24    built=5/24/0/0
  BALANCE  N 11.2  built=29/6/2/0
  REGION   N 3     built=35/2/0/0
  PAD      A 40    built=37/40/0/0
end
location BENCH BENCH
)";

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

bool exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql.c_str(), err ? err : "?");
    sqlite3_free(err);
    return false;
  }
  return true;
}

void put(uint8_t* at, int64_t value, int digits, int decimals) {
  storePackedNumber(Number::of(value, decimals), std::span<uint8_t>(at, static_cast<size_t>(packedSize(digits))),
                    digits, decimals);
}

// count(*) and sum(BALANCE) of the scan; the sum of the lookups' balances.
struct Result {
  double seconds = 0;
  std::string text;
};

Result scan(sqlite3* db, const std::string& table) {
  sqlite3_stmt* st = nullptr;
  std::string q = "SELECT count(*), sum(BALANCE) FROM " + table + " WHERE REGION = 7";
  sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr);
  auto t0 = Clock::now();
  Result r;
  if (sqlite3_step(st) == SQLITE_ROW)
    r.text = std::to_string(sqlite3_column_int64(st, 0)) + " rows, sum " + std::to_string(sqlite3_column_double(st, 1));
  else
    r.text = sqlite3_errmsg(db);
  r.seconds = seconds(t0, Clock::now());
  sqlite3_finalize(st);
  return r;
}

Result lookups(sqlite3* db, const std::string& table, const std::vector<int64_t>& keys) {
  sqlite3_stmt* st = nullptr;
  std::string q = "SELECT NAME, BALANCE FROM " + table + " WHERE CUSTNO = ?";
  sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr);
  auto t0 = Clock::now();
  double sum = 0;
  size_t found = 0;
  for (int64_t k : keys) {
    sqlite3_bind_int64(st, 1, k);
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_double(st, 1);
      ++found;
    }
    sqlite3_reset(st);
  }
  Result r;
  r.seconds = seconds(t0, Clock::now());
  r.text = std::to_string(found) + " found, sum " + std::to_string(sum);
  sqlite3_finalize(st);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t records = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
  const size_t lookupCount = 100000;
  if (records < 1 || records > 9999999) {
    std::fprintf(stderr, "bench_sql: 1 to 9999999 records\n");
    return 2;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "kwxbenchXXXXXX").string();
  const std::string dir = mkdtemp(tmpl.data()) ? tmpl : ".";

  // The dictionary and the location file.
  DatabaseSettings s;
  s.workdir = dir;
  Database db(s);
  const KeySpec dictKeys[] = {{15, 1}, {10, 16}};
  const KeySpec locKeys[] = {{8, 1}};
  if (!CreateDataFiles(db, "KWXDICT.M", "KWXDICT.K", kDictionaryRecordLength, dictKeys) ||
      !CreateDataFiles(db, "KWXFILE.M", "KWXFILE.K", kLocationRecordLength, locKeys) || !OpenLocationFile(db))
    return 1;
  SchemaText text;
  std::vector<std::string> errors;
  if (!ParseSchemaText(kSchema, "bench", text, errors) || db.OpenFiles(30, "KWXDICT.M", "KWXDICT.K", 0) != Status::kOk ||
      db.AttachLocationFile(29, 0) != Status::kOk || !LoadSchemaText(db, 30, 29, text, "bench", errors)) {
    std::fprintf(stderr, "bench_sql: schema: %s\n", errors.empty() ? "?" : errors[0].c_str());
    return 1;
  }
  db.CloseAll();
  CloseLocationFile(db);

  // The rows: customer numbers 1..N in random order, random names, balances and regions.
  std::mt19937_64 rng(2026);
  std::vector<int64_t> numbers(records);
  std::iota(numbers.begin(), numbers.end(), 1);
  std::shuffle(numbers.begin(), numbers.end(), rng);
  std::vector<uint8_t> master(static_cast<size_t>(records) * kRecordLength, ' ');
  for (uint32_t i = 0; i < records; ++i) {
    uint8_t* r = &master[static_cast<size_t>(i) * kRecordLength];
    put(r, numbers[i], 7, 0);
    for (int j = 0; j < 24; ++j) r[4 + j] = static_cast<uint8_t>('A' + rng() % 26);
    put(r + 28, static_cast<int64_t>(rng() % 2000000) - 1000000, 11, 2);
    put(r + 34, static_cast<int64_t>(rng() % 100), 3, 0);
  }
  const KeySpec keys[] = {{4, 1}};
  if (!CreateDataFiles(db, "BENCH.M", "BENCH.K", kRecordLength, keys)) return 1;
  {
    File m, k;
    m.open(dir + "/BENCH.M", Access::ReadWrite, Share::Compatibility);
    k.open(dir + "/BENCH.K", Access::ReadWrite, Share::Compatibility);
    m.writeAt(0, master.data(), master.size());
    uint8_t raw[kHeaderSize];
    k.readAt(0, raw, kHeaderSize);
    KeyFileHeader h;
    h.decode(raw);
    k.truncate(kBlockSize);
    BulkReindexResult res = BulkReindex(m, k, h, 0);
    if (res.status != Status::kOk || res.records != records) {
      std::fprintf(stderr, "bench_sql: reindex failed\n");
      return 1;
    }
  }

  // One connection: the virtual table, and the native table in a file beside it.
  sqlite3* sq = nullptr;
  if (sqlite3_open((dir + "/native.sqlite").c_str(), &sq) != SQLITE_OK) return 1;
  utilities::sql::Place place;
  place.folder = dir;
  if (utilities::sql::RegisterModule(sq, place) != SQLITE_OK || !exec(sq, "CREATE VIRTUAL TABLE temp.k USING kwx(BENCH)"))
    return 1;
  exec(sq, "CREATE TABLE n(CUSTNO INTEGER, NAME TEXT, BALANCE REAL, REGION INTEGER, PAD TEXT)");
  exec(sq, "INSERT INTO n SELECT CUSTNO, NAME, BALANCE, REGION, PAD FROM k");
  exec(sq, "CREATE INDEX n_custno ON n(CUSTNO)");

  std::vector<int64_t> wanted(lookupCount);
  for (int64_t& w : wanted) w = static_cast<int64_t>(rng() % records) + 1;

  // Each side once to warm the caches, then measured.
  scan(sq, "k");
  scan(sq, "n");
  Result ks = scan(sq, "k"), ns = scan(sq, "n");
  lookups(sq, "k", wanted);
  lookups(sq, "n", wanted);
  Result kl = lookups(sq, "k", wanted), nl = lookups(sq, "n", wanted);
  sqlite3_close(sq);

  std::printf("records                    %u of %u bytes\n", records, kRecordLength);
  std::printf("scan, WHERE on a non-key   kwx %.3f s  native %.3f s  ratio %.2f (goal: at most 2)\n", ks.seconds,
              ns.seconds, ks.seconds / ns.seconds);
  std::printf("                           kwx %s; native %s\n", ks.text.c_str(), ns.text.c_str());
  std::printf("%zu keyed lookups      kwx %.3f s  native %.3f s  ratio %.2f (goal: at most 1)\n", lookupCount,
              kl.seconds, nl.seconds, kl.seconds / nl.seconds);
  std::printf("                           kwx %s; native %s\n", kl.text.c_str(), nl.text.c_str());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return ks.text == ns.text && kl.text == nl.text ? 0 : 1;
}
