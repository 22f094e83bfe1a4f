// The power-failure simulation of the file layer: what a run did is recorded, and the disk
// states a power failure could leave come back from it (files.h, namespace powersim).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/files.h"

namespace kwx {
namespace {

namespace fs = std::filesystem;
using powersim::Disk;
using powersim::Fate;
using Bytes = std::vector<uint8_t>;

// Gives each test a fresh folder to record. TearDown drops the recording before removing the
// folder.
class PowerSim : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kwx-power-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    powersim::discard();
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void put(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }
  // A file missing from the Disk reads as "(none)", so absence compares unequal to any real
  // content, including empty.
  static std::string of(const Disk& d, const std::string& name) {
    auto it = d.files.find(name);
    return it == d.files.end() ? "(none)" : std::string(it->second.begin(), it->second.end());
  }
  std::string dir_;
};

// Events are numbered from 0 in the order they happen, as the comments show. crashLosingAll(n)
// keeps, of the first n events, only what a sync among them made durable, and crashKeepingAll(n)
// applies all n.
TEST_F(PowerSim, WhatASyncMadeDurableStaysAndTheRestMayGo) {
  put("A", "0000000000");
  File f;
  ASSERT_EQ(f.open(path("A"), Access::ReadWrite, Share::Compatibility), 0);
  // Recording starts after the open, so the first write is event 0.
  powersim::start(dir_);
  f.writeAt(0, "11", 2);  // 0
  f.flush();              // 1
  f.writeAt(4, "22", 2);  // 2
  f.writeAt(8, "33", 2);  // 3
  ASSERT_EQ(powersim::events(), 4u);
  EXPECT_EQ(powersim::fileSyncs(), 1u);
  // describe gives the operation, the file name and offset+length.
  EXPECT_EQ(powersim::describe(2), "write A 4+2");

  // Cut 0 means nothing happened yet, so the original content stays.
  EXPECT_EQ(of(powersim::crashLosingAll(0), "A"), "0000000000");
  EXPECT_EQ(of(powersim::crashKeepingAll(1), "A"), "1100000000");
  // Cut 2 includes the sync at event 1, so write 0 survives even when everything unsynced is lost.
  EXPECT_EQ(of(powersim::crashLosingAll(2), "A"), "1100000000");
  // Writes 2 and 3 came after the sync, so losing unsynced work drops both.
  EXPECT_EQ(of(powersim::crashLosingAll(4), "A"), "1100000000");
  EXPECT_EQ(of(powersim::crashKeepingAll(4), "A"), "1100220033");
  // Every subset of the two writes since the sync.
  ASSERT_EQ(powersim::pending(4).size(), 1u);
  EXPECT_EQ(powersim::pending(4)[0].ops, 2u);
  std::set<std::string> seen;
  for (int mask = 0; mask < 4; ++mask) {
    powersim::Choice c;
    // op gets a group index and the operation's index k within it. Bit k of mask keeps operation
    // k, so masks 0 to 3 cover all four subsets.
    c.op = [&](size_t, size_t k) { return mask & (1 << k) ? Fate::Keep : Fate::Drop; };
    seen.insert(of(powersim::crash(4, c), "A"));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"1100000000", "1100220000", "1100000033", "1100220033"}));
}

// Fate::Tear keeps only a prefix of a write's bytes; tearSeed decides where the cut falls.
TEST_F(PowerSim, ATornWriteKeepsAPrefixOfItsBytes) {
  put("B", std::string(3000, 'o'));
  File f;
  ASSERT_EQ(f.open(path("B"), Access::ReadWrite, Share::Compatibility), 0);
  powersim::start(dir_);
  f.writeAt(100, std::string(2048, 'n').data(), 2048);
  std::set<size_t> points;
  for (uint64_t seed = 0; seed < 20; ++seed) {
    powersim::Choice c;
    c.op = [](size_t, size_t) { return Fate::Tear; };
    c.tearSeed = seed;
    std::string b = of(powersim::crash(1, c), "B");
    ASSERT_EQ(b.size(), 3000u);
    // The first old byte at or after 100 marks the tear. Above 100 means at least one new byte
    // landed, and below 2148 (100 + 2048) means not all of them did.
    size_t firstOld = b.find('o', 100);
    ASSERT_GT(firstOld, 100u);
    ASSERT_LT(firstOld, 2148u);
    EXPECT_EQ(b.substr(100, firstOld - 100), std::string(firstOld - 100, 'n'));
    // Everything after the tear keeps its old bytes, and the file size is unchanged.
    EXPECT_EQ(b.substr(firstOld), std::string(3000 - firstOld, 'o'));
    points.insert(firstOld);
  }
  // More than 10 distinct points over 20 seeds show the seed actually moves the tear.
  EXPECT_GT(points.size(), 10u) << "the tear should fall in many places";
}

TEST_F(PowerSim, SizeChangesAreKeptOrLostLikeWrites) {
  put("C", "abcdefgh");
  File f;
  ASSERT_EQ(f.open(path("C"), Access::ReadWrite, Share::Compatibility), 0);
  powersim::start(dir_);
  f.truncate(4);
  f.writeAt(6, "xy", 2);
  // The truncate to 4 and the write at 6 leave bytes 4 and 5 as zeros, for a size of 8.
  EXPECT_EQ(of(powersim::crashKeepingAll(2), "C"), std::string("abcd\0\0xy", 8));
  // Losing both operations restores the original 8 bytes, the size change included.
  EXPECT_EQ(of(powersim::crashLosingAll(2), "C"), "abcdefgh");
  powersim::Choice onlySize;
  onlySize.op = [](size_t, size_t k) { return k == 0 ? Fate::Keep : Fate::Drop; };
  // Keeping only operation 0, the truncate, gives the short file with the write dropped.
  EXPECT_EQ(of(powersim::crash(2, onlySize), "C"), "abcd");
  f.flush();
  // The flush is event 2, so cut 3 includes it and both operations become durable.
  EXPECT_EQ(of(powersim::crashLosingAll(3), "C"), std::string("abcd\0\0xy", 8));
}

