// dBASE III export and import on fixture files: the bytes the export writes, the
// dictionary, location and master records the import makes, and interrupted imports.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "tests/utilities/app_fixture.h"

namespace kwx::utilities::test {
namespace {

// Reads n bytes from at as a little-endian number, as the dBASE header stores it; the bytes 41 00
// read as 65.
uint32_t le(const std::string& s, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

// The name ends at its first blank, so the trailing word is dropped before .DBF is added. A name
// that has its own extension keeps it.
TEST(DbfNameTest, ExtensionIsAddedUnlessThereIsOne) {
  EXPECT_EQ(DbfFileName("CUSTOMER"), "CUSTOMER.DBF");
  EXPECT_EQ(DbfFileName("CUSTOMER.DAT"), "CUSTOMER.DAT");
  EXPECT_EQ(DbfFileName("C:\\X\\CUST  trailing"), "C:\\X\\CUST.DBF");
}

// The records built below are 27 bytes each: a 12-byte name, a packed amount, two 4-byte dates and
// a 3-byte time. BOTH overlays these from position 1.
const char* kSales = R"(
schema SALES
  CUSTNAME    A 12   key
  AMOUNT      N 7.2
  SOLD        D 8
  SHORTDATE   S 8
  AT          T 6
  SALEREC     R 8
  BOTH        A 14   overlay @1
end
location SALES SALES
)";

TEST_F(AppTest, ExportWritesLiveRecordsInRecordOrder) {
  load(kSales);
  ASSERT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "SALES"), UtilityEnd::Done);
  std::vector<std::string> recs;
  for (int i = 1; i <= 10; ++i) {
    // The amounts cover a fraction, zero, a negative value and whole hundreds.
    std::string amt = i == 1 ? "12.5" : i == 2 ? "0" : i == 4 ? "-7.25" : std::to_string(i * 100);
    std::string t(3, '\0');
    // Each time is 13:05 plus i seconds, stored in three bytes.
    writeTimeBytes(std::span(reinterpret_cast<uint8_t*>(t.data()), 3), static_cast<uint32_t>(3600 * 13 + 60 * 5 + i));
    recs.push_back(text("C" + std::to_string(i), 12) + packed(amt, 7, 2) + date(1990, 7, 4) +
                   (i == 1 ? std::string(4, '\0') : date(1960 + i, 1, i)) + t);
  }
  addRecords("SALES", recs);
  ASSERT_EQ(db->OpenFiles(1, "SALES.M", "SALES.K", 0), Status::kOk);
  // Deleting records 3, 6 and 9 leaves seven live ones: 1, 2, 4, 5, 7, 8 and 10. CopyKeys takes
  // the record's 12 CUSTNAME key bytes, which DeleteRecord is then given.
  for (uint32_t n : {3u, 6u, 9u}) {
    std::vector<uint8_t> b(27), old(12);
    ASSERT_EQ(db->ReadRecord(1, n, b), Status::kOk);
    ASSERT_EQ(db->CopyKeys(1, b, old), Status::kOk);
    ASSERT_EQ(db->DeleteRecord(1, n, old), Status::kOk);
  }
  db->CloseSlot(1);

