// Test helpers: a working folder with real dictionary and location files (made through
// the db library), and a compile that returns the listing and the RunFile.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/db_dictionary.h"
#include "db/database.h"
#include "db/dictionary.h"
#include "program/runfile.h"

namespace kwxtest {

// One dictionary field as writeDictionary stores it. A nonzero key both sets the key flag and
// gives the key number, and a nonzero array is the element count written to the record. Members
// with defaults may be left off the end of a brace list, as standardFields does.
struct FieldDef {
  std::string name, schema;
  uint16_t position;
  char type;
  uint16_t length;
  uint8_t decimals = 0;
  bool entryY = false;
  uint8_t key = 0;
  uint16_t array = 0;
};
// A file name and the schema whose fields it uses; writeDictionary gives every file an empty
// directory.
struct FileDef {
  std::string name, schema;
};

// The dictionary most tests use: a customer file and an invoice file.
inline std::vector<FieldDef> standardFields() {
  // CUSTREC starts at position 1 like CUSTNO, and MONTHS is the one array field, with 12 elements;
  // all the INV fields come after the CUST ones.
  return {
      {"CUSTNO", "CUST", 1, 'N', 6, 0, false, 1},
      {"CUSTNAME", "CUST", 5, 'A', 30, 0, true, 2},
      {"BALANCE", "CUST", 35, 'N', 10, 2},
      {"JOINED", "CUST", 41, 'D', 10},
      {"CALLED", "CUST", 45, 'T', 8},
      {"MONTHS", "CUST", 48, 'N', 8, 2, false, 0, 12},
      {"CUSTREC", "CUST", 1, 'R', 8},
      {"INVNO", "INV", 1, 'N', 6, 0, false, 1},
      {"INVCUST", "INV", 5, 'N', 6, 0, false, 2},
      {"AMOUNT", "INV", 9, 'N', 9, 2},
      {"SHIPPED", "INV", 14, 'S', 8},
      {"NOTE", "INV", 18, 'A', 40},
  };
}
inline std::vector<FileDef> standardFiles() {
  return {{"CUSTOMER", "CUST"}, {"INVOICES", "INV"}};
}

// Builds both files through the db library: the dictionary in slot 1 with one record per field,
// then the location file in slot 2 with one record per file, each slot closed when its records are
// in. The ASSERT macros here return only from this helper, so a failure is recorded but the caller
// goes on.
inline void writeDictionary(const std::string& dir, const std::vector<FieldDef>& fields,
                            const std::vector<FileDef>& files) {
  using namespace kwx::db;
  DatabaseSettings s;
  s.workdir = dir;
  Database db(s);
  KeySpec dictKeys[] = {{15, 1}, {10, 16}};
  ASSERT_TRUE(CreateDataFiles(db, "KWXDICT.M", "KWXDICT.K", kDictionaryRecordLength, dictKeys));
  ASSERT_EQ(db.OpenFiles(1, "KWXDICT.M", "KWXDICT.K", 1), Status::kOk);
  for (const FieldDef& f : fields) {
    DictionaryRecord r;
    r.setFieldName(f.name);
    r.setSchemaName(f.schema);
    r.setPosition(f.position);
    r.setType(f.type);
    r.setDisplayLength(f.length);
    r.setDecimals(f.decimals);
    r.setEntryFlag(f.entryY);
    r.setKeyFlag(f.key != 0);
    r.setKeyNumber(f.key);
    r.setOverlayFlag(false);
    // The storage size is not in FieldDef; the db library derives it from the type and the display
    // length.
    r.setStorageSize(StorageSize(f.type, f.length));
    r.setArrayCount(f.array);
    // AddRecord gives the record number that WriteRecord then fills with the same bytes.
    SearchResult a = db.AddRecord(1, r.bytes);
    ASSERT_TRUE(a.ok());
    ASSERT_EQ(db.WriteRecord(1, a.record, r.bytes), Status::kOk);
  }
  db.CloseSlot(1);
  KeySpec locKeys[] = {{8, 1}};
  ASSERT_TRUE(CreateDataFiles(db, "KWXFILE.M", "KWXFILE.K", kLocationRecordLength, locKeys));
  ASSERT_EQ(db.OpenFiles(2, "KWXFILE.M", "KWXFILE.K", 1), Status::kOk);
  for (const FileDef& f : files) {
    LocationRecord r;
    r.setFileName(f.name);
    r.setSchemaName(f.schema);
    r.setDirectory("");
    SearchResult a = db.AddRecord(2, r.bytes);
    ASSERT_TRUE(a.ok());
    ASSERT_EQ(db.WriteRecord(2, a.record, r.bytes), Status::kOk);
  }
  db.CloseSlot(2);
}

// Collects the listing as text, CR LF as "\n".
class StringListing : public kwx::compiler::Listing {
 public:
  // Every byte but CR is kept; line ends reach the text only through endLine.
  void put(uint8_t c) override {
    if (c != '\r') text += static_cast<char>(c);
  }
  void endLine() override { text += '\n'; }
  std::string text;
};

struct Compiled {
  kwx::compiler::Result result;
  std::string listing;
  std::vector<uint8_t> run;  // the RunFile
  std::string sym;           // the symbol file, when written

