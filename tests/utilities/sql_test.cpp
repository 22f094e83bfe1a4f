// The SQL module on a fixture file: the same queries over the virtual table and over a
// native SQLite table of the same rows give the same rows, the planner walks the keys
// (EXPLAIN QUERY PLAN), and a missing, damaged or outdated file is a clear SQL error.
#include <sqlite3.h>

#include <filesystem>
#include <functional>

#include "platform/cp437.h"
#include "tests/utilities/app_fixture.h"
#include "utilities/sql_module.h"

namespace kwx::utilities::test {
namespace {

using namespace kwx::utilities::sql;

// The dictionary text that load() installs before each test. INITIAL overlays NAME's first byte,
// so it always equals the first character of the name. PHONE's x2 yields the two columns PHONE_1
// and PHONE_2, and the fields marked key are the ones the planner test expects to be walked in
// order.
const char* kCust = R"(
schema CUST
  CUSTNO    N 5     key
  NAME      A 12    key
  BALANCE   N 9.2   key
  PHONE     A 6     x2
  OPENED    D 8     key
  AT        T 6     key
  CODE      N 4     key
  CREC      R 8
  INITIAL   A 1     overlay @4
end
location CUST CUST
)";

// One customer as the test writes it and as the native table holds it.
struct Customer {
  int custno;
  std::string name;     // code page 437 bytes
  // "raw0" makes recordOf write five zero bytes instead of a packed zero. The virtual table must
  // still show that field as 0.0.
  std::string balance;  // decimal text; "raw0" for a zero of zero bytes
  std::string phone1, phone2;
  // A zero year makes recordOf write four zero bytes for the date. makeNative then leaves OPENED
  // unbound, so both tables hold NULL for it.
  int y, m, d;          // y 0: no date
  int seconds;
  int code;
  bool deleted;
};

// Customer i becomes record number i+1, which is also its rowid and its CREC value. Records 106
// and 109 are deleted in SetUp, leaving ten live rows. The other rows cover a non-ASCII name, a
// duplicate name (101 and 107), a quote and a comma in a phone, a leap day, an empty name, and
// balances at the width limits.
const std::vector<Customer> kCustomers = {
    {101, "ADAMS", "12.50", "555-01", "", 2024, 1, 5, 3600, 7, false},
    {102, "BAKER", "-7.25", "555-02", "9", 2023, 12, 31, 45296, 3, false},
    {103, "\x80"
          "elik",
     "1000", "", "", 1999, 6, 1, 0, 12, false},
    {104, "M\x9ALLER", "-100.00", "x,\"y", "", 2024, 2, 29, 86399, 0, false},
    {105, "ZED", "0", "", "", 1970, 1, 1, 60, 5, false},
    {106, "GONE", "5", "", "", 2000, 1, 1, 0, 1, true},
    {107, "ADAMS", "250.75", "", "", 2024, 1, 5, 7200, 9, false},
    {108, "", "raw0", "", "", 0, 0, 0, 0, 4, false},
    {109, "ALSO GONE", "6", "", "", 2000, 1, 1, 0, 2, true},
    {110, "young", "9999999.99", "", "", 1900, 3, 1, 1, 8, false},
    {111, "OVER", "12345678.90", "", "", 2100, 12, 31, 2, 6, false},
    {112, "NEG", "-0.01", "", "", 2024, 1, 6, 3, 10, false},
};

// Time fields take three bytes, filled by writeTimeBytes from a count of seconds.
std::string timeBytes(int seconds) {
  std::string t(3, '\0');
  writeTimeBytes(std::span(reinterpret_cast<uint8_t*>(t.data()), 3), static_cast<uint32_t>(seconds));
  return t;
}

// Fields are concatenated in dictionary order; CREC and the INITIAL overlay take no bytes of their
// own. The result fills the 41-byte buffer that SetUp reads back.
std::string recordOf(const Customer& c) {
  return packed(std::to_string(c.custno), 5, 0) + text(c.name, 12) +
         (c.balance == "raw0" ? std::string(5, '\0') : packed(c.balance, 9, 2)) + text(c.phone1, 6) +
         text(c.phone2, 6) + (c.y ? date(c.y, c.m, c.d) : std::string(4, '\0')) + timeBytes(c.seconds) +
         packed(std::to_string(c.code), 4, 0);
}

// The virtual table returns NAME as UTF-8, so the native table needs the same conversion. For
// example, byte 0x80 of "\x80elik" becomes "Çelik".
std::string utf8(const std::string& cp437) {
  std::string out;
  for (unsigned char b : cp437) appendUtf8(out, cp437ToUnicode(b));
  return out;
}

class SqlTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    load(kCust);
    // Creates empty CUST files before the records are added through addRecords.
    ASSERT_EQ(InitializeFile(*db, ui, settings, UtilityMode::Statement, "CUST"), UtilityEnd::Done);
    std::vector<std::string> recs;
    for (const Customer& c : kCustomers) recs.push_back(recordOf(c));
    addRecords("CUST", recs);
    // Records are deleted through the file API after they are written. The virtual table therefore
    // sees real deletions, not rows that were never written.
    ASSERT_EQ(db->OpenFiles(1, "CUST.M", "CUST.K", 0), Status::kOk);
    for (size_t i = 0; i < kCustomers.size(); ++i) {
      if (!kCustomers[i].deleted) continue;
      // DeleteRecord needs the record's current key bytes, so the record is read and its keys are
      // copied into old before the delete.
      std::vector<uint8_t> b(41), old(db->OldKeysLength(1));
      ASSERT_EQ(db->ReadRecord(1, static_cast<uint32_t>(i + 1), b), Status::kOk);
      ASSERT_EQ(db->CopyKeys(1, b, old), Status::kOk);
      ASSERT_EQ(db->DeleteRecord(1, static_cast<uint32_t>(i + 1), old), Status::kOk);
    }
    db->CloseSlot(1);
    // Each test gets a fresh in-memory SQLite database, closed again in TearDown.
    ASSERT_EQ(sqlite3_open(":memory:", &sql), SQLITE_OK);
    Place place;
    place.folder = dir;
    // The module is told which folder to look in, so CREATE VIRTUAL TABLE ... kwx(CUST) finds the
    // files built above.
    ASSERT_EQ(RegisterModule(sql, place), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(sql);
    AppTest::TearDown();
  }