  // The header's date bytes 1 to 3 come from settings.today: the year less 1900, then the month,
  // then the day.
  settings.today = CalendarDate{2026, 12, 12};
  // The queued answers name the schema and the output file, to which .DBF is added.
  ui.answers = {"SALES", "OUT"};
  ASSERT_EQ(ExportDbf(*db, ui, settings, UtilityMode::Interactive), UtilityEnd::Done)
      << (ui.reports.empty() ? "" : ui.reports[0]);
  EXPECT_EQ(ui.rowText(2), "Convert data files from VRL");
  EXPECT_EQ(ui.rowText(5), "Please enter the dBASE file path and name:");
  EXPECT_EQ(ui.rowText(7), "Number of records left to convert:        1");
  std::string f = read("OUT.DBF");
  ASSERT_GE(f.size(), 32u);
  // Five fields: the overlay and the record-number field are left out.
  const size_t headerLength = 32 * 6 + 2;
  EXPECT_EQ(static_cast<uint8_t>(f[0]), 0x03);
  EXPECT_EQ(static_cast<uint8_t>(f[1]), 126);
  EXPECT_EQ(f[2], 12);
  EXPECT_EQ(f[3], 12);
  // Seven records: the ten added, less the three deleted.
  EXPECT_EQ(le(f, 4, 4), 7u);
  EXPECT_EQ(le(f, 8, 2), headerLength);
  // 45 bytes: the deletion flag, CUSTNAME's 12, and four fields of eight.
  const size_t recordLength = 1 + 12 + 8 + 8 + 8 + 8;
  EXPECT_EQ(le(f, 10, 2), recordLength);
  // Descriptor bytes 12 and 13 hold the field's offset within the record, counted after the
  // deletion flag. AMOUNT N 7.2 widens to 8, SHORTDATE becomes a full D date, and the time AT
  // becomes 8 characters.
  struct Desc {
    std::string name;
    char type;
    int length, decimals, offset;
  } want[] = {{"CUSTNAME", 'C', 12, 0, 0}, {"AMOUNT", 'N', 8, 2, 12}, {"SOLD", 'D', 8, 0, 20},
              {"SHORTDATE", 'D', 8, 0, 28}, {"AT", 'C', 8, 0, 36}};
  for (size_t i = 0; i < 5; ++i) {
    std::string d = f.substr(32 + 32 * i, 32);
    EXPECT_EQ(d.substr(0, 11), want[i].name + std::string(11 - want[i].name.size(), '\0'));
    EXPECT_EQ(d[11], want[i].type);
    EXPECT_EQ(le(d, 12, 2), static_cast<uint32_t>(want[i].offset));
    EXPECT_EQ(static_cast<int>(static_cast<uint8_t>(d[16])), want[i].length);
    EXPECT_EQ(d[17], want[i].decimals);
  }
  EXPECT_EQ(f.substr(headerLength - 2, 2), std::string("\x0D\x00", 2));
  // 194 + 7 × 45 + 1 = 510 bytes, the last of them the end-of-file mark.
  ASSERT_EQ(f.size(), headerLength + 7 * recordLength + 1);
  EXPECT_EQ(f.back(), '\x1A');
  std::vector<std::string> rows;
  for (int i = 0; i < 7; ++i) rows.push_back(f.substr(headerLength + static_cast<size_t>(i) * recordLength, recordLength));
  // Each row is the blank deletion flag, the name padded to 12, the amount right-aligned in 8 with
  // two decimals, the dates as YYYYMMDD, and the time as HH:MM:SS.
  EXPECT_EQ(rows[0], " C1             12.5019900704        13:05:01");
  // The zero amount is written as eight blanks, not as digits.
  EXPECT_EQ(rows[1], " C2                  1990070419620102" "13:05:02");
  EXPECT_EQ(rows[2], " C4             -7.251990070419640104" "13:05:04");
  // Rows 3, 5 and 6 are records 5, 8 and 10, because the deleted records are skipped.
  EXPECT_EQ(rows[6].substr(0, 13), " C10         ");
  EXPECT_EQ(rows[3].substr(1, 12), text("C5", 12));
  EXPECT_EQ(rows[5].substr(1, 12), text("C8", 12));
}