  // Block 0, the first 128 bytes, holds the header. run must be at least that long, which is why
  // callers check the size before they use any helper here.
  kwx::runfile::RunHeader header() const {
    kwx::runfile::Block b{};
    std::copy(run.begin(), run.begin() + 128, b.begin());
    return kwx::runfile::RunHeader::decode(b);
  }
  // Compiled line m (1-based) of the statement text.
  std::vector<uint8_t> line(size_t m) const {
    auto h = header();
    // The line table holds one 16-bit offset per compiled line into the statement text, low byte
    // first. Line m runs from entry m-1 to entry m, and the last line runs to textLength; with
    // lineCount 1, line(1) covers word(0) up to textLength.
    size_t text = size_t{h.textFirstBlock} * 128, table = size_t{h.lineTableFirstBlock} * 128;
    auto word = [&](size_t k) { return static_cast<size_t>(run[table + 2 * k] | (run[table + 2 * k + 1] << 8)); };
    size_t start = word(m - 1);
    size_t stop = m < h.lineCount ? word(m) : h.textLength;
    return std::vector<uint8_t>(run.begin() + text + start, run.begin() + text + stop);
  }
  kwx::runfile::FieldDescriptor field(size_t n) const {
    auto h = header();
    // Descriptors are 10 bytes and numbered from 1, so field 9 starts 80 bytes into the field
    // table.
    return kwx::runfile::FieldDescriptor::decode(&run[size_t{h.fieldTableFirstBlock} * 128 + (n - 1) * 10]);
  }
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kwxcompXXXXXX";
    // mkdtemp fills in the XXXXXX of the writable array and creates the folder; the destructor
    // removes it with everything inside.
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(file(name), std::ios::binary);
    f << bytes;
  }
  std::string read(const std::string& name) const {
    // A file that cannot be opened reads as an empty string, which is how a missing symbol file
    // shows in Compiled::sym.
    std::ifstream f(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::string path;
};

// Lines joined with CR LF, as the sources of the system are written.
inline std::string crlf(const std::vector<std::string>& lines) {
  std::string s;
  // The last line also ends with CR LF.
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

inline Compiled compileIn(const TempDir& dir, const std::string& name, const std::string& source,
                          kwx::compiler::Settings settings = {}) {
  dir.write(name, source);
  // An old RunFile from an earlier compile in the same folder is removed first, so a compile that
  // writes none leaves run empty instead of stale.
  std::filesystem::remove(dir.file(kwx::compiler::runFileName(name)));
  kwx::db::DatabaseSettings s;
  s.workdir = dir.path;
  kwx::db::Database db(s);
  kwx::compiler::DatabaseDictionary dict(db);
  StringListing listing;
  Compiled c;
  c.result = kwx::compiler::compileProgram(dir.path, name, settings, dict, listing);
  c.listing = listing.text;
  std::string run = dir.read(kwx::compiler::runFileName(name));
  c.run.assign(run.begin(), run.end());
  std::string symName = kwx::compiler::runFileName(name);
  // The symbol file name is the RunFile name with its last three characters replaced by SYM.
  symName = symName.substr(0, symName.size() - 3) + "SYM";
  c.sym = dir.read(symName);
  return c;
}

}  // namespace kwxtest
