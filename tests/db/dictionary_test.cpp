// Dictionary and location records, their lookups, and the schema text form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "db/check.h"
#include "db/dictionary.h"
#include "db/schema_text.h"
#include "tests/db/db_fixture.h"

namespace kwx::db {
namespace {

TEST(Packed, DigitsTwoPerByteMostSignificantFirst) {
  const std::vector<std::tuple<uint32_t, size_t, std::vector<uint8_t>>> table = {
      {0, 2, {0x00, 0x00}}, {99, 2, {0x00, 0x99}}, {100, 2, {0x01, 0x00}},
      {1234, 2, {0x12, 0x34}}, {7, 1, {0x07}}, {42, 1, {0x42}}};
  for (const auto& [v, n, bytes] : table) {
    std::vector<uint8_t> got(n);
    putPacked(got.data(), n, v);
    EXPECT_EQ(got, bytes) << v;
    EXPECT_EQ(getPacked(bytes.data(), n), v);
  }
  uint8_t a[2], b[2];
  putPacked(a, 2, 100);
  putPacked(b, 2, 99);
  EXPECT_GT(std::memcmp(a, b, 2), 0);  // byte order agrees with numeric order
}

TEST(DictionaryRecordLayout, FieldsSitAtTheirOffsets) {
  DictionaryRecord r;
  r.setFieldName("CUSTNO");
  r.setSchemaName("CUSTOMER");
  r.setPosition(120);
  r.setType('N');
  r.setDisplayLength(6);
  r.setDecimals(2);
  r.setEntryFlag(true);
  r.setOldArrayCount(5);
  r.setKeyFlag(true);
  r.setKeyNumber(12);
  r.setOverlayFlag(false);
  r.setStorageSize(3);
  r.setArrayCount(4);
  r.setOldDecimals(1);
  r.setOldStorageSize(9);
  r.setOldPosition(1001);
  const std::string want =
      std::string("CUSTNO         CUSTOMER") + std::string("\x01\x20N\x00\x06\x02Y\x05Y\x12N\x00\x03\x00\x04\x01\x00\x09\x10\x01", 20);
  ASSERT_EQ(want.size(), 43u);
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), want);
  EXPECT_EQ(r.position(), 120);
  EXPECT_EQ(r.keyNumber(), 12);
  EXPECT_EQ(r.oldPosition(), 1001);
  EXPECT_EQ(r.storedBytes(), 12u);
  r.setDisplayLength(1234);  // readers take three digits
  EXPECT_EQ(r.displayLength(), 234);
  r.setDecimals(0xA3);  // only the low four bits count
  EXPECT_EQ(r.decimals(), 3);
}

TEST(StorageSizes, FollowTypeAndLength) {
  const std::vector<std::tuple<char, uint16_t, uint16_t>> table = {
      {'N', 5, 3}, {'N', 6, 3}, {'N', 1, 1}, {'D', 8, 4}, {'S', 6, 4}, {'T', 6, 3}, {'A', 30, 30}, {'R', 8, 0}};
  for (auto [t, len, size] : table) EXPECT_EQ(StorageSize(t, len), size) << t << len;
}

TEST(FileNames, DirectoryNameLetterAndSuffix) {
  LocationRecord loc;
  loc.setFileName("CUST");
  loc.setSchemaName("CUSTOMER");
  loc.setDirectory("C:\\DATA\\");
  const std::vector<std::tuple<char, std::string, std::string>> table = {
      {'M', "  ", "C:\\DATA\\CUST.M"},
      {'K', "  ", "C:\\DATA\\CUST.K"},
      {'M', "AB", "C:\\DATA\\CUST.MAB"},
      {'K', "A ", "C:\\DATA\\CUST.KA"},
      {'M', std::string("B\0", 2), "C:\\DATA\\CUST.MB"},
  };
  for (const auto& [mk, suffix, want] : table) EXPECT_EQ(DataFileName(loc, mk, suffix), want);
  loc.setDirectory("");
  EXPECT_EQ(DataFileName(loc, 'M', "  "), "CUST.M");
  loc.setDirectory("D:\\X\\ rest ignored");
  EXPECT_EQ(loc.directory(), "D:\\X\\");
  const std::string full(40, 'd');  // no blank: all 40 characters are the prefix
  loc.setDirectory(full);
  EXPECT_EQ(DataFileName(loc, 'K', "  "), full + "CUST.K");
  EXPECT_EQ(LocationFileName('M', "  "), "KWXFILE.M");
  EXPECT_EQ(LocationFileName('K', "  "), "KWXFILE.K");
  EXPECT_EQ(LocationFileName('M', "AB"), "KWXFILE.MAB");
  EXPECT_EQ(LocationFileName('K', "AB"), "KWXFILE.KAB");
}

