// Initialise, reindex and restructure on fixture files, checked against hand
// calculations and the integrity checker; the in-memory reindex against the one-by-one
// path; interruptions of restructure that must leave the old file as it was.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "db/bulk_reindex.h"
#include "tests/utilities/app_fixture.h"

namespace kwx::utilities::test {
namespace {


// Tests drive InitializeFile, ReindexFile and RestructureFile through the AppTest fixture: load
// installs a schema text, and the results are read back through header, fields, read and the check
// integrity report. Each file is initialised before records are added, and a later schema is
// loaded before a restructure, so that the dictionary's old layout and its new layout differ. A
// parameterised suite writes one master file twice, rebuilds one key file on disk record by record
// and the other with BulkReindex into a header-only file, and then compares the bytes.
// ConvertRecord and ConversionRefused are tested directly on hand-built tables. Interruption tests
// fork a child that kills itself from recordHook or stepHook, and the parent then checks the files
// left on disk.
const char* kCustomers = R"(
schema CUSTOMER
  CUSTNO   N 6     key
  NAME     A 20    key
  BALANCE  N 10.2
  PHONE    A 12    x3
  CUSTREC  R 8
  NAMEKEY  A 26    overlay key @4
end
location CUST CUSTOMER
)";

TEST_F(AppTest, InitialiseHandsOutKeyNumbersAndBuildsEmptyIndexes) {
  load(kCustomers);
  ASSERT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "CUST"), UtilityEnd::Done)
      << (ui.reports.empty() ? "" : ui.reports[0]);
  EXPECT_TRUE(ui.reports.empty());
  KeyFileHeader h = header("CUST");
  // Key 1 CUSTNO (3 bytes at 1), key 2 NAME (20 at 4), key 3 the overlay (26 at 4).
  ASSERT_EQ(h.keyCount, 3);
  EXPECT_EQ(h.keys[0].keyLength, 3);
  EXPECT_EQ(h.keys[0].keyOffset, 1);
  EXPECT_EQ(h.keys[1].keyLength, 20);
  EXPECT_EQ(h.keys[1].keyOffset, 4);
  EXPECT_EQ(h.keys[2].keyLength, 26);
  // Integer division: 1013 / 29 is 34.93, so the expected count is 34 and not a rounded 35.
  EXPECT_EQ(h.keys[2].maxEntries, 1013 / 29);
  // The checked roots put the third key in block 1 and the first key in block 3, so roots are
  // handed out from the last key towards the first.
  EXPECT_EQ(h.keys[2].root, 1u);  // the last key's index is in block 1
  EXPECT_EQ(h.keys[0].root, 3u);
  // The record ends with PHONE: 29 + 12 x 3 - 1.
  EXPECT_EQ(h.recordLength, 64);
  EXPECT_EQ(h.highestRecord, 0u);
  // The schema declares six fields, and fields returns one dictionary record for each of them.
  std::vector<DictionaryRecord> f = fields("CUSTOMER");
  ASSERT_EQ(f.size(), 6u);
  std::map<std::string, DictionaryRecord> byName;
  for (auto& r : f) byName[r.fieldName()] = r;
  EXPECT_EQ(byName["CUSTNO"].keyNumber(), 1);
  // The overlay at NAME's position passes its number to NAME, which precedes it.
  EXPECT_EQ(byName["NAMEKEY"].keyNumber(), 3);
  EXPECT_EQ(byName["NAME"].keyNumber(), 3);
  EXPECT_EQ(byName["BALANCE"].keyNumber(), 0);
  // Initialisation fills the old* values with the present layout: PHONE at position 29, 12 bytes
  // per element, 3 elements. A restructure compares these values against the new layout.
  EXPECT_EQ(byName["PHONE"].oldArrayCount(), 3);
  EXPECT_EQ(byName["PHONE"].oldPosition(), 29);
  EXPECT_EQ(byName["PHONE"].oldStorageSize(), 12);
  EXPECT_EQ(byName["BALANCE"].oldDecimals(), 2);
  // Even an empty file must pass the integrity checker, which means the empty indexes were built.
  CheckReport rep = check("CUST");
  EXPECT_TRUE(rep.sound()) << (rep.faults.empty() ? "" : rep.faults[0]);
}

TEST_F(AppTest, TwentyKeysAreNumberedInPackedDecimal) {
  std::string s = "schema MANY\n";
  for (int i = 1; i <= 20; ++i) s += "  K" + std::to_string(i) + " A 2 key\n";
  s += "end\nlocation MANY MANY\n";
  load(s);
  ASSERT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "MANY"), UtilityEnd::Done);
  std::vector<DictionaryRecord> f = fields("MANY");
  ASSERT_EQ(f.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(f[static_cast<size_t>(i)].keyNumber(), i + 1);
  // Key 17 is held in byte 32 of its dictionary record as the packed digits 1 and 7 (0x17), not as
  // binary 17 (0x11).
  EXPECT_EQ(f[16].bytes[32], 0x17);
  EXPECT_EQ(header("MANY").keyCount, 20);
  EXPECT_TRUE(check("MANY").sound());
}

