// Long random runs of adds, deletes, updates and searches against an in-memory model of
// the two indexes, with the integrity checker run every few hundred steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <unordered_map>

#include "db/check.h"
#include "db/database.h"
#include "db/dictionary.h"
#include "tests/db/db_fixture.h"

namespace kwx::db {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kSteps = 25000;  // the sanitizer build runs the same mix, shorter
#else
constexpr int kSteps = 100000;
#endif
// Besides this full check every 250 steps, a check also follows each emptying at multiples of
// 30000, which the 25000-step sanitizer run never reaches.
constexpr int kCheckEvery = 250;

using Bytes = std::vector<uint8_t>;

// Each index as a list in index order: by key, equal keys in insertion order.
struct ModelIndex {
  struct Entry {
    Bytes key;
    uint32_t record;
  };
  std::vector<Entry> entries;

  // upper_bound places the new entry after every equal key; for example, inserting ("a",7) into
  // [("a",1),("a",4),("b",2)] lands between ("a",4) and ("b",2), so equal keys keep insertion
  // order.
  void insert(const Bytes& key, uint32_t r) {
    auto at = std::upper_bound(entries.begin(), entries.end(), key,
                               [](const Bytes& k, const Entry& e) { return k < e.key; });
    entries.insert(at, Entry{key, r});
  }
  // Starts at the first equal key and scans that run for record r; if r is absent the scan stops
  // on a different key or the end, and the assert fails and returns from this void helper.
  void erase(const Bytes& key, uint32_t r) {
    auto at = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& e, const Bytes& k) { return e.key < k; });
    while (at != entries.end() && at->key == key && at->record != r) ++at;
    ASSERT_TRUE(at != entries.end() && at->key == key) << "model lost an entry";
    entries.erase(at);
  }
  // First entry not smaller than key.
  size_t lowerBound(const Bytes& key) const {
    // Returns entries.size() when every key is smaller than key, which search() reads as end of
    // file.
    return static_cast<size_t>(std::lower_bound(entries.begin(), entries.end(), key,
                                                [](const Entry& e, const Bytes& k) { return e.key < k; }) -
                               entries.begin());
  }
};