// A working folder with a dictionary and location file loaded from schema text.
class Dict : public ::testing::Test {
 protected:
  void SetUp() override { db_.settings().workdir = dir_.path(); }

  void createFiles(const std::string& cc = "  ") {
    const KeySpec dk[] = {{15, 1}, {10, 16}};
    const KeySpec lk[] = {{8, 1}};
    ASSERT_TRUE(CreateDataFiles(db_, "KWXDICT.M", "KWXDICT.K", 43, dk));
    ASSERT_TRUE(CreateDataFiles(db_, LocationFileName('M', cc), LocationFileName('K', cc), 56, lk));
  }
  // Loads text through slots 1 and 2; returns the errors.
  std::vector<std::string> load(const std::string& text, const std::string& cc = "  ") {
    std::vector<std::string> errors;
    SchemaText parsed;
    if (!ParseSchemaText(text, "app.schema", parsed, errors)) return errors;
    EXPECT_EQ(db_.OpenFiles(1, "KWXDICT.M", "KWXDICT.K", 0), Status::kOk);
    EXPECT_EQ(db_.OpenFiles(2, LocationFileName('M', cc), LocationFileName('K', cc), 0), Status::kOk);
    LoadSchemaText(db_, 1, 2, parsed, "app.schema", errors);
    db_.CloseSlot(1);
    db_.CloseSlot(2);
    return errors;
  }
  std::string dump() {
    EXPECT_EQ(db_.OpenFiles(1, "KWXDICT.M", "KWXDICT.K", 0), Status::kOk);
    EXPECT_EQ(db_.OpenFiles(2, "KWXFILE.M", "KWXFILE.K", 0), Status::kOk);
    std::string out, why;
    EXPECT_TRUE(DumpSchemaText(db_, 1, 2, out, &why)) << why;
    db_.CloseSlot(1);
    db_.CloseSlot(2);
    return out;
  }
  void expectSound(const std::string& m, const std::string& k) {
    CheckReport rep = CheckFilePaths(dir_.file(m), dir_.file(k));
    for (auto& f : rep.faults) ADD_FAILURE() << m << ": " << f;
  }

  test::TempDir dir_;
  Database db_;
  std::vector<DbReport> reports_;
};

const char* kApp = R"(# two schemas
schema CUSTOMER
  CUSTNO   N 6     key entry
  NAME     A 20    key
  CUSTREC  R 8
  BALANCE  N 10.2
  LEVELS   N 5     x3  @30
end
schema ORDER
  ORDNO    N 8 key
end
location CUST   CUSTOMER C:\DATA\
location ORDERS ORDER
)";

TEST_F(Dict, MissingFilesAreReportedWithTheirConsequence) {
  db_.onReport = [&](const DbReport& r) { reports_.push_back(r); };
  EXPECT_FALSE(OpenDictionary(db_));
  EXPECT_FALSE(OpenLocationFile(db_));
  test::TempDir other;
  const KeySpec dk[] = {{15, 1}, {10, 16}};
  ASSERT_TRUE(CreateDataFiles(db_, "KWXDICT.M", "KWXDICT.K", 43, dk));
  std::remove(dir_.file("KWXDICT.K").c_str());
  EXPECT_FALSE(OpenDictionary(db_));
  const KeySpec lk[] = {{8, 1}};
  ASSERT_TRUE(CreateDataFiles(db_, "KWXFILE.M", "KWXFILE.K", 56, lk));
  std::remove(dir_.file("KWXFILE.M").c_str());
  EXPECT_FALSE(OpenLocationFile(db_));
  ASSERT_EQ(reports_.size(), 4u);
  const std::vector<std::pair<std::string, DbReport::Then>> want = {
      {"dictionary mst file not found", DbReport::Then::RestartMenu},
      {"location file key file not found", DbReport::Then::EndRun},
      {"dictionary key file not found", DbReport::Then::RestartMenu},
      {"location file master file not found", DbReport::Then::EndRun}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(reports_[i].text, want[i].first);
    EXPECT_EQ(reports_[i].then, want[i].second);
  }
  EXPECT_FALSE(db_.dictionaryState().dictionary.master.isOpen());
}