TEST_F(AppTest, InitialiseAsksBeforeEmptyingAFileWithRecords) {
  load(kCustomers);
  ASSERT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "CUST"), UtilityEnd::Done);
  std::vector<std::string> recs;
  // A 6-digit packed number takes 3 bytes, and 61 bytes of text fill the rest of the 64-byte
  // record.
  for (int i = 0; i < 25; ++i) recs.push_back(packed(std::to_string(i + 1), 6, 0) + text("N" + std::to_string(i), 61));
  addRecords("CUST", recs);
  // The snapshot proves that answering N leaves the key file byte for byte as it was.
  const std::string before = read("CUST.K");

  ui.answers = {"CUST"};
  ui.keys = {'N'};
  EXPECT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Interactive), UtilityEnd::Ended);
  EXPECT_EQ(ui.rowText(2), "Initialize file prior to data entry");
  EXPECT_EQ(ui.rowText(4), "Enter the file name: CUST");
  // The count is right-aligned in 8 characters: six spaces, then 25.
  EXPECT_EQ(ui.rowText(5), "      25 records still exist in the file.");
  EXPECT_EQ(ui.rowText(6), "Do you still want to initialize it ? (Y/N) Y");
  // The prompt before the default takes 43 characters, so the Y sits in column 44, counting from
  // 1.
  EXPECT_EQ(ui.col, 44);  // the cursor rests on the default
  EXPECT_EQ(read("CUST.K"), before);

  // A fresh RecordingUi clears the rows, answers and keys left over from the declined run.
  ui = RecordingUi();
  ui.answers = {"CUST"};
  ui.keys = {0};  // Enter
  EXPECT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Interactive), UtilityEnd::Done);
  EXPECT_EQ(ui.rowText(7), "Now please wait while I initialize the file for use");
  // After the file is emptied, highestRecord falls back from 25 to 0.
  EXPECT_EQ(header("CUST").highestRecord, 0u);
  EXPECT_TRUE(check("CUST").sound());

  // Statement mode asks nothing.
  addRecords("CUST", recs);
  ui = RecordingUi();
  EXPECT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "CUST"), UtilityEnd::Done);
  // In statement mode no key is read and no warning row is drawn, even though 25 records exist.
  EXPECT_EQ(ui.keysRead, 0);
  EXPECT_EQ(ui.rowText(5), "");
  EXPECT_EQ(header("CUST").highestRecord, 0u);
}

TEST_F(AppTest, UtilitiesReportWhatIsMissing) {
  load(kCustomers);
  // A name missing from the location file.
  EXPECT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "NOWHERE"), UtilityEnd::Ended);
  ASSERT_FALSE(ui.reports.empty());
  EXPECT_EQ(ui.reports.back(), "File NOWHERE  not found in location file");
  // Reindex and restructure of a file never initialised.
  ui.reports.clear();
  // CUST is in the location file but was never initialised, so there is no key file to open.
  EXPECT_EQ(ReindexFile(*db, ui, settings, UtilityMode::Statement, "CUST"), UtilityEnd::Ended);
  EXPECT_EQ(ui.reports.back(), "key file not found");
  EXPECT_EQ(RestructureFile(*db, ui, settings, UtilityMode::Statement, "CUST"), UtilityEnd::Ended);
  EXPECT_EQ(ui.reports.back(), "key file not found");
  // A key too long for a node is refused before anything is written.
  // (The schema text refuses such a field; the dictionary is changed behind its back.)
  load("schema ODD\n  A1 A 4\n  Z A 10 key\nend\nlocation ODD ODD\n");
  ASSERT_TRUE(OpenDictionary(*db));
  DictionaryRecord z;
  ASSERT_TRUE(FindField(*db, padded("Z", 15), z));
  // A display length of 300 is more than the 252 limit that the schema text would enforce.
  z.setDisplayLength(300);
  // Z is the last field loaded, so it is written back at the last dictionary record number.
  ASSERT_TRUE(WriteDictionaryRecord(*db, LastDictionaryRecordNumber(*db), z));
  CloseDictionary(*db);
  ui.reports.clear();
  EXPECT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "ODD"), UtilityEnd::Ended);
  EXPECT_EQ(ui.reports.back(), "key field Z is longer than 252 characters");
  // The refusal comes before the key file is created.
  EXPECT_FALSE(std::filesystem::exists(path("ODD.K")));
}

// Records of CUST with some deleted, written through the index operations.
void fillCustomers(AppTest& t, Database& db, int count, std::vector<int> deleted) {
  // Slot 1 holds the pair until CloseSlot at the end. The helper's records and deletions go
  // through the index operations, so the indexes stay consistent with the master.
  ASSERT_EQ(db.OpenFiles(1, "CUST.M", "CUST.K", 0), Status::kOk);
  // A fixed seed gives the same customers on every run, so counts such as the deleted head can be
  // checked exactly.
  std::mt19937 rng(7);
  for (int i = 1; i <= count; ++i) {
    std::string name = "NAME" + std::to_string(rng() % 500);
    // The record is 3 packed bytes, a 20-byte name and 41 filler bytes, which makes 64 bytes, the
    // CUST record length.
    std::string r = packed(std::to_string(rng() % 100000), 6, 0) + text(name, 20) + std::string(41, 'x');
    std::vector<uint8_t> b(r.begin(), r.end());
    // AddRecord chooses the record number and enters the keys. WriteRecord then stores the bytes
    // at that number.
    SearchResult res = db.AddRecord(1, b);
    ASSERT_TRUE(res.ok());
    ASSERT_EQ(db.WriteRecord(1, res.record, b), Status::kOk);
  }
  for (int n : deleted) {
    std::vector<uint8_t> b(64);
    ASSERT_EQ(db.ReadRecord(1, static_cast<uint32_t>(n), b), Status::kOk);
    // CopyKeys takes the record's current key values, and DeleteRecord needs them to remove the
    // index entries.
    std::vector<uint8_t> old(db.OldKeysLength(1));
    ASSERT_EQ(db.CopyKeys(1, b, old), Status::kOk);
    ASSERT_EQ(db.DeleteRecord(1, static_cast<uint32_t>(n), old), Status::kOk);
  }
  db.CloseSlot(1);
  (void)t;
}