// A dBASE file as another program writes it. Names are padded with NUL, or with blanks
// as some writers do.
struct DbfField {
  std::string name;
  char type;
  int length, decimals;
};
// For kPeople the header length is 32 × 4 + 1 = 129 and the record length is 1 + 20 + 9 + 8 = 38.
// The record count is written little-endian in two of its four bytes. Records are appended as
// given, so each must already begin with its deletion flag.
std::string dbfBytes(const std::vector<DbfField>& fields, const std::vector<std::string>& records,
                     bool blankNames = false) {
  std::string h(32, '\0');
  h[0] = 3;
  h[1] = 99;
  h[2] = 1;
  h[3] = 1;
  uint32_t n = static_cast<uint32_t>(records.size());
  h[4] = static_cast<char>(n);
  h[5] = static_cast<char>(n >> 8);
  size_t headerLength = 32 * (fields.size() + 1) + 1, recordLength = 1;
  for (const DbfField& f : fields) recordLength += static_cast<size_t>(f.length);
  h[8] = static_cast<char>(headerLength);
  h[9] = static_cast<char>(headerLength >> 8);
  h[10] = static_cast<char>(recordLength);
  h[11] = static_cast<char>(recordLength >> 8);
  std::string f = h;
  for (const DbfField& d : fields) {
    std::string e(32, '\0');
    // Names longer than 11 bytes are cut. With blankNames the unused bytes up to the tenth are
    // blanks and the eleventh stays NUL, so an 11-character name has no NUL at all.
    for (size_t i = 0; i < 11; ++i) e[i] = i < d.name.size() ? d.name[i] : (blankNames && i < 10 ? ' ' : '\0');
    e[11] = d.type;
    e[16] = static_cast<char>(d.length);
    e[17] = static_cast<char>(d.decimals);
    f += e;
  }
  f += "\x0D";
  for (const std::string& r : records) f += r;
  return f + "\x1A";
}
// Each record is 38 bytes: NAME 20, AMOUNT 9 with 3 decimals, and BORN 8.
const std::vector<DbfField> kPeople = {{"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 9, 3}, {"BORN", 'D', 8, 0}};
// The same fields, their names after a prefix (a field name belongs to one schema).
std::string dbfFile(bool blankNames, const std::vector<std::string>& records, const std::string& prefix = "") {
  std::vector<DbfField> f = kPeople;
  for (DbfField& d : f) d.name = prefix + d.name;
  return dbfBytes(f, records, blankNames);
}

TEST_F(AppTest, ImportMakesFieldsLocationAndRecords) {
  std::filesystem::create_directory(path("DATA"));
  // Import writes the data files into DATA and stores that folder, backslash included, in the
  // location record.
  settings.converterPath = "DATA\\";
  for (bool blanks : {false, true}) {
    SCOPED_TRACE(blanks);
    std::string name = blanks ? "CLIENTB" : "CLIENTN";
    const std::string p = blanks ? "B" : "";
    // Four records: two live, one flagged '*' as deleted, and one all blank.
    write(name + ".DBF", dbfFile(blanks, {" " + text("SMITH", 20) + "   12.345" + "19650312",
                                          " " + text("JONES", 20) + "   -0.500" + "20010312",
                                          "*" + text("GONE", 20) + "    1.000" + "19650312",
                                          " " + text("", 20) + "         " + "        "},
                                         p));
    // A fresh UI for each pass, so the rows and reports of the first pass do not carry over.
    ui = RecordingUi();
    // The schema and the dBASE file share a name; .DBF is added to the second.
    ui.answers = {name, name};
    ASSERT_EQ(ImportDbf(*db, ui, settings, UtilityMode::Interactive), UtilityEnd::Done)
        << (ui.reports.empty() ? "" : ui.reports[0]);
    EXPECT_EQ(ui.rowText(5), "Please enter the file path and name");
    EXPECT_EQ(ui.rowText(7), "Number of records left to convert:       1");
    // The record marked deleted is left out, and said so.
    EXPECT_EQ(ui.rowText(8), "Records marked deleted, left out: 1");

    std::vector<DictionaryRecord> f = fields(name);
    ASSERT_EQ(f.size(), 3u);
    // Fields keep the dBASE order. NAME sits at 1 with 20 bytes. AMOUNT sits at 21: 9.3 becomes 5
    // packed bytes with 4 decimals, shown in 9. BORN sits at 26 with 4 bytes. Together they give
    // the 29-byte record checked below.
    EXPECT_EQ(f[0].fieldName15(), text(p + "NAME", 15));
    EXPECT_EQ(f[0].type(), 'A');
    EXPECT_EQ(f[0].position(), 1);
    EXPECT_EQ(f[0].storageSize(), 20);
    EXPECT_EQ(f[1].fieldName(), p + "AMOUNT");
    EXPECT_EQ(f[1].type(), 'N');
    EXPECT_EQ(f[1].position(), 21);
    EXPECT_EQ(f[1].storageSize(), 5);
    EXPECT_EQ(f[1].decimals(), 4);
    EXPECT_EQ(f[1].displayLength(), 9);
    EXPECT_EQ(f[2].fieldName(), p + "BORN");
    EXPECT_EQ(f[2].type(), 'D');  // a date keeps its century
    EXPECT_EQ(f[2].position(), 26);
    EXPECT_EQ(f[2].storageSize(), 4);
    for (const auto& r : f) {
      // The old layout equals the current one, and no field is marked as a key.
      EXPECT_EQ(r.oldPosition(), r.position());
      EXPECT_EQ(r.oldStorageSize(), r.storageSize());
      EXPECT_FALSE(r.keyFlag());
    }
    LocationRecord loc;
    ASSERT_TRUE(FindLocation(*db, padded(name, 8), loc));
    EXPECT_EQ(loc.schemaName(), name);
    EXPECT_EQ(loc.directory40(), text("DATA\\", 40));
    KeyFileHeader h = header("DATA/" + name);
    EXPECT_EQ(h.recordLength, 29);
    EXPECT_EQ(h.highestRecord, 3u);  // of four, one marked deleted
    EXPECT_EQ(h.keyCount, 0);
    std::string m = read("DATA/" + name + ".M");
    // Three records of 29 bytes: SMITH at 0, JONES at 29, and the blank one at 58, whose date is
    // at 58 + 25 = 83.
    ASSERT_EQ(m.size(), 3u * 29);
    EXPECT_EQ(m.substr(0, 20), text("SMITH", 20));
    // 12.345 in 9 digits with 4 decimals; JONES keeps the sign.
    EXPECT_EQ(loadPacked(std::span(reinterpret_cast<const uint8_t*>(m.data() + 20), 5), 9, 4).toString(), "12.345");
    EXPECT_EQ(m.substr(25, 4), date(1965, 3, 12));
    EXPECT_EQ(m.substr(29, 20), text("JONES", 20));
    EXPECT_EQ(loadPacked(std::span(reinterpret_cast<const uint8_t*>(m.data() + 49), 5), 9, 4).toString(), "-0.5");
    EXPECT_EQ(m.substr(54, 4), date(2001, 3, 12));
    EXPECT_EQ(m.substr(83, 4), std::string(4, '\0'));  // a blank date is the empty date
    EXPECT_TRUE(check("DATA/" + name).sound());
  }
  // The same name again changes nothing.
  const std::string dict = read("KWXDICT.M"), locs = read("KWXFILE.M");
  ui = RecordingUi();
  ui.answers = {"CLIENTN", "CLIENTN"};
  EXPECT_EQ(ImportDbf(*db, ui, settings, UtilityMode::Interactive), UtilityEnd::Ended);
  EXPECT_EQ(ui.rowText(5), "Dictionary fields for that name already exist");
  EXPECT_EQ(read("KWXDICT.M"), dict);
  EXPECT_EQ(read("KWXFILE.M"), locs);
  // A dBASE file that is not there.
  ui = RecordingUi();
  // The second answer names a dBASE file that does not exist.
  ui.answers = {"OTHER", "MISSING"};
  EXPECT_EQ(ImportDbf(*db, ui, settings, UtilityMode::Interactive), UtilityEnd::Ended);
  EXPECT_EQ(ui.rowText(7), "      file not found");
}

TEST_F(AppTest, ImportedRecordsAreFoundThroughANewKey) {
  // The imported fields carry no key, so these records can be searched by name only after NAME is
  // made one.
  write("C.DBF", dbfFile(false, {" " + text("SMITH", 20) + "    1.000" + "19650312",
                                 " " + text("ADAMS", 20) + "    2.000" + "19700101",
                                 " " + text("JONES", 20) + "    3.000" + "19800101"}));
  ASSERT_EQ(ImportDbf(*db, ui, settings, UtilityMode::Statement, "C", "C.DBF"), UtilityEnd::Done);
  // Mark NAME as a key, build the key file, count the records again.
  ASSERT_TRUE(OpenDictionary(*db));
  DictionaryRecord r;
  ASSERT_TRUE(FindField(*db, text("NAME", 15), r));
  r.setKeyFlag(true);
  ASSERT_TRUE(WriteDictionaryRecord(*db, LastDictionaryRecordNumber(*db), r));
  CloseDictionary(*db);
  ASSERT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "C"), UtilityEnd::Done);
  ASSERT_EQ(ReindexFile(*db, ui, settings, UtilityMode::Statement, "C", 3), UtilityEnd::Done);
  ASSERT_EQ(db->OpenFiles(1, "C.M", "C.K", 0), Status::kOk);
  std::string key = text("JONES", 20);
  // Searching key 1 with 'M' and JONES's 20 bytes finds record 3. 'B' with no key bytes gives the
  // first record in key order, ADAMS at record 2.
  SearchResult s = db->Search(1, 1, 'M', std::span(reinterpret_cast<const uint8_t*>(key.data()), 20));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.record, 3u);
  s = db->Search(1, 1, 'B', {});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.record, 2u);  // ADAMS first
  db->CloseSlot(1);
  EXPECT_TRUE(check("C").sound());
}