TEST_F(Dict, CompanyCodeNamesTheLocationFile) {
  createFiles("AB");
  ASSERT_EQ(load(kApp, "AB"), std::vector<std::string>{});
  db_.settings().companyCode = "AB";
  EXPECT_TRUE(fileExists(dir_.file("KWXFILE.MAB")));
  EXPECT_TRUE(OpenLocationFile(db_));
  db_.settings().companyCode = "  ";
  EXPECT_FALSE(OpenLocationFile(db_));
}

TEST_F(Dict, LookupsAndSchemaWalk) {
  createFiles();
  ASSERT_EQ(load(kApp), std::vector<std::string>{});
  ASSERT_TRUE(OpenDictionary(db_));
  ASSERT_TRUE(OpenLocationFile(db_));
  db_.onReport = [&](const DbReport& r) { reports_.push_back(r); };

  LocationRecord loc;
  ASSERT_TRUE(LookupLocation(db_, "CUST", loc));
  EXPECT_EQ(loc.schemaName(), "CUSTOMER");
  EXPECT_EQ(DataFileName(loc, 'M', "  "), "C:\\DATA\\CUST.M");
  EXPECT_TRUE(LookupLocation(db_, "ORDERS", loc, LookupMode::Quiet));
  EXPECT_FALSE(LookupLocation(db_, "NOFILE", loc, LookupMode::Quiet));
  EXPECT_TRUE(reports_.empty());
  EXPECT_FALSE(LookupLocation(db_, "NOFILE", loc));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].text, "File NOFILE   not found in location file");
  EXPECT_EQ(reports_[0].where, DbReport::Where::Row23);

  DictionaryRecord rec;
  std::vector<std::string> names;
  SchemaStep step = FirstSchemaField(db_, "CUSTOMER", rec);
  for (; step == SchemaStep::Same; step = NextSchemaField(db_, rec)) names.push_back(rec.fieldName());
  EXPECT_EQ(step, SchemaStep::Other);  // ORDER follows
  // CUSTREC and BALANCE share position 24 and keep the order they were added in.
  EXPECT_EQ(names, (std::vector<std::string>{"CUSTNO", "NAME", "CUSTREC", "BALANCE", "LEVELS"}));
  EXPECT_EQ(FirstSchemaField(db_, "ORDER", rec), SchemaStep::Same);
  EXPECT_EQ(NextSchemaField(db_, rec), SchemaStep::End);
  EXPECT_EQ(FirstSchemaField(db_, "BASKET", rec), SchemaStep::Other);  // a later schema was found
  EXPECT_EQ(reports_.size(), 1u);
  EXPECT_EQ(FirstSchemaField(db_, "ZZZ", rec), SchemaStep::End);
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[1].text, "schema entered not found in dictionary");

  ASSERT_TRUE(FindField(db_, "BALANCE", rec));
  EXPECT_EQ(rec.position(), 24);  // after NAME at 4, 20 bytes; CUSTREC takes no room
  EXPECT_EQ(rec.decimals(), 2);
  EXPECT_FALSE(FindField(db_, "NOSUCH", rec));

  uint16_t len = 0;
  ASSERT_TRUE(SchemaRecordLength(db_, "CUSTOMER", len));
  EXPECT_EQ(len, 38);  // LEVELS ends the record: 30 + 3 x 3 - 1
  ASSERT_TRUE(SchemaRecordLength(db_, "ORDER", len));
  EXPECT_EQ(len, 4);
  EXPECT_FALSE(SchemaRecordLength(db_, "NOSUCH", len));
}

TEST_F(Dict, RecordLengthEndsAtTheLastStoredFieldInPositionOrder) {
  createFiles();
  ASSERT_EQ(load("schema S\n  A1 A 10\n  ARR N 5 x3 @20\n  RN R 8 @40\n  OV A 5 overlay @1\nend\n"),
            std::vector<std::string>{});
  ASSERT_TRUE(OpenDictionary(db_));
  uint16_t len = 0;
  ASSERT_TRUE(SchemaRecordLength(db_, "S", len));
  EXPECT_EQ(len, 28);  // 20 + 3 x 3 - 1; R and overlay fields take no room
}