TEST_F(AppTest, ReindexRebuildsADamagedKeyFileFromTheMasterFile) {
  load(kCustomers);
  ASSERT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "CUST"), UtilityEnd::Done);
  // Records 3, 17 and 2999 are deleted out of 3000.
  fillCustomers(*this, *db, 3000, {3, 17, 2999});
  // Damage: index blocks overwritten with noise.
  std::string k = read("CUST.K");
  // Bytes 2048 to 5047 get i * 31 as noise. The size bound keeps the loop inside a shorter file.
  for (size_t i = 2048; i < 2048 + 3000 && i < k.size(); ++i) k[i] = static_cast<char>(i * 31);
  write("CUST.K", k);
  // The damage must be detectable first; otherwise a sound check after the reindex would prove
  // nothing.
  ASSERT_FALSE(check("CUST").sound());

  // The empty second answer covers the whole file: the counter reaches 3001 and highestRecord
  // stays 3000.
  ui.answers = {"CUST", ""};
  ASSERT_EQ(ReindexFile(*db, ui, settings, UtilityMode::Interactive), UtilityEnd::Done)
      << (ui.reports.empty() ? "" : ui.reports[0]);
  EXPECT_EQ(ui.rowText(2), "Reindex a data file");
  EXPECT_EQ(ui.rowText(5), "");
  // The counter stops one past the last record: 3000 + 1.
  EXPECT_EQ(ui.rowText(6), "Reindexing record:     3001");
  CheckReport rep = check("CUST");
  EXPECT_TRUE(rep.sound()) << (rep.faults.empty() ? "" : rep.faults[0]);
  // 3000 records minus the 3 deleted leaves 2997.
  EXPECT_EQ(rep.liveRecords, 2997u);
  KeyFileHeader h = header("CUST");
  EXPECT_EQ(h.highestRecord, 3000u);
  EXPECT_EQ(h.deletedCount, 3u);
  // Deleted records are pushed on the front of the chain as they are met: 3, then 17, then 2999,
  // which leaves 2999 at the head.
  EXPECT_EQ(h.deletedHead, 2999u);  // the chain is rebuilt in record order
  // The rebuild works in CUST.K.new, and that file must be gone once it replaces the key file.
  EXPECT_FALSE(std::filesystem::exists(path("CUST.K.new")));

  // The one-by-one path of the utility writes the same file.
  const std::string fast = read("CUST.K");
  settings.oneByOne = true;
  ASSERT_EQ(ReindexFile(*db, ui, settings, UtilityMode::Statement, "CUST"), UtilityEnd::Done);
  // The one-by-one path must produce exactly the same bytes as the in-memory path, including block
  // order.
  EXPECT_TRUE(read("CUST.K") == fast);
}

TEST_F(AppTest, ReindexWithANumberStopsThereAndADamagedHeaderComesFromTheDictionary) {
  load(kCustomers);
  ASSERT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "CUST"), UtilityEnd::Done);
  fillCustomers(*this, *db, 300, {});
  // A stopping number of 100 makes the rebuilt file end at record 100, even though the master
  // holds 300.
  ASSERT_EQ(ReindexFile(*db, ui, settings, UtilityMode::Statement, "CUST", 100), UtilityEnd::Done);
  EXPECT_EQ(header("CUST").highestRecord, 100u);
  EXPECT_TRUE(check("CUST").sound());
  // The header gone: the keys come from the dictionary, every record is counted again.
  std::string k = read("CUST.K");
  // Filling the first 512 bytes with 0xEE destroys the header, including its key table.
  std::fill(k.begin(), k.begin() + 512, '\xEE');
  write("CUST.K", k);
  // A stopping number of 0 means no limit, so the count returns to 300. The three keys are taken
  // from the dictionary, because the header can no longer supply them.
  ASSERT_EQ(ReindexFile(*db, ui, settings, UtilityMode::Statement, "CUST", 0), UtilityEnd::Done)
      << (ui.reports.empty() ? "" : ui.reports.back());
  KeyFileHeader h = header("CUST");
  EXPECT_EQ(h.highestRecord, 300u);
  EXPECT_EQ(h.keyCount, 3);
  EXPECT_TRUE(check("CUST").sound());
}

// --- the in-memory rebuild writes what the one-by-one rebuild writes ----------------------

struct BulkCase {
  // Becomes the suffix of the test name through the name generator below.
  const char* name;
  // Key fields, each placed at its 1-based offset in the record.
  std::vector<KeySpec> keys;
  // Record length in bytes.
  uint16_t length;
  int records;
  int keyRange;  // 0: ascending keys; negative: descending; else random below it
  // Every deleteEvery-th record gets the deleted mark; 0 deletes none.
  int deleteEvery;
  // Stopping number handed to both rebuilds; stops_at_a_number uses 1234, the other cases 0.
  uint32_t count;
};

class BulkTest : public ::testing::TestWithParam<BulkCase> {};

