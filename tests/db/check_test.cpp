// Damaged files: the checker names each fault, and the engine ends every operation with
// a result code instead of crashing or looping.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "db/check.h"
#include "db/database.h"
#include "db/dictionary.h"
#include "tests/db/db_fixture.h"

namespace kwx::db {
namespace {

constexpr uint8_t kK = 200;  // four entries per node, so a few records make a deep tree
constexpr uint16_t kLen = kK + 4;

// Builds a sound multi-level index before each test, which each case then damages on disk.
class Damage : public ::testing::Test {
 public:
  void SetUp() override {
    db_.settings().workdir = dir_.path();
    test::makeDataFile(db_, kLen, {{kK, 1}});
    // Records added in order to a fresh file get numbers 1 to 60, and remove relies on that match.
    for (uint32_t i = 1; i <= 60; ++i) add(i);
    // Free a few blocks and records so both chains are there to damage.
    for (uint32_t i : {30u, 31u, 32u, 33u, 34u, 35u, 36u}) remove(i);
    ASSERT_TRUE(CheckFiles(master(), key()).sound());
  }

  // Puts v big-endian in the last two key bytes so that key order follows v, and v again as the
  // tag after the key.
  std::vector<uint8_t> record(uint32_t v) {
    std::vector<uint8_t> r(kLen, 0);
    r[kK - 2] = static_cast<uint8_t>(v >> 8);
    r[kK - 1] = static_cast<uint8_t>(v);
    putLe24(&r[kK], v);
    return r;
  }
  void add(uint32_t v) {
    auto r = record(v);
    SearchResult s = db_.AddRecord(1, r);
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(db_.WriteRecord(1, s.record, r), Status::kOk);
  }
  void remove(uint32_t v) {
    auto r = record(v);
    ASSERT_EQ(db_.DeleteRecord(1, v, std::span(r).first(kK)), Status::kOk);
  }
  File& master() { return db_.slot(1).master(); }
  File& key() { return db_.slot(1).key(); }
  // Reads and decodes the header bytes straight from the key file, so it sees what putHeader
  // wrote, not what the engine holds.
  KeyFileHeader header() {
    KeyFileHeader h;
    uint8_t raw[kHeaderSize];
    key().readAt(0, raw, kHeaderSize);
    h.decode(raw);
    return h;
  }
  void putHeader(const KeyFileHeader& h) {
    uint8_t raw[kHeaderSize];
    h.encode(raw);
    key().writeAt(0, raw, kHeaderSize);
  }
  IndexNode node(uint32_t b) {
    IndexNode n;
    key().readAt(b * kBlockSize, n.bytes.data(), kBlockSize);
    return n;
  }
  void putNode(uint32_t b, const IndexNode& n) { key().writeAt(b * kBlockSize, n.bytes.data(), kBlockSize); }
  // A leaf in the middle of the chain.
  uint32_t middleLeaf() {
    uint32_t b = header().keys[0].firstLeaf;
    for (int i = 0; i < 4; ++i) b = node(b).next();
    return b;
  }

  // Every kind of operation, bounded; returns the statuses seen.
  std::vector<Status> exercise() {
    std::vector<Status> codes;
    for (char letter : {'M', 'G', 'B', 'E'}) {
      for (uint32_t v : {1u, 20u, 45u, 59u}) {
        auto k = record(v);
        SearchResult r = db_.Search(1, 1, letter, std::span(k).first(kK));
        codes.push_back(r.status);
        // Walks are capped at 200 steps so a loop in a damaged chain cannot hang the test; the
        // status that ends each walk is recorded.
        for (int i = 0; i < 200 && r.ok(); ++i) r = db_.Search(1, 0, 'N', {});
        codes.push_back(r.status);
        r = db_.Search(1, 1, letter, std::span(k).first(kK));
        for (int i = 0; i < 200 && r.ok(); ++i) r = db_.Search(1, 0, 'P', {});
        codes.push_back(r.status);
      }
    }
    for (uint32_t v = 100; v < 110; ++v) {
      auto r = record(v);
      SearchResult s = db_.AddRecord(1, r);
      codes.push_back(s.status);
      if (s.ok()) db_.WriteRecord(1, s.record, r);
    }
    // Each delete uses the new key, so it matches only if the update before it moved the entry.
    for (uint32_t v : {1u, 2u, 50u, 60u}) {
      auto old = record(v), now = record(v + 1000);
      codes.push_back(db_.UpdateRecordKeys(1, v, now, std::span(old).first(kK)));
      codes.push_back(db_.DeleteRecord(1, v, std::span(now).first(kK)));
    }
    return codes;
  }

