// A folder with a dictionary and location file loaded from schema text, a Database on
// it, and a UI that records what the utilities show and answers from queues.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/check.h"
#include "db/database.h"
#include "db/dictionary.h"
#include "db/schema_text.h"
#include "utilities/utilities.h"
#include "values/datetime.h"
#include "values/decimal.h"

namespace kwx::utilities::test {

using namespace kwx::db;

// Field bytes as the records hold them: packed numbers, dates, blank-padded text.
inline std::string packed(const std::string& value, int digits, int decimals) {
  // The buffer is packedSize(digits) bytes of zero, which storePacked fills from the parsed value.
  // The result is what a record holds for a field of that many digits and decimals.
  std::string b(static_cast<size_t>(packedSize(digits)), '\0');
  storePacked(WorkRegister::parse(value), std::span(reinterpret_cast<uint8_t*>(b.data()), b.size()), digits, decimals);
  return b;
}
// The inverse of packed: it reads the field bytes back as the value's text.
inline std::string number(const std::string& bytes, int digits, int decimals) {
  return loadPacked(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), digits, decimals)
      .toString();
}
// Four bytes holding the date's day number, as a record stores a date field.
inline std::string date(int y, int m, int d) {
  std::string b(4, '\0');
  writeDateBytes(std::span(reinterpret_cast<uint8_t*>(b.data()), 4), static_cast<uint32_t>(dateToDayNumber(y, m, d)));
  return b;
}
// Blank-pads s to n characters, or cuts a longer s down to n.
inline std::string text(const std::string& s, size_t n) {
  std::string t = s;
  t.resize(n, ' ');
  return t;
}