TEST_P(BulkTest, SameBytesAsInsertingEveryRecordInTurn) {
  const BulkCase& c = GetParam();
  // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable.
  std::string t = (std::filesystem::temp_directory_path() / "kwxbulkXXXXXX").string();
  std::string dir = mkdtemp(t.data());
  DatabaseSettings s;
  s.workdir = dir;
  Database db(s);
  // One seed for both files, so A.M and B.M get identical bytes.
  std::mt19937 rng(42);
  std::string master;
  for (int i = 1; i <= c.records; ++i) {
    std::string r(c.length, ' ');
    for (const KeySpec& k : c.keys) {
      // Ascending cases use i, descending cases use records - i (7999 down to 0 for 8000 records),
      // and random cases draw below keyRange.
      uint32_t v = c.keyRange == 0 ? static_cast<uint32_t>(i)
                   : c.keyRange < 0 ? static_cast<uint32_t>(c.records - i)
                                    : static_cast<uint32_t>(rng() % static_cast<uint32_t>(c.keyRange));
      // Adding 1000000000 yields exactly ten digits with leading zeros: v = 42 gives "1000000042".
      std::string digits = std::to_string(1000000000u + v);
      // For a length under 10 the index skips ahead by 10 - length, so the key takes the last
      // digits: length 4 with v = 42 gives "0042". Lengths that are multiples of 10 repeat all ten
      // digits.
      for (size_t j = 0; j < k.length; ++j) r[k.offset - 1 + j] = digits[(j + digits.size() - k.length % digits.size()) % digits.size()];
      if (k.length >= 10) std::copy(digits.begin(), digits.end(), r.begin() + k.offset - 1);
    }
    // 0xB4 in the first byte marks the record deleted; deleted_records puts its key at offset 2 so
    // the mark does not overwrite key digits.
    if (c.deleteEvery && i % c.deleteEvery == 0) r[0] = '\xB4';
    master += r;
  }
  // Both pairs get the same empty key file from CreateDataFiles, then the same master bytes.
  for (const char* n : {"A", "B"}) {
    std::string err;
    ASSERT_TRUE(CreateDataFiles(db, std::string(n) + ".M", std::string(n) + ".K", c.length, c.keys, &err)) << err;
    std::ofstream(dir + "/" + n + ".M", std::ios::binary) << master;
  }
  // One by one on disk.
  {
    FilePair p;
    ASSERT_EQ(p.master.open(dir + "/A.M", Access::ReadWrite, Share::Compatibility), 0);
    ASSERT_EQ(p.key.open(dir + "/A.K", Access::ReadWrite, Share::Compatibility), 0);
    // The indexes are emptied first, then ReindexRecords inserts every record in turn.
    ASSERT_EQ(db.InitializeIndexes(p), Status::kOk);
    ASSERT_EQ(db.ReindexRecords(p, c.count), Status::kOk);
  }
  // In memory, into a new key file that holds only the header.
  {
    File m, k;
    ASSERT_EQ(m.open(dir + "/B.M", Access::ReadWrite, Share::Compatibility), 0);
    ASSERT_EQ(k.open(dir + "/B.K", Access::ReadWrite, Share::Compatibility), 0);
    // The header is saved before the truncation, so BulkReindex starts from the same key layout
    // with no index blocks.
    uint8_t raw[kHeaderSize];
    ASSERT_EQ(k.readAt(0, raw, kHeaderSize), static_cast<long>(kHeaderSize));
    ASSERT_TRUE(k.truncate(kBlockSize));
    KeyFileHeader h;
    h.decode(raw);
    std::vector<uint32_t> seen;
    // The callback records each progress number, and the first must be record 1.
    BulkReindexResult r = BulkReindex(m, k, h, c.count, [&](uint32_t n) { seen.push_back(n); });
    ASSERT_EQ(r.status, Status::kOk);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 1u);
  }
  auto slurp = [&](const std::string& n) {
    std::ifstream f(dir + "/" + n, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  std::string a = slurp("A.K"), b = slurp("B.K");
  // A key file larger than one block proves that index blocks were written.
  EXPECT_GT(a.size(), kBlockSize);
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b) << "key files differ";
  // Neither rebuild may touch the master file in a different way.
  EXPECT_TRUE(slurp("A.M") == slurp("B.M")) << "master files differ";
  CheckReport rep = CheckFilePaths(dir + "/B.M", dir + "/B.K");
  EXPECT_TRUE(rep.sound()) << (rep.faults.empty() ? "" : rep.faults[0]);
  std::filesystem::remove_all(dir);
}

// Only 7 distinct 2-digit keys across 20000 records give the duplicate case, and a 200-byte key
// gives the deep trees.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BulkTest,
    ::testing::Values(BulkCase{"random_two_keys", {{10, 1}, {4, 12}}, 20, 20000, 5000, 0, 0},
                      BulkCase{"ascending", {{10, 1}}, 12, 20000, 0, 0, 0},
                      BulkCase{"descending", {{10, 1}, {3, 11}}, 16, 8000, -1, 0, 0},
                      BulkCase{"many_duplicates", {{2, 1}}, 4, 20000, 7, 0, 0},
                      BulkCase{"wide_keys_deep_trees", {{200, 1}, {10, 201}}, 212, 3000, 100000, 0, 0},
                      BulkCase{"deleted_records", {{10, 2}}, 14, 5000, 1000, 9, 0},
                      BulkCase{"stops_at_a_number", {{10, 1}}, 12, 5000, 300, 0, 1234}),
    [](const ::testing::TestParamInfo<BulkCase>& i) { return std::string(i.param.name); });

// --- restructure --------------------------------------------------------------------------

const char* kItemsV1 = R"(
schema ITEMS
  NAME  A 10    key
  AMT   N 7.2
  QTY   N 5
  BORN  D 8
  TAGS  A 10    x3
  GONE  A 5
end
location ITEMS ITEMS
)";