  test::TempDir dir_;
  Database db_;
};

struct DamageCase {
  const char* name;
  std::function<void(Damage&)> damage;
  const char* fault;    // part of a fault the checker must report
  bool engineNotices;   // some operation must end with a damage or read code
};

class DamageTable : public Damage, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTable, CheckerReportsAndEngineStops) {
  const DamageCase& c = GetParam();
  c.damage(*this);
  CheckReport rep = CheckFiles(master(), key());
  EXPECT_FALSE(rep.sound());
  bool named = false;
  // The case's phrase only has to appear somewhere inside one fault's text.
  for (const auto& f : rep.faults) named = named || f.find(c.fault) != std::string::npos;
  EXPECT_TRUE(named) << "no fault names '" << c.fault << "'; first: " << (rep.faults.empty() ? "" : rep.faults[0]);
  std::vector<Status> codes = exercise();
  // kNotFound counts as noticing, because damage can make a present key unreachable.
  if (c.engineNotices) {
    bool seen = false;
    for (Status code : codes)
      seen = seen || code == Status::kDamaged || code == Status::kKeyReadError || code == Status::kNotFound;
    EXPECT_TRUE(seen);
  }
}

const DamageCase kCases[] = {
    {"RootPastTheEnd", [](Damage& d) { auto h = d.header(); h.keys[0].root = h.blocksInUse + 5; d.putHeader(h); },
     "outside the file", true},
    {"WrongNodeType", [](Damage& d) { auto b = d.middleLeaf(); auto n = d.node(b); n.setType(7); d.putNode(b, n); },
     "node type 7", true},
    {"CountAboveMaximum", [](Damage& d) { auto b = d.middleLeaf(); auto n = d.node(b); n.setCount(250); d.putNode(b, n); },
     "250 entries", true},
    {"LeafChainLoop",
     [](Damage& d) {
       auto h = d.header();
       auto n = d.node(h.keys[0].lastLeaf);
       n.setNext(h.keys[0].firstLeaf);
       d.putNode(h.keys[0].lastLeaf, n);
     },
     "next link", true},
    {"TreeLoop",
     [](Damage& d) {
       auto h = d.header();
       auto root = d.node(h.keys[0].root);
       // Points the block number after the 200 key bytes of root entry 1 back at the root itself.
       putLe24(root.entry(1, kK + 3) + kK, h.keys[0].root);
       d.putNode(h.keys[0].root, root);
     },
     "also used by", true},
    {"FreeChainLoop",
     [](Damage& d) {
       auto h = d.header();
       ASSERT_NE(h.freeHead, 0u);
       auto n = d.node(h.freeHead);
       // A free block's next link is bytes 1 to 3; pointing it at itself makes the chain cycle.
       putLe24(&n.bytes[1], h.freeHead);
       d.putNode(h.freeHead, n);
     },
     "also used by free chain", true},
    {"DeletedChainLoop",
     [](Damage& d) {
       auto h = d.header();
       uint8_t mark[4] = {kDeletedMark, 0, 0, 0};
       putLe24(mark + 1, h.deletedHead);
       // Record n starts at (n - 1) times kLen; the head deleted record gets the deleted mark and
       // a link to itself.
       d.master().writeAt((h.deletedHead - 1) * uint64_t{kLen}, mark, 4);
     },
     "appears twice", true},
    {"DeletedCountWrong", [](Damage& d) { auto h = d.header(); h.deletedCount += 2; d.putHeader(h); },
     "header says", false},
    {"BlocksPastTheFileEnd", [](Damage& d) { auto h = d.header(); h.blocksInUse += 3; d.putHeader(h); },
     "the key file holds blocks up to", false},
    {"LostBlock",
     [](Damage& d) {
       auto h = d.header();
       auto n = d.node(h.freeHead);
       // The header skips the first free block, leaving it in no chain and no index.
       h.freeHead = n.freeLink();
       d.putHeader(h);
     },
     "neither in an index nor in the free chain", false},
    {"RecordKeyChangedBehindTheIndex",
     [](Damage& d) {
       uint8_t b = 0x7E;
       // kLen times 4 is the start of record 5, so this changes its last key byte while the index
       // keeps the old key.
       d.master().writeAt(uint64_t{kLen} * 4 + kK - 1, &b, 1);
     },
     "differs from the record's", false},
    {"RecordIndexedTwice",
     [](Damage& d) {
       auto r = d.record(7);
       // The engine's InsertEntry adds a second entry for record 7; reading the header first and
       // writing it after keeps the header in step with the insert.
       d.db_.ReadHeader(d.key(), 1);
       ASSERT_EQ(d.db_.InsertEntry(d.key(), 1, std::span(r).first(kK), 7), Status::kOk);
       d.db_.WriteHeader(d.key());
     },
     "2 entries, expected 1", false},
    {"KeyOutsideTheRecord", [](Damage& d) { auto h = d.header(); h.keys[0].keyOffset = 100; d.putHeader(h); },
     "lies outside the record", true},
    {"TruncatedKeyFile",
     [](Damage& d) {
       auto s = d.key().size();
       // Cuts the last three blocks, so blocks the header counts are missing.
       d.key().truncate(*s - 3 * kBlockSize);
     },
     "the key file holds blocks up to", true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, DamageTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

TEST_F(Damage, HeaderClaimingMoreRecordsThanTheMasterHoldsIsSaidOnce) {
  auto h = header();
  h.highestRecord = kMax24;
  putHeader(h);
  CheckReport rep = CheckFiles(master(), key());
  EXPECT_FALSE(rep.sound());
  int tooShort = 0;
  for (const auto& f : rep.faults) {
    tooShort += f.find("too short") != std::string::npos;
    // Past the master file's end, the record shortage is reported once, not one "cannot be read"
    // fault per record.
    EXPECT_EQ(f.find("cannot be read"), std::string::npos) << f;
  }
  EXPECT_EQ(tooShort, 1);
  EXPECT_LT(rep.faults.size(), 10u);
  EXPECT_LE(rep.liveRecords, 60u);  // only the records the master file holds
}

TEST_F(Damage, SoundFileSummary) {
  CheckReport rep = CheckFiles(master(), key());
  ASSERT_TRUE(rep.sound());
  // 60 records added and 7 deleted leave 53 live records, each with one index entry.
  EXPECT_EQ(rep.liveRecords, 53u);
  EXPECT_EQ(rep.deletedRecords, 7u);
  EXPECT_EQ(rep.entries, 53u);
  EXPECT_EQ(rep.summary("DATA").rfind("DATA: sound; 53 live records, 7 deleted, 1 keys", 0), 0u) << rep.summary("DATA");
}

}  // namespace
}  // namespace kwx::db
