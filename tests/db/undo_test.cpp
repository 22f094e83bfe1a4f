// A process stopped at any moment of a change (as kill -9 stops it) leaves the undo file
// unfinished; the next user of the pair puts the files back as they were before the change.
// Each case runs the change in a child process that ends itself at step k of the change,
// for every k, and compares the files afterwards byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "db/check.h"
#include "db/database.h"
#include "db/dictionary.h"
#include "tests/db/db_fixture.h"

namespace kwx::db {
namespace {

constexpr uint16_t kLen = 64;  // key 1: 60 bytes (16 entries a node), key 2: 2 bytes
using Bytes = std::vector<uint8_t>;
using Change = std::function<Status(Database&)>;

Bytes record(int v, int group) {
  Bytes r(kLen, ' ');
  std::snprintf(reinterpret_cast<char*>(r.data()), 60, "%06d", v);
  r[60] = static_cast<uint8_t>('A' + group);
  r[61] = static_cast<uint8_t>('0' + v % 10);
  return r;
}

Bytes readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

class Undo : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.workdir = dir_.path();
    settings_.multiUser = true;
    Database db(settings_);
    test::makeDataFile(db, kLen, {{60, 1}, {2, 61}}, 1);
    // Two levels of key 1, with full leaves that the next add splits.
    for (int i = 0; i < 200; ++i) add(db, i * 2, i % 3);
  }

  static void add(Database& db, int v, int group) {
    Bytes r = record(v, group);
    SearchResult s = db.AddRecord(1, r);
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(db.WriteRecord(1, s.record, r), Status::kOk);
    db.ReleaseRecordLock(1);
  }

