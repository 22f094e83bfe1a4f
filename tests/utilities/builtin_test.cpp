// The utilities as programs reach them: RUN with a built-in code, INIFLE and RKYFLE,
// compiled with the real compiler and run on a memory console.
#include "db/check.h"
#include "tests/engine/fixture.h"

namespace kwxtest {
namespace {

using Lines = std::vector<std::string>;
using namespace kwx::db;

// Every test starts with a MENU program. The programName checks show that a utility started with
// RUN returns control to MENU, while INIFLE and RKYFLE leave the calling program running.
class UtilityRun : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    program("MENU", {"; menu", "DEFINE C~N~5", "  C = (1)", "  RUN \"EX\""});
  }
  // A missing or short key file gives a default header.
  KeyFileHeader header() {
    std::ifstream f(dir.path + "/CUSTOMER.K", std::ios::binary);
    std::string k((std::istreambuf_iterator<char>(f)), {});
    KeyFileHeader h;
    if (k.size() >= kHeaderSize) h.decode(reinterpret_cast<const uint8_t*>(k.data()));
    return h;
  }
  bool sound() { return CheckFilePaths(dir.path + "/CUSTOMER.M", dir.path + "/CUSTOMER.K").sound(); }
  // Each record is 95 blanks except its first three bytes. For i = 25 these are 00, 02 and 50, the
  // digits 000250; the digit arithmetic holds up to i = 999.
  void addCustomers(int n) {
    DatabaseSettings s;
    s.workdir = dir.path;
    Database db(s);
    ASSERT_EQ(db.OpenFiles(1, "CUSTOMER.M", "CUSTOMER.K", 0), Status::kOk);
    for (int i = 1; i <= n; ++i) {
      std::vector<uint8_t> r(95, ' ');
      // CUSTNO: six packed digits, i times ten.
      r[0] = 0;
      r[1] = static_cast<uint8_t>((i / 100) << 4 | (i / 10) % 10);
      r[2] = static_cast<uint8_t>((i % 10) << 4);
      SearchResult a = db.AddRecord(1, r);
      ASSERT_TRUE(a.ok());
      ASSERT_EQ(db.WriteRecord(1, a.record, r), Status::kOk);
    }
  }
};

TEST_F(UtilityRun, RunIfInitialisesThenStartsTheMenu) {
  program("UTIL", {"; util", "  RUN \"IF\""});
  // The one line of input answers the file name. run must return 0, and exhausted must stay false.
  EXPECT_EQ(run("UTIL", "CUSTOMER\r"), 0);
  EXPECT_FALSE(exhausted);
  EXPECT_EQ(machine->programName(), "MENU");
  KeyFileHeader h = header();
  EXPECT_EQ(h.keyCount, 2);
  EXPECT_EQ(h.recordLength, 95);
  EXPECT_TRUE(sound());
}

TEST_F(UtilityRun, RunIfAsksAboutRecordsStillThere) {
  program("UTIL", {"; util", "  RUN \"IF\""});
  run("UTIL", "CUSTOMER\r");
  addCustomers(25);
  // This time the file holds records, so the utility asks before clearing it, and the screen is
  // captured once.
  run("UTIL", "CUSTOMER\r|n");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_NE(snaps[0].find("Initialize file prior to data entry"), std::string::npos);
  EXPECT_NE(snaps[0].find("Enter the file name: CUSTOMER"), std::string::npos);
  // The count is right-aligned in eight columns.
  EXPECT_NE(snaps[0].find("      25 records still exist in the file."), std::string::npos);
  EXPECT_NE(snaps[0].find("Do you still want to initialize it ? (Y/N) Y"), std::string::npos);
  // Declining the question leaves all 25 records counted in the header.
  EXPECT_EQ(header().highestRecord, 25u);
  EXPECT_EQ(machine->programName(), "MENU");
}

TEST_F(UtilityRun, IniFleAndRkyFleWorkWithoutQuestionsAndTheProgramGoesOn) {
  program("UTIL", {"; util", "  RUN \"IF\""});
  run("UTIL", "CUSTOMER\r");
  addCustomers(40);
  // RKYFLE on a key file whose index blocks were overwritten.
  {
    // 1024 bytes from offset 1024 of the key file are overwritten, which the check must report as
    // unsound before RKYFLE runs.
    std::fstream f(dir.path + "/CUSTOMER.K", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1024);
    f << std::string(1024, '\x55');
  }
  ASSERT_FALSE(sound());
  // The statement after RKYFLE sets C to 7, so field 2 reading 7 proves the program went on past
  // RKYFLE.
  program("REIDX", {"; reindex", "DEFINE F~A~8", "DEFINE C~N~5", "  F = (\"CUSTOMER\")", "  RKYFLE F", "  C = (7)",
                    "  RET"});
  run("REIDX", "");
  EXPECT_EQ(machine->programName(), "REIDX");
  EXPECT_EQ(field(2), "7");
  EXPECT_TRUE(sound());
  EXPECT_EQ(header().highestRecord, 40u);

  program("INIT", {"; init", "DEFINE F~A~8", "DEFINE C~N~5", "  F = (\"CUSTOMER\")", "  INIFLE F", "  C = (8)",
                   "  RET"});
  run("INIT", "");
  EXPECT_EQ(machine->programName(), "INIT");
  EXPECT_EQ(field(2), "8");
  // INIFLE leaves the header counting no records, and the files still check sound.
  EXPECT_EQ(header().highestRecord, 0u);
  EXPECT_TRUE(sound());
}