TEST_F(AppTest, ImportKilledAnywhereLeavesNoHalfMadeFile) {
  std::vector<std::string> recs;
  // 4000 records, so the kill can fall at the first, the middle and the last record.
  for (int i = 0; i < 4000; ++i) recs.push_back(" " + text("N" + std::to_string(i), 20) + "    1.000" + "19650312");
  write("BIG.DBF", dbfFile(false, recs));
  const std::string dict = read("KWXDICT.M"), locs = read("KWXFILE.M");
  for (uint32_t at : {1u, 2000u, 4000u}) {
    SCOPED_TRACE(at);
    // The import runs in a forked child, so SIGKILL ends it with no cleanup or destructors run.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      UtilitySettings s;
      // recordHook is called with each record number, and the child kills itself on reaching at.
      s.recordHook = [at](uint32_t n) {
        if (n == at) ::kill(::getpid(), SIGKILL);
      };
      RecordingUi quiet;
      ImportDbf(*db, quiet, s, UtilityMode::Statement, "BIG", "BIG.DBF");
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child must die by the signal; reaching _exit(0) would mean the hook never fired.
    ASSERT_TRUE(WIFSIGNALED(status));
    // After each kill the dictionary and location files are byte-for-byte as before, BIG.M does
    // not exist, and both file pairs still check sound.
    EXPECT_EQ(read("KWXDICT.M"), dict);
    EXPECT_EQ(read("KWXFILE.M"), locs);
    EXPECT_FALSE(std::filesystem::exists(path("BIG.M")));
    EXPECT_TRUE(CheckFilePaths(path("KWXDICT.M"), path("KWXDICT.K")).sound());
    EXPECT_TRUE(CheckFilePaths(path("KWXFILE.M"), path("KWXFILE.K")).sound());
  }
  // Nothing left by the killed runs gets in the way: a full import then holds all 4000 records.
  ASSERT_EQ(ImportDbf(*db, ui, settings, UtilityMode::Statement, "BIG", "BIG.DBF"), UtilityEnd::Done);
  EXPECT_EQ(header("BIG").highestRecord, 4000u);
  EXPECT_TRUE(check("BIG").sound());
}