// Second layout for ITEMS: NAME widens to 12, AMT gains a decimal, QTY shrinks to 3 digits, TAGS
// becomes 2 x 12, GONE is dropped, and NEWA and NEWN are added.
const char* kItemsV2 = R"(
schema ITEMS
  NAME  A 12    key
  AMT   N 7.3
  QTY   N 3
  BORN  D 8
  TAGS  A 12    x2
  NEWA  A 4
  NEWN  N 4.1
end
)";

// Builds one record in the first layout: 10 name bytes, 7 bytes for the two packed numbers, 4 date
// bytes, 3 x 10 tags and 5 bytes of GONE, which makes 56. born must already be the 4 stored bytes
// of a date.
std::string itemV1(const std::string& name, const std::string& amt, const std::string& qty, std::string born,
                   const std::string& t1, const std::string& t2, const std::string& t3) {
  return text(name, 10) + packed(amt, 7, 2) + packed(qty, 5, 0) + born + text(t1, 10) + text(t2, 10) + text(t3, 10) +
         "GONE!";
}

TEST_F(AppTest, RestructureConvertsEveryFieldToTheNewLayout) {
  load(kItemsV1);
  ASSERT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "ITEMS"), UtilityEnd::Done);
  ASSERT_EQ(header("ITEMS").recordLength, 56);
  addRecords("ITEMS", {itemV1("WIDGET", "12.5", "12345", date(1990, 7, 4), "RED", "GREEN", "BLUE"),
                       itemV1("BOLT", "-3.25", "7", std::string(4, '\0'), "", "X", "Y"),
                       itemV1("NUT", "99999.99", "99999", date(1965, 3, 12), "A", "B", "C")});
  load(kItemsV2);
  ui = RecordingUi();
  ASSERT_EQ(RestructureFile(*db, ui, settings, UtilityMode::Statement, "ITEMS"), UtilityEnd::Done)
      << (ui.reports.empty() ? "" : ui.reports[0]);
  EXPECT_EQ(ui.rowText(2), "Restructure a data file");
  // Without the name entry the count stands on row 4.
  EXPECT_EQ(ui.rowText(4), "Restructuring record number:        1");
  EXPECT_EQ(ui.rowText(5), "I am now recreating the original file");
  // The counts fall from 3 to 1, so records are converted from the last one back to the first, and
  // row 4 is left showing 1.
  EXPECT_EQ(ui.counts, (std::vector<uint32_t>{3, 2, 1}));

  KeyFileHeader h = header("ITEMS");
  // 12 + 4 + 2 + 4 + 2 x 12 + 4 + 2 = 52 bytes in the new layout.
  ASSERT_EQ(h.recordLength, 52);
  EXPECT_EQ(h.highestRecord, 3u);
  std::string m = read("ITEMS.M");
  ASSERT_EQ(m.size(), 3u * 52);
  struct Want {
    std::string name, amt, qty, born, t1, t2;
  } want[] = {
      // A number is stored as an assignment stores it: the field's bytes keep as many
      // digits as they hold (12345 in two bytes is 2345), the rest is dropped.
      {"WIDGET", "12.5", "2345", date(1990, 7, 4), "RED", "GREEN"},
      {"BOLT", "-3.25", "7", std::string(4, '\0'), "", "X"},
      {"NUT", "99999.99", "9999", date(1965, 3, 12), "A", "B"},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::string r = m.substr(static_cast<size_t>(i) * 52, 52);
    const Want& w = want[i];
    EXPECT_EQ(r.substr(0, 12), text(w.name, 12));
    EXPECT_EQ(number(r.substr(12, 4), 7, 3), w.amt);
    EXPECT_EQ(number(r.substr(16, 2), 3, 0), w.qty);
    EXPECT_EQ(r.substr(18, 4), w.born);
    // Each kept tag is padded from 10 to 12 bytes, and the third element is dropped with the
    // array's shrinking.
    EXPECT_EQ(r.substr(22, 12), text(w.t1, 12));
    EXPECT_EQ(r.substr(34, 12), text(w.t2, 12));
    EXPECT_EQ(r.substr(46, 4), "    ");             // a new text field is blank
    EXPECT_EQ(r.substr(50, 2), std::string(2, '\0'));  // a new number is zero
  }
  // After success, the old* values equal the current ones, so the next restructure sees no layout
  // change.
  for (const DictionaryRecord& f : fields("ITEMS")) {
    SCOPED_TRACE(f.fieldName());
    EXPECT_EQ(f.oldPosition(), f.position());
    EXPECT_EQ(f.oldStorageSize(), f.storageSize());
    EXPECT_EQ(f.oldDecimals(), f.decimals());
    EXPECT_EQ(f.oldArrayCount(), f.arrayCount());
  }
  CheckReport rep = check("ITEMS");
  EXPECT_TRUE(rep.sound()) << (rep.faults.empty() ? "" : rep.faults[0]);
  // The temporary file is removed once the restructure has finished.
  EXPECT_FALSE(std::filesystem::exists(path("RESTRUC.TMP")));
}

TEST_F(AppTest, RestructureOfAnEmptyFileChangesNothing) {
  load(kItemsV1);
  ASSERT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "ITEMS"), UtilityEnd::Done);
  load(kItemsV2);
  const std::string dict = read("KWXDICT.M");
  ui = RecordingUi();
  // With no records, the restructure ends without converting anything.
  EXPECT_EQ(RestructureFile(*db, ui, settings, UtilityMode::Statement, "ITEMS"), UtilityEnd::Ended);
  EXPECT_EQ(ui.rowText(5), "There are no records in the file");
  // In statement mode, one key is still read to acknowledge the message.
  EXPECT_EQ(ui.keysRead, 1);
  // Neither the dictionary nor the header takes the new layout, so the record length stays 56.
  EXPECT_EQ(read("KWXDICT.M"), dict);
  EXPECT_EQ(header("ITEMS").recordLength, 56);
}