// The parameter is the length of key 1: 1, 10 or 200 bytes.
class ModelRun : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    k_ = static_cast<uint8_t>(GetParam());
    // A record holds key 1 in bytes 0..k_-1, key 2 in the next two bytes, then the tag from
    // makeRecord; with k_ = 10 a record is 16 bytes.
    len_ = static_cast<uint16_t>(k_ + 6);
    db_.settings().workdir = dir_.path();
    test::makeDataFile(db_, len_, {{k_, 1}, {2, static_cast<uint16_t>(k_ + 1)}});
  }

  // kZero and kHigh give the smallest and largest possible keys. Otherwise a one-byte key is v
  // itself, and a longer key is a letter fill with v in its last two bytes, high byte first. For
  // example, with k_ = 10 and v = 260 the fill is 'c' (260 % 3 = 2), byte 8 is 1 and byte 9 is 4.
  Bytes key1(uint32_t v) {
    if (v == kZero) return Bytes(k_, 0);
    if (v == kHigh) return Bytes(k_, 0xFF);
    if (k_ == 1) return Bytes{static_cast<uint8_t>(v)};
    Bytes b(k_, static_cast<uint8_t>('a' + v % 3));  // long equal prefixes
    b[k_ - 2u] = static_cast<uint8_t>(v >> 8);
    b[k_ - 1u] = static_cast<uint8_t>(v);
    return b;
  }
  Bytes randomKey1() {
    // Of the rolls, 3% give the all-zero key and 3% the all-0xFF key; the rest draw from 256 or
    // 300 values, so duplicate keys are common.
    uint32_t roll = rng_() % 100;
    if (roll < 3) return key1(kZero);
    if (roll < 6) return key1(kHigh);
    return key1(static_cast<uint32_t>(rng_() % (k_ == 1 ? 256 : 300)));
  }
  // Only 60 distinct key-2 values, so key 2 is mostly long runs of equal keys.
  Bytes randomKey2() { return Bytes{static_cast<uint8_t>(rng_() % 3), static_cast<uint8_t>(rng_() % 20)}; }

  Bytes makeRecord(const Bytes& k1, const Bytes& k2, uint32_t tag) {
    Bytes r(len_, 0);
    std::memcpy(r.data(), k1.data(), k_);
    std::memcpy(r.data() + k_, k2.data(), 2);
    putLe24(r.data() + k_ + 2, tag);
    return r;
  }
  Bytes keyOf(const Bytes& rec, int k) const {
    return k == 1 ? Bytes(rec.begin(), rec.begin() + k_) : Bytes(rec.begin() + k_, rec.begin() + k_ + 2);
  }
  // Both keys as one contiguous span, the form DeleteRecord and UpdateRecordKeys take.
  Bytes oldKeys(const Bytes& rec) const { return Bytes(rec.begin(), rec.begin() + k_ + 2); }

  // liveList_ allows a uniform random pick, and livePos_ maps a record to its slot in that list.
  void addLive(uint32_t r, Bytes rec) {
    livePos_[r] = liveList_.size();
    liveList_.push_back(r);
    live_[r] = std::move(rec);
  }
  // Moves the last entry into r's slot. When r is itself last, livePos_[r] is rewritten and then
  // erased, so the order still holds.
  void dropLive(uint32_t r) {
    size_t at = livePos_[r];
    livePos_[liveList_.back()] = at;
    liveList_[at] = liveList_.back();
    liveList_.pop_back();
    livePos_.erase(r);
    live_.erase(r);
  }
  uint32_t randomLive() { return liveList_[rng_() % liveList_.size()]; }

  void add() {
    Bytes rec = makeRecord(randomKey1(), randomKey2(), ++tag_);
    // Deleted numbers are reused last-deleted first; with none deleted, the next number after
    // highest_ is expected.
    uint32_t want = deleted_.empty() ? highest_ + 1 : deleted_.back();
    SearchResult r = db_.AddRecord(1, rec);
    ASSERT_EQ(r.status, Status::kOk);
    ASSERT_EQ(r.record, want);
    ASSERT_EQ(db_.WriteRecord(1, r.record, rec), Status::kOk);
    if (deleted_.empty()) {
      highest_ = want;
    } else {
      deleted_.pop_back();
    }
    model_[0].insert(keyOf(rec, 1), want);
    model_[1].insert(keyOf(rec, 2), want);
    addLive(want, rec);
  }

  void remove() {
    uint32_t r = randomLive();
    // A copy, because dropLive erases live_[r] after the index calls.
    const Bytes rec = live_[r];
    ASSERT_EQ(db_.DeleteRecord(1, r, oldKeys(rec)), Status::kOk);
    model_[0].erase(keyOf(rec, 1), r);
    model_[1].erase(keyOf(rec, 2), r);
    deleted_.push_back(r);
    dropLive(r);
  }

  void update() {
    uint32_t r = randomLive();
    const Bytes old = live_[r];
    // A value of 0 changes key 1, 1 changes key 2 and 2 changes both; a new random key may still
    // equal the old one.
    uint32_t what = rng_() % 3;
    Bytes k1 = what != 1 ? randomKey1() : keyOf(old, 1);
    Bytes k2 = what != 0 ? randomKey2() : keyOf(old, 2);
    Bytes rec = makeRecord(k1, k2, ++tag_);
    ASSERT_EQ(db_.UpdateRecordKeys(1, r, rec, oldKeys(old)), Status::kOk);
    ASSERT_EQ(db_.WriteRecord(1, r, rec), Status::kOk);
    for (int k = 1; k <= 2; ++k) {
      // An unchanged key keeps its model place; erasing and reinserting it would move it to the
      // end of its run of equal keys.
      if (keyOf(old, k) == keyOf(rec, k)) continue;
      model_[k - 1].erase(keyOf(old, k), r);
      model_[k - 1].insert(keyOf(rec, k), r);
    }
    live_[r] = rec;
  }

  void search() {
    int k = rng_() % 5 == 0 ? 2 : 1;
    const ModelIndex& m = model_[k - 1];
    // Searches are M (exact), G (first key not smaller), B (first) and E (last).
    const char letter = "MGBE"[rng_() % 4];
    Bytes key;
    if (!liveList_.empty() && rng_() % 10 < 7) {
      key = keyOf(live_[randomLive()], k);
    } else {
      key = k == 1 ? randomKey1() : randomKey2();
    }
    SearchResult got = db_.Search(1, k, letter, key);
    Status wantCode = Status::kOk;
    size_t at = 0;
    // highest_ stays above zero after the file empties, so a later B or E on an empty index
    // expects kEndOfFile, not kNoRecords.
    if (highest_ == 0) {
      wantCode = Status::kNoRecords;
    } else if (letter == 'B' || letter == 'E') {
      if (m.entries.empty()) wantCode = Status::kEndOfFile;
      // On an empty index this index wraps around, but the return below comes before it is used.
      at = letter == 'B' ? 0 : m.entries.size() - 1;
    } else {
      at = m.lowerBound(key);
      if (at == m.entries.size()) {
        wantCode = Status::kEndOfFile;
      } else if (letter == 'M' && m.entries[at].key != key) {
        wantCode = Status::kNotFound;
      }
    }
    ASSERT_EQ(got.status, wantCode) << letter << " on key " << k;
    if (wantCode != Status::kOk) return;
    ASSERT_EQ(got.record, m.entries[at].record) << letter << " on key " << k;
    // Walk from the hit; failed steps keep the position.
    int steps = static_cast<int>(rng_() % 25);
    for (int i = 0; i < steps; ++i) {
      bool forward = rng_() % 3 != 0;
      SearchResult s = db_.Search(1, 0, forward ? 'N' : 'P', {});
      if (forward) {
        // A failed N or P step leaves at unchanged, matching the engine's position.
        if (at + 1 == m.entries.size()) {
          ASSERT_EQ(s.status, Status::kEndOfFile);
        } else {
          ASSERT_EQ(s.status, Status::kOk);
          ASSERT_EQ(s.record, m.entries[++at].record) << "N step " << i;
        }
      } else {
        if (at == 0) {
          ASSERT_EQ(s.status, Status::kBeginOfFile);
        } else {
          ASSERT_EQ(s.status, Status::kOk);
          ASSERT_EQ(s.record, m.entries[--at].record) << "P step " << i;
        }
      }
    }
    // Reads the final position back to check the master record agrees with the model's copy.
    Bytes buf(len_);
    ASSERT_EQ(db_.ReadRecord(1, m.entries[at].record, buf), Status::kOk);
    ASSERT_EQ(buf, live_[m.entries[at].record]);
  }

  void check(int step) {
    CheckReport rep = CheckFiles(db_.slot(1).master(), db_.slot(1).key());
    for (const std::string& f : rep.faults) ADD_FAILURE() << "step " << step << ": " << f;
    ASSERT_TRUE(rep.sound()) << "step " << step;
    ASSERT_EQ(rep.liveRecords, liveList_.size());
    ASSERT_EQ(rep.deletedRecords, deleted_.size());
  }

  // These values lie above any v that randomKey1 draws (at most 299), so they never clash with an
  // ordinary key.
  static constexpr uint32_t kZero = 0xFFFF0000, kHigh = 0xFFFF0001;
  test::TempDir dir_;
  Database db_;
  uint8_t k_ = 1;
  uint16_t len_ = 0;
  std::mt19937 rng_{12345};
  ModelIndex model_[2];
  std::unordered_map<uint32_t, Bytes> live_;
  std::vector<uint32_t> liveList_;
  std::unordered_map<uint32_t, size_t> livePos_;
  std::vector<uint32_t> deleted_;  // the deleted-record chain, head last
  uint32_t highest_ = 0;
  uint32_t tag_ = 0;
};

