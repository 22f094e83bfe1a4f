// Multi-user mode: record locks between open files, a refused lock (the hook of a read that
// waits, kLockRefused for one that does not), and two processes adding and updating
// records in one file at the same time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "db/check.h"
#include "db/database.h"
#include "db/dictionary.h"
#include "tests/db/db_fixture.h"

namespace kwx::db {
namespace {

constexpr uint16_t kLen = 14;  // key 1: 8 bytes, key 2: 2 bytes, update counter: 4 bytes

struct LockRefused {};

class Shared : public ::testing::Test {
 protected:
  void SetUp() override {
    DatabaseSettings s;
    s.workdir = dir_.path();
    s.multiUser = true;
    a_.settings() = s;
    b_.settings() = s;
    test::makeDataFile(a_, kLen, {{8, 1}, {2, 9}}, 1);
    ASSERT_EQ(b_.OpenFiles(1, "DATA.M", "DATA.K", 1), Status::kOk);
    for (int i = 0; i < 10; ++i) {
      std::vector<uint8_t> r(kLen, static_cast<uint8_t>('a' + i));
      SearchResult s2 = a_.AddRecord(1, r);
      ASSERT_TRUE(s2.ok());
      ASSERT_EQ(a_.WriteRecord(1, s2.record, r), Status::kOk);
      a_.ReleaseRecordLock(1);
    }
  }
  test::TempDir dir_;
  Database a_, b_;
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(kLen);
};

TEST_F(Shared, ARefusedLockAsksTheHookFirst) {
  int asked = 0;
  b_.onLockRefused = [&](int slot) {
    EXPECT_EQ(slot, 1);
    ++asked;
    throw LockRefused{};  // the interpreter leaves the statement for trap L
  };
  ASSERT_EQ(a_.ReadRecord(1, 5, buf_), Status::kOk);
  EXPECT_THROW(b_.ReadRecord(1, 5, buf_), LockRefused);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(b_.ReadRecord(1, 6, buf_), Status::kOk);
}

TEST_F(Shared, AReadAskedNotToWaitReturnsLockRefused) {
  b_.onLockRefused = [](int) { throw LockRefused{}; };  // only a waiting read gets here
  ASSERT_EQ(a_.ReadRecord(1, 5, buf_), Status::kOk);
  ASSERT_EQ(b_.ReadRecord(1, 2, buf_), Status::kOk);
  EXPECT_EQ(b_.ReadRecord(1, 5, buf_, LockRefusal::Leave), Status::kLockRefused);
  EXPECT_FALSE(b_.slot(1).lockHeld);  // record 2's lock went before the try
  EXPECT_EQ(b_.slot(1).currentRecord, 2u);
  a_.ReleaseRecordLock(1);
  EXPECT_EQ(b_.ReadRecord(1, 5, buf_, LockRefusal::Leave), Status::kOk);
  EXPECT_EQ(b_.slot(1).currentRecord, 5u);
  EXPECT_EQ(b_.slot(1).lockOffset, 4u * kLen);
}

TEST_F(Shared, AHeaderLockHoldsKeyBytes0To127ForItsScopeOnly) {
  File& other = b_.slot(1).key();
  {
    Database::HeaderLock lock(a_, a_.slot(1).key(), 1);
    EXPECT_FALSE(other.lock(0, 128));
    EXPECT_TRUE(other.lock(128, 1));
    other.unlock(128, 1);
  }
  EXPECT_TRUE(other.lock(0, 128));
  other.unlock(0, 128);
  {
    Database::HeaderLock none(a_, a_.slot(1).key(), 0);  // lock mode 0 takes none
    EXPECT_TRUE(other.lock(0, 128));
    other.unlock(0, 128);
  }
  EXPECT_THROW(
      {
        Database::HeaderLock lock(a_, a_.slot(1).key(), 2);
        throw LockRefused{};
      },
      LockRefused);
  EXPECT_TRUE(other.lock(0, 128));  // an exception leaving the scope releases it too
  other.unlock(0, 128);
}

TEST_F(Shared, ASlotHoldsOnlyTheLockOfItsLastRecord) {
  b_.onLockRefused = [](int) { throw LockRefused{}; };
  ASSERT_EQ(a_.ReadRecord(1, 5, buf_), Status::kOk);
  ASSERT_EQ(a_.ReadRecord(1, 9, buf_), Status::kOk);
  EXPECT_EQ(a_.slot(1).lockOffset, 8u * kLen);
  EXPECT_EQ(b_.ReadRecord(1, 5, buf_), Status::kOk);
  EXPECT_THROW(b_.ReadRecord(1, 9, buf_), LockRefused);
  a_.ReleaseRecordLock(1);
  EXPECT_EQ(b_.ReadRecord(1, 9, buf_), Status::kOk);
}

TEST_F(Shared, WithoutATrapTheEngineWaitsAndRetries) {
  ASSERT_EQ(a_.ReadRecord(1, 3, buf_), Status::kOk);
  int asked = 0;
  b_.onLockRefused = [&](int) {
    if (++asked == 3) a_.ReleaseRecordLock(1);  // the other user moves on
  };
  EXPECT_EQ(b_.ReadRecord(1, 3, buf_), Status::kOk);
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(b_.slot(1).lockHeld);
}

TEST_F(Shared, WriteLocksOnlyWhenNoLockIsHeld) {
  b_.onLockRefused = [](int) { throw LockRefused{}; };
  std::vector<uint8_t> r(kLen, 'z');
  ASSERT_EQ(a_.WriteRecord(1, 4, r), Status::kOk);  // takes the lock of record 4
  EXPECT_THROW(b_.ReadRecord(1, 4, buf_), LockRefused);
  ASSERT_EQ(a_.WriteRecord(1, 7, r), Status::kOk);  // a lock is held: 7 stays unlocked
  EXPECT_EQ(b_.ReadRecord(1, 7, buf_), Status::kOk);
  EXPECT_EQ(a_.slot(1).lockOffset, 3u * kLen);
}

TEST_F(Shared, SingleUserModeForcesLockModeZero) {
  Database single;
  single.settings().workdir = dir_.path();
  ASSERT_EQ(single.OpenFiles(2, "DATA.M", "DATA.K", 1), Status::kOk);
  EXPECT_EQ(single.slot(2).lockMode, 0);
  ASSERT_EQ(a_.ReadRecord(1, 2, buf_), Status::kOk);
  EXPECT_EQ(single.ReadRecord(2, 2, buf_), Status::kOk);  // no lock taken, none waited for
}

TEST_F(Shared, DenyAllKeepsOthersOut) {
  Database c;
  c.settings() = a_.settings();
  EXPECT_EQ(c.OpenFiles(1, "DATA.M", "DATA.K", 2), Status::kMasterOpenError);  // others have it open
  a_.CloseSlot(1);
  b_.CloseSlot(1);
  ASSERT_EQ(c.OpenFiles(1, "DATA.M", "DATA.K", 2), Status::kOk);
  EXPECT_EQ(a_.OpenFiles(1, "DATA.M", "DATA.K", 1), Status::kMasterOpenError);
}

// One user's work: add records keyed by its own letter, and update records of both users.
int work(const std::string& dir, char who, int count, const std::string& tally, int startPipe) {
  char go;
  if (read(startPipe, &go, 1) != 1) return 9;  // both users start together
  DatabaseSettings s;
  s.workdir = dir;
  s.multiUser = true;
  Database db(s);
  if (db.OpenFiles(1, "DATA.M", "DATA.K", 1) != Status::kOk) return 10;
  std::mt19937 rng(static_cast<unsigned>(who));
  std::vector<uint8_t> rec(kLen);
  int updates = 0;
  auto keyOf = [](char w, int i) {
    char k[9];
    std::snprintf(k, sizeof k, "%c%07d", w, i);
    return std::vector<uint8_t>(k, k + 8);
  };
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> r = keyOf(who, i);
    r.push_back(static_cast<uint8_t>('0' + rng() % 10));
    r.push_back('x');
    r.resize(kLen, 0);
    // As SAVE adds: the index entries and the record in one change, so that a key the other
    // user finds always has its record (added apart, the key could be found while the
    // master file did not reach its record yet).
    db.ReleaseRecordLock(1);
    SaveResult a = db.SaveNewRecord(1, r);
    if (a.status != Status::kOk || !a.written) return 11;
    db.KeepRecordLock(1, a.record);
    db.ReleaseRecordLock(1);
    usleep(20);  // let the other user in between

    // Update a record of either user, found by its key.
    char other = rng() % 2 ? 'A' : 'B';
    std::vector<uint8_t> k = keyOf(other, static_cast<int>(rng() % (i + 1)));
    SearchResult f = db.Search(1, 1, 'M', k);
    if (!f.ok()) continue;  // the other user has not added it yet
    if (!ok(db.ReadRecord(1, f.record, rec))) return 12;
    if (std::memcmp(rec.data(), k.data(), 8) != 0) return 15;  // a key without its record
    std::vector<uint8_t> old(rec.begin(), rec.begin() + 10);
    rec[8] = static_cast<uint8_t>('0' + rng() % 10);
    putLe24(&rec[10], getLe24(&rec[10]) + 1);
    if (db.UpdateRecordKeys(1, f.record, rec, old) != Status::kOk) return 13;
    if (!ok(db.WriteRecord(1, f.record, rec))) return 14;
    db.ReleaseRecordLock(1);
    ++updates;
  }
  std::ofstream(tally) << updates;
  return 0;
}

TEST(TwoProcesses, AddAndUpdateWithoutLosingRecords) {
  test::TempDir dir;
  Database db;
  db.settings().workdir = dir.path();
  test::makeDataFile(db, kLen, {{8, 1}, {2, 9}});
  db.CloseSlot(1);
  const int kCount = 1000;
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  pid_t kids[2];
  for (int p = 0; p < 2; ++p) {
    char who = p == 0 ? 'A' : 'B';
    kids[p] = fork();
    ASSERT_GE(kids[p], 0);
    if (kids[p] == 0) _exit(work(dir.path(), who, kCount, dir.file(std::string("tally") + who), start[0]));
  }
  ASSERT_EQ(write(start[1], "gg", 2), 2);
  close(start[0]);
  close(start[1]);
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(k, &status, 0), k);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  CheckReport rep = CheckFilePaths(dir.file("DATA.M"), dir.file("DATA.K"));
  for (const auto& f : rep.faults) ADD_FAILURE() << f;
  EXPECT_EQ(rep.liveRecords, 2u * kCount);