  // Runs change in a child process that ends at its step stopAt (0: never). True when
  // the child stopped there before the change was complete.
  bool runStoppedAt(int stopAt, const Change& change) {
    pid_t pid = fork();
    if (pid == 0) {
      Database db(settings_);
      if (db.OpenFiles(1, "DATA.M", "DATA.K", 1) != Status::kOk) _exit(3);
      int step = 0;
      db.onChangeStep = [&] {
        if (++step == stopAt) _exit(7);
      };
      _exit(change(db) == Status::kOk ? 0 : 4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == 7) << "child ended with " << code;
    return code == 7;
  }

  // For every step of the change: stop there, let the next user come, and find the
  // files as they were before. Returns the number of steps the change took.
  int everyStopUndone(const Change& change) {
    const Bytes master = readAll(dir_.file("DATA.M")), key = readAll(dir_.file("DATA.K"));
    int k = 1;
    for (; runStoppedAt(k, change); ++k) {
      SCOPED_TRACE("stopped at step " + std::to_string(k));
      EXPECT_TRUE(UndoPending(dir_.file("DATA.K")));
      Database next(settings_);
      EXPECT_EQ(next.OpenFiles(1, "DATA.M", "DATA.K", 1), Status::kOk);
      next.Search(1, 1, 'B', {});
      next.CloseAll();
      EXPECT_FALSE(UndoPending(dir_.file("DATA.K")));
      EXPECT_EQ(readAll(dir_.file("DATA.K")), key);
      // A stopped add may leave the record it wrote past the end, where nothing counts it.
      Bytes m = readAll(dir_.file("DATA.M"));
      m.resize(std::max(m.size(), master.size()));
      EXPECT_EQ(Bytes(m.begin(), m.begin() + static_cast<long>(master.size())), master);
      EXPECT_TRUE(CheckFilePaths(dir_.file("DATA.M"), dir_.file("DATA.K")).sound());
      if (::testing::Test::HasFailure()) break;
    }
    // The last run completed the change and left no undo file.
    EXPECT_FALSE(UndoPending(dir_.file("DATA.K")));
    EXPECT_NE(readAll(dir_.file("DATA.K")), key);
    return k;
  }

  test::TempDir dir_;
  DatabaseSettings settings_;
};

TEST_F(Undo, ASavedNewRecordThatSplitsNodesIsWhollyUndoneAtEveryStep) {
  // Key 1 is a multiple of 2 in every record; 1 lands inside the first full leaf.
  int steps = everyStopUndone([](Database& db) {
    SaveResult r = db.SaveNewRecord(1, record(1, 0));
    return r.written ? r.status : Status::kDamaged;
  });
  EXPECT_GE(steps, 5) << "the add should have split a node";
  EXPECT_EQ(CheckFilePaths(dir_.file("DATA.M"), dir_.file("DATA.K")).liveRecords, 201u);
}

TEST_F(Undo, ASavedChangeMovingBothKeysIsWhollyUndoneAtEveryStep) {
  everyStopUndone([](Database& db) {
    Bytes old = record(100, 50 % 3);  // record 51
    Bytes oldKeys(old.begin(), old.begin() + 62);
    SaveResult r = db.SaveChangedRecord(1, 51, record(3, 1), oldKeys);
    return r.written ? r.status : Status::kDamaged;
  });
  Bytes m = readAll(dir_.file("DATA.M"));
  EXPECT_EQ(Bytes(m.begin() + 50 * kLen, m.begin() + 51 * kLen), record(3, 1));
}

TEST_F(Undo, ADeleteIsWhollyUndoneAtEveryStepMasterFileIncluded) {
  everyStopUndone([](Database& db) {
    Bytes old = record(20, 10 % 3);  // record 11
    Bytes oldKeys(old.begin(), old.begin() + 62);
    return db.DeleteRecord(1, 11, oldKeys);
  });
}

TEST_F(Undo, EmptyingTheIndexesIsWhollyUndoneAtEveryStep) {
  everyStopUndone([](Database& db) { return db.ClearIndexes(1); });
}

TEST_F(Undo, EntriesLeftFromAnEarlierLongerChangeAreNeverWrittenBack) {
  {
    // A split saves many blocks; the undo file keeps its bytes after the change ends.
    Database db(settings_);
    ASSERT_EQ(db.OpenFiles(1, "DATA.M", "DATA.K", 1), Status::kOk);
    SaveResult r = db.SaveNewRecord(1, record(1, 0));
    ASSERT_TRUE(r.written);
    ASSERT_EQ(r.status, Status::kOk);
    db.CloseAll();
  }
  everyStopUndone([](Database& db) {
    Bytes old = record(20, 10 % 3);  // record 11
    Bytes oldKeys(old.begin(), old.begin() + 62);
    return db.DeleteRecord(1, 11, oldKeys);
  });
}

// As after a power failure or damage on the disk: one byte of an unfinished undo file is
// not what was written. Nothing is written back, the file stays unfinished, and every
// user of the pair is told to reindex.
struct DamagedByte {
  const char* what;
  size_t at;
};
void PrintTo(const DamagedByte& d, std::ostream* os) { *os << d.what; }

class DamagedUndo : public Undo, public ::testing::WithParamInterface<DamagedByte> {};

TEST_P(DamagedUndo, IsNotAppliedAndIsReported) {
  ASSERT_TRUE(runStoppedAt(3, [](Database& db) {
    SaveResult r = db.SaveNewRecord(1, record(1, 0));
    return r.written ? r.status : Status::kDamaged;
  }));
  const std::string undo = UndoLog::pathFor(dir_.file("DATA.K"));
  Bytes u = readAll(undo);
  ASSERT_GT(u.size(), 100u);
  u[GetParam().at] ^= 0x01;
  std::ofstream(undo, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(u.data()),
                                                                static_cast<std::streamsize>(u.size()));
  const Bytes key = readAll(dir_.file("DATA.K")), master = readAll(dir_.file("DATA.M"));
  {
    File m, k;
    ASSERT_EQ(m.open(dir_.file("DATA.M"), Access::ReadWrite, Share::DenyNone), 0);
    ASSERT_EQ(k.open(dir_.file("DATA.K"), Access::ReadWrite, Share::DenyNone), 0);
    EXPECT_EQ(UndoUnfinishedChange(dir_.file("DATA.K"), m, k), UndoResult::Damaged);
  }
  EXPECT_EQ(readAll(dir_.file("DATA.K")), key);
  EXPECT_EQ(readAll(dir_.file("DATA.M")), master);
  EXPECT_TRUE(UndoPending(dir_.file("DATA.K")));
  // A program opening the pair hears of it once, and goes on.
  Database next(settings_);
  std::vector<std::string> told;
  next.onReport = [&](const DbReport& r) {
    told.push_back(r.text);
    EXPECT_EQ(r.then, DbReport::Then::GoOn);
  };
  EXPECT_EQ(next.OpenFiles(1, "DATA.M", "DATA.K", 1), Status::kOk);
  next.Search(1, 1, 'B', {});
  EXPECT_EQ(told, std::vector<std::string>{"damaged unfinished change in DATA.K.undo not applied; run kwxtool reindex DATA"});
  EXPECT_EQ(readAll(dir_.file("DATA.K")), key);
}

INSTANTIATE_TEST_SUITE_P(Bytes, DamagedUndo,
                         ::testing::Values(DamagedByte{"OldKeyFileLength", 8}, DamagedByte{"EntryCount", 16},
                                           DamagedByte{"SavedBytes", 40}),
                         [](const auto& i) { return std::string(i.param.what); });

TEST_F(Undo, AFailedChangeIsUndoneAtOnce) {
  // An update whose old key is not in the index fails after the first key moved.
  Database db(settings_);
  ASSERT_EQ(db.OpenFiles(1, "DATA.M", "DATA.K", 1), Status::kOk);
  const Bytes key = readAll(dir_.file("DATA.K"));
  Bytes oldKeys(62, 'x');
  std::memcpy(oldKeys.data(), record(100, 0).data(), 60);
  EXPECT_EQ(db.UpdateRecordKeys(1, 51, record(3, 1), oldKeys), Status::kDeleteNotFound);
  EXPECT_EQ(readAll(dir_.file("DATA.K")), key);
  EXPECT_FALSE(UndoPending(dir_.file("DATA.K")));
}

}  // namespace
}  // namespace kwx::db