  // The native table: the same columns, filled from the test's own data.
  void makeNative() {
    // The text columns use the KWX collation, so that NAME comparisons and ORDER BY on the native
    // table can match the virtual table's order.
    exec("CREATE TABLE n(CUSTNO INTEGER, NAME TEXT COLLATE KWX, BALANCE REAL, PHONE_1 TEXT COLLATE KWX, "
         "PHONE_2 TEXT COLLATE KWX, OPENED TEXT, AT TEXT, CODE INTEGER, CREC INTEGER, INITIAL TEXT COLLATE KWX)");
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(sql, "INSERT INTO n(rowid, CUSTNO, NAME, BALANCE, PHONE_1, PHONE_2, OPENED, AT, "
                                      "CODE, CREC, INITIAL) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    for (size_t i = 0; i < kCustomers.size(); ++i) {
      const Customer& c = kCustomers[i];
      if (c.deleted) continue;
      auto bindText = [&](int at, const std::string& t) {
        sqlite3_bind_text(st, at, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      };
      // The explicit rowid keeps the record number even though deleted customers are skipped. This
      // way "rowid BETWEEN 2 AND 6" selects the same rows on both tables.
      sqlite3_bind_int64(st, 1, static_cast<int64_t>(i + 1));
      sqlite3_bind_int(st, 2, c.custno);
      bindText(3, utf8(c.name));
      // The "raw0" marker is not a number, so it is bound as 0.0, the value the virtual table
      // shows for those zero bytes.
      sqlite3_bind_double(st, 4, c.balance == "raw0" ? 0.0 : std::stod(c.balance));
      bindText(5, c.phone1);
      bindText(6, c.phone2);
      if (c.y) {
        char b[16];
        std::snprintf(b, sizeof b, "%04d-%02d-%02d", c.y, c.m, c.d);
        bindText(7, b);
      }
      char t[16];
      // Seconds are split into hours, minutes and seconds. For example, 45296 gives 12, 754 % 60 =
      // 34 and 56, so "12:34:56".
      std::snprintf(t, sizeof t, "%02d:%02d:%02d", c.seconds / 3600, c.seconds / 60 % 60, c.seconds % 60);
      bindText(8, t);
      sqlite3_bind_int(st, 9, c.code);
      sqlite3_bind_int64(st, 10, static_cast<int64_t>(i + 1));
      // Takes the first byte before conversion, because a code page 437 byte can become two UTF-8
      // bytes. Customer 108's empty name gives an empty INITIAL.
      bindText(11, utf8(c.name.substr(0, 1)));
      ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_reset(st);
      // Clearing the bindings matters for row 108. Without it, 107's date would stay bound to
      // OPENED instead of NULL.
      sqlite3_clear_bindings(st);
    }
    sqlite3_finalize(st);
  }

  void exec(const std::string& text) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(sql, text.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << text;
  }

  // Every row as "a|b|c" (NULL for null), or the error as "error: ...".
  std::vector<std::string> rows(const std::string& text) {
    // Results are returned as one string per row, so two queries can be compared with a single
    // EXPECT_EQ.
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(sql, text.c_str(), -1, &st, nullptr) != SQLITE_OK)
      return {"error: " + std::string(sqlite3_errmsg(sql))};
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::string r;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) r += "|";
        if (sqlite3_column_type(st, i) == SQLITE_NULL) {
          r += "NULL";
        } else {
          // The text is fetched before the byte count, which SQLite requires for the count to
          // describe the converted text. Reals come back in SQLite's text form, such as 1000.0.
          const unsigned char* t = sqlite3_column_text(st, i);
          r += std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, i)));
        }
      }
      out.push_back(r);
    }
    // A failure during stepping is added after any rows already read. The error then shows up as
    // the last element.
    if (rc != SQLITE_DONE) out.push_back("error: " + std::string(sqlite3_errmsg(sql)));
    sqlite3_finalize(st);
    return out;
  }

  // Each plan row ends in SQLite's detail text, so the planner test can search the joined lines
  // for a substring.
  std::string plan(const std::string& text) {
    std::string all;
    for (const std::string& r : rows("EXPLAIN QUERY PLAN " + text)) all += r + "\n";
    return all;
  }

  sqlite3* sql = nullptr;
};