// Flushing a file's data does not make folder operations durable; only syncFolderOf does.
TEST_F(PowerSim, ARenameNotYetSyncedIsLost) {
  put("CONF", "old");
  powersim::start(dir_);
  {
    File t;
    // createNew is recorded as event 0, an operation on the folder rather than on the data.
    ASSERT_EQ(t.createNew(path("CONF.new")), 0);  // 0 create
    t.writeAt(0, "new", 3);                        // 1
    t.flush();                                     // 2
  }
  ASSERT_EQ(renameFile(path("CONF.new"), path("CONF")), 0);  // 3
  ASSERT_TRUE(syncFolderOf(path("CONF")));                   // 4
  ASSERT_EQ(powersim::events(), 5u);
  EXPECT_EQ(powersim::folderSyncs(), 1u);
  // Every cut before the folder sync at event 4 loses the create and the rename together, even
  // though the data was flushed at event 2.
  for (size_t cut = 0; cut <= 3; ++cut) {
    Disk lost = powersim::crashLosingAll(cut);
    EXPECT_EQ(of(lost, "CONF"), "old") << "cut " << cut;
    EXPECT_EQ(lost.files.count("CONF.new"), 0u) << "cut " << cut;
  }
  // Kept, the folder's operations come in order: the new file under its new name.
  EXPECT_EQ(of(powersim::crashKeepingAll(4), "CONF"), "new");
  EXPECT_EQ(powersim::crashKeepingAll(4).files.count("CONF.new"), 0u);
  powersim::Choice createOnly;
  // dirOps returns how many of the folder's pending operations to keep in order. 1 keeps the
  // create and drops the rename.
  createOnly.dirOps = [](size_t) { return size_t{1}; };
  Disk half = powersim::crash(4, createOnly);
  EXPECT_EQ(of(half, "CONF"), "old");
  // The flushed data survives under the name it was created with.
  EXPECT_EQ(of(half, "CONF.new"), "new");
  // After the folder's sync nothing can take it back.
  EXPECT_EQ(of(powersim::crashLosingAll(5), "CONF"), "new");
}

TEST_F(PowerSim, ADeletedFileComesBackUntilTheFolderIsSynced) {
  put("GONE", "here");
  powersim::start(dir_);
  ASSERT_EQ(deleteFile(path("GONE")), 0);
  // The delete is event 0, a folder operation, so losing unsynced work at cut 1 brings the file
  // back.
  EXPECT_EQ(of(powersim::crashLosingAll(1), "GONE"), "here");
  EXPECT_EQ(powersim::crashKeepingAll(1).files.count("GONE"), 0u);
}

// Whatever fates a crash picks, replaceFileContents must leave all old or all new bytes. At least
// 5 events must be recorded for it.
TEST_F(PowerSim, ReplacingContentsIsWholeAtEveryCut) {
  put("KWX.OVL", std::string(600, 'a'));
  powersim::start(dir_);
  std::string why;
  Bytes next(600, 'b');
  ASSERT_TRUE(replaceFileContents(path("KWX.OVL"), next, &why)) << why;
  const size_t n = powersim::events();
  ASSERT_GE(n, 5u);
  for (size_t cut = 0; cut <= n; ++cut)
    for (uint64_t seed = 0; seed < 30; ++seed) {
      // crashAtRandom chooses every fate from the seed, so 30 seeds per cut try many mixtures.
      std::string c = of(powersim::crashAtRandom(cut, seed), "KWX.OVL");
      EXPECT_TRUE(c == std::string(600, 'a') || c == std::string(600, 'b')) << "cut " << cut << ": " << c;
    }
  // After all its events, even losing unsynced work gives the new content, so replaceFileContents
  // has synced everything it needs by the time it returns.
  EXPECT_EQ(of(powersim::crashLosingAll(n), "KWX.OVL"), std::string(600, 'b'));
}

TEST_F(PowerSim, FilesOutsideTheFolderAreNotRecorded) {
  fs::create_directory(path("sub"));
  powersim::start(dir_);
  File f;
  ASSERT_EQ(f.create(path("sub/X")), 0);
  f.writeAt(0, "x", 1);
  f.flush();
  // Only files directly in the started folder are recorded; work in a subfolder adds no events.
  EXPECT_EQ(powersim::events(), 0u);
}

TEST_F(PowerSim, MaterializeWritesTheDiskIntoAFolder) {
  put("A", "1");
  put("B", "2");
  powersim::start(dir_);
  ASSERT_EQ(deleteFile(path("B")), 0);
  File f;
  ASSERT_EQ(f.open(path("A"), Access::ReadWrite, Share::Compatibility), 0);
  f.writeAt(1, "z", 1);
  f.close();
  Disk d = powersim::crashKeepingAll(powersim::events());
  powersim::stop();
  const std::string other = path("other");
  fs::create_directory(other);
  std::ofstream(other + "/STALE") << "s";
  // materialize makes the folder hold exactly the Disk: files not in it, such as STALE and the
  // deleted B, are removed.
  powersim::materialize(d, other);
  EXPECT_FALSE(fs::exists(other + "/STALE"));
  EXPECT_FALSE(fs::exists(other + "/B"));
  std::ifstream a(other + "/A");
  std::string content;
  // >> reads one blank-separated word, which is enough since the content has no blanks.
  a >> content;
  EXPECT_EQ(content, "1z");
}

}  // namespace
}  // namespace kwx