TEST_F(UtilityRun, IniFleOfAnUnknownFileAbandonsTheProgram) {
  // C = (8) is never reached: the unknown file ends the program, and control goes back to MENU.
  program("INIT", {"; init", "DEFINE F~A~8", "DEFINE C~N~5", "  F = (\"NOSUCH\")", "  INIFLE F", "  C = (8)", "  RET"});
  run("INIT", "|\r");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_NE(snaps[0].find("File NOSUCH   not found in location file"), std::string::npos);
  EXPECT_EQ(machine->programName(), "MENU");
}

TEST_F(UtilityRun, RunRiAndRunTdOnTheScreen) {
  program("UTIL", {"; util", "  RUN \"IF\""});
  run("UTIL", "CUSTOMER\r");
  addCustomers(12);
  program("REIDX", {"; util", "  RUN \"RI\""});
  // Entering no record count reindexes the whole file, as the prompt on the screen says.
  run("REIDX", "CUSTOMER\r|\r");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_NE(snaps[0].find("Reindex a data file"), std::string::npos);
  EXPECT_NE(snaps[0].find("Enter the number of records in the file: "), std::string::npos);
  EXPECT_NE(snaps[0].find("Just press Enter to reindex entire file"), std::string::npos);
  EXPECT_EQ(machine->programName(), "MENU");
  EXPECT_TRUE(sound());
  EXPECT_EQ(header().highestRecord, 12u);

  program("EXPORT", {"; util", "  RUN \"TD\""});
  run("EXPORT", "CUSTOMER\rCUSTOUT\r");
  EXPECT_EQ(machine->programName(), "MENU");
  std::ifstream f(dir.path + "/CUSTOUT.DBF", std::ios::binary);
  std::string dbf((std::istreambuf_iterator<char>(f)), {});
  ASSERT_GT(dbf.size(), 32u);
  // Byte 4 of the dBASE header is the low byte of the record count: 12 customers.
  EXPECT_EQ(static_cast<uint8_t>(dbf[4]), 12);
}

TEST_F(UtilityRun, RunRsAndRunDtOnTheScreen) {
  program("UTIL", {"; util", "  RUN \"IF\""});
  run("UTIL", "CUSTOMER\r");
  addCustomers(3);
  program("RESTR", {"; util", "  RUN \"RS\""});
  run("RESTR", "CUSTOMER\r");
  EXPECT_EQ(machine->programName(), "MENU");
  EXPECT_TRUE(sound());
  EXPECT_EQ(header().recordLength, 95);

  // A dBASE file of one C field and two records.
  std::string dbf(32, '\0');
  // A minimal dBASE file: version 3 and two records. The header length is 65: a 32-byte header,
  // one 32-byte field descriptor and a terminator. The record length is 5: a deletion flag and
  // four characters.
  dbf[0] = 3;
  dbf[4] = 2;
  dbf[8] = 32 * 2 + 1;
  dbf[10] = 1 + 4;
  std::string d(32, '\0');
  d.replace(0, 4, "CODE");
  d[11] = 'C';
  d[16] = 4;
  // After the CODE descriptor come the terminator, two records each led by a blank deletion flag,
  // and the end-of-file byte.
  dbf += d + "\x0D" + " ABCD" + " WXYZ" + "\x1A";
  std::ofstream(dir.path + "/CODES.DBF", std::ios::binary) << dbf;
  program("IMPORT", {"; util", "  RUN \"DT\""});
  // The first answer names the schema and the second names the dBASE file.
  run("IMPORT", "CODES\rCODES\r|");
  ASSERT_EQ(snaps.size(), 0u);  // the menu left the system without waiting
  EXPECT_EQ(machine->programName(), "MENU");
  std::ifstream f(dir.path + "/CODES.M", std::ios::binary);
  std::string m((std::istreambuf_iterator<char>(f)), {});
  // The master file holds the two records back to back, without their deletion flags.
  EXPECT_EQ(m, "ABCDWXYZ");
  // The same name again: the message waits for a key.
  run("IMPORT", "CODES\r|\r");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_NE(snaps[0].find("Dictionary fields for that name already exist"), std::string::npos);
  EXPECT_NE(snaps[0].find("Convert data files from VRL"), std::string::npos);
}

}  // namespace
}  // namespace kwxtest
