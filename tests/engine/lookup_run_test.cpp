// The entry editor's record keys on a real data file: a key value typed into an entry
// screen and F5, F8, F7, F6 and F9 run the searches and show the records found; SAVE then
// FIND shows what was typed.
#include "db/check.h"
#include "tests/engine/fixture.h"

namespace kwxtest {
namespace {

using Lines = std::vector<std::string>;

class LookupRun : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    kwx::db::DatabaseSettings s;
    s.workdir = dir.path;
    kwx::db::Database db(s);
    std::string err;
    const kwx::db::KeySpec keys[] = {{3, 1}, {30, 5}};
    ASSERT_TRUE(kwx::db::CreateDataFiles(db, "CUSTOMER.M", "CUSTOMER.K", 95, keys, &err)) << err;
  }

  void expectSound() {
    kwx::db::CheckReport r = kwx::db::CheckFilePaths(dir.file("CUSTOMER.M"), dir.file("CUSTOMER.K"));
    EXPECT_TRUE(r.sound()) << (r.faults.empty() ? "" : r.faults[0]);
  }
};

// Customers 10 ALPHA, 20 BRAVO, 30 CHARLIE, then an entry screen on the number.
const Lines kProgram = {
    "; lookups",
    "\\S CUST",
    "  Number: &",
    "  Name:   &",
    "\\",
    "CUSTNO CUSTNAME",
    "\\",
    "  OPEN CUSTOMER",
    "  CUSTNO = (10)",
    "  CUSTNAME = (\"ALPHA\")",
    "  SAVE CUSTOMER~N",
    "  CUSTNO = (20)",
    "  CUSTNAME = (\"BRAVO\")",
    "  SAVE CUSTOMER~N",
    "  CUSTNO = (30)",
    "  CUSTNAME = (\"CHARLIE\")",
    "  SAVE CUSTOMER~N",
    "  MOUNT CUST",
    "  ENTER CUSTNO",
    "  ENTER CUSTNAME",
    "  RET",
};

TEST_F(LookupRun, RecordKeysFindAndShowRecords) {
  program("MENU", kProgram);
  // F5 first, F8 next, F8 next, F7 previous, F6 last, then 15 typed and F9 (greater or
  // equal) finds 20; each snap is taken when the entry waits again on the number.
  runKeys("<F5>|<F8>|<F8>|<F7>|<F6>|<^U>15<F9>|<F8><F8>|x");
  ASSERT_EQ(snaps.size(), 7u);
  const char* names[] = {"ALPHA", "BRAVO", "CHARLIE", "BRAVO", "CHARLIE", "BRAVO"};
  const char* numbers[] = {"10", "20", "30", "20", "30", "20"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(snapRow(i, 2).substr(0, 12), "  Name:   " + std::string(names[i]).substr(0, 2)) << i;
    EXPECT_NE(snapRow(i, 2).find(names[i]), std::string::npos) << i << ": " << snapRow(i, 2);
    EXPECT_NE(snapRow(i, 1).find(numbers[i]), std::string::npos) << i << ": " << snapRow(i, 1);
  }
  // Past the last record: the reported end of the file.
  EXPECT_NE(snapRow(6, 23).find("search reached end of file"), std::string::npos) << snapRow(6, 23);
  expectSound();
}

TEST_F(LookupRun, SaveThenFindShowsWhatWasTyped) {
  Lines l = kProgram;
  l.pop_back();  // the RET
  for (const char* s : {"  SAVE CUSTOMER~N", "  CUSTNO = (40)", "  FIND M~CUSTNO", "  RET"}) l.push_back(s);
  program("MENU", l);
  // A new number 40 with the name DELTA; SAVE clears the record, FIND reads it back.
  runKeys("<^U>40<Enter>DELTA<Enter>|x");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_NE(snapRow(0, 1).find("40"), std::string::npos) << snapRow(0, 1);
  EXPECT_NE(snapRow(0, 2).find("DELTA"), std::string::npos) << snapRow(0, 2);
  expectSound();
}

}  // namespace
}  // namespace kwxtest