TEST_F(SqlTest, QueriesGiveTheRowsOfANativeTableOfTheSameRecords) {
  // The virtual table must exist before makeNative, because the native table's KWX collation is
  // used while it is filled.
  exec("CREATE VIRTUAL TABLE c USING kwx(CUST)");
  makeNative();
  // T stands for the table; each query runs on the file and on the native table.
  const char* queries[] = {
      "SELECT CUSTNO, NAME, BALANCE, PHONE_1, PHONE_2, OPENED, AT, CODE, CREC, INITIAL FROM T ORDER BY rowid",
      "SELECT NAME, BALANCE FROM T WHERE CUSTNO = 104",
      "SELECT CUSTNO FROM T WHERE CUSTNO BETWEEN 103 AND 107 ORDER BY CUSTNO",
      "SELECT CUSTNO FROM T WHERE CUSTNO > 110 ORDER BY CUSTNO DESC",
      "SELECT CUSTNO FROM T WHERE CUSTNO IN (101, 112, 999, 106) ORDER BY 1",
      "SELECT CUSTNO FROM T WHERE PHONE_1 = '555-01'",
      "SELECT NAME FROM T ORDER BY NAME",
      "SELECT NAME FROM T ORDER BY NAME DESC",
      "SELECT CUSTNO FROM T WHERE NAME = 'ADAMS' ORDER BY CUSTNO",
      "SELECT NAME FROM T WHERE NAME >= 'B' AND NAME < 'N' ORDER BY NAME",
      "SELECT NAME FROM T WHERE NAME > 'Z' ORDER BY NAME",
      "SELECT BALANCE FROM T ORDER BY BALANCE",
      "SELECT BALANCE FROM T ORDER BY BALANCE DESC",
      "SELECT CUSTNO FROM T WHERE BALANCE > -10 AND BALANCE < 20 ORDER BY CUSTNO",
      "SELECT CUSTNO FROM T WHERE BALANCE < 0 ORDER BY BALANCE",
      "SELECT CUSTNO FROM T WHERE BALANCE >= 9999999.99 ORDER BY BALANCE",
      "SELECT CUSTNO FROM T WHERE BALANCE = 0 ORDER BY CUSTNO",
      "SELECT CUSTNO FROM T WHERE BALANCE = 12.5",
      "SELECT CODE FROM T WHERE CODE >= 5 ORDER BY CODE",
      "SELECT count(*), sum(BALANCE), min(CUSTNO), max(CUSTNO), avg(CODE) FROM T",
      "SELECT max(BALANCE), min(NAME) FROM T",
      "SELECT OPENED, count(*) FROM T GROUP BY OPENED ORDER BY OPENED",
      "SELECT OPENED FROM T ORDER BY OPENED DESC",
      "SELECT CUSTNO FROM T WHERE OPENED = '2024-01-05' ORDER BY CUSTNO",
      "SELECT CUSTNO FROM T WHERE OPENED < '2000' ORDER BY CUSTNO",
      "SELECT CUSTNO FROM T WHERE OPENED >= '2024-01-01' AND OPENED < '2024-03-01' ORDER BY OPENED, CUSTNO",
      "SELECT CUSTNO, OPENED FROM T WHERE OPENED IS NULL",
      "SELECT PHONE_1, PHONE_2 FROM T WHERE CUSTNO IN (101, 102, 104) ORDER BY CUSTNO",
      "SELECT AT FROM T ORDER BY AT",
      "SELECT rowid, CREC, INITIAL FROM T WHERE rowid BETWEEN 2 AND 6 ORDER BY rowid DESC",
      "SELECT CUSTNO FROM T WHERE rowid = 3",
      "SELECT a.CUSTNO, b.CUSTNO FROM T a JOIN T b ON b.NAME = a.NAME AND b.CUSTNO > a.CUSTNO",
  };
  // Each query is run twice: once with the table name replaced by c, once by n.
  for (const char* q : queries) {
    std::string text = q;
    std::string onFile, onNative;
    // Only a T followed by a space or the end of the text is replaced. Words like TEXT are left
    // alone, while both aliased uses of T in the join query are rewritten.
    for (size_t at; (at = text.find(" T")) != std::string::npos && (at + 2 == text.size() || text[at + 2] == ' ');)
      text.replace(at, 2, " c");
    onFile = text;
    text = q;
    for (size_t at; (at = text.find(" T")) != std::string::npos && (at + 2 == text.size() || text[at + 2] == ' ');)
      text.replace(at, 2, " n");
    onNative = text;
    std::vector<std::string> want = rows(onNative);
    // An empty result on both sides would match without testing anything, so every query must
    // return at least one row or an error line.
    ASSERT_FALSE(want.empty()) << onNative;
    EXPECT_EQ(rows(onFile), want) << onFile;
  }
}

