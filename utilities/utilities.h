// The file maintenance utilities (initialise, reindex, restructure) and the dBASE III
// export and import. They run on the screen in interactive mode (RUN with a built-in
// code) or without questions in statement mode (INIFLE, RKYFLE, and kwxtool), and reach
// the screen, the keyboard and the error line through UtilityUi.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "db/database.h"
#include "db/dictionary.h"
#include "program/context.h"
#include "values/datetime.h"

namespace kwx::utilities {

class UtilityUi {
 public:
  virtual ~UtilityUi() = default;
  // Text at a 1-based window position; text at the cursor; carriage return and line feed.
  virtual void writeAt(int column, int row, std::string_view text) = 0;
  virtual void write(std::string_view text) = 0;
  virtual void newLine() = 0;
  virtual void backspace() = 0;
  virtual void clearRow(int row) = 0;
  virtual int cursorColumn() const = 0;
  virtual int cursorRow() const = 0;
  // Waits for one key: its character, or 0 for a key without one.
  virtual uint8_t readKey() = 0;
  // A run-time message on the error line; the operator answers it with a key.
  virtual void report(std::string_view message) = 0;
  // Typed answers; false when the operator leaves with Esc. `text` holds the start value
  // and receives `width` characters.
  virtual bool enterText(int column, int row, size_t width, std::string& text) = 0;
  virtual bool enterNumber(int column, int row, int digits, uint32_t& value) = 0;
  // A running count shown right-aligned in 8 positions at (column, row); `done` of
  // `total` for a progress bar.
  virtual void counter(int column, int row, uint32_t value, uint64_t done, uint64_t total) = 0;
  // Why a utility ended where the screen shows nothing; only the command line prints it.
  virtual void detail(std::string_view) {}
  // What a utility that did its work also wants said (the screen has shown it already);
  // only the command line prints it.
  virtual void notice(std::string_view) {}
};

struct UtilitySettings {
  std::string restructureFile = "RESTRUC.TMP";  // from the configuration; ends at a blank
  std::string converterPath;                     // directory prefix of imported files
  char decimalPoint = '.';
  uint8_t dateOrder = 0;  // 1: day first
  std::string suffix = "  ";  // after ".M" and ".K": the company code
  CalendarDate today{1990, 1, 1};
  // Called after each record a conversion pass wrote (restructure, import): tests stop
  // the process there to show that an interruption loses nothing.
  std::function<void(uint32_t)> recordHook;
  // Called as restructure passes the steps after its conversion pass: "converted" (the
  // work file is complete and recorded), "replaced" (it is the master file now), "header".
  std::function<void(std::string_view step)> stepHook;
  // Reindex inserts record by record on disk instead of building the nodes in memory.
  bool oneByOne = false;
  // Import: the schema of the new data file (blank: the data file's name).
  std::string importSchema;
};

enum class UtilityMode { Interactive, Statement };

enum class UtilityEnd {
  Done,    // the work is done
  Ended,   // the operator ended it, or it stopped with a message; nothing half done
};

// `name` is the data file's name in statement mode; interactive mode asks for it.
UtilityEnd InitializeFile(db::Database& db, UtilityUi& ui, const UtilitySettings& s, UtilityMode mode,
                          std::string_view name = {});
// `count` 0 reindexes the whole master file; interactive mode asks for it.
UtilityEnd ReindexFile(db::Database& db, UtilityUi& ui, const UtilitySettings& s, UtilityMode mode,
                       std::string_view name = {}, uint32_t count = 0);
UtilityEnd RestructureFile(db::Database& db, UtilityUi& ui, const UtilitySettings& s, UtilityMode mode,
                           std::string_view name = {});
// Statement mode takes the dBASE file name (a DOS path) as given.
UtilityEnd ExportDbf(db::Database& db, UtilityUi& ui, const UtilitySettings& s, UtilityMode mode,
                     std::string_view name = {}, std::string_view dbfName = {});
UtilityEnd ImportDbf(db::Database& db, UtilityUi& ui, const UtilitySettings& s, UtilityMode mode,
                     std::string_view name = {}, std::string_view dbfName = {});

// The dBASE file name as typed: it ends at its first character at or below blank, and
// ".DBF" is appended unless the character four places before its end is a period.
std::string DbfFileName(std::string_view typed);

// One record of the restructure conversion, from the old layout of the dictionary to
// the current one (exposed for tests).
struct ConversionEntry {
  char type = 'A';
  uint8_t newArrayCount = 0;
  uint16_t oldSize = 0;
  uint16_t oldPosition = 0;  // 0: the field is new
  uint8_t oldDecimals = 0;
  uint16_t newSize = 0;
  uint16_t newDisplayLength = 0;
  uint16_t newPosition = 0;
  uint8_t newDecimals = 0;
  uint8_t oldArrayCount = 0;
  bool overlay = false;
  char oldType = 0;  // the type the records hold; 0: the current type
  std::string name;  // for messages
  static ConversionEntry fromDictionary(const db::DictionaryRecord& r);
  char typeOnDisk() const { return oldType ? oldType : type; }
};
// Why a field's values cannot be carried from the type on disk to its current type (an
// empty text when they can, through their value or their display text).
std::string ConversionRefused(const ConversionEntry& e);
// Converts one record; a deleted record stays deleted with its place in the chain. Returns
// why a value does not fit its new type (nothing is lost silently), or an empty text.
std::string ConvertRecord(const std::vector<ConversionEntry>& table, std::span<const uint8_t> oldRecord,
                          std::span<uint8_t> newRecord, char decimalPoint = '.', uint8_t dateOrder = 0);

// What the utilities' statements and RUN's built-in codes need from the running machine:
// the database, the kwx screen and the settings of the configuration.
class UtilityHost {
 public:
  virtual db::Database& database() = 0;
  virtual UtilityUi& ui() = 0;
  virtual UtilitySettings settings() = 0;

 protected:
  ~UtilityHost() = default;
};

// RUN with a built-in code: 3 initialise, 4 reindex, 5 restructure, 9 dBASE export,
// 10 dBASE import, interactively. False for any other code.
bool RunBuiltin(UtilityHost& host, int code);

// This layer's statements for the dispatch table: INIFLE, RKYFLE and COMPRG.
HandlerList utilityHandlers();

}  // namespace kwx::utilities