// Each element of an array would be its own dBASE field; fields that do not fit whole are
// refused by name, and no dBASE file is left.
TEST_F(AppTest, ExportRefusesAFieldDbaseCannotHoldWhole) {
  // Each case gives schema lines and a fragment the single report must contain. dBASE field names
  // hold at most ten characters, so CUSTOMERNAME1 and CUSTOMERNAME2 both cut to CUSTOMERNA. The
  // second element of array ADDR is named ADDR_2, the same as the plain field.
  struct Case {
    const char* fields;
    const char* message;
  } cases[] = {
      {"  LONGTEXT A 255\n", "LONGTEXT is 255 characters long"},
      {"  BIGNUMBER N 19.2\n", "BIGNUMBER takes 20 positions"},
      {"  CUSTOMERNAME1 A 5\n  CUSTOMERNAME2 A 5\n", "CUSTOMERNAME1 and CUSTOMERNAME2 would both be CUSTOMERNA"},
      {"  ADDR_2 A 5\n  ADDR A 5 x2\n", "ADDR_2 and ADDR[2] would both be ADDR_2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    // Each case loads its own WIDE schema and makes a fresh file for it before exporting.
    load(std::string("schema WIDE\n") + c.fields + "end\nlocation WIDE WIDE\n");
    ASSERT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "WIDE"), UtilityEnd::Done);
    ui = RecordingUi();
    EXPECT_EQ(ExportDbf(*db, ui, settings, UtilityMode::Statement, "WIDE", "OUT"), UtilityEnd::Ended);
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_NE(ui.reports[0].find(c.message), std::string::npos) << ui.reports[0];
    // Neither the output nor its .part file is left after a refusal.
    EXPECT_FALSE(std::filesystem::exists(path("OUT.DBF")));
    EXPECT_FALSE(std::filesystem::exists(path("OUT.DBF.part")));
  }
}