// Keeps a 25-row by 80-column screen with a 1-based cursor. Anything written outside the screen is
// dropped, yet the cursor still moves. readKey and the entry methods answer from the keys and
// answers queues that a test fills beforehand.
class RecordingUi : public UtilityUi {
 public:
  RecordingUi() { screen.assign(25, std::string(80, ' ')); }
  void writeAt(int column, int row, std::string_view text) override {
    col = column;
    this->row = row;
    write(text);
  }
  void write(std::string_view text) override {
    for (char c : text) {
      if (row >= 1 && row <= 25 && col >= 1 && col <= 80) screen[row - 1][col - 1] = c;
      ++col;
    }
  }
  void newLine() override {
    col = 1;
    ++row;
  }
  void backspace() override {
    if (col > 1) --col;
  }
  void clearRow(int r) override {
    if (r >= 1 && r <= 25) screen[r - 1].assign(80, ' ');
    col = 1;
    row = r;
  }
  int cursorColumn() const override { return col; }
  int cursorRow() const override { return row; }
  // Counts every call, including calls made after the queue has run dry, which then get 0.
  uint8_t readKey() override {
    ++keysRead;
    if (keys.empty()) return 0;
    uint8_t k = keys.front();
    keys.pop_front();
    return k;
  }
  void report(std::string_view message) override { reports.emplace_back(message); }
  // Returns false once answers is empty. Otherwise the answer is blank-padded or cut to width and
  // echoed on the screen where the entry was asked.
  bool enterText(int column, int r, size_t width, std::string& text) override {
    if (answers.empty()) return false;
    text = answers.front();
    answers.pop_front();
    text.resize(width, ' ');
    writeAt(column, r, text);
    return true;
  }
  bool enterNumber(int column, int r, int, uint32_t& value) override {
    if (answers.empty()) return false;
    // An empty answer counts as 0. Any other text goes through stoul, so it must start with digits
    // or the call throws.
    value = static_cast<uint32_t>(std::stoul(answers.front().empty() ? "0" : answers.front()));
    answers.pop_front();
    writeAt(column, r, std::to_string(value));
    return true;
  }
  // Draws the value right-aligned in eight columns (25 becomes six blanks followed by 25) and puts
  // the cursor back, so a running count does not shift later output. Every value is kept in
  // counts.
  void counter(int column, int r, uint32_t value, uint64_t, uint64_t) override {
    int c = col, rr = row;
    char b[16];
    std::snprintf(b, sizeof b, "%8u", value);
    writeAt(column, r, b);
    col = c;
    row = rr;
    counts.push_back(value);
  }
  // r must be 1 to 25; trailing blanks are trimmed so tests compare only the text.
  std::string rowText(int r) const {
    std::string s = screen[r - 1];
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  std::vector<std::string> screen;
  int col = 1, row = 1;
  std::deque<uint8_t> keys;
  std::deque<std::string> answers;
  std::vector<std::string> reports;
  std::vector<uint32_t> counts;
  int keysRead = 0;
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX of t in place, so t itself becomes the new folder's name.
    std::string t = (std::filesystem::temp_directory_path() / "kwxutilXXXXXX").string();
    dir = mkdtemp(t.data()) ? t : std::string();
    DatabaseSettings s;
    s.workdir = dir;
    db = std::make_unique<Database>(s);
    std::string err;
    const KeySpec dictKeys[] = {{15, 1}, {10, 16}};
    const KeySpec locKeys[] = {{8, 1}};
    // Each test starts with an empty dictionary and an empty location file, after which the
    // location file is opened.
    ASSERT_TRUE(CreateDataFiles(*db, "KWXDICT.M", "KWXDICT.K", kDictionaryRecordLength, dictKeys, &err)) << err;
    ASSERT_TRUE(CreateDataFiles(*db, "KWXFILE.M", "KWXFILE.K", kLocationRecordLength, locKeys, &err)) << err;
    ASSERT_TRUE(OpenLocationFile(*db));
    // Database reports land in ui.reports beside those of the utilities, so a test sees every
    // message in one list.
    db->onReport = [this](const DbReport& r) { ui.reports.push_back(r.text); };
  }
  void TearDown() override {
    // The Database is destroyed before its folder is removed. The error_code form keeps a failed
    // removal from throwing out of TearDown.
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Loads schema text into the dictionary and location file (as kwxtool dict load).
  void load(const std::string& text) {
    SchemaText st;
    std::vector<std::string> errors;
    // A parse error stops the load before any file is opened; only the first error is shown.
    ASSERT_TRUE(ParseSchemaText(text, "test", st, errors)) << (errors.empty() ? "" : errors[0]);
    ASSERT_EQ(db->OpenFiles(30, "KWXDICT.M", "KWXDICT.K", 0), Status::kOk);
    ASSERT_EQ(db->AttachLocationFile(29, 0), Status::kOk);
    bool ok = LoadSchemaText(*db, 30, 29, st, "test", errors);
    // Both slots are closed before the result is checked, so a failed load leaves no slot open.
    db->CloseSlot(30);
    db->CloseSlot(29);
    ASSERT_TRUE(ok) << (errors.empty() ? "" : errors[0]);
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string read(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  CheckReport check(const std::string& name) const {
    return CheckFilePaths(path(name + ".M"), path(name + ".K"));
  }
  // A missing key file, or one shorter than kHeaderSize, yields a default header.
  KeyFileHeader header(const std::string& name) const {
    std::string k = read(name + ".K");
    KeyFileHeader h;
    if (k.size() >= kHeaderSize) h.decode(reinterpret_cast<const uint8_t*>(k.data()));
    return h;
  }
  // The schema's dictionary records in key-2 order.
  std::vector<DictionaryRecord> fields(const std::string& schema) {
    std::vector<DictionaryRecord> out;
    // EXPECT rather than ASSERT, so the dictionary is still closed below even if opening it fails.
    EXPECT_TRUE(OpenDictionary(*db));
    DictionaryRecord r;
    // The schema name is blank-padded to eight. The walk collects records until a step is no
    // longer Same.
    SchemaStep st = FirstSchemaField(*db, padded(schema, 8), r);
    while (st == SchemaStep::Same) {
      out.push_back(r);
      st = NextSchemaField(*db, r);
    }
    CloseDictionary(*db);
    return out;
  }
  // Adds records through the index operations, as SAVE does.
  void addRecords(const std::string& name, const std::vector<std::string>& records, int slot = 1) {
    // Each record must have the file's record length. AddRecord yields the new record's number,
    // and WriteRecord then stores the bytes there.
    ASSERT_EQ(db->OpenFiles(slot, name + ".M", name + ".K", 0), Status::kOk);
    for (const std::string& r : records) {
      std::vector<uint8_t> b(r.begin(), r.end());
      SearchResult res = db->AddRecord(slot, b);
      ASSERT_TRUE(res.ok()) << int(res.status);
      ASSERT_EQ(db->WriteRecord(slot, res.record, b), Status::kOk);
    }
    // The slot is closed after the last record, so later steps can open the files again on any
    // slot.
    db->CloseSlot(slot);
  }

  std::string dir;
  std::unique_ptr<Database> db;
  RecordingUi ui;
  UtilitySettings settings;
};

}  // namespace kwx::utilities::test
