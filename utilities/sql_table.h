// A kwx data file as an SQL table, without SQLite: its columns, the SQL value of each
// field of a record, the ranges of a key that hold the rows of an SQL value range, and
// the reader that walks the records in record-number order or in the order of a key.
// utilities/sql_module.cpp puts a SQLite virtual table over it; the CSV export uses it
// directly.
//
// Columns: the fields in record order; each element of an array is a column of its own
// (NAME_1 ... NAME_n). A is TEXT (code page 437 shown as UTF-8, trailing blanks and zero
// bytes cut) with the collation KWX, which orders texts as the key files do (by their
// code page 437 bytes, the shorter padded with blanks); N is INTEGER without decimals and
// REAL with them, TEXT where the value has more digits than a double holds exactly
// (INTEGER beyond 64 bits, REAL beyond 15 significant digits); D and S are ISO dates
// (YYYY-MM-DD), NULL when empty; T is HH:MM:SS; R is the record number. Overlay fields
// are hidden columns: not in SELECT *, but there to be asked for (and their keys used).
//
// Reading beside running programs: every batch of records is read under the key file's
// header lock, the lock every SAVE and DEL of a program holds while it writes the record
// and its index entries, and the lock a program's FIND takes for its search; a change
// that a stopped process left half done is written back first (the undo file), as the
// next program to take the lock would. So a row is never half of one SAVE and half of
// another, and an index is never read half changed. Record locks are not waited for: a
// program holds the lock of the record it shows for as long as it shows it, and a query
// that waited for them would wait for every user's screen.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/dictionary.h"

namespace kwx::utilities::sql {

// What the column holds as an SQL value.
enum class Kind : uint8_t { Text, Integer, Real, Date, Time, RecordNumber };

struct Column {
  std::string name;   // FIELD, or FIELD_n for element n of an array
  std::string field;  // the dictionary field
  char type = 'A';    // the dictionary type letter
  Kind kind = Kind::Text;
  uint32_t offset = 0;  // first byte in the record (0-based); none for R
  uint16_t size = 0;    // bytes of the element
  uint16_t digits = 0;  // N: display length
  uint8_t decimals = 0;
  bool hidden = false;  // an overlay field
  bool keyField = false;  // the dictionary marks the field as a key
  int key = 0;          // the key whose bytes are exactly this column's, when its order is the column's
  // The column as CREATE TABLE declares it: "NAME" TEXT COLLATE KWX, "N" INTEGER, ...
  std::string declaration() const;
  const char* sqlType() const;
};

// An SQL value: what a field gives, and what a constraint compares with.
struct Value {
  enum Type : uint8_t { Null, Integer, Real, Text, Blob };
  Type type = Null;
  int64_t integer = 0;
  double real = 0;
  std::string_view text;  // Text (UTF-8): points into the record or the caller's scratch
};

// The collation KWX: texts compared by their code page 437 bytes, the shorter padded with
// blanks (characters without a code page 437 form after every byte, by code point), as a
// key file orders them. sqlite3_create_collation's comparison.
int CompareKwx(std::string_view a, std::string_view b);

// How a folder and a file are found: the application folder and the company code of the
// location file and the data files.
struct Place {
  std::string folder = ".";
  std::string company = "  ";
};

// The names in the location file of a folder, in its order; false with why when it cannot
// be read.
bool LocationNames(const Place& place, std::vector<std::string>& names, std::string& why);

// One contiguous range of a key's entries, walked forward or backward; absent ends are
// the ends of the index. Key bytes are compared as the index compares them.
struct KeyRun {
  std::optional<std::string> low, high;  // inclusive
  bool backward = false;
};

// The runs of a key column that hold every row whose value lies between lower and upper
// (inclusive; nullopt: open), in ascending value order, or descending. Rows outside the
// range may be in them (SQLite checks every constraint again); a row inside is always in
// them when its key holds the bytes kwx writes for its value, so that the same rows come
// as a program's FIND finds them. Empty: no row can match (a NULL bound).
std::vector<KeyRun> KeyRuns(const Column& c, const std::optional<Value>& lower, const std::optional<Value>& upper,
                            bool descending);

class DataFile {
 public:
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Finds NAME in the location file of the folder and its fields in the dictionary; opens
  // nothing else. nullptr with why: a missing dictionary or location file, a name not
  // there, a schema without fields, a dictionary changed since the file was built (a
  // restructure pending), two columns of the same name.
  static std::unique_ptr<DataFile> Describe(const Place& place, std::string_view name, std::string& why);