TEST_F(Dict, PositionsWalkInNumericOrder) {
  createFiles();
  ASSERT_EQ(load("schema P\n  LATE A 1 @100\n  EARLY A 1 @99\n  FIRST A 1 @1\nend\n"), std::vector<std::string>{});
  ASSERT_TRUE(OpenDictionary(db_));
  DictionaryRecord rec;
  std::vector<uint16_t> pos;
  for (SchemaStep s = FirstSchemaField(db_, "P", rec); s == SchemaStep::Same; s = NextSchemaField(db_, rec))
    pos.push_back(rec.position());
  EXPECT_EQ(pos, (std::vector<uint16_t>{1, 99, 100}));
}

TEST_F(Dict, TextErrorsNameTheLineAndWriteNothing) {
  createFiles();
  ASSERT_EQ(load(kApp), std::vector<std::string>{});
  std::string before = dump();
  const std::vector<std::pair<std::string, std::string>> table = {
      {"schema S\n  F Q 5\nend\n", "app.schema:2: type 'Q' is not one of A N D S T R"},
      {"schema S\n  F A\nend\n", "app.schema:2: a field line needs a name, a type and a length"},
      {"schema S\n  F A 0\nend\n", "app.schema:2: length 0 is outside 1 to 999"},
      {"schema S\n  F A 5x\nend\n", "app.schema:2: length '5x' is not a number"},
      {"schema S\n  F N 5.5\nend\n", "app.schema:2: decimals must be 0 to 9 and fewer than the length"},
      {"schema S\n  F A 5.1\nend\n", "app.schema:2: only numeric fields have decimals"},
      {"schema S\n  F A 5 overlay\nend\n", "app.schema:2: an overlay field needs its position (@N)"},
      {"schema S\n  F A 5 shiny\nend\n", "app.schema:2: unknown option 'shiny'"},
      {"schema S\n  F A 5 @0\nend\n", "app.schema:2: position '@0' must be @1 to @9999"},
      {"schema S\n  F A 5\n  F N 2\nend\n", "app.schema:3: field F is already given on line 2"},
      {"schema S\n  AVERYLONGFIELDNAME A 5\nend\n", "app.schema:2: field name 'AVERYLONGFIELDNAME'"},
      {"schema S\n  F A 5\n", "app.schema:2: schema S (line 1) has no 'end'"},
      {"  F A 5\n", "app.schema:1: 'F' outside a schema"},
      {"schema S\nend\n", "app.schema:2: schema S has no fields"},
      {"schema S\n  R1 R 8 key\nend\n", "app.schema:2: a record-number field cannot be a key"},
      {"schema S\n  F A 5\nend\nlocation X\n", "app.schema:4: write 'location FILE SCHEMA [DIRECTORY]'"},
      {"schema S\n  NAME A 5\nend\n", "app.schema:2: field NAME already belongs to schema CUSTOMER"},
      {"location X NOSCHEMA\n", "app.schema:1: schema NOSCHEMA is neither in this file nor in the dictionary"},
      {"schema S\n  F A 5\nend\nlocation X S\nlocation X S\n", "app.schema:5: location X is already given on line 4"},
  };
  for (const auto& [text, want] : table) {
    std::vector<std::string> errors = load(text);
    ASSERT_FALSE(errors.empty()) << text;
    EXPECT_EQ(errors[0].rfind(want, 0), 0u) << "got: " << errors[0];
  }
  EXPECT_EQ(dump(), before);
}

TEST(SchemaTextParse, OverlappingStoredFieldsAreWarnedAbout) {
  SchemaText t;
  std::vector<std::string> errors;
  ASSERT_TRUE(ParseSchemaText("schema S\n  F A 5\n  G A 2 @3\n  O A 7 overlay @1\nend\n", "x", t, errors));
  ASSERT_EQ(t.warnings.size(), 1u);
  EXPECT_EQ(t.warnings[0].rfind("x:3: field G overlaps field F", 0), 0u) << t.warnings[0];
}