TEST_F(SqlTest, ValuesAreShownAsSqlTypes) {
  exec("CREATE VIRTUAL TABLE c USING kwx(CUST)");
  EXPECT_EQ(rows("SELECT typeof(CUSTNO), typeof(NAME), typeof(BALANCE), typeof(OPENED), typeof(AT), typeof(CREC) "
                 "FROM c WHERE rowid = 1"),
            std::vector<std::string>{"integer|text|real|text|text|integer"});
  // Shows the raw cases: customer 108 gives an empty name, 0.0 from zero bytes and a NULL date.
  // Customer 111 shows 12345678.90 as the real 12345678.9.
  EXPECT_EQ(rows("SELECT NAME, BALANCE, OPENED, AT FROM c WHERE CUSTNO IN (103, 108, 111) ORDER BY CUSTNO"),
            (std::vector<std::string>{"Çelik|1000.0|1999-06-01|00:00:00", "|0.0|NULL|00:00:00",
                                      "OVER|12345678.9|2100-12-31|00:00:02"}));
  // The overlay field is hidden from SELECT * but there to be asked for.
  EXPECT_EQ(rows("SELECT * FROM c WHERE rowid = 2"),
            std::vector<std::string>{"102|BAKER|-7.25|555-02|9|2023-12-31|12:34:56|3|2"});
  // The overlay reads NAME's first byte, so BAKER gives B.
  EXPECT_EQ(rows("SELECT INITIAL FROM c WHERE rowid = 2"), std::vector<std::string>{"B"});
}