TEST(ConvertRecordTest, ElementsFieldsAndTypesByTheTable) {
  // An array of 3 x 10 characters that became 2 x 12, a number whose decimals went from
  // 2 to 3, and a date moved.
  std::vector<ConversionEntry> table(3);
  table[0] = {'A', 2, 10, 1, 0, 12, 12, 1, 0, 3, false, 0, "TAGS"};
  table[1] = {'N', 1, 3, 31, 2, 4, 7, 25, 3, 1, false, 0, "AMT"};
  table[2] = {'D', 1, 4, 34, 0, 4, 8, 29, 0, 1, false, 0, "BORN"};
  // Old record: three 10-byte tags from position 1, AMT packed at 31, and the date at 34.
  std::string old = "AAAAAAAAAABBBBBBBBBBCCCCCCCCCC" + packed("123.45", 5, 2) + date(2001, 2, 3);
  std::vector<uint8_t> in(old.begin(), old.end()), out(32);
  EXPECT_EQ(ConvertRecord(table, in, out), "");
  std::string got(out.begin(), out.end());
  // Each of the first two elements is padded to 12 bytes, and the third is left out.
  EXPECT_EQ(got.substr(0, 24), "AAAAAAAAAA  BBBBBBBBBB  ");
  // The value is kept while the scale moves from 2 to 3 decimals.
  EXPECT_EQ(number(got.substr(24, 4), 7, 3), "123.45");
  EXPECT_EQ(got.substr(28, 4), date(2001, 2, 3));

  // A deleted record keeps its mark and its link in the chain, nothing else.
  const std::string mark("\xB4\x07\x00\x00", 4);
  std::string gone = mark + old.substr(4);
  std::vector<uint8_t> din(gone.begin(), gone.end());
  EXPECT_EQ(ConvertRecord(table, din, out), "");
  // Apart from the first 4 bytes, the 32-byte output is all blanks; a deleted record's numbers are
  // not zeroed.
  EXPECT_EQ(std::string(out.begin(), out.end()), mark + std::string(28, ' '));
}

// A field whose type changed is carried through its value, or refused by name.
TEST(ConvertRecordTest, ChangedTypesGoThroughTheirValues) {
  auto num = [](const std::string& v, int digits, int dec) { return packed(v, digits, dec); };
  // Packs a count of seconds into the 3 stored bytes of a time.
  auto tim = [](uint32_t sec) {
    std::string b(3, '\0');
    writeTimeBytes(std::span(reinterpret_cast<uint8_t*>(b.data()), 3), sec);
    return b;
  };
  struct Case {
    char from;
    std::string oldBytes;
    uint8_t oldDecimals;
    char to;
    uint16_t newLength;  // display length
    uint8_t newDecimals;
    // For refusals, only the start of the message is checked.
    std::string want;  // new bytes, or the start of the refusal
    bool refused;
  } cases[] = {
      {'T', tim(13 * 3600 + 5 * 60 + 9), 0, 'A', 8, 0, "13:05:09", false},
      {'A', text("13:05:09", 8), 0, 'T', 8, 0, tim(13 * 3600 + 5 * 60 + 9), false},
      {'A', text("25:00:00", 8), 0, 'T', 8, 0, "field F: '25:00:00' cannot become a time", true},
      {'N', num("-283.33", 9, 2), 2, 'A', 10, 0, text("-283.33", 10), false},
      {'A', text(" -283.33", 10), 0, 'N', 9, 2, num("-283.33", 9, 2), false},
      {'A', text("Y", 3), 0, 'N', 3, 0, "field F: 'Y' cannot become a number", true},
      // No room for the digits, or for the sign of an even length: refused, not cut.
      {'A', text("12345", 5), 0, 'N', 3, 0, "field F: '12345' cannot become a number", true},
      {'A', text("-12", 5), 0, 'N', 4, 0, "field F: '-12' cannot become a number", true},
      {'D', date(2024, 1, 15), 0, 'A', 10, 0, "01/15/2024", false},
      {'A', text("01/15/2024", 10), 0, 'D', 10, 0, date(2024, 1, 15), false},
      {'A', text("02/30/2024", 10), 0, 'D', 10, 0, "field F: '02/30/2024' cannot become a date", true},
      {'A', text("", 10), 0, 'D', 10, 0, std::string(4, '\0'), false},
      {'S', date(1965, 3, 12), 0, 'D', 10, 0, date(1965, 3, 12), false},
      {'D', date(2024, 1, 15), 0, 'S', 8, 0, "field F: '01/15/2024' cannot become a short date", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.from) + " -> " + c.to + " " + c.want);
    ConversionEntry e;
    e.type = c.to;
    e.oldType = c.from;
    e.name = "F";
    e.oldPosition = 1;
    e.oldSize = static_cast<uint16_t>(c.oldBytes.size());
    e.oldDecimals = c.oldDecimals;
    e.newPosition = 1;
    e.newDisplayLength = c.newLength;
    e.newDecimals = c.newDecimals;
    // The stored size follows from the new type and display length, as the restructure would set
    // it.
    e.newSize = StorageSize(c.to, c.newLength);
    // Every pair in the table is allowed, so any refusal below comes from the value, not the pair
    // of types.
    ASSERT_EQ(ConversionRefused(e), "");
    std::vector<uint8_t> in(c.oldBytes.begin(), c.oldBytes.end()), out(e.newSize);
    std::string fault = ConvertRecord({e}, in, out);
    if (c.refused) {
      // rfind at position 0 returns 0 only when the fault begins with the expected text.
      EXPECT_EQ(fault.rfind(c.want, 0), 0u) << fault;
    } else {
      EXPECT_EQ(fault, "");
      EXPECT_EQ(std::string(out.begin(), out.end()), c.want);
    }
  }
  // Pairs without a meaning are refused before any record is read.
  ConversionEntry e;
  e.type = 'D';
  e.oldType = 'N';
  e.name = "F";
  e.oldPosition = 1;
  // This pair of types has no conversion, so it is refused from the table alone.
  EXPECT_EQ(ConversionRefused(e), "field F cannot change from number to date");
}