  const std::string& name() const { return name_; }
  const std::vector<Column>& columns() const { return columns_; }
  uint16_t recordLength() const { return recordLength_; }

  // Opens the master and key file as a program in multi-user lock mode 1 does (read and
  // write, shared with everybody), writes back a change a stopped process left half done,
  // reads the header and finds the keys of the columns. False with why (naming the file).
  bool Open(std::string& why);
  bool isOpen() const { return pair_.isOpen(); }
  // Live records when the file was opened (for the planner's estimates).
  uint32_t liveRecords() const { return live_; }

  // The SQL value of a column in a record. scratch holds texts that are not the record's
  // bytes as they stand.
  void Decode(const Column& c, const uint8_t* record, uint32_t number, Value& out, std::string& scratch) const;
  // A value as the exports write it: numbers with every decimal ("-7.25", "12.50").
  void DecodeExact(const Column& c, const uint8_t* record, uint32_t number, Value& out, std::string& scratch) const;

 private:
  friend class RowReader;
  DataFile() = default;

  std::string name_;        // trimmed
  std::string masterPath_, keyPath_;
  std::string masterName_, keyName_;  // as messages show them
  std::vector<Column> columns_;
  uint32_t needed_ = 0;        // the end of the last stored field the dictionary gives
  uint16_t recordLength_ = 0;  // from the key file's header
  uint32_t live_ = 0;
  db::Database db_;
  db::FilePair pair_;
};

// The records of a data file, a batch at a time, each batch read under the header lock.
class RowReader {
 public:
  explicit RowReader(DataFile& file) : file_(file) {}

  // Records from..to (inclusive; to 0: the last) in record-number order, or backward.
  void StartScan(uint32_t from, uint32_t to, bool backward);
  // The entries of a key's runs, in run order.
  void StartKey(int keyNo, std::vector<KeyRun> runs);
  // Moves to the next row; false at the end, or after a failure (why() then says which).
  bool Next();
  bool failed() const { return !why_.empty(); }
  const std::string& why() const { return why_; }
  const uint8_t* record() const { return &rows_[index_ * file_.recordLength_]; }
  uint32_t number() const { return numbers_[index_]; }
  // Batches read so far (tests).
  uint64_t batches() const { return batches_; }

 private:
  bool fill();
  bool lockedFill();
  bool scanBatch(const db::KeyFileHeader& h);
  bool keyBatch();
  bool keyStep(db::SearchResult& r, std::string& key);
  bool fail(std::string why);

  DataFile& file_;
  enum class Mode { None, Scan, Key } mode_ = Mode::None;
  std::vector<uint8_t> rows_;
  std::vector<uint32_t> numbers_;
  size_t index_ = 0;
  bool started_ = false;  // Next has been called since the start
  bool done_ = false;     // nothing beyond the rows in hand
  std::string why_;
  uint64_t batches_ = 0;
  // Scan.
  uint32_t next_ = 0, last_ = 0;
  bool backward_ = false;
  // Key walk.
  int keyNo_ = 0;
  size_t keyLength_ = 0;
  std::vector<KeyRun> runs_;
  size_t run_ = 0;
  bool inRun_ = false;  // a position in the current run is held
  db::SearchPosition pos_;
  std::string lastKey_;
  uint32_t lastRecord_ = 0;
  std::vector<uint32_t> seenAtLastKey_;  // records given with lastKey_, for a new search after a change
  // Records given by the walk: a record whose key a program changed between two batches
  // may come up again further on, and is a row only once. Kept from the second batch on
  // (within one batch nothing changes): the first batch's records, then a bit a record.
  uint32_t walkBatches_ = 0;
  std::vector<uint32_t> firstBatch_;
  std::vector<uint64_t> given_;
  bool given(uint32_t record);
};

}  // namespace kwx::utilities::sql