TEST_F(SqlTest, ThePlannerWalksTheKeys) {
  exec("CREATE VIRTUAL TABLE c USING kwx(CUST)");
  struct Case {
    const char* query;
    const char* plan;      // in the EXPLAIN QUERY PLAN text
    bool sorts;            // SQLite sorts after the walk
  } cases[] = {
      {"SELECT * FROM c WHERE CUSTNO = 104", "INDEX 1:key CUSTNO =", false},
      {"SELECT * FROM c WHERE CUSTNO >= 103 AND CUSTNO < 107", "key CUSTNO >= <", false},
      {"SELECT * FROM c ORDER BY NAME", "key NAME", false},
      {"SELECT * FROM c WHERE NAME > 'B' ORDER BY NAME DESC", "key NAME > desc", false},
      {"SELECT * FROM c ORDER BY BALANCE DESC", "key BALANCE desc", false},
      {"SELECT * FROM c WHERE PHONE_1 = 'x'", "INDEX 0:scan", false},
      {"SELECT * FROM c WHERE rowid = 4", "INDEX 0:scan rowid=", false},
      {"SELECT * FROM c ORDER BY PHONE_2", "INDEX 0:scan", true},
      {"SELECT * FROM c WHERE NAME = 'A' COLLATE NOCASE", "INDEX 0:scan", false},
      {"SELECT * FROM c WHERE OPENED >= '2024-01-01' ORDER BY OPENED", "key OPENED >=", false},
      {"SELECT * FROM c ORDER BY AT", "INDEX 0:scan", true},  // times are not walked by their key
  };
  // Plans are matched by substring. Index 1 means a key walk, and index 0 a full scan. A TEMP
  // B-TREE line appears only when SQLite sorts the result itself. In these cases that happens only
  // for PHONE_2 and AT, which are not walked by a key.
  for (const Case& c : cases) {
    std::string p = plan(c.query);
    EXPECT_NE(p.find(c.plan), std::string::npos) << c.query << "\n" << p;
    EXPECT_EQ(p.find("TEMP B-TREE") != std::string::npos, c.sorts) << c.query << "\n" << p;
  }
}

TEST_F(SqlTest, AChangeAProgramLeftHalfDoneIsUndoneBeforeTheRead) {
  exec("CREATE VIRTUAL TABLE c USING kwx(CUST)");
  // A SAVE stopped between writing its undo entries and finishing: the next reader puts
  // the old bytes back before it reads.
  ASSERT_EQ(db->OpenFiles(1, "CUST.M", "CUST.K", 0), Status::kOk);
  // The hook throws during the save. This leaves the change partly written with its undo entries
  // in place.
  db->onChangeStep = [] { throw std::runtime_error("stopped"); };
  std::string rec = recordOf({113, "HALF", "1", "", "", 2024, 1, 1, 0, 11, false});
  std::vector<uint8_t> b(rec.begin(), rec.end());
  EXPECT_THROW(db->SaveNewRecord(1, b), std::runtime_error);
  db->onChangeStep = nullptr;
  db->CloseSlot(1);
  // Still ten rows: the read restores the old bytes, so record 113 never appears. The later check
  // confirms the files are consistent again.
  EXPECT_EQ(rows("SELECT count(*) FROM c"), std::vector<std::string>{"10"});
  EXPECT_EQ(rows("SELECT count(*) FROM c WHERE NAME = 'HALF'"), std::vector<std::string>{"0"});
  EXPECT_TRUE(check("CUST").sound());
}