TEST_P(ModelRun, MatchesTheModel) {
  // Seeding per key length makes each parameter's run repeatable.
  rng_.seed(1000 + k_);
  // Grow to a working size, then keep it there so deletes free whole nodes too.
  const size_t target = k_ == 200 ? 1500 : k_ == 10 ? 4000 : 3000;
  for (int step = 1; step <= kSteps; ++step) {
    uint32_t roll = rng_() % 100;
    // With rolls split as add [0,addShare), remove [addShare,50), update [50,70) and search
    // [70,100), removes take 5% below target and 25% above it, so the size hovers near target.
    int addShare = liveList_.size() < target ? 45 : 25;
    // An empty live list forces an add, because remove and update need a live record.
    if (liveList_.empty() || roll < static_cast<uint32_t>(addShare)) {
      add();
    } else if (roll < 50) {
      remove();
    } else if (roll < 70) {
      update();
    } else {
      search();
    }
    // A failed ASSERT only returns from the helper, so the fatal failure is checked here to stop
    // the run.
    if (HasFatalFailure()) FAIL() << "at step " << step;
    if (step % kCheckEvery == 0) {
      check(step);
      if (HasFatalFailure()) FAIL() << "at step " << step;
    }
    // Now and then empty the file down to nothing, so the tree shrinks to its first leaf.
    if (step % 30000 == 0) {
      while (!liveList_.empty()) {
        remove();
        if (HasFatalFailure()) FAIL() << "emptying at step " << step;
      }
      check(step);
    }
  }
}

// Key 1 lengths of 1, 10 and 200 bytes each get their own run of the same mix.
INSTANTIATE_TEST_SUITE_P(KeyLengths, ModelRun, ::testing::Values(1, 10, 200));

}  // namespace
}  // namespace kwx::db
