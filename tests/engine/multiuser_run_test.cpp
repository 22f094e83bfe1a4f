// Two real processes (kwxtool play) on one data file in lock mode 1: a record held by one
// sends the other through its TRAP L subroutine until it is released; records added by
// both at the same time are all there once.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "db/check.h"
#include "tests/engine/fixture.h"

namespace kwxtest {
namespace {

using Lines = std::vector<std::string>;

// Fixture that switches the configuration to multi-user and fills CUSTOMER through the database
// library, so both kwxtool processes start from the same three records: 10 OTHER, 20 BRAVO and 30
// OTHER.
class MultiUserRun : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    kwx::ConfigRecord c = kwx::ConfigRecord::typical();
    c.bytes[kwx::ConfigRecord::kMultiUserFlag] = 'Y';
    writeConfig(c);
    kwx::db::DatabaseSettings s;
    s.workdir = dir.path;
    kwx::db::Database db(s);
    kwx::db::KeySpec keys[] = {{3, 1}, {30, 5}};
    ASSERT_TRUE(kwx::db::CreateDataFiles(db, "CUSTOMER.M", "CUSTOMER.K", 95, keys));
    // The library opens the fresh files on handle 1, with 0 as the last argument, only to add the
    // seed records.
    ASSERT_EQ(db.OpenFiles(1, "CUSTOMER.M", "CUSTOMER.K", 0), kwx::db::Status::kOk);
    for (int n : {10, 20, 30}) {
      std::vector<uint8_t> rec(95, 0);
      // Bytes 0 and 1 stay zero and byte 2 holds the two digits as nibbles: for n = 20 it is (2 <<
      // 4) | 0 = 0x20, which the key readers decode as 000020.
      rec[2] = static_cast<uint8_t>(((n / 10) << 4) | (n % 10));  // packed 0000nn
      std::string name = n == 20 ? "BRAVO" : "OTHER";
      std::copy(name.begin(), name.end(), rec.begin() + 4);
      // AddRecord gives the new record's number in r.record, and WriteRecord then stores the bytes
      // under that number.
      kwx::db::SearchResult r = db.AddRecord(1, rec);
      ASSERT_TRUE(r.ok());
      ASSERT_EQ(db.WriteRecord(1, r.record, rec), kwx::db::Status::kOk);
    }
  }

  // The shell's exec replaces it with kwxtool, so the status pclose returns is kwxtool's own.
  // Merging stderr into the pipe keeps any error text in the parsed output, and the large step
  // limit bounds HOLDER's polling loop.
  FILE* start(const std::string& program) {
    std::string cmd = "cd '" + dir.path + "' && exec '" KWXTOOL_PATH "' play --fields --max-steps 200000000 " +
                      program + " 2>&1";
    return popen(cmd.c_str(), "r");
  }

  // The fields kwxtool printed after the screen: number -> shown value.
  static std::map<int, std::string> finish(FILE* f, int* status) {
    // Reading to end of file blocks until the process closes its output, which normally means it
    // has finished.
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    *status = pclose(f);
    std::map<int, std::string> fields;
    std::istringstream in(out);
    std::string line;
    for (int i = 0; std::getline(in, line); ++i) {
      // The first 25 lines are the screen; each later line of at least 22 characters is one field,
      // with its number in columns 0-2 and its value from column 22.
      if (i < 25 || line.size() < 22) continue;
      std::string value = line.substr(22);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      // Blanks are cut from both ends; an all-blank value becomes the empty string.
      size_t a = value.find_first_not_of(' ');
      fields[std::stoi(line.substr(0, 3))] = a == std::string::npos ? "" : value.substr(a);
    }
    return fields;
  }