// A dictionary changed by a schema load describes a layout the records are not in yet:
// until restructure, the export would read them wrongly.
TEST_F(AppTest, ExportRefusesAFileNotRestructuredSinceADictionaryChange) {
  // built is the layout the file is made with; it is loaded again after each change.
  const std::string built = "schema PRICES\n  ITEM A 4\n  PRICE N 7.2\nend\nlocation PRICES PRICES\n";
  load(built);
  ASSERT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "PRICES"), UtilityEnd::Done);
  addRecords("PRICES", {text("NAIL", 4) + packed("283.33", 7, 2)});
  // Decimals, storage size, position and array count in turn.
  for (const char* price : {"PRICE N 7.4", "PRICE N 9.2", "PRICE N 7.2 @6", "PRICE N 7.2 x2"}) {
    SCOPED_TRACE(price);
    load(std::string("schema PRICES\n  ITEM A 4\n  ") + price + "\nend\n");
    ui = RecordingUi();
    EXPECT_EQ(ExportDbf(*db, ui, settings, UtilityMode::Statement, "PRICES", "OUT"), UtilityEnd::Ended);
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_EQ(ui.reports[0],
              "PRICES must be restructured first: field PRICE has changed in the dictionary since the file was "
              "built; run kwxtool restructure PRICES");
    EXPECT_FALSE(std::filesystem::exists(path("OUT.DBF")));
    // Loading built again before the next variant keeps each variant a single change against the
    // file.
    load(built);
  }
  // Changing PRICE to 9.2 and restructuring brings the records to the new layout, after which the
  // export goes through.
  load("schema PRICES\n  ITEM A 4\n  PRICE N 9.2\nend\n");
  ASSERT_EQ(RestructureFile(*db, ui, settings, UtilityMode::Statement, "PRICES"), UtilityEnd::Done);
  ASSERT_EQ(ExportDbf(*db, ui, settings, UtilityMode::Statement, "PRICES", "OUT"), UtilityEnd::Done);
  std::string f = read("OUT.DBF");
  // Offset 32 × 3 + 2 = 98 is past the header, two descriptors and the 0x0D and NUL pair. Next
  // come the flag, NAIL, and 283.33 right-aligned in 10.
  EXPECT_EQ(f.substr(32 * 3 + 2, 1 + 4 + 10), " NAIL    283.33");
}

