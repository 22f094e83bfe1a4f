// Layouts byte by byte and the index edge cases, each on a fresh data file.
#include <gtest/gtest.h>

#include <cstring>

#include "db/check.h"
#include "db/database.h"
#include "db/dictionary.h"
#include "db/format.h"
#include "tests/db/db_fixture.h"

namespace kwx::db {
namespace {

using test::TempDir;

// putLe24 stores the low byte first, so 0x123456 becomes 56 34 12, and getLe24 reads it back
// unchanged; kMax24, the largest three-byte value, must also survive the round trip.
TEST(Layout, Le24RoundTripsAndStoresLowByteFirst) {
  uint8_t b[3];
  putLe24(b, 0x123456);
  EXPECT_EQ(b[0], 0x56);
  EXPECT_EQ(b[1], 0x34);
  EXPECT_EQ(b[2], 0x12);
  EXPECT_EQ(getLe24(b), 0x123456u);
  putLe24(b, kMax24);
  EXPECT_EQ(getLe24(b), kMax24);
}

TEST(Layout, KeyFileHeaderFieldsSitAtTheirOffsets) {
  KeyFileHeader h;
  h.keyCount = 2;
  h.blocksInUse = 0x010203;
  h.freeHead = 0x040506;
  h.highestRecord = 0x070809;
  h.deletedCount = 0x0A0B0C;
  h.deletedHead = 0x0D0E0F;
  h.recordLength = 0x1122;
  h.keys[0] = KeyDescriptor::make(10, 0x0304);
  h.keys[0].root = 0x515253;
  h.keys[0].firstLeaf = 0x616263;
  h.keys[0].lastLeaf = 0x717273;
  h.keys[1] = KeyDescriptor::make(1, 1);
  uint8_t raw[kHeaderSize];
  h.encode(raw);
  // Read from these pairs: keyCount is byte 0; blocksInUse, freeHead, highestRecord, deletedCount
  // and deletedHead are 24-bit little-endian at 1, 4, 7, 10 and 13; recordLength is 16-bit at 16.
  // Key descriptors follow at 18 and 32, 14 bytes each: key length, 16-bit offset, then root,
  // first leaf and last leaf as 24-bit numbers, then the entry limit and entry size that make()
  // derived (77 and 13 for length 10, 253 and 4 for length 1).
  const std::vector<std::pair<size_t, uint8_t>> want = {
      {0, 2},     {1, 0x03},  {2, 0x02},  {3, 0x01},  {4, 0x06},  {7, 0x09},  {9, 0x07}, {10, 0x0C},
      {13, 0x0F}, {15, 0x0D}, {16, 0x22}, {17, 0x11}, {18, 10},   {19, 0x04}, {20, 0x03}, {21, 0x53},
      {23, 0x51}, {24, 0x63}, {27, 0x73}, {30, 77},   {31, 13},   {32, 1},    {44, 253},  {45, 4}};
  for (auto [at, v] : want) EXPECT_EQ(raw[at], v) << "offset " << at;
  KeyFileHeader back;
  back.decode(raw);
  EXPECT_EQ(back, h);
}

TEST(Layout, MaximumEntriesFollowTheKeyLength) {
  // Pairs of key length and the most entries a node may hold; the limit falls as keys grow, to 4
  // for 200-byte keys. An entry is the key plus a 3-byte number.
  const std::vector<std::pair<int, int>> table = {{1, 253}, {10, 77}, {128, 7}, {200, 4}, {252, 3}};
  for (auto [k, max] : table) {
    KeyDescriptor d = KeyDescriptor::make(static_cast<uint8_t>(k), 1);
    EXPECT_EQ(d.maxEntries, max) << "K=" << k;
    EXPECT_EQ(d.entrySize, k + 3);
  }
}

TEST(Layout, SearchPositionIsNineBytes) {
  // The expected bytes show the encoding: the first value is one byte, the second 24-bit
  // little-endian, the third 16-bit little-endian, and the last three one byte each.
  SearchPosition p{3, 0x0A0B0C, 0x0102, 7, 5, 13};
  uint8_t raw[SearchPosition::kSize];
  p.encode(raw);
  const uint8_t want[] = {3, 0x0C, 0x0B, 0x0A, 0x02, 0x01, 7, 5, 13};
  EXPECT_EQ(0, std::memcmp(raw, want, sizeof want));
  SearchPosition q;
  q.decode(raw);
  EXPECT_EQ(q.leafBlock, p.leafBlock);
  EXPECT_EQ(q.entryAddress, p.entryAddress);
}

TEST(Layout, ResultTexts) {
  // Codes 1 to 3 and 0xFC to 0xFF have their own texts; any other code, kDamaged included, falls
  // back to "btree error".
  const std::vector<std::pair<uint8_t, std::string_view>> table = {
      {1, "search reached beg of file"},  {2, "must do search before next or previous"},
      {3, "matching record not found"},   {0xFF, "search reached end of file"},
      {0xFE, "no records in file"},       {0xFD, "key file read error"},
      {0xFC, "key file write error"},     {0x77, "btree error"},
      {static_cast<uint8_t>(Status::kDamaged), "btree error"}};
  for (auto [code, text] : table) EXPECT_EQ(ResultText(static_cast<Status>(code)), text) << int(code);
}

// A file with one key of length k at offset 1; records are the key and a 4-byte tag.
class Tree : public ::testing::Test {
 protected:
  // Records are k + 4 bytes and the single key starts at offset 1, which is the record's first
  // byte.
  void open(uint8_t k, uint8_t lockMode = 0) {
    k_ = k;
    db_.settings().workdir = dir_.path();
    test::makeDataFile(db_, static_cast<uint16_t>(k + 4), {{k, 1}}, lockMode);
  }
  // Pads the key with zeros to the record length and writes the tag as three bytes right after the
  // key; for k = 1 and tag 5 the record is 01, 05, 00, 00, 00 when the key is 01.
  std::vector<uint8_t> record(std::vector<uint8_t> key, uint32_t tag = 0) {
    key.resize(k_ + 4u, 0);
    putLe24(&key[k_], tag);
    return key;
  }
  std::vector<uint8_t> key(uint8_t v) { return std::vector<uint8_t>(k_, v); }
  // AddRecord only places the index entry and returns the record number; WriteRecord must follow,
  // or the master file would not hold the key the index points at.
  uint32_t add(std::vector<uint8_t> key) {
    auto rec = record(std::move(key));
    SearchResult r = db_.AddRecord(1, rec);
    EXPECT_TRUE(r.ok()) << int(r.status);
    EXPECT_EQ(db_.WriteRecord(1, r.record, rec), Status::kOk);
    return r.record;
  }
  SearchResult find(char letter, std::vector<uint8_t> k = {}) { return db_.Search(1, 1, letter, k); }
  // Reads block b straight from the key file at b times kBlockSize, so tests see the bytes on
  // disk; block 0 is the header.
  IndexNode block(uint32_t b) {
    IndexNode n;
    db_.slot(1).key().readAt(b * kBlockSize, n.bytes.data(), kBlockSize);
    return n;
  }
  KeyFileHeader header() {
    KeyFileHeader h;
    EXPECT_EQ(db_.ReadSlotHeader(1, h), Status::kOk);
    return h;
  }
  void expectSound() {
    CheckReport rep = CheckFiles(db_.slot(1).master(), db_.slot(1).key());
    for (auto& f : rep.faults) ADD_FAILURE() << f;
  }