  // Polls every 10 ms up to 1000 times, so it gives up after about ten seconds.
  bool waitFor(const std::string& name) {
    for (int i = 0; i < 1000; ++i) {
      if (std::filesystem::exists(dir.file(name))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// HOLDER locks record 20 and writes HELD.FLG, then polls for TRAPPED.FLG. WAITER's FIND meets the
// lock and runs LOCKED, whose first call writes TRAPPED.FLG. HOLDER then releases the record with
// CLR ~R, and WAITER's FIND can succeed.
TEST_F(MultiUserRun, TrapLRunsUntilTheOtherProcessReleasesTheRecord) {
  program("HOLDER", {"; holds record 20 until the other one has met its lock", "DEFINE NM~A~12", "DEFINE C~N~8",
                     "  OPEN CUSTOMER~C~1", "  CUSTNO = (20)", "  FIND M~CUSTNO", "  NM = (\"yes\")",
                     "  OPNO T~\"HELD.FLG\"~NM~3", "  WTREC", "  CLSO", "WAIT: NM = (\"TRAPPED.FLG\")", "  FNSRCH NM",
                     "  C = (C + 1)", "  IF NM = (\"TRAPPED.FLG\") GOTO FREE", "  GOTO WAIT", "FREE: CLR CUSTOMER~R",
                     "  RET"});
  program("WAITER", {"; finds record 20 once it is free", "DEFINE NM~A~12", "DEFINE C~N~8", "DEFINE T~A~30",
                     "  OPEN CUSTOMER~C~1", "  TRAP L~S~LOCKED", "  CUSTNO = (20)", "  FIND M~CUSTNO",
                     "  T = (CUSTNAME)", "  RET", "LOCKED: C = (C + 1)", "  IF C = (1) GOSUB FLAG", "  RET",
                     "FLAG: NM = (\"yes\")", "  OPNO T~\"TRAPPED.FLG\"~NM~3", "  WTREC", "  CLSO", "  RET"});
  FILE* holder = start("HOLDER");
  ASSERT_TRUE(holder);
  // WAITER starts only once HOLDER holds the record; otherwise WAITER could read record 20 before
  // it is locked and never meet the trap.
  ASSERT_TRUE(waitFor("HELD.FLG"));
  FILE* waiter = start("WAITER");
  ASSERT_TRUE(waiter);
  // Field numbers follow the DEFINE order: NM is 1 and C is 2; in WAITER T is 3, and CUSTNO and
  // CUSTNAME are 4 and 5.
  int hs = 0, ws = 0;
  auto h = finish(holder, &hs);
  auto w = finish(waiter, &ws);
  EXPECT_EQ(hs, 0);
  EXPECT_EQ(ws, 0);
  EXPECT_NE(h[2], "");            // the holder waited for the flag
  EXPECT_NE(w[2], "");            // the waiter's TRAP L subroutine ran
  EXPECT_EQ(w[3], "BRAVO");       // and its FIND succeeded after the release
  EXPECT_EQ(w[4], "20");          // --fields lists the record's fields as read
  EXPECT_EQ(w[5], "BRAVO");
  EXPECT_TRUE(std::filesystem::exists(dir.file("TRAPPED.FLG")));
}

// Both processes run at once, each adding 300 records with CLR and SAVE. One takes keys 1001-1300
// and the other 2001-2300.
TEST_F(MultiUserRun, RecordsAddedByTwoProcessesAtOnceAreAllThereOnce) {
  for (const char* base : {"1000", "2000"}) {
    program(std::string("ADD") + base[0],
            {"; adds 300 records", "DEFINE C~N~8", "  OPEN CUSTOMER~C~1", "LOOP: C = (C + 1)", "  CLR CUSTOMER",
             std::string("  CUSTNO = (") + base + " + C)", "  CUSTNAME = (\"ADDED\")", "  SAVE CUSTOMER~N",
             "  IF C < (300) GOTO LOOP", "  RET"});
  }
  FILE* a = start("ADD1");
  FILE* b = start("ADD2");
  ASSERT_TRUE(a && b);
  int as = 0, bs = 0;
  // Field 1 is the loop counter C, which stops at 300.
  EXPECT_EQ(finish(a, &as)[1], "300");
  EXPECT_EQ(finish(b, &bs)[1], "300");
  EXPECT_EQ(as, 0);
  EXPECT_EQ(bs, 0);

  kwx::db::CheckReport report = kwx::db::CheckFilePaths(dir.file("CUSTOMER.M"), dir.file("CUSTOMER.K"));
  EXPECT_TRUE(report.sound()) << report.summary("CUSTOMER");
  // The 3 seeded records plus 2 × 300 added make 603 live records.
  EXPECT_EQ(report.liveRecords, 603u);
  kwx::db::DatabaseSettings s;
  s.workdir = dir.path;
  kwx::db::Database db(s);
  ASSERT_EQ(db.OpenFiles(1, "CUSTOMER.M", "CUSTOMER.K", 0), kwx::db::Status::kOk);
  std::multiset<int> keys;
  std::vector<uint8_t> rec(95);
  // Walks key 1 from the beginning ('B') and then record by record ('N') until a search fails. A
  // multiset keeps duplicates, so a key indexed twice makes the comparison fail.
  for (kwx::db::SearchResult r = db.Search(1, 1, 'B', {}); r.ok(); r = db.Search(1, 1, 'N', {})) {
    ASSERT_EQ(db.ReadRecord(1, r.record, rec), kwx::db::Status::kOk);
    int key = 0;
    // Packed decimal, two digits a byte: 00 10 01 gives ((0·100 + 0)·100 + 10)·100 + 1 = 1001.
    for (int i = 0; i < 3; ++i) key = key * 100 + (rec[i] >> 4) * 10 + (rec[i] & 15);
    keys.insert(key);
  }
  std::multiset<int> want = {10, 20, 30};
  for (int i = 1; i <= 300; ++i) {
    want.insert(1000 + i);
    want.insert(2000 + i);
  }
  EXPECT_EQ(keys, want);
}

}  // namespace
}  // namespace kwxtest