// Numbers of an even dBASE length get an odd digit count, which leaves room for the sign.
TEST_F(AppTest, ImportKeepsTheSignOfEvenLengthNumbers) {
  // Each record is 13 bytes: the flag, PRICE in 8 and QTY in 4, so both numbers have an even
  // length.
  write("S.DBF", dbfBytes({{"PRICE", 'N', 8, 2}, {"QTY", 'N', 4, 0}}, {" -1234.56 -12", "    12.50  34"}));
  ASSERT_EQ(ImportDbf(*db, ui, settings, UtilityMode::Statement, "S", "S.DBF"), UtilityEnd::Done)
      << (ui.reports.empty() ? "" : ui.reports[0]);
  std::vector<DictionaryRecord> f = fields("S");
  ASSERT_EQ(f.size(), 2u);
  // PRICE's 8 becomes 9 digits in 5 bytes, and QTY's 4 becomes 5 digits in 3 bytes. Each master
  // record is therefore 8 bytes, and two records make 16.
  EXPECT_EQ(f[0].displayLength(), 9);
  EXPECT_EQ(f[0].storageSize(), 5);
  EXPECT_EQ(f[0].decimals(), 2);
  EXPECT_EQ(f[1].displayLength(), 5);
  EXPECT_EQ(f[1].storageSize(), 3);
  std::string m = read("S.M");
  ASSERT_EQ(m.size(), 16u);
  auto value = [&](size_t at, size_t size, int digits, int decimals) {
    return loadPacked(std::span(reinterpret_cast<const uint8_t*>(m.data() + at), size), digits, decimals).toString();
  };
  // Offsets 0 and 5 are record 1; offsets 8 and 13 are record 2.
  EXPECT_EQ(value(0, 5, 9, 2), "-1234.56");
  EXPECT_EQ(value(5, 3, 5, 0), "-12");
  EXPECT_EQ(value(8, 5, 9, 2), "12.5");
  EXPECT_EQ(value(13, 3, 5, 0), "34");
}