  TempDir dir_;
  Database db_;
  uint8_t k_ = 1;
};

TEST_F(Tree, NewIndexIsOneLeafHoldingTheSentinel) {
  open(10);
  KeyFileHeader h = header();
  EXPECT_EQ(h.blocksInUse, 1u);
  EXPECT_EQ(h.keys[0].root, 1u);
  EXPECT_EQ(h.keys[0].firstLeaf, 1u);
  EXPECT_EQ(h.keys[0].lastLeaf, 1u);
  IndexNode n = block(1);
  // Byte 0 of a node is its type and byte 1 its entry count; the one entry is the sentinel, with a
  // zero key and record number, so every later byte is zero.
  EXPECT_EQ(n.type(), kLeafNode);
  EXPECT_EQ(n.count(), 1);
  for (size_t i = 2; i < kBlockSize; ++i) ASSERT_EQ(n.bytes[i], 0) << i;
}

TEST_F(Tree, EmptyFileReportsNoRecordsAndStepsNeedASearch) {
  open(1);
  // With no records, every search letter reports kNoRecords, even 'B' and 'E', which take no key;
  // a step before any search has no position to move from.
  for (char c : {'M', 'G', 'B', 'E', 'X'}) EXPECT_EQ(find(c, key(1)).status, Status::kNoRecords) << c;
  EXPECT_EQ(find('N').status, Status::kNoSearch);
  EXPECT_EQ(find('P').status, Status::kNoSearch);
}

TEST_F(Tree, ThreeKeysInOneLeafAndTheEndsOfTheIndex) {
  open(1);
  uint32_t r1 = add(key(1)), r2 = add(key(2)), r3 = add(key(3));
  IndexNode n = block(1);
  ASSERT_EQ(n.count(), 4);
  const uint32_t want[] = {0, r1, r2, r3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(n.number(i, 1), want[i]);
    EXPECT_EQ(n.entry(i, 4)[0], i);
  }
  EXPECT_EQ(find('B').record, r1);
  EXPECT_EQ(find('E').record, r3);
  // Stepping past the last entry gives kEndOfFile; stepping before the first gives kBeginOfFile
  // rather than the sentinel.
  EXPECT_EQ(find('N').status, Status::kEndOfFile);
  EXPECT_EQ(find('B').record, r1);
  EXPECT_EQ(find('P').status, Status::kBeginOfFile);
  EXPECT_EQ(find('N').record, r2);  // failed steps keep the position
  expectSound();
}

TEST_F(Tree, EqualKeysStayInInsertionOrder) {
  open(1);
  uint32_t first = add(key(1));
  uint32_t two = add(key(2));
  // A duplicate key goes after the equal keys already present, so the leaf reads sentinel, first,
  // second, two, and 'M' returns the earliest.
  uint32_t second = add(key(1));
  IndexNode n = block(1);
  EXPECT_EQ(n.number(1, 1), first);
  EXPECT_EQ(n.number(2, 1), second);
  EXPECT_EQ(n.number(3, 1), two);
  EXPECT_EQ(find('M', key(1)).record, first);
  EXPECT_EQ(find('N').record, second);
  EXPECT_EQ(find('N').record, two);
}

TEST_F(Tree, SearchMissesByLetter) {
  open(1);
  uint32_t r2 = add(key(2));
  uint32_t r4 = add(key(4));
  struct Case {
    char letter;
    uint8_t key;
    Status status;
    uint32_t record;
  };
  // With keys 2 and 4: 'M' needs an exact match and reports kNotFound on a miss; 'G' returns the
  // first key greater than or equal, so 3 gives r4 and 0 gives r2; a key above all entries gives
  // kEndOfFile. 'M' with key 0 never matches the sentinel.
  const Case table[] = {
      {'M', 2, Status::kOk, r2},       {'M', 3, Status::kNotFound, 0},  {'G', 3, Status::kOk, r4},
      {'M', 5, Status::kEndOfFile, 0}, {'G', 5, Status::kEndOfFile, 0}, {'G', 0, Status::kOk, r2},
      {'M', 0, Status::kNotFound, 0},  {'Q', 4, Status::kOk, r4},  // any other letter is M
  };
  for (const Case& c : table) {
    SearchResult r = find(c.letter, key(c.key));
    EXPECT_EQ(r.status, c.status) << c.letter << int(c.key);
    if (c.status == Status::kOk) {
      EXPECT_EQ(r.record, c.record) << c.letter << int(c.key);
    }
  }
}

TEST_F(Tree, FailedSearchKeepsThePreviousPosition) {
  open(1);
  uint32_t r1 = add(key(1));
  uint32_t r3 = add(key(3));
  uint32_t r5 = add(key(5));
  EXPECT_EQ(find('M', key(1)).record, r1);
  // The miss leaves the position where the hit on key 1 put it, so the next 'N' returns r3, the
  // entry after r1.
  EXPECT_EQ(find('M', key(2)).status, Status::kNotFound);
  EXPECT_EQ(db_.position(1).entryIndex, 2);
  EXPECT_EQ(find('N').record, r3);
  EXPECT_EQ(find('G', key(9)).status, Status::kEndOfFile);
  EXPECT_EQ(find('N').record, r5);
  EXPECT_EQ(db_.lastSearched(), 1);
}

TEST_F(Tree, KeysEqualToTheSentinelAreFound) {
  open(10);
  uint32_t z1 = add(key(0));
  uint32_t z2 = add(key(0));
  EXPECT_EQ(find('M', key(0)).record, z1);
  EXPECT_EQ(find('N').record, z2);
  EXPECT_EQ(find('P').record, z1);
  // Stepping back from z1 reaches only the sentinel, which is never returned.
  EXPECT_EQ(find('P').status, Status::kBeginOfFile);
  EXPECT_EQ(find('B').record, z1);
  expectSound();
}

TEST_F(Tree, AscendingLoadLeavesFullNodes) {
  open(10);
  const int n = 77 * 5;
  for (int i = 1; i <= n; ++i) {
    // Writes i big-endian into the first two bytes so the keys arrive in ascending order.
    std::vector<uint8_t> k(10, 0);
    putLe24(&k[7], 0);
    k[0] = static_cast<uint8_t>(i >> 8);
    k[1] = static_cast<uint8_t>(i);
    add(k);
  }
  KeyFileHeader h = header();
  uint32_t b = h.keys[0].firstLeaf;
  int leaves = 0, total = 0;
  while (b != 0) {
    IndexNode leaf = block(b);
    ++leaves;
    total += leaf.count();
    if (leaf.next() != 0) {
      // An ascending load fills each leaf before starting the next, so only the last leaf may be
      // partial.
      EXPECT_EQ(leaf.count(), 77) << "leaf " << leaves;
    }
    b = leaf.next();
  }
  // 385 keys plus the sentinel make 386 entries: five full leaves of 77 and a sixth holding one.
  EXPECT_EQ(total, n + 1);
  EXPECT_EQ(leaves, (n + 1 + 76) / 77);
  expectSound();
}

TEST_F(Tree, LongKeysSplitTheRootIntoTwoEntries) {
  open(200);
  for (uint8_t i = 1; i <= 3; ++i) add(key(i));
  KeyFileHeader h = header();
  EXPECT_EQ(block(h.keys[0].root).type(), kLeafNode);
  EXPECT_EQ(block(h.keys[0].root).count(), 4);
  // The fourth key overflows the full leaf; since it is the largest, it alone starts a new leaf
  // and the root becomes interior.
  uint32_t r4 = add(key(4));
  h = header();
  IndexNode root = block(h.keys[0].root);
  EXPECT_EQ(root.type(), kInteriorNode);
  ASSERT_EQ(root.count(), 2);
  IndexNode left = block(root.number(0, 200)), right = block(root.number(1, 200));
  EXPECT_EQ(left.count(), 4);
  EXPECT_EQ(right.count(), 1);  // the new key alone starts the new node
  EXPECT_EQ(right.number(0, 200), r4);
  EXPECT_EQ(h.keys[0].lastLeaf, root.number(1, 200));
  // Interior entry 1 holds the new key as the separator, followed by the child block number, in a
  // 203-byte entry.
  EXPECT_EQ(0, std::memcmp(root.entry(1, 203), key(4).data(), 200));
  expectSound();
}

TEST_F(Tree, EmptiedLeafIsFreedAndReusedFirst) {
  open(200);
  std::vector<std::vector<uint8_t>> images;
  for (uint8_t i = 1; i <= 4; ++i) add(key(i));
  KeyFileHeader h = header();
  uint32_t lastLeaf = h.keys[0].lastLeaf;
  ASSERT_EQ(block(lastLeaf).count(), 1);
  auto old = key(4);
  ASSERT_EQ(db_.DeleteRecord(1, 4, old), Status::kOk);
  h = header();
  // The emptied leaf goes to the head of the free chain, marked deleted, and record 4 heads the
  // deleted-record chain.
  EXPECT_EQ(h.freeHead, lastLeaf);
  EXPECT_EQ(block(lastLeaf).type(), kDeletedMark);
  EXPECT_EQ(h.keys[0].lastLeaf, h.keys[0].firstLeaf);
  EXPECT_EQ(h.deletedHead, 4u);
  EXPECT_EQ(h.deletedCount, 1u);
  expectSound();
  // The freed block and the deleted record come back first.
  add(key(9));
  h = header();
  // The next split takes the freed block back instead of growing the key file, and the new record
  // reuses number 4.
  EXPECT_EQ(h.freeHead, 0u);
  EXPECT_EQ(h.keys[0].lastLeaf, lastLeaf);
  EXPECT_EQ(h.deletedCount, 0u);
  EXPECT_EQ(find('E').record, 4u);
  expectSound();
}

TEST_F(Tree, LastEntryOnlySentinelGivesEndOfFile) {
  open(1);
  uint32_t r = add(key(7));
  auto old = key(7);
  ASSERT_EQ(db_.DeleteRecord(1, r, old), Status::kOk);
  // Only the sentinel remains; because a record was added, searches report kEndOfFile instead of
  // the kNoRecords of a fresh file.
  EXPECT_EQ(find('E').status, Status::kEndOfFile);
  EXPECT_EQ(find('B').status, Status::kEndOfFile);
  EXPECT_EQ(find('M', key(7)).status, Status::kEndOfFile);
}

TEST_F(Tree, DeleteOfAMissingEntry) {
  open(1);
  uint32_t r = add(key(5));
  auto other = key(6);
  // Deletion must match both the key and the record number; either mismatch gives kDeleteNotFound
  // and marks nothing deleted.
  EXPECT_EQ(db_.DeleteRecord(1, r, other), Status::kDeleteNotFound);
  auto same = key(5);
  EXPECT_EQ(db_.DeleteRecord(1, r + 1, same), Status::kDeleteNotFound);
  EXPECT_EQ(header().deletedCount, 0u);  // the record is not marked deleted
  EXPECT_EQ(db_.DeleteRecord(1, r, same), Status::kOk);
  EXPECT_EQ(db_.DeleteRecord(1, r, same), Status::kDeleteNotFound);
  expectSound();
}

TEST_F(Tree, RebuildChainsDeletedRecords) {
  open(1);
  for (uint8_t i = 1; i <= 5; ++i) add(key(i));
  auto three = key(3);
  ASSERT_EQ(db_.DeleteRecord(1, 3, three), Status::kOk);
  // InitializeIndexes empties the indexes and zeroes highestRecord, so searches report kNoRecords
  // while the master records stay.
  ASSERT_EQ(db_.InitializeIndexes(1), Status::kOk);
  KeyFileHeader h = header();
  EXPECT_EQ(h.highestRecord, 0u);
  EXPECT_EQ(find('B').status, Status::kNoRecords);
  std::vector<uint32_t> shown;
  db_.onReindexProgress = [&](uint32_t n) { shown.push_back(n); };
  // Reindexing walks the master records, indexing live ones and chaining deleted ones again, so
  // record 3 heads the deleted chain; five records give progress calls 1 to 6.
  ASSERT_EQ(db_.ReindexRecords(1), Status::kOk);
  h = header();
  EXPECT_EQ(h.highestRecord, 5u);
  EXPECT_EQ(h.deletedHead, 3u);
  EXPECT_EQ(h.deletedCount, 1u);
  EXPECT_EQ(shown, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(find('B').record, 1u);
  EXPECT_EQ(find('N').record, 2u);
  EXPECT_EQ(find('N').record, 4u);
  expectSound();
}

TEST_F(Tree, RebuildStopsAfterTheCount) {
  open(1);
  for (uint8_t i = 1; i <= 5; ++i) add(key(i));
  ASSERT_EQ(db_.InitializeIndexes(1), Status::kOk);
  // A count of 2 reindexes only records 1 and 2.
  ASSERT_EQ(db_.ReindexRecords(1, 2), Status::kOk);
  EXPECT_EQ(header().highestRecord, 2u);
  EXPECT_EQ(find('E').record, 2u);
  expectSound();
}

TEST_F(Tree, InitializeGivesTheLastKeyBlockOne) {
  db_.settings().workdir = dir_.path();
  test::makeDataFile(db_, 20, {{4, 1}, {2, 5}, {8, 7}});
  KeyFileHeader h = header();
  // Roots are handed out from the last key backwards: key 3 gets block 1, key 2 block 2, key 1
  // block 3.
  EXPECT_EQ(h.keys[2].root, 1u);
  EXPECT_EQ(h.keys[1].root, 2u);
  EXPECT_EQ(h.keys[0].root, 3u);
  // Key block 2 is bytes 2048 to 3071: the leaf of key 2.
  uint8_t b[2];
  // With 1024-byte blocks, block 2 starts at byte 2048; its type byte is a leaf and its count of 1
  // is the sentinel.
  ASSERT_EQ(db_.slot(1).key().readAt(2048, b, 2), 2);
  EXPECT_EQ(b[0], kLeafNode);
  EXPECT_EQ(b[1], 1);
}

TEST_F(Tree, RecordsSitAtTheirOffsets) {
  db_.settings().workdir = dir_.path();
  test::makeDataFile(db_, 100, {});
  std::vector<uint8_t> r1(100, 'a'), r3(100, 'c'), back(100);
  ASSERT_EQ(db_.WriteRecord(1, 1, r1), Status::kOk);
  ASSERT_EQ(db_.WriteRecord(1, 3, r3), Status::kOk);
  File& m = db_.slot(1).master();
  uint8_t b;
  // Record n starts at (n - 1) times the record length: record 1 fills bytes 0 to 99, record 3
  // bytes 200 to 299, so the file grows to 300.
  ASSERT_EQ(m.readAt(99, &b, 1), 1);
  EXPECT_EQ(b, 'a');
  ASSERT_EQ(m.readAt(200, &b, 1), 1);
  EXPECT_EQ(b, 'c');
  ASSERT_EQ(m.readAt(299, &b, 1), 1);
  EXPECT_EQ(b, 'c');
  EXPECT_EQ(m.size().value_or(0), 300u);
  ASSERT_EQ(db_.ReadRecord(1, 3, back), Status::kOk);
  EXPECT_EQ(back, r3);
  EXPECT_EQ(db_.slot(1).currentRecord, 3u);
  EXPECT_EQ(db_.ReadRecord(1, 4, back), Status::kMasterReadError);  // past the end: a short transfer
}

TEST_F(Tree, UpdateMovesOnlyChangedKeys) {
  db_.settings().workdir = dir_.path();
  test::makeDataFile(db_, 6, {{2, 1}, {2, 3}});
  std::vector<uint8_t> rec = {'A', 'A', 'X', 'X', 0, 0};
  SearchResult r = db_.AddRecord(1, rec);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(db_.WriteRecord(1, r.record, rec), Status::kOk);
  // OldKeysLength sums the key lengths, 2 + 2 here, and CopyKeys concatenates each key's bytes in
  // key order.
  std::vector<uint8_t> old(db_.OldKeysLength(1));
  ASSERT_EQ(old.size(), 4u);
  ASSERT_EQ(db_.CopyKeys(1, rec, old), Status::kOk);
  EXPECT_EQ(old, (std::vector<uint8_t>{'A', 'A', 'X', 'X'}));
  KeyFileHeader before = header();
  rec[2] = 'Y';
  // Only key 2 changes, from XX to YX, so only its entry is moved; the record itself is written
  // afterwards.
  ASSERT_EQ(db_.UpdateRecordKeys(1, r.record, rec, old), Status::kOk);
  ASSERT_EQ(db_.WriteRecord(1, r.record, rec), Status::kOk);
  EXPECT_EQ(db_.Search(1, 1, 'M', std::vector<uint8_t>{'A', 'A'}).record, r.record);
  EXPECT_EQ(db_.Search(1, 2, 'M', std::vector<uint8_t>{'Y', 'X'}).record, r.record);
  EXPECT_EQ(db_.Search(1, 2, 'M', std::vector<uint8_t>{'X', 'X'}).status, Status::kNotFound);
  // Key 1 did not change, so its leaf was not rewritten.
  EXPECT_EQ(header().keys[0], before.keys[0]);
  expectSound();
}

TEST_F(Tree, ReadOnlyModeRefusesWrites) {
  db_.settings().workdir = dir_.path();
  db_.settings().multiUser = true;
  // In multi-user mode, files opened with lock mode 0 refuse writes and additions; reopening with
  // lock mode 1 allows them.
  test::makeDataFile(db_, 5, {{1, 1}}, 0);
  std::vector<uint8_t> rec(5, 'z');
  EXPECT_EQ(db_.WriteRecord(1, 1, rec), Status::kMasterWriteError);
  EXPECT_NE(db_.AddRecord(1, rec).status, Status::kOk);
  db_.CloseSlot(1);
  ASSERT_EQ(db_.OpenFiles(1, "DATA.M", "DATA.K", 1), Status::kOk);
  EXPECT_EQ(db_.WriteRecord(1, 1, rec), Status::kOk);
}

}  // namespace
}  // namespace kwx::db