// Third layout: CODE is added in front of the keys, AMT and BORN become text, and the rest stays.
// 3 + 12 + 10 + 3 + 10 + 30 + 5 = 73 bytes.
const char* kItemsV3 = R"(
schema ITEMS
  CODE  A 3     key
  NAME  A 12    key
  AMT   A 10
  QTY   N 5
  BORN  A 10
  TAGS  A 10    x3
  GONE  A 5
end
)";

// The deleted records stay deleted and out of every index, the keys follow the new
// layout (a field added in front of them), and changed types carry their values.
TEST_F(AppTest, RestructureKeepsDeletedRecordsAndRebuildsTheIndexes) {
  load(kItemsV1);
  ASSERT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "ITEMS"), UtilityEnd::Done);
  addRecords("ITEMS", {itemV1("WIDGET", "12.5", "12345", date(1990, 7, 4), "RED", "GREEN", "BLUE"),
                       itemV1("BOLT", "-3.25", "7", std::string(4, '\0'), "", "X", "Y"),
                       itemV1("NUT", "99999.99", "99999", date(1965, 3, 12), "A", "B", "C")});
  ASSERT_EQ(db->OpenFiles(1, "ITEMS.M", "ITEMS.K", 0), Status::kOk);
  // Record 2 occupies bytes 56 to 111.
  std::string bolt = read("ITEMS.M").substr(56, 56);
  // The first 10 bytes are the NAME key, the only key in the first layout.
  ASSERT_EQ(db->DeleteRecord(1, 2, std::span(reinterpret_cast<const uint8_t*>(bolt.data()), 10)), Status::kOk);
  db->CloseSlot(1);
  load(kItemsV3);
  ui = RecordingUi();
  ASSERT_EQ(RestructureFile(*db, ui, settings, UtilityMode::Statement, "ITEMS"), UtilityEnd::Done)
      << (ui.reports.empty() ? "" : ui.reports[0]);
  CheckReport rep = check("ITEMS");
  EXPECT_TRUE(rep.sound()) << (rep.faults.empty() ? "" : rep.faults[0]);
  KeyFileHeader h = header("ITEMS");
  ASSERT_EQ(h.recordLength, 73);
  EXPECT_EQ(h.highestRecord, 3u);
  EXPECT_EQ(h.deletedCount, 1u);
  ASSERT_EQ(h.keyCount, 2);
  // The NAME key now starts after the 3-byte CODE.
  EXPECT_EQ(h.keys[1].keyOffset, 4);
  EXPECT_EQ(h.keys[1].keyLength, 12);
  std::string m = read("ITEMS.M");
  // Byte 73 starts record 2, which must still carry the deleted mark.
  EXPECT_EQ(uint8_t(m[73]), kDeletedMark);
  EXPECT_EQ(m.substr(3, 12), text("WIDGET", 12));
  // The number becomes left-aligned text padded to 10 bytes.
  EXPECT_EQ(m.substr(15, 10), text("12.5", 10));
  // Record 3's BORN starts at 3 + 12 + 10 + 3 = 28 and now holds the date as text.
  EXPECT_EQ(m.substr(2 * 73 + 28, 10), "03/12/1965");
  // Reindexing finds the same records: no deleted record comes back to life.
  ASSERT_EQ(ReindexFile(*db, ui, settings, UtilityMode::Statement, "ITEMS"), UtilityEnd::Done);
  EXPECT_EQ(header("ITEMS").deletedCount, 1u);
  EXPECT_TRUE(check("ITEMS").sound());
  for (const DictionaryRecord& f : fields("ITEMS")) EXPECT_FALSE(f.layoutChanged()) << f.fieldName();
}

TEST_F(AppTest, RestructureRefusesAValueItCannotCarryBeforeWritingAnything) {
  load(kItemsV1);
  ASSERT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "ITEMS"), UtilityEnd::Done);
  addRecords("ITEMS", {itemV1("WIDGET", "12.5", "12345", date(1990, 7, 4), "RED", "GREEN", "BLUE"),
                       itemV1("BOLT", "-3.25", "7", std::string(4, '\0'), "", "X", "Y")});
  // TAGS turns into a number, which its text values cannot become.
  load(R"(
schema ITEMS
  NAME  A 10    key
  AMT   N 7.2
  QTY   N 5
  BORN  D 8
  TAGS  N 9     x3
  GONE  A 5
end
)");
  const std::string master = read("ITEMS.M"), key = read("ITEMS.K"), dict = read("KWXDICT.M");
  ui = RecordingUi();
  EXPECT_EQ(RestructureFile(*db, ui, settings, UtilityMode::Statement, "ITEMS"), UtilityEnd::Ended);
  ASSERT_EQ(ui.reports.size(), 1u);
  // The refusal names the record, the field and the element, then states that nothing changed.
  EXPECT_EQ(ui.reports[0], "record 1, field TAGS[1]: 'RED' cannot become a number of 9 positions; nothing changed");
  // A refused value must leave all three files untouched and no work files behind.
  EXPECT_TRUE(read("ITEMS.M") == master);
  EXPECT_TRUE(read("ITEMS.K") == key);
  EXPECT_TRUE(read("KWXDICT.M") == dict);
  EXPECT_FALSE(std::filesystem::exists(path("RESTRUC.TMP")));
  EXPECT_FALSE(std::filesystem::exists(path("ITEMS.M.restructured")));
}