  // Every record once, and every update counted.
  ASSERT_EQ(db.OpenFiles(1, "DATA.M", "DATA.K", 0), Status::kOk);
  uint64_t counted = 0;
  std::vector<uint8_t> rec(kLen);
  for (char who : {'A', 'B'}) {
    for (int i = 0; i < kCount; ++i) {
      char k[9];
      std::snprintf(k, sizeof k, "%c%07d", who, i);
      SearchResult f = db.Search(1, 1, 'M', std::span(reinterpret_cast<const uint8_t*>(k), 8));
      ASSERT_TRUE(f.ok()) << k;
      ASSERT_EQ(db.ReadRecord(1, f.record, rec), Status::kOk);
      EXPECT_EQ(0, std::memcmp(rec.data(), k, 8));
      counted += getLe24(&rec[10]);
      SearchResult n = db.Search(1, 0, 'N', {});
      if (n.ok()) {
        std::vector<uint8_t> next(kLen);
        ASSERT_EQ(db.ReadRecord(1, n.record, next), Status::kOk);
        EXPECT_NE(0, std::memcmp(next.data(), k, 8)) << k << " is in the file twice";
      }
    }
  }
  // The two users really took turns: their record numbers interleave.
  int turns = 0;
  uint8_t last = 0;
  for (uint32_t r = 1; r <= 2u * kCount; ++r) {
    ASSERT_EQ(db.ReadRecord(1, r, rec), Status::kOk);
    if (last && rec[0] != last) ++turns;
    last = rec[0];
  }
  EXPECT_GT(turns, 10);
  uint64_t reported = 0;
  for (char who : {'A', 'B'}) {
    uint64_t u = 0;
    std::ifstream(dir.file(std::string("tally") + who)) >> u;
    reported += u;
  }
  EXPECT_GT(reported, 0u);
  EXPECT_EQ(counted, reported);
}

}  // namespace
}  // namespace kwx::db