// Every refusal names its cause and leaves the folder, the dictionary and the location
// file as they were.
TEST_F(AppTest, ImportRefusesWhatItCannotTakeWhole) {
  // TAKEN belongs to schema OTHER, which the name-clash case relies on.
  load("schema OTHER\n  TAKEN A 4\nend\n");
  const std::string good = dbfFile(false, {" " + text("SMITH", 20) + "   12.345" + "19650312",
                                           " " + text("JONES", 20) + "   -0.500" + "20010312",
                                           " " + text("ADAMS", 20) + "    1.000" + "19700101"});
  // Records in good start at byte 129, and each is 38 bytes long, as dbfBytes lays them out.
  const size_t records = 32 * 4 + 1, length = 38;
  // Overwrites bytes starting at an offset and keeps the file's length.
  auto with = [&](size_t at, const std::string& bytes) {
    return good.substr(0, at) + bytes + good.substr(at + bytes.size());
  };
  // A file of the given fields and no records.
  auto one = [](const std::vector<DbfField>& f) { return dbfBytes(f, {}); };
  // Offsets into good: records + 2 × length + 10 cuts record 3 after 10 bytes. Bytes 8 and 10 are
  // the header and record lengths. records + length is record 2's deletion flag, records + length
  // + 30 its BORN (1 + 20 + 9), and records + 21 is record 1's AMOUNT.
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"cut in a record", good.substr(0, records + 2 * length + 10), "IN.DBF is damaged: it ends in record 3 of 3"},
      {"header length short", with(8, std::string(1, 97)), "IN.DBF is damaged: its header length 97 ends before"},
      {"record length wrong", with(10, std::string(1, 39)),
       "IN.DBF is damaged: its record length 39 is not that of its fields (38)"},
      {"no deletion flag", with(records + length, "?"), "IN.DBF is damaged: record 2 has no deletion flag"},
      {"impossible date", with(records + length + 30, "20230231"), "record 2, field BORN: 20230231 is not a date"},
      {"not a number", with(records + 21, "  12x.345"), "record 1, field AMOUNT:   12x.345 is not a number"},
      {"decimals lost", dbfBytes({{"F", 'N', 12, 9}}, {"  0.123456789"}),
       "record 1, field F:  0.123456789 has more decimals than F holds (8)"},
      {"name of another schema", one({{"TAKEN", 'C', 4, 0}}), "field TAKEN already belongs to schema OTHER"},
      {"empty name", one({{"", 'C', 4, 0}}), "field name '' must be 1 to 15 characters"},
      {"binary name", one({{"A\x01" "B", 'C', 4, 0}}), "field name 'A\\x01B' must be 1 to 15 characters"},
      {"name without NUL", one({{"ABCDEFGHIJK", 'C', 4, 0}}), "IN.DBF is damaged: field 1 has a name without an end"},
      {"type Q", one({{"F", 'Q', 4, 0}}), "field F: type 'Q' is not one of"},
      {"date of 6", one({{"F", 'D', 6, 0}}), "field F: a dBASE date is 8 characters, not 6"},
      {"length 0", one({{"F", 'C', 0, 0}}), "field F: length 0 is outside 1 to 999"},
      {"decimals over the length", one({{"F", 'N', 3, 4}}),
       "field F: decimals must be 0 to 9 and fewer than the length"},
      {"no fields", one({}), "IN.DBF has no fields"},
      {"a name twice", one({{"F", 'C', 1, 0}, {"f", 'C', 1, 0}}), "field F is given twice"},
  };
  // Taken once; every refusal below is compared against these bytes.
  const std::string dict = read("KWXDICT.M"), dictKey = read("KWXDICT.K"), locs = read("KWXFILE.M");
  // Lists the folder's file names, so a refusal that leaves or removes any file is caught.
  auto names = [&] {
    std::set<std::string> n;
    for (const auto& e : std::filesystem::directory_iterator(dir)) n.insert(e.path().filename().string());
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("IN.DBF", c.bytes);
    const std::set<std::string> before = names();
    ui = RecordingUi();
    EXPECT_EQ(ImportDbf(*db, ui, settings, UtilityMode::Statement, "NEW", "IN.DBF"), UtilityEnd::Ended);
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_NE(ui.reports[0].find(c.message), std::string::npos) << ui.reports[0];
    // No file was added to or removed from the folder.
    EXPECT_EQ(names(), before);
    EXPECT_EQ(read("KWXDICT.M"), dict);
    EXPECT_EQ(read("KWXDICT.K"), dictKey);
    EXPECT_EQ(read("KWXFILE.M"), locs);
  }
  // A data file of that name that the location file does not know is not replaced.
  write("IN.DBF", good);
  // NEW.M exists, but no location entry names it, so import must not overwrite it.
  write("NEW.M", "mine");
  ui = RecordingUi();
  EXPECT_EQ(ImportDbf(*db, ui, settings, UtilityMode::Statement, "NEW", "IN.DBF"), UtilityEnd::Ended);
  ASSERT_EQ(ui.reports.size(), 1u);
  EXPECT_EQ(ui.reports[0], "NEW.M already exists; import makes new files only");
  EXPECT_EQ(read("NEW.M"), "mine");
  EXPECT_FALSE(std::filesystem::exists(path("NEW.K")));
  // Nor is a restructure note left by an earlier file of that name.
  std::filesystem::remove(path("NEW.M"));
  // A leftover .restructured note for that name also blocks the import, and no NEW.M is made.
  write("NEW.M.restructured", "10 1\nRESTRUC.TMP\n");
  ui = RecordingUi();
  EXPECT_EQ(ImportDbf(*db, ui, settings, UtilityMode::Statement, "NEW", "IN.DBF"), UtilityEnd::Ended);
  ASSERT_EQ(ui.reports.size(), 1u);
  EXPECT_NE(ui.reports[0].find("NEW.M.restructured is left from an earlier file"), std::string::npos) << ui.reports[0];
  EXPECT_FALSE(std::filesystem::exists(path("NEW.M")));
}

}  // namespace
}  // namespace kwx::utilities::test