TEST_F(Dict, DumpLoadsBackToTheSameRecords) {
  createFiles();
  ASSERT_EQ(load(kApp), std::vector<std::string>{});
  // Values that only the utilities write survive the round trip too.
  ASSERT_EQ(db_.OpenFiles(1, "KWXDICT.M", "KWXDICT.K", 0), Status::kOk);
  DictionaryRecord rec;
  ASSERT_EQ(db_.ReadRecord(1, 1, rec.bytes), Status::kOk);
  rec.setKeyNumber(1);
  rec.setOldPosition(1);
  rec.setOldStorageSize(3);
  rec.setStorageSize(7);
  ASSERT_EQ(db_.WriteRecord(1, 1, rec.bytes), Status::kOk);
  db_.CloseSlot(1);
  std::string text = dump();
  EXPECT_NE(text.find("keyno=1"), std::string::npos) << text;
  EXPECT_NE(text.find("built=1/3/0/0"), std::string::npos) << text;

  auto records = [&](const std::string& m, uint16_t len) {
    std::vector<std::string> out;
    File f;
    EXPECT_EQ(f.open(m, Access::Read, Share::Compatibility), 0);
    std::string buf(len, '\0');
    for (uint64_t at = 0; f.readAt(at, buf.data(), len) == len; at += len) out.push_back(buf);
    std::sort(out.begin(), out.end());
    return out;
  };
  auto before = records(dir_.file("KWXDICT.M"), 43);
  auto beforeLoc = records(dir_.file("KWXFILE.M"), 56);

  test::TempDir other;
  db_.settings().workdir = other.path();
  createFiles();
  ASSERT_EQ(load(text), std::vector<std::string>{});
  EXPECT_EQ(records(other.file("KWXDICT.M"), 43), before);
  EXPECT_EQ(records(other.file("KWXFILE.M"), 56), beforeLoc);
  EXPECT_EQ(dump(), text);
}

// The records keep the type a file was built with until a restructure converts them, so
// a reload that changes a field's type remembers it, and a dump carries it.
TEST_F(Dict, AChangedTypeKeepsTheTypeTheFileWasBuiltWith) {
  createFiles();
  ASSERT_EQ(load("schema S\n  WHEN T 8 built=1/3/0/0\n  NOTE A 4 built=4/4/0/0\nend\n"),
            std::vector<std::string>{});
  ASSERT_EQ(load("schema S\n  WHEN A 8\n  NOTE A 4\nend\n"), std::vector<std::string>{});
  ASSERT_EQ(load("schema S\n  WHEN N 6\n  NOTE A 4\nend\n"), std::vector<std::string>{});
  std::string text = dump();
  EXPECT_NE(text.find("WHEN            N  6     built=1/3/0/0/T"), std::string::npos) << text;
  EXPECT_NE(text.find("NOTE            A  4     built=4/4/0/0\n"), std::string::npos) << text;
  ASSERT_EQ(db_.OpenFiles(1, "KWXDICT.M", "KWXDICT.K", 0), Status::kOk);
  DictionaryRecord rec;
  ASSERT_EQ(db_.ReadRecord(1, 1, rec.bytes), Status::kOk);
  db_.CloseSlot(1);
  EXPECT_EQ(rec.builtType(), 'T');
  EXPECT_EQ(rec.builtDecimals(), 0);
  EXPECT_TRUE(rec.layoutChanged());
  rec.markBuilt();
  EXPECT_FALSE(rec.layoutChanged());

  test::TempDir other;
  db_.settings().workdir = other.path();
  createFiles();
  ASSERT_EQ(load(text), std::vector<std::string>{});
  EXPECT_EQ(dump(), text);
}

TEST_F(Dict, ReloadingASchemaReplacesItsFields) {
  createFiles();
  ASSERT_EQ(load(kApp), std::vector<std::string>{});
  ASSERT_EQ(load("schema CUSTOMER\n  CUSTNO N 8 key\n  EMAIL A 40\nend\nlocation CUST CUSTOMER D:\\\n"),
            std::vector<std::string>{});
  std::string text = dump();
  EXPECT_EQ(text.find("BALANCE"), std::string::npos) << text;
  EXPECT_NE(text.find("EMAIL"), std::string::npos);
  EXPECT_NE(text.find("ORDNO"), std::string::npos);
  EXPECT_NE(text.find("location CUST     CUSTOMER D:\\"), std::string::npos) << text;
  // NAME is free again, so another schema may take it.
  EXPECT_EQ(load("schema OTHER\n  NAME A 5\nend\n"), std::vector<std::string>{});
  expectSound("KWXDICT.M", "KWXDICT.K");
  expectSound("KWXFILE.M", "KWXFILE.K");
}

}  // namespace
}  // namespace kwx::db