// --- interruptions ------------------------------------------------------------------------

// Runs `work` in a child process that kills itself when the hook reaches `stopAt`.
void runAndKill(const std::function<void(UtilitySettings&)>& work, uint32_t stopAt) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    UtilitySettings s;
    // The child sends SIGKILL to itself on reaching the chosen record, so nothing after that point
    // runs.
    s.recordHook = [stopAt](uint32_t n) {
      if (n == stopAt) ::kill(::getpid(), SIGKILL);
    };
    work(s);
    // _exit skips the child's own teardown, so that teardown cannot touch the shared files.
    // Reaching it means the hook never fired, and the parent's check then fails.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Only a kill by signal shows that the child stopped at the chosen record.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not stopped at record " << stopAt;
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(AppTest, RestructureKilledAnywhereLeavesTheOldFileWhole) {
  load(kItemsV1);
  ASSERT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "ITEMS"), UtilityEnd::Done);
  std::vector<std::string> recs;
  for (int i = 0; i < 3000; ++i)
    recs.push_back(itemV1("I" + std::to_string(i), std::to_string(i) + ".5", std::to_string(i), date(1980, 1, 1 + i % 28),
                          "T", "U", "V"));
  addRecords("ITEMS", recs);
  load(kItemsV2);
  const std::string master = read("ITEMS.M"), key = read("ITEMS.K"), dict = read("KWXDICT.M");
  // Kills at the first, a middle and the last record. Each time, the master, key and dictionary
  // bytes must stay unchanged and the file must pass the check.
  for (uint32_t at : {1u, 1500u, 3000u}) {
    SCOPED_TRACE(at);
    runAndKill(
        [&](UtilitySettings& s) {
          RecordingUi quiet;
          RestructureFile(*db, quiet, s, UtilityMode::Statement, "ITEMS");
        },
        at);
    EXPECT_TRUE(read("ITEMS.M") == master);
    EXPECT_TRUE(read("ITEMS.K") == key);
    EXPECT_TRUE(read("KWXDICT.M") == dict);
    EXPECT_TRUE(check("ITEMS").sound());
  }
  // And the work done after all.
  ASSERT_EQ(RestructureFile(*db, ui, settings, UtilityMode::Statement, "ITEMS"), UtilityEnd::Done);
  EXPECT_EQ(header("ITEMS").recordLength, 52);
  EXPECT_EQ(read("ITEMS.M").size(), 3000u * 52);
  EXPECT_TRUE(check("ITEMS").sound());
}

TEST_F(AppTest, RestructureKilledAfterItsConversionIsFinishedByTheNextRun) {
  // Each step is a point after the conversion where stepHook can stop the run.
  for (const char* step : {"converted", "replaced", "header"}) {
    SCOPED_TRACE(step);
    load(kItemsV1);
    ASSERT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "ITEMS"), UtilityEnd::Done);
    addRecords("ITEMS", {itemV1("WIDGET", "12.5", "12345", date(1990, 7, 4), "RED", "GREEN", "BLUE"),
                         itemV1("BOLT", "-3.25", "7", std::string(4, '\0'), "", "X", "Y")});
    load(kItemsV2);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      UtilitySettings s;
      // The child stops itself when the restructure reports reaching this step.
      s.stepHook = [step](std::string_view at) {
        if (at == step) ::kill(::getpid(), SIGKILL);
      };
      RecordingUi quiet;
      RestructureFile(*db, quiet, s, UtilityMode::Statement, "ITEMS");
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The converted master survives the kill, and the next run uses it.
    ASSERT_TRUE(std::filesystem::exists(path("ITEMS.M.restructured")));
    // The next run finishes the work instead of converting the records again.
    ui = RecordingUi();
    // The next run finishes the interrupted work from the saved file.
    ASSERT_EQ(RestructureFile(*db, ui, settings, UtilityMode::Statement, "ITEMS"), UtilityEnd::Done);
    EXPECT_FALSE(std::filesystem::exists(path("ITEMS.M.restructured")));
    EXPECT_EQ(header("ITEMS").recordLength, 52);
    std::string m = read("ITEMS.M");
    // Two records of 52 bytes each.
    ASSERT_EQ(m.size(), 2u * 52);
    EXPECT_EQ(m.substr(0, 12), text("WIDGET", 12));
    EXPECT_EQ(number(m.substr(12, 4), 7, 3), "12.5");
    EXPECT_EQ(number(m.substr(52 + 12, 4), 7, 3), "-3.25");
    EXPECT_EQ(m.substr(52 + 34, 12), text("X", 12));
    // Matching old and new values show that the dictionary step was completed too.
    for (const DictionaryRecord& f : fields("ITEMS")) EXPECT_EQ(f.oldPosition(), f.position()) << f.fieldName();
    EXPECT_TRUE(check("ITEMS").sound());
  }
}

}  // namespace
}  // namespace kwx::utilities::test
