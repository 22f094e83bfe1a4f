// Index speed on a real key file: adding records, exact searches, and next-steps along
// the leaf chain (which the one-node cache serves without rereading).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/dictionary.h"

namespace {

using namespace kwx::db;

struct Scratch {
  std::string dir;
  Scratch() {
    std::string t = (std::filesystem::temp_directory_path() / "kwxbenchXXXXXX").string();
    // mkdtemp fills in the X's in place; if it fails, the current directory is used.
    dir = mkdtemp(t.data()) ? t : ".";
  }
  ~Scratch() {
    std::error_code ec;
    // Removal errors are absorbed by the error_code.
    std::filesystem::remove_all(dir, ec);
  }
};

// A record is k + 4 bytes of 'k' with the low bytes of v written big-endian at the end of the
// first k bytes: k = 10, v = 0x01020304 puts 01 02 03 04 in bytes 6 to 9, while k = 1 keeps only
// 04.
std::vector<uint8_t> recordFor(uint32_t v, int k) {
  std::vector<uint8_t> r(static_cast<size_t>(k) + 4, 'k');
  for (int i = 0; i < 4 && i < k; ++i) r[static_cast<size_t>(k - 1 - i)] = static_cast<uint8_t>(v >> (8 * i));
  return r;
}

void fill(Database& db, int k, uint32_t n, std::mt19937& rng) {
  // One key of length k at position 1, so the key is the first k bytes of each record.
  const KeySpec keys[] = {{static_cast<uint8_t>(k), 1}};
  CreateDataFiles(db, "B.M", "B.K", static_cast<uint16_t>(k + 4), keys);
  db.OpenFiles(1, "B.M", "B.K", 0);
  for (uint32_t i = 0; i < n; ++i) {
    auto r = recordFor(rng(), k);
    SearchResult s = db.AddRecord(1, r);
    db.WriteRecord(1, s.record, r);
  }
}

void BM_AddRecord(benchmark::State& state) {
  Scratch s;
  Database db;
  db.settings().workdir = s.dir;
  std::mt19937 rng(1);
  const int k = static_cast<int>(state.range(0));
  // With zero records this only creates and opens the files, so the loop times additions to a
  // growing index.
  fill(db, k, 0, rng);
  for (auto _ : state) {
    auto r = recordFor(rng(), k);
    SearchResult res = db.AddRecord(1, r);
    benchmark::DoNotOptimize(res);
    db.WriteRecord(1, res.record, r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddRecord)->Arg(1)->Arg(10)->Arg(200);

void BM_SearchExact(benchmark::State& state) {
  Scratch s;
  Database db;
  db.settings().workdir = s.dir;
  std::mt19937 rng(2);
  const int k = static_cast<int>(state.range(0));
  fill(db, k, 20000, rng);
  // Seeded like the fill, so probes replay the fill's values; each iteration draws twice, once for
  // the key and once to decide whether to restart the sequence.
  std::mt19937 probe(2);
  for (auto _ : state) {
    auto r = recordFor(probe(), k);
    SearchResult res = db.Search(1, 1, 'M', std::span(r).first(static_cast<size_t>(k)));
    benchmark::DoNotOptimize(res);
    if (probe() % 20000 == 0) probe.seed(2);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SearchExact)->Arg(10)->Arg(200);

void BM_NextStep(benchmark::State& state) {
  Scratch s;
  Database db;
  db.settings().workdir = s.dir;
  std::mt19937 rng(3);
  fill(db, 10, 20000, rng);
  db.Search(1, 1, 'B', {});
  for (auto _ : state) {
    SearchResult res = db.Search(1, 0, 'N', {});
    // A failed step starts again with the same 'B' search made before the loop.
    if (!res.ok()) db.Search(1, 1, 'B', {});
    benchmark::DoNotOptimize(res);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextStep);

}  // namespace

BENCHMARK_MAIN();