TEST_F(SqlTest, AFileThatCannotBeReadIsAnErrorNamingIt) {
  // Each case spoils a freshly built file set in a different way, then expects the error text,
  // naming the file, from either CREATE or the first query.
  struct Case {
    const char* name;
    std::function<void()> spoil;
    const char* error;
  } cases[] = {
      {"missing master file", [this] { std::filesystem::remove(path("CUST.M")); },
       "cannot open CUST.M: No such file or directory"},
      {"master file cut short",
       [this] { std::filesystem::resize_file(path("CUST.M"), 41 * 5 + 7); },
       "CUST.M holds fewer records than CUST.K counts"},
      {"damaged header",
       [this] {
         std::string k = read("CUST.K");
         k[0] = 99;  // 99 keys
         write("CUST.K", k);
       },
       "CUST.K: the key file's header is damaged"},
      {"restructure unfinished", [this] { write("CUST.M.restructured", ""); },
       "CUST: restructure unfinished; run kwxtool restructure CUST"},
      {"dictionary changed since the file was built",
       [this] {
         std::string changed = kCust;
         // Widens NAME from 12 to 14 in the dictionary. The files on disk were built with the old
         // width.
         changed.replace(changed.find("A 12"), 4, "A 14");
         load(changed);
       },
       "CUST must be restructured first: field NAME has changed"},
      {"not in the location file", [this] { exec("DROP TABLE IF EXISTS c"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Re-running TearDown and SetUp rebuilds the files and the database, so each case starts from
    // an undamaged set.
    TearDown();
    SetUp();
    c.spoil();
    // An empty error string marks the location-file case. It asks for a table name, NOSUCH, that
    // the location file does not list.
    std::string create = std::string("CREATE VIRTUAL TABLE c USING kwx(") + (*c.error ? "CUST" : "NOSUCH") + ")";
    char* err = nullptr;
    std::string got;
    if (sqlite3_exec(sql, create.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      got = err ? err : "";
      sqlite3_free(err);
    } else {
      // If CREATE succeeded, the error must come from the first query. It is taken from the last
      // line that rows() returns.
      std::vector<std::string> r = rows("SELECT * FROM c WHERE CUSTNO > 0");
      got = r.empty() ? "" : r.back();
      std::vector<std::string> s = rows("SELECT * FROM c");
      // The full scan must stop at a single line instead of returning rows.
      EXPECT_EQ(s.size(), 1u);
    }
    // The empty-error case is checked against the module's message for an unknown name.
    EXPECT_NE(got.find(*c.error ? c.error : "NOSUCH is not in the location file"), std::string::npos) << got;
  }
}

TEST_F(SqlTest, ExportsWriteEveryLiveRecord) {
  Place place;
  place.folder = dir;
  ASSERT_EQ(ExportCsv(place, "CUST", path("OUT.CSV"), ui), UtilityEnd::Done) << (ui.reports.empty() ? "" : ui.reports[0]);
  std::string csv = read("OUT.CSV");
  std::vector<std::string> lines;
  // Lines are split on CRLF. Text after the last CRLF is not collected, so the count covers only
  // terminated lines.
  for (size_t at = 0, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(csv.substr(at, end - at));
  // One header line plus the ten live records. The deleted 106 and 109 are not exported.
  ASSERT_EQ(lines.size(), 11u) << csv;
  // The header has no INITIAL, so the overlay field is not exported.
  EXPECT_EQ(lines[0], "CUSTNO,NAME,BALANCE,PHONE_1,PHONE_2,OPENED,AT,CODE,CREC");
  EXPECT_EQ(lines[1], "101,ADAMS,12.50,555-01,,2024-01-05,01:00:00,7,1");
  // The phone x,"y contains a comma and a quote, so it is quoted and its quote doubled. Byte 0x9A
  // becomes Ü.
  EXPECT_EQ(lines[4], "104,MÜLLER,-100.00,\"x,\"\"y\",,2024-02-29,23:59:59,0,4");
  // Unlike the real shown by SQL, BALANCE keeps its two decimals, so the zero bytes become 0.00.
  // The missing date is an empty field.
  EXPECT_EQ(lines[7], "108,,0.00,,,,00:00:00,4,8");
  EXPECT_EQ(lines[9], "111,OVER,12345678.90,,,2100-12-31,00:00:02,6,11");
  // No .part file may remain after a completed export.
  EXPECT_FALSE(std::filesystem::exists(path("OUT.CSV.part")));

  ASSERT_EQ(ExportSqlite(place, "CUST", path("OUT.sqlite"), ui), UtilityEnd::Done)
      << (ui.reports.empty() ? "" : ui.reports[0]);
  exec("CREATE VIRTUAL TABLE c USING kwx(CUST)");
  exec("ATTACH '" + path("OUT.sqlite") + "' AS x");
  // The exported table must hold the same rowids and values as the virtual table, except for
  // INITIAL.
  EXPECT_EQ(rows("SELECT rowid, * FROM x.CUST ORDER BY rowid"),
            rows("SELECT rowid, CUSTNO, NAME, BALANCE, PHONE_1, PHONE_2, OPENED, AT, CODE, CREC FROM c ORDER BY rowid"));
  EXPECT_EQ(rows("SELECT typeof(CUSTNO), typeof(BALANCE), typeof(OPENED) FROM x.CUST WHERE CUSTNO = 108"),
            std::vector<std::string>{"integer|real|null"});
  // Each of the six key fields gets one index named CUST_ plus the field name.
  EXPECT_EQ(rows("SELECT name FROM x.sqlite_master WHERE type = 'index' ORDER BY name"),
            (std::vector<std::string>{"CUST_AT", "CUST_BALANCE", "CUST_CODE", "CUST_CUSTNO", "CUST_NAME",
                                      "CUST_OPENED"}));
  EXPECT_EQ(rows("EXPLAIN QUERY PLAN SELECT * FROM x.CUST WHERE NAME = 'ZED'").back().find("USING INDEX CUST_NAME") !=
                std::string::npos,
            true);
}

}  // namespace
}  // namespace kwx::utilities::test
