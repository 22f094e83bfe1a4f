// Record and sequential file statements compiled with the real compiler and run by the
// engine on small data files: every statement with its error label, TRAP O, TRAP R and the
// reported messages; the confirm prompts; the checker on the files afterwards. Each program
// ends with a lone RET ("return without gosub"); keys answer the reports on the way.
#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "db/check.h"
#include "tests/engine/fixture.h"

namespace kwxtest {
namespace {

using Lines = std::vector<std::string>;

// Memory fields 1..9 of every program; the record fields come after them.
const Lines kHeader = {
    "; records",
    "DEFINE C~N~8",    // 1 counter
    "DEFINE K~N~6",    // 2 key value
    "DEFINE T~A~30",   // 3 text read back
    "DEFINE R~N~8",    // 4 record numbers and counts
    "DEFINE E~N~5",    // 5 which branch ran
    "DEFINE S~A~10",   // 6 sequential buffer
    "DEFINE H~N~2",    // 7 file handle
    "DEFINE KN~N~2",   // 8 key number
    "DEFINE NM~A~12",  // 9 a name
    "DEFINE U~A~10",   // 10
    "DEFINE V~A~10",   // 11
    "DEFINE W~A~10",   // 12
};

// Three customers: 10 ALPHA (record 1), 20 BRAVO (2), 30 CHARLIE (3).
const Lines kSeed = {
    "  OPEN CUSTOMER",       "  CUSTNO = (10)", "  CUSTNAME = (\"ALPHA\")",   "  SAVE CUSTOMER~N",
    "  CUSTNO = (20)",       "  CUSTNAME = (\"BRAVO\")", "  SAVE CUSTOMER~N", "  CUSTNO = (30)",
    "  CUSTNAME = (\"CHARLIE\")", "  SAVE CUSTOMER~N",
};

// Row r (1-based) of a snapped screen, trailing blanks cut.
std::string screenRow(const std::string& screen, int r) {
  // Reads r lines. If the screen has fewer, the last line read is kept, or the empty string if
  // there was none.
  std::istringstream in(screen);
  std::string line;
  for (int i = 0; i < r && std::getline(in, line); ++i) {
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// One expected result: a memory field's number and the text it shows.
struct Want {
  int field;
  std::string text;
};

// One record-statement program: a description, the body placed after the header and the seed, the
// expected fields, the answer keys, and the error-line reports expected in order.
struct RecordCase {
  const char* what;
  Lines body;
  std::vector<Want> want;
  std::string keys = {};                  // answers to reports and prompts
  std::vector<std::string> reports = {};  // texts the error line shows on the way, in order
};

// Lets gtest name a failing parameter by its description.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.what; }

// Fixture with a dictionary in which CUSTOMER and CUSTOLD share the CUST schema, plus a typical
// configuration, an all-zero help overlay and three empty pairs of master and key files.
class RecordRun : public EngineTest {
 protected:
  void SetUp() override {
    writeDictionary(dir.path, standardFields(), {{"CUSTOMER", "CUST"}, {"INVOICES", "INV"}, {"CUSTOLD", "CUST"}});
    writeConfig(kwx::ConfigRecord::typical());
    dir.write("KWXHELP.OVL", std::string(kwx::HelpScreen::kSize, '\0'));
    // CUSTOMER and CUSTOLD hold 95-byte records with a 3-byte key and a 30-byte key; INVOICES
    // holds 57-byte records with two 3-byte keys.
    makeFiles("CUSTOMER", 95, {{3, 1}, {30, 5}});
    makeFiles("CUSTOLD", 95, {{3, 1}, {30, 5}});
    makeFiles("INVOICES", 57, {{3, 1}, {3, 5}});
  }

  // Creates an empty .M and .K pair through the library; a failure stops the test and shows the
  // library's message.
  void makeFiles(const std::string& name, uint16_t length, std::vector<kwx::db::KeySpec> keys) {
    kwx::db::DatabaseSettings s;
    s.workdir = dir.path;
    kwx::db::Database db(s);
    std::string err;
    ASSERT_TRUE(kwx::db::CreateDataFiles(db, name + ".M", name + ".K", length, keys, &err)) << err;
  }

  // Runs header + seed + body + RET; every report on the way is snapped and answered.
  void runCase(const RecordCase& rc, bool seed = true) {
    // The final RET is reached with no GOSUB pending, so a normal end shows "return without
    // gosub"; the assertion below takes any other row 23 as a failure.
    Lines lines = kHeader;
    if (seed) lines.insert(lines.end(), kSeed.begin(), kSeed.end());
    lines.insert(lines.end(), rc.body.begin(), rc.body.end());
    lines.push_back("  RET");
    program("MENU", lines);
    std::string keys;
    // Each answer key is preceded by "|", so the screen is snapped just before every key is read.
    // For example, "\r\r" becomes "|\r|\r".
    for (char k : rc.keys) keys += std::string("|") + k;
    run("", keys);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    ASSERT_EQ(row(23).rfind(kwx::msg::kReturnWithoutGosub, 0), 0u) << rc.what << ": " << row(23);
    std::vector<std::string> seen;
    for (const std::string& s : snaps) {
      std::string r = screenRow(s, 23);
      // Only snaps whose error line carries "  Line #" count as reports, and only the message
      // before it is kept. Confirm prompts and other snaps without it are not compared.
      if (r.find("  Line #") != std::string::npos) seen.push_back(r.substr(0, r.find("  Line #")));
    }
    EXPECT_EQ(seen, rc.reports) << rc.what;
    // A numeric field that was never assigned shows as "", so {5, ""} checks that no branch
    // setting E ran.
    for (const Want& w : rc.want) EXPECT_EQ(field(w.field), w.text) << rc.what << " (field " << w.field << ")";
    checkFiles();
  }

  // Runs the checker on every pair whose key file exists; tests that delete a key file skip that
  // pair.
  void checkFiles() {
    for (const char* name : {"CUSTOMER", "CUSTOLD", "INVOICES"}) {
      if (!std::filesystem::exists(dir.file(std::string(name) + ".K"))) continue;
      kwx::db::CheckReport r =
          kwx::db::CheckFilePaths(dir.file(std::string(name) + ".M"), dir.file(std::string(name) + ".K"));
      EXPECT_TRUE(r.sound()) << r.summary(name) << (r.faults.empty() ? "" : "\n" + r.faults[0]);
    }
  }
};

// Parameterized form of RecordRun: each RecordCase runs once through runCase with the seed.
class Records : public RecordRun, public ::testing::WithParamInterface<RecordCase> {};
TEST_P(Records, Run) { runCase(GetParam()); }

// Tests are named by index, because the descriptions contain blanks that gtest does not allow in
// names.
auto caseName = [](const auto& info) { return "case" + std::to_string(info.index); };

// The seed gives ALPHA, BRAVO and CHARLIE record numbers 1, 2 and 3, so "R =R CUSTOMER~G" reads 2
// after finding key 20. Cases without a label expect the report text together with a "\r" to
// answer it.
INSTANTIATE_TEST_SUITE_P(
    Find, Records,
    ::testing::Values(
        RecordCase{"FIND M reads the record with the key",
                   {"  CUSTNO = (20)", "  FIND M~CUSTNO~MISS", "  T = (CUSTNAME)", "  R =R CUSTOMER~G", "  RET",
                    "MISS: E = (1)"},
                   {{3, "BRAVO"}, {4, "2"}, {5, ""}}},
        RecordCase{"FIND M without the key goes to the label and releases the record",
                   {"  CUSTNO = (20)", "  FIND M~CUSTNO", "  CUSTNO = (25)", "  FIND M~CUSTNO~MISS", "  RET",
                    "MISS: E = (1)", "  IFNA CUSTOMER~D", "  {", "  C = (1)", "  }"},
                   {{5, "1"}, {1, "1"}}},
        RecordCase{"FIND M without the key and without a label reports",
                   {"  CUSTNO = (25)", "  FIND M~CUSTNO", "  E = (1)"},
                   {{5, "1"}}, "\r", {"matching record not found"}},
        RecordCase{"FIND G takes the next greater key",
                   {"  CUSTNO = (25)", "  FIND G~CUSTNO", "  T = (CUSTNAME)"}, {{3, "CHARLIE"}}},
        RecordCase{"FIND B, N, E and P walk the key",
                   {"  FIND B~CUSTNO", "  T = (CUSTNAME)", "  FIND N~CUSTOMER", "  U = (CUSTNAME)",
                    "  FIND E~CUSTNAME", "  V = (CUSTNAME)", "  FIND P~CUSTOMER", "  W = (CUSTNAME)"},
                   {{3, "ALPHA"}, {10, "BRAVO"}, {11, "CHARLIE"}, {12, "BRAVO"}}},
        RecordCase{"FIND N past the end reports the end",
                   {"  FIND E~CUSTNO", "  FIND N~CUSTOMER", "  E = (1)"},
                   {{5, "1"}}, "\r", {"search reached end of file"}},
        RecordCase{"FIND M that fails keeps the position of the last search",
                   {"  FIND B~CUSTNO", "  CUSTNO = (99)", "  FIND M~CUSTNO~NEXT", "NEXT: FIND N~CUSTOMER",
                    "  T = (CUSTNAME)"},
                   {{3, "BRAVO"}}},
        RecordCase{"FIND R copies the value into the key field first and runs no TRAP R",
                   {"  TRAP R~S~SHOWN", "  K = (30)", "  FIND R~CUSTNO~K~MISS", "  T = (CUSTNAME)", "  RET",
                    "SHOWN: E = (E + 1)", "  RET", "MISS: E = (100)"},
                   {{3, "CHARLIE"}, {5, ""}}},
        RecordCase{"TRAP R runs after a read and returns after the statement",
                   {"  TRAP R~S~SHOWN", "  CUSTNO = (10)", "  FIND M~CUSTNO", "  C = (C + 10)", "  RET",
                    "SHOWN: E = (E + 1)", "  T = (CUSTNAME)", "  RET"},
                   {{5, "1"}, {1, "10"}, {3, "ALPHA"}}},
        RecordCase{"TRAP O as a jump takes a failure without label",
                   {"  TRAP O~G~OOPS", "  CUSTNO = (25)", "  FIND M~CUSTNO", "  C = (1)", "  RET",
                    "OOPS: E = (2)"},
                   {{5, "2"}, {1, ""}}},
        RecordCase{"TRAP O as a subroutine returns after the statement",
                   {"  TRAP O~S~OOPS", "  CUSTNO = (25)", "  FIND M~CUSTNO", "  C = (7)", "  RET",
                    "OOPS: E = (3)", "  RET"},
                   {{5, "3"}, {1, "7"}}},
        RecordCase{"the error label wins over TRAP O",
                   {"  TRAP O~G~OOPS", "  CUSTNO = (25)", "  FIND M~CUSTNO~MISS", "  RET", "MISS: E = (1)",
                    "  RET", "OOPS: E = (2)"},
                   {{5, "1"}}},
        RecordCase{"FIND N right after OPEN needs a search first",
                   {"  FIND N~CUSTOMER", "  E = (1)"}, {{5, "1"}}, "\r",
                   {"must do search before next or previous"}},
        RecordCase{"FINDV by key, by record number, and record number 0 to the label",
                   {"  H = (5)", "  KN = (1)", "  K = (30)", "  FINDV H~KN~K~\"M\"", "  T = (CUSTNAME)",
                    "  KN = (0)", "  R = (2)", "  FINDV H~KN~R~\"M\"", "  U = (CUSTNAME)", "  R = (0)",
                    "  FINDV H~KN~R~\"M\"~ZERO", "  RET", "ZERO: E = (1)"},
                   {{3, "CHARLIE"}, {10, "BRAVO"}, {5, "1"}}},
        RecordCase{"FINDV with another letter does nothing",
                   {"  H = (5)", "  KN = (1)", "  K = (30)", "  FINDV H~KN~K~\"X\"", "  R =R CUSTOMER~G"},
                   {{4, ""}}}),
    caseName);

// =T gives the highest record number, =N the count of live records and =R ~G the current record
// number; =R ~P reads the record whose number is in the field.
INSTANTIATE_TEST_SUITE_P(
    Change, Records,
    ::testing::Values(
        RecordCase{"SAVE after CLR adds a record with a new number",
                   {"  CLR CUSTOMER", "  CUSTNO = (40)", "  CUSTNAME = (\"DELTA\")", "  SAVE CUSTOMER~N~N",
                    "  R =R CUSTOMER~G", "  C =T CUSTOMER", "  CUSTNO = (40)", "  FIND M~CUSTNO",
                    "  T = (CUSTNAME)"},
                   {{4, "4"}, {1, "4"}, {3, "DELTA"}}},
        RecordCase{"SAVE after FIND rewrites the record and moves only the changed key",
                   {"  CUSTNO = (20)", "  FIND M~CUSTNO", "  CUSTNAME = (\"ZULU\")", "  SAVE CUSTOMER~N",
                    "  C =T CUSTOMER", "  CUSTNAME = (\"ZULU\")", "  FIND M~CUSTNAME", "  CUSTNO = (CUSTNO)",
                    "  K = (CUSTNO)", "  CUSTNAME = (\"BRAVO\")", "  FIND M~CUSTNAME~MISS", "  RET",
                    "MISS: E = (1)"},
                   {{1, "3"}, {2, "20"}, {5, "1"}}},
        RecordCase{"DEL removes the record: =T keeps the highest, =N counts the live ones",
                   {"  CUSTNO = (20)", "  FIND M~CUSTNO", "  DEL CUSTOMER~N", "  C =T CUSTOMER",
                    "  R =N CUSTOMER", "  IFNA CUSTOMER~D", "  {", "  E = (1)", "  }", "  CUSTNO = (20)",
                    "  FIND M~CUSTNO~MISS", "  RET", "MISS: E = (E + 10)"},
                   {{1, "3"}, {4, "2"}, {5, "11"}}},
        RecordCase{"a deleted record is reused by the next add; =R P passes over deleted ones",
                   {"  CUSTNO = (20)", "  FIND M~CUSTNO", "  DEL CUSTOMER~N", "  R = (2)", "  R =R CUSTOMER~P",
                    "  T = (CUSTNAME)", "  CLR CUSTOMER", "  CUSTNO = (50)", "  SAVE CUSTOMER~N~N",
                    "  C =R CUSTOMER~G"},
                   {{3, "CHARLIE"}, {1, "2"}}},
        RecordCase{"DEL without a current record reports",
                   {"  DEL CUSTOMER~N", "  E = (1)"}, {{5, "1"}}, "\r", {"record not active"}},
        RecordCase{"DEL with the all flag empties the indexes",
                   {"  FIND B~CUSTNO", "  DEL CUSTOMER~N~Y", "  C =T CUSTOMER", "  FIND B~CUSTNO", "  E = (1)"},
                   {{1, ""}, {5, "1"}}, "\r", {"no records in file"}},
        RecordCase{"=R P with a number past the end reports and releases",
                   {"  CUSTNO = (10)", "  FIND M~CUSTNO", "  R = (99)", "  R =R CUSTOMER~P", "  C =R CUSTOMER~G"},
                   {{1, ""}}, "\r", {"master file read error"}},
        RecordCase{"an assignment to a record-number field reads that record",
                   {"DEFINE RN~R~CUSTOMER", "  RN = (3)", "  T = (CUSTNAME)"}, {{3, "CHARLIE"}}},
        RecordCase{"CLR R releases the record and keeps the buffer; CLR clears it",
                   {"  CUSTNO = (10)", "  FIND M~CUSTNO", "  CLR CUSTOMER~R", "  T = (CUSTNAME)",
                    "  IFNA CUSTOMER~D", "  {", "  E = (1)", "  }", "  CLR CUSTOMER", "  K = (CUSTNO)"},
                   {{3, "ALPHA"}, {5, "1"}, {2, ""}}},
        RecordCase{"IFDUP is false for the first record with a key and true for later ones",
                   {"  CLR CUSTOMER", "  CUSTNO = (40)", "  CUSTNAME = (\"BRAVO\")", "  SAVE CUSTOMER~N",
                    "  CUSTNAME = (\"BRAVO\")", "  FIND M~CUSTNAME", "  IFDUP CUSTNAME~D", "  {", "  E = (1)",
                    "  }", "  FIND N~CUSTOMER", "  IFDUP CUSTNAME~D", "  {", "  C = (1)", "  }"},
                   {{5, ""}, {1, "1"}}},
        RecordCase{"OPENV takes the first free slot; CLOSEV closes it, twice is harmless",
                   {"  OPEN INVOICES", "  NM = (\"CUSTOLD\")", "  OPENV NM~H", "  KN = (H)", "  CLOSEV H",
                    "  CLOSEV H"},
                   {{8, "7"}}},
        RecordCase{"SETACT binds the schema to another file of it",
                   {"  OPEN CUSTOLD", "  CLR CUSTOLD", "  CUSTNO = (77)", "  CUSTNAME = (\"OLD\")",
                    "  SAVE CUSTOLD~N", "  SETACT CUST~CUSTOMER", "  CUSTNO = (20)", "  FIND M~CUSTNO",
                    "  T = (CUSTNAME)", "  SETACT CUST~CUSTOLD", "  CUSTNO = (77)", "  FIND M~CUSTNO",
                    "  U = (CUSTNAME)", "  C =T CUSTOLD"},
                   {{3, "BRAVO"}, {10, "OLD"}, {1, "1"}}},
        RecordCase{"ULKALL and CLOSE", {"  CUSTNO = (10)", "  FIND M~CUSTNO", "  ULKALL", "  CLOSE CUSTOMER",
                                         "  OPEN CUSTOMER", "  C =N CUSTOMER"},
                   {{1, "3"}}}),
    caseName);

// Confirm prompts: the key answering "Save record ? Y/N  Y" or "Delete record ? Y/N  Y".
struct ConfirmCase {
  // The key that answers both the save and the delete prompt.
  char key;
  // Whether that key accepts, so that the record is added and then one is deleted.
  bool done;
};

class RecordConfirm : public RecordRun, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(RecordConfirm, SaveAndDelete) {
  // SAVE ~Y asks first and goes to SKIP when refused; DEL ~Y asks and goes to NODEL. E records
  // which of the two went ahead.
  const ConfirmCase& cc = GetParam();
  program("MENU", [] {
    Lines l = kHeader;
    l.insert(l.end(), kSeed.begin(), kSeed.end());
    for (const char* s : {"  CLR CUSTOMER", "  CUSTNO = (40)", "  SAVE CUSTOMER~Y~N~SKIP", "  E = (1)",
                          "SKIP: C =N CUSTOMER", "  CUSTNO = (10)", "  FIND M~CUSTNO", "  DEL CUSTOMER~Y~N~NODEL",
                          "  E = (E + 10)", "NODEL: R =N CUSTOMER", "  RET"})
      l.push_back(s);
    return l;
  }());
  // The same key answers both prompts, each after a snap.
  run("", std::string("|") + cc.key + "|" + cc.key);
  ASSERT_GE(snaps.size(), 2u);
  EXPECT_EQ(screenRow(snaps[0], 23).substr(0, 20), "Save record ? Y/N  Y");
  EXPECT_EQ(screenRow(snaps[1], 23).substr(0, 22), "Delete record ? Y/N  Y");
  EXPECT_EQ(row(23).rfind(kwx::msg::kReturnWithoutGosub, 0), 0u) << row(23);
  // C =N runs after the save: 3 seeded records plus the one saved make 4, or 3 if the save was
  // refused.
  EXPECT_EQ(field(1), cc.done ? "4" : "3");
  // R =N runs after the delete: 4 − 1 = 3 when both were accepted, 3 untouched when both were
  // refused.
  EXPECT_EQ(field(4), cc.done ? "3" : "3");
  // Accepted: E = 1, then E + 10 = 11. Refused: both assignments are skipped and E stays "".
  EXPECT_EQ(field(5), cc.done ? "11" : "");
  checkFiles();
}

// Y, y and Enter accept; N and Escape refuse.
INSTANTIATE_TEST_SUITE_P(Keys, RecordConfirm,
                         ::testing::Values(ConfirmCase{'Y', true}, ConfirmCase{'y', true}, ConfirmCase{'\r', true},
                                           ConfirmCase{'N', false}, ConfirmCase{'\x1b', false}));

// Fatal errors of the record statements: the program is abandoned for the menu.
struct FatalCase {
  // Description, body run after the header without the seed, and the start of the message expected
  // on row 23.
  const char* what;
  Lines body;
  const char* message;
};
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.what; }

class RecordFatal : public RecordRun, public ::testing::WithParamInterface<FatalCase> {};

// INVOICES.M is removed and a folder SUB is made, so the OPEN and OPNO cases have something to
// fail on. No keys are given, because the fatal message ends the run.
TEST_P(RecordFatal, Run) {
  const FatalCase& fc = GetParam();
  std::filesystem::remove(dir.file("INVOICES.M"));
  std::filesystem::create_directory(dir.file("SUB"));
  Lines l = kHeader;
  l.insert(l.end(), fc.body.begin(), fc.body.end());
  l.push_back("  RET");
  program("MENU", l);
  run();
  EXPECT_EQ(row(23).rfind(fc.message, 0), 0u) << fc.what << ": " << row(23);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, RecordFatal,
    ::testing::Values(FatalCase{"FIND on a closed file", {"  CUSTNO = (1)", "  FIND M~CUSTNO"}, "file not active"},
                      FatalCase{"CLOSE of a closed file", {"  CLOSE CUSTOMER"}, "file not active"},
                      FatalCase{"SAVE after CLOSE", {"  OPEN CUSTOMER", "  CLOSE CUSTOMER", "  SAVE CUSTOMER~N"},
                                "file not active"},
                      FatalCase{"OPEN of a missing master file", {"  OPEN INVOICES"}, "master file not found"},
                      FatalCase{"=G of column 0", {"  OPNO T~\"A.TXT\"~S~10", "  T =G 0"},
                                "special file field specification error"},
                      FatalCase{"OPNO of a folder", {"  OPNO T~\"SUB\"~S~10"}, "special file open error"}),
    caseName);

// Only the key file is removed, and OPEN with a label goes to GONE instead of stopping: E becomes
// 2, not 1.
TEST_F(RecordRun, OpenOfAMissingFileGoesToItsLabel) {
  std::filesystem::remove(dir.file("INVOICES.K"));
  program("MENU", [] {
    Lines l = kHeader;
    for (const char* s : {"  OPEN INVOICES~C~0~GONE", "  E = (1)", "  RET", "GONE: E = (2)", "  RET"}) l.push_back(s);
    return l;
  }());
  run();
  EXPECT_EQ(row(23).rfind(kwx::msg::kReturnWithoutGosub, 0), 0u) << row(23);
  EXPECT_EQ(field(5), "2");
}

// A pair with the suffix 01 is made beside the plain CUSTOMER pair. OPEN with "01" must use it,
// and the ~S on INVOICES reuses that suffix.
TEST_F(RecordRun, SuffixOptionNamesTheFilesAndSKeepsTheLastOne) {
  {
    kwx::db::DatabaseSettings s;
    s.workdir = dir.path;
    kwx::db::Database db(s);
    kwx::db::KeySpec keys[] = {{3, 1}, {30, 5}};
    ASSERT_TRUE(kwx::db::CreateDataFiles(db, "CUSTOMER.M01", "CUSTOMER.K01", 95, keys));
  }
  program("MENU", [] {
    Lines l = kHeader;
    for (const char* s : {"  OPEN CUSTOMER~\"01\"", "  CUSTNO = (5)", "  SAVE CUSTOMER~N", "  C =T CUSTOMER",
                          "  OPEN INVOICES~S~0~NONE", "  RET", "NONE: E = (1)", "  RET"})
      l.push_back(s);
    return l;
  }());
  run();
  EXPECT_EQ(row(23).rfind(kwx::msg::kReturnWithoutGosub, 0), 0u) << row(23);
  // One SAVE into an empty file gives highest record number 1.
  EXPECT_EQ(field(1), "1");
  EXPECT_EQ(field(5), "1");  // INVOICES.M01 does not exist
  // One 95-byte record landed in the suffixed master, and the plain master keeps its size of 0.
  EXPECT_EQ(std::filesystem::file_size(dir.file("CUSTOMER.M01")), 95u);
  EXPECT_EQ(std::filesystem::file_size(dir.file("CUSTOMER.M")), 0u);
}

TEST_F(RecordRun, DamagedKeyFileReportsBtreeError) {
  // Seed, then spoil the root of key 1 and search again in a second program.
  program("MENU", [] {
    Lines l = kHeader;
    l.insert(l.end(), kSeed.begin(), kSeed.end());
    l.push_back("  RET");
    return l;
  }());
  run();
  {
    std::fstream f(dir.file("CUSTOMER.K"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1024 * 2);  // the leaf of key 1 (key 2 was made first)
    // A full 1024-byte block of 0x07 bytes replaces the block the comment above names.
    std::string junk(1024, '\x07');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  program("MENU", [] {
    Lines l = kHeader;
    for (const char* s : {"  OPEN CUSTOMER", "  CUSTNO = (20)", "  FIND M~CUSTNO", "  FIND B~CUSTNO",
                          "  CUSTNAME = (\"BRAVO\")", "  FIND M~CUSTNAME", "  T = (CUSTNAME)", "  RET"})
      l.push_back(s);
    return l;
  }());
  // FIND M and FIND B on key 1 each report once and are answered by "\r". FIND M on the name key
  // still reads BRAVO.
  run("", "|\r|\r");
  ASSERT_EQ(row(23).rfind(kwx::msg::kReturnWithoutGosub, 0), 0u) << row(23);
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(screenRow(snaps[0], 23).substr(0, 11), "btree error");
  EXPECT_EQ(screenRow(snaps[1], 23).substr(0, 11), "btree error");
  EXPECT_EQ(field(3), "BRAVO");  // key 2 still works
}

// --- lock modes ------------------------------------------------------------------------

class LockModes : public RecordRun {
 protected:
  // The configuration turns multi-user on, and a second Database in the same directory acts as
  // another user holding locks and opens outside the machine.
  void SetUp() override {
    RecordRun::SetUp();
    kwx::ConfigRecord c = kwx::ConfigRecord::typical();
    c.bytes[kwx::ConfigRecord::kMultiUserFlag] = 'Y';
    writeConfig(c);
    other.settings().workdir = dir.path;
    other.settings().multiUser = true;
  }
  // Seeds through a program in single-user mode first.
  void seed() {
    writeConfig(kwx::ConfigRecord::typical());
    program("MENU", [] {
      Lines l = kHeader;
      l.insert(l.end(), kSeed.begin(), kSeed.end());
      l.push_back("  RET");
      return l;
    }());
    run();
    machine.reset();
    kwx::ConfigRecord c = kwx::ConfigRecord::typical();
    c.bytes[kwx::ConfigRecord::kMultiUserFlag] = 'Y';
    writeConfig(c);
  }
  kwx::db::Database other;
};

// The other user reads record 2 in lock mode 1 and keeps its lock. The program's FIND of key 20
// takes the TRAP L jump, and its FIND of key 30 (record 3) still reads CHARLIE. runCase skips the
// seed because seed() already made the records.
TEST_F(LockModes, ARecordLockedElsewhereTakesTrapLAsAJump) {
  seed();
  ASSERT_EQ(other.OpenFiles(1, "CUSTOMER.M", "CUSTOMER.K", 1), kwx::db::Status::kOk);
  std::vector<uint8_t> rec(95);
  ASSERT_EQ(other.ReadRecord(1, 2, rec), kwx::db::Status::kOk);  // holds record 2's lock
  runCase({"trap L", {"  TRAP L~G~LOCKED", "  OPEN CUSTOMER~C~1", "  CUSTNO = (20)", "  FIND M~CUSTNO",
                      "  E = (1)", "  RET", "LOCKED: E = (2)", "  CUSTNO = (30)", "  FIND M~CUSTNO",
                      "  T = (CUSTNAME)"},
           {{5, "2"}, {3, "CHARLIE"}}},
          false);
}

// The other user opens CUSTOMER with lock mode 2, so the program's OPEN goes to BUSY instead of
// opening the files.
TEST_F(LockModes, AnExclusiveOpenElsewhereSendsOpenToItsLabel) {
  ASSERT_EQ(other.OpenFiles(1, "CUSTOMER.M", "CUSTOMER.K", 2), kwx::db::Status::kOk);
  Lines l = kHeader;
  for (const char* s : {"  OPEN CUSTOMER~C~1~BUSY", "  RET", "BUSY: E = (1)", "  RET"}) l.push_back(s);
  program("MENU", l);
  run();
  EXPECT_EQ(row(23).rfind(kwx::msg::kReturnWithoutGosub, 0), 0u) << row(23);
  EXPECT_EQ(field(5), "1");
}

TEST_F(LockModes, LockModeZeroIsReadOnly) {
  seed();
  // In lock mode 0 FIND reads BRAVO, but SAVE reports a master file write error and then a key
  // file write error, each answered by "\r".
  runCase({"lock mode 0", {"  OPEN CUSTOMER~C~0", "  CUSTNO = (20)", "  FIND M~CUSTNO", "  T = (CUSTNAME)",
                           "  CUSTNAME = (\"CHANGED\")", "  SAVE CUSTOMER~N"},
           {{3, "BRAVO"}}, "\r\r", {"master file write error", "key file write error"}},
          false);
  // The master file still holds BRAVO after the failed SAVE.
  EXPECT_NE(dir.read("CUSTOMER.M").find("BRAVO"), std::string::npos);
}

TEST_F(RecordRun, SaveThatCannotWriteTheUndoFileSaysSo) {
  // Not "master file write error": the data files are untouched and the undo file failed.
  std::filesystem::create_directory(dir.file("CUSTOMER.K.undo"));
  // C =T gives 0 after the failed SAVE, so E = 0 + 1 = 1 shows that no record was added.
  runCase({"undo file not writable", {"  OPEN CUSTOMER", "  CUSTNO = (40)", "  SAVE CUSTOMER~N", "  C =T CUSTOMER",
                                     "  E = (C + 1)"},
           {{5, "1"}}, "\r", {"cannot create CUSTOMER.K.undo: Permission denied"}},
          false);
}

// With multi-user off, both lock modes 2 and 1 open, and FIND reads as usual.
TEST_F(LockModes, SingleUserModeOpensWhatEverTheLockMode) {
  writeConfig(kwx::ConfigRecord::typical());
  runCase({"single user", {"  OPEN CUSTOMER~C~2", "  OPEN CUSTOLD~C~1", "  CUSTNO = (20)", "  FIND M~CUSTNO",
                           "  T = (CUSTNAME)"},
           {{3, "BRAVO"}}});
}

// --- the entry editor's lookups ----------------------------------------------------------

TEST_F(RecordRun, EditorLookupSearchesContinuesAndReadsByNumber) {
  program("MENU", [] {
    Lines l = kHeader;
    l.insert(l.end(), kSeed.begin(), kSeed.end());
    // The program leaves 20 in CUSTNO and the files open, so the lookups below start on a real
    // buffer.
    for (const char* s : {"DEFINE RN~R~CUSTOMER", "  CUSTNO = (20)", "  RN = (0)", "  RET", "SHOWN: E = (E + 1)",
                          "  RET"})
      l.push_back(s);
    return l;
  }());
  run();
  ASSERT_EQ(row(23).rfind(kwx::msg::kReturnWithoutGosub, 0), 0u) << row(23);
  kwx::ValueStore& v = machine->values();
  int custno = 0, custname = 0, rn = 0;
  // Finds the field numbers from the descriptors: the record-number type for RN, and the record
  // fields with key numbers 1 and 2 for CUSTNO and CUSTNAME.
  for (int n = 1; n <= v.fieldCount(); ++n) {
    kwx::FieldDescriptor d = v.descriptor(n);
    if (d.typeCode == kwx::kTypeRecordNumber) rn = n;
    else if (d.owner != 0 && d.keyNumber == 1) custno = n;
    else if (d.owner != 0 && d.keyNumber == 2) custname = n;
  }
  ASSERT_TRUE(custno && custname && rn);
  // The line passed as the ENTER line; a TRAP R call made by a lookup returns there.
  const uint16_t enter = 20;
  // One lookup: letter, the field's value view, the ENTER line and an optional typed record
  // number.
  auto look = [&](char letter, int fieldNumber, uint32_t typed = 0) {
    return kwx::db::EditorLookup(*machine, letter, v.view(fieldNumber), enter, typed);
  };
  // CUSTNO still holds 20, so G finds BRAVO. Then N gives CHARLIE, P gives BRAVO, B on the name
  // key reads ALPHA (10) and E on the number key reads CHARLIE.
  kwx::db::LookupResult r = look('G', custno);
  EXPECT_TRUE(r.found);
  EXPECT_TRUE(r.next.goesOn());
  EXPECT_EQ(field(custname), "BRAVO");
  EXPECT_TRUE(look('N', custno).found);
  EXPECT_EQ(field(custname), "CHARLIE");
  EXPECT_TRUE(look('P', custno).found);
  EXPECT_EQ(field(custname), "BRAVO");
  EXPECT_TRUE(look('B', custname).found);
  EXPECT_EQ(field(custno), "10");
  EXPECT_TRUE(look('E', custno).found);
  EXPECT_EQ(field(custname), "CHARLIE");

  // Reports: a field that is no key, the end of the file; each waits for a key.
  console->pushSnap();
  console->pushChar('\r');
  EXPECT_FALSE(look('G', 3).found);
  console->pushSnap();
  console->pushChar('\r');
  // After E the position is the last record, so N runs past the end.
  EXPECT_FALSE(look('N', custno).found);
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(screenRow(snaps[0], 23).substr(0, 13), "not key field");
  EXPECT_EQ(screenRow(snaps[1], 23).substr(0, 26), "search reached end of file");

  // A record-number field: the typed number is read, and the entry ends.
  r = look('G', rn, 1);
  EXPECT_TRUE(r.found);
  EXPECT_TRUE(r.endEntry);
  EXPECT_EQ(field(custname), "ALPHA");
  EXPECT_EQ(field(rn), "00000001");

  // TRAP R: the subroutine is called and returns to the ENTER line.
  machine->traps().set(kwx::trap::kRecordShown, 'S', 22);
  r = look('G', custno);
  EXPECT_EQ(r.next.kind, kwx::Flow::Kind::Call);
  EXPECT_EQ(r.next.line, 22);
  EXPECT_EQ(r.next.returnLine, enter);
}

// --- sequential files --------------------------------------------------------------------

TEST_F(RecordRun, WtrecWritesCrLfLinesInBlocksAndClsoLeavesPlainText) {
  program("MENU", [] {
    Lines l = kHeader;
    for (const char* s : {"  OPNO T~\"OUT.TXT\"~S~10", "  S = (\"ABC\")", "  WTREC", "  S = (\"DEF\")", "  WTREC",
                          "  RET"})
      l.push_back(s);
    return l;
  }());
  run();
  std::string block = dir.read("OUT.TXT");
  // Each line is S padded to 10 characters plus CR LF, 12 bytes; two lines make 24, and 0x1A
  // filler brings the block to 128, 104 bytes of filler.
  EXPECT_EQ(block, "ABC       \r\nDEF       \r\n" + std::string(104, '\x1a'));
  machine.reset();  // the end of the run closes the file
  program("MENU", [] {
    Lines l = kHeader;
    for (const char* s : {"  OPNO T~\"OUT.TXT\"~S~10", "  S = (\"XYZ\")", "  WTREC", "  CLSO", "  RET"})
      l.push_back(s);
    return l;
  }());
  run();
  // The filler after the new line covered the old one; the close drops the filler.
  EXPECT_EQ(dir.read("OUT.TXT"), "XYZ       \r\n");
}

TEST_F(RecordRun, PfldBuildsExportLinesThatWtrecWrites) {
  // PFLD with no field starts a new export line; the others append a text value in quotes or a
  // number, separated by commas.
  program("MENU", [] {
    Lines l = kHeader;
    for (const char* s : {"DEFINE BUF~A~40", "DEFINE NAMEX~A~10", "DEFINE AMT~N~5~1", "  OPNO T~\"EXP.TXT\"~BUF~40",
                          "  NAMEX = (\"NAME\")", "  AMT = (12.5)", "  PFLD", "  PFLD NAMEX", "  PFLD AMT", "  WTREC",
                          "  NAMEX = (\"SECOND\")", "  AMT = (-3)", "  PFLD", "  PFLD NAMEX", "  PFLD AMT", "  WTREC",
                          "  CLSO", "  RET"})
      l.push_back(s);
    return l;
  }());
  run();
  // DEFINE raises an odd count of decimals to the next even one.
  EXPECT_EQ(dir.read("EXP.TXT"), "\"NAME\",12.50\r\n\"SECOND\",-3.00\r\n");
}

// LONG.TXT lines are 200 characters plus CR LF, 202 bytes, so they cross block ends. FIX.DAT in
// mode F holds 4-byte records with no line ends. The third RDREC finds no record and goes to END,
// while T keeps "efgh" from the second.
TEST_F(RecordRun, WtrecAcrossBlocksAndFixedRecords) {
  program("MENU", [] {
    Lines l = kHeader;
    for (const char* s : {"DEFINE BIG~A~200", "  BIG = (\"L\")", "  OPNO T~\"LONG.TXT\"~BIG~200", "  WTREC", "  WTREC",
                          "  CLSO", "  OPNO F~\"FIX.DAT\"~S~4", "  S = (\"abcd\")", "  WTREC", "  S = (\"efgh\")",
                          "  WTREC", "  CLSO", "  OPNO F~\"FIX.DAT\"~S~4", "  RDREC", "  RDREC", "  T = (S)",
                          "  RDREC END", "  RET", "END: E = (1)", "  RET"})
      l.push_back(s);
    return l;
  }());
  run();
  std::string line = "L" + std::string(199, ' ') + "\r\n";
  EXPECT_EQ(dir.read("LONG.TXT"), line + line);
  EXPECT_EQ(dir.read("FIX.DAT"), "abcdefgh");
  EXPECT_EQ(field(3), "efgh");
  EXPECT_EQ(field(5), "1");
}

TEST_F(RecordRun, RdrecReadsLinesOfOtherPrograms) {
  // LF-only lines, CR LF lines, a line longer than the buffer, no final line end.
  dir.write("IN.TXT", "one\r\ntwo\nthree-long-line\nlast");
  program("MENU", [] {
    Lines l = kHeader;
    // Slot 2 is COPY.DAT with fixed 8-byte records and slot 1 reads IN.TXT. CLRMEM empties B
    // before each read, so every copied record shows the bytes read followed by zero bytes.
    for (const char* s : {"DEFINE B~A~8", "  SSPCF 2", "  OPNO F~\"COPY.DAT\"~B~8", "  SSPCF 1",
                          "  OPNO T~\"IN.TXT\"~B~8", "LOOP: CLRMEM B~1", "  RDREC END", "  SSPCF 2", "  WTREC",
                          "  SSPCF 1", "  C = (C + 1)", "  GOTO LOOP", "END: E = (1)", "  RET"})
      l.push_back(s);
    return l;
  }());
  run();
  std::string z(8, '\0');
  // The expectation shows each record keeping the line end it was read with. The 15-character line
  // comes in two 8-byte pieces, and the last line gains CR LF. That makes five reads, which is why
  // C is 5: 5+3, 4+4, 8, 8 and 6+2 bytes.
  EXPECT_EQ(dir.read("COPY.DAT"), "one\r\n" + z.substr(5) + "two\n" + z.substr(4) + "three-long-line\n" +
                                      "last\r\n" + z.substr(6));
  EXPECT_EQ(field(1), "5");
  EXPECT_EQ(field(5), "1");
}

TEST_F(RecordRun, RdrecStopsAtTheTextEnd) {
  // The 0x1A byte ends the text, so the line after it is never read.
  dir.write("EOF.TXT", std::string("A\r\n\x1a") + "hidden\r\n");
  program("MENU", [] {
    Lines l = kHeader;
    // The second RDREC has no label and reports a read/write error, answered by "\r". On the new
    // empty NEW.TXT, RDREC goes to the TRAP O jump and sets C.
    for (const char* s : {"  OPNO T~\"EOF.TXT\"~S~10", "  RDREC", "  T = (S)", "  RDREC", "  E = (1)",
                          "  OPNO T~\"NEW.TXT\"~S~10", "  TRAP O~G~EMPTY", "  RDREC", "  RET", "EMPTY: C = (1)",
                          "  RET"})
      l.push_back(s);
    return l;
  }());
  run("", "|\r");
  ASSERT_FALSE(snaps.empty());
  EXPECT_EQ(screenRow(snaps[0], 23).substr(0, 29), "special file read/write error");
  EXPECT_EQ(field(5), "1");
  EXPECT_EQ(field(1), "1");
  EXPECT_TRUE(std::filesystem::exists(dir.file("NEW.TXT")));
}

TEST_F(RecordRun, ColumnsOfACommaSeparatedLine) {
  dir.write("CSV.TXT", "A,\"B,C\",D\r\n");
  program("MENU", [] {
    Lines l = kHeader;
    // =G n takes column n of the line read. The quoted column keeps its comma, and column 4 of a
    // three-column line is a fatal field specification error that ends the run.
    for (const char* s : {"DEFINE L~A~20", "DEFINE N~N~5", "  OPNO T~\"CSV.TXT\"~L~20", "  RDREC", "  T =G 2",
                          "  NM =G 3", "  S =G 1", "  N = (4)", "  S =G N"})
      l.push_back(s);
    return l;
  }());
  run();
  EXPECT_EQ(field(3), "B,C");
  EXPECT_EQ(field(9), "D");
  EXPECT_EQ(row(23).rfind("special file field specification error", 0), 0u) << row(23);
}

TEST_F(RecordRun, ALastLineWithoutALineEndKeepsItsLastColumn) {
  // The buffer is not cleared between reads: without an end the last column ran on into
  // what the longer line before it left (03/04/19910, which no date field takes).
  dir.write("END.TXT", "a,12,01/02/1990\r\nb,9,03/04/1991");
  program("MENU", [] {
    Lines l = kHeader;
    // The second line is shorter than the first; K and T must take its own columns, and the third
    // RDREC goes to END.
    for (const char* s : {"DEFINE L~A~20", "  OPNO T~\"END.TXT\"~L~20", "  RDREC", "  RDREC", "  K =G 2", "  T =G 3",
                          "  RDREC END", "  RET", "END: E = (1)", "  RET"})
      l.push_back(s);
    return l;
  }());
  run();
  EXPECT_EQ(field(2), "9");
  EXPECT_EQ(field(3), "03/04/1991");
  EXPECT_EQ(field(5), "1");
}

TEST_F(RecordRun, SspcfKeepsThreeFilesAndClsoDeletes) {
  program("MENU", [] {
    Lines l = kHeader;
    // SSPCF switches between slot 1 (ONE.TXT) and slot 2 (TWO.TXT). CLSO Y on slot 1 deletes its
    // file, while the plain CLSO on slot 2 keeps "two" with CR LF, 3 characters because of the
    // length 3.
    for (const char* s : {"  OPNO T~\"ONE.TXT\"~S~3", "  SSPCF 2", "  OPNO T~\"TWO.TXT\"~S~3", "  S = (\"two\")",
                          "  WTREC", "  SSPCF 1", "  S = (\"one\")", "  WTREC", "  CLSO Y", "  SSPCF 2", "  CLSO",
                          "  RET"})
      l.push_back(s);
    return l;
  }());
  run();
  EXPECT_FALSE(std::filesystem::exists(dir.file("ONE.TXT")));
  EXPECT_EQ(dir.read("TWO.TXT"), "two\r\n");
}

TEST_F(RecordRun, RenfDelfAndFnsrch) {
  dir.write("A1.DAT", "x");
  dir.write("A2.DAT", "y");
  dir.write("KEEP.DAT", "z");
  std::filesystem::create_directory(dir.file("A3.DAT"));
  program("MENU", [] {
    Lines l = kHeader;
    // RENF onto an existing KEEP.DAT leaves both files as they were, and the second RENF renames
    // A1.DAT to B1.DAT.
    for (const char* s : {"DEFINE F~A~12", "DEFINE G~A~12", "  F = (\"A1.DAT\")", "  G = (\"KEEP.DAT\")",
                          "  RENF F~G", "  G = (\"B1.DAT\")", "  RENF F~G", "  F = (\"A2.DAT\")", "  DELF F",
                          "  F = (\"*.DAT\")", "  DELF F", "  NM = (\"B*.DAT\")", "  FNSRCH NM", "  T = (NM)",
                          "  FNSRCH NM~N", "  S = (NM)"})
      l.push_back(s);
    return l;
  }());
  run();
  // After DELF of "*.DAT", KEEP.DAT and B1.DAT are still there, as these checks expect.
  EXPECT_EQ(dir.read("KEEP.DAT"), "z");
  EXPECT_EQ(dir.read("B1.DAT"), "x");
  EXPECT_FALSE(std::filesystem::exists(dir.file("A2.DAT")));
  // FNSRCH B*.DAT puts the first match, B1.DAT, in NM. FNSRCH ~N finds no further match and leaves
  // NM empty, so S becomes "".
  EXPECT_EQ(field(3), "B1.DAT");
  EXPECT_EQ(field(6), "");
}

// --- many changes against a model --------------------------------------------------------

TEST_F(RecordRun, RandomAddsUpdatesAndDeletesMatchAModel) {
  // The operations come from a text file the program reads with RDREC and =G.
  std::mt19937 rng(20261212);
  // The model is what CUSTOMER must hold after the operations: key to name.
  std::map<int, std::string> model;
  std::ostringstream ops;
  int count = 0;
  for (int i = 0; i < 2000; ++i) {
    // Keys 1-1500 over 2000 operations, so many keys come back for updates and deletes.
    int key = static_cast<int>(rng() % 1500) + 1;
    std::string name = "N" + std::to_string(rng() % 100000);
    auto it = model.find(key);
    // An unknown key is added; a known one is deleted one time in three and renamed otherwise. So
    // every D and U line names a present key, and the BAD label should never run, which is why E
    // is expected to stay "".
    if (it == model.end()) {
      ops << "A," << key << "," << name << "\r\n";
      model[key] = name;
    } else if (rng() % 3 == 0) {
      // A delete line still ends with a comma and an empty third column.
      ops << "D," << key << ",\r\n";
      model.erase(it);
    } else {
      ops << "U," << key << "," << name << "\r\n";
      it->second = name;
    }
    // One line per operation, so count is always 2000, the value C must reach.
    ++count;
  }
  dir.write("OPS.TXT", ops.str());
  program("MENU", [] {
    Lines l = kHeader;
    // Each line is split with =G. Additions clear the buffer and SAVE; other lines FIND M first,
    // then DEL or set the name and SAVE.
    for (const char* s :
         {"DEFINE LINE~A~40", "DEFINE OP~A~1", "  OPEN CUSTOMER", "  OPNO T~\"OPS.TXT\"~LINE~40",
          "LOOP: CLRMEM LINE~1", "  RDREC DONE", "  OP =G 1", "  K =G 2", "  T =G 3", "  C = (C + 1)",
          "  CUSTNO = (K)", "  IF OP = (\"A\") GOTO ADD", "  FIND M~CUSTNO~BAD", "  IF OP = (\"D\") GOTO DROP",
          "  CUSTNAME = (T)", "  SAVE CUSTOMER~N", "  GOTO LOOP", "DROP: DEL CUSTOMER~N", "  GOTO LOOP",
          "ADD: CLR CUSTOMER", "  CUSTNO = (K)", "  CUSTNAME = (T)", "  SAVE CUSTOMER~N", "  GOTO LOOP",
          "BAD: E = (E + 1)", "  GOTO LOOP", "DONE: RET"})
      l.push_back(s);
    return l;
  }());
  run();
  ASSERT_EQ(row(23).rfind(kwx::msg::kReturnWithoutGosub, 0), 0u) << row(23);
  EXPECT_EQ(field(1), std::to_string(count));
  EXPECT_EQ(field(5), "");
  // Ending the run closes the machine's files before the library reads them.
  machine.reset();

  kwx::db::DatabaseSettings s;
  s.workdir = dir.path;
  kwx::db::Database db(s);
  ASSERT_EQ(db.OpenFiles(1, "CUSTOMER.M", "CUSTOMER.K", 0), kwx::db::Status::kOk);
  kwx::db::CheckReport report = kwx::db::CheckFilePaths(dir.file("CUSTOMER.M"), dir.file("CUSTOMER.K"));
  EXPECT_TRUE(report.sound()) << report.summary("CUSTOMER");
  std::map<int, std::string> found;
  std::vector<uint8_t> rec(95);
  // Walks key 1 from the beginning, record by record, until a search fails.
  for (kwx::db::SearchResult r = db.Search(1, 1, 'B', {}); r.ok(); r = db.Search(1, 1, 'N', {})) {
    ASSERT_EQ(db.ReadRecord(1, r.record, rec), kwx::db::Status::kOk);
    int key = 0;
    for (int i = 0; i < 3; ++i) key = key * 100 + (rec[i] >> 4) * 10 + (rec[i] & 15);
    // The name is bytes 4 to 33.
    std::string name(rec.begin() + 4, rec.begin() + 34);
    // Trailing blanks and zero bytes are cut. An all-blank name gives npos + 1 = 0, which erases
    // the whole string.
    name.erase(name.find_last_not_of(std::string(" \0", 2)) + 1);
    // emplace fails when the key was already seen, so a record indexed twice is reported.
    EXPECT_TRUE(found.emplace(key, name).second) << "key " << key << " twice";
  }
  // The file must match the model exactly: no lost, extra or stale records.
  EXPECT_EQ(found, model);
}

}  // namespace
}  // namespace kwxtest
