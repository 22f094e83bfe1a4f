// The data dictionary (KWXDICT.M/.K) and the file location file (KWXFILE.M/.K plus the
// company code): their records, and the lookups the compiler, OPEN and the utilities use.
//
// Dictionary keys: key 1 is the field name (15 bytes at offset 0), key 2 the schema name
// and the position (10 bytes at offset 15). Location key: the file name (8 bytes at 0).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace kwx::db {

constexpr uint16_t kDictionaryRecordLength = 43;
constexpr uint16_t kLocationRecordLength = 56;

// Packed decimal as the dictionary stores it: two digits per byte, most significant
// first. Values that do not fit keep their low digits.
void putPacked(uint8_t* p, size_t bytes, uint32_t value);
uint32_t getPacked(const uint8_t* p, size_t bytes);

// Blank-padded fixed-width text.
std::string padded(std::string_view s, size_t width);
// A fixed-width text without its trailing blanks (and anything after a zero byte).
std::string trimmed(std::string_view s);

struct DictionaryRecord {
  std::array<uint8_t, kDictionaryRecordLength> bytes{};

  DictionaryRecord() { clear(); }
  void clear();  // blank texts and flags, zero numbers

  std::string fieldName() const;   // trimmed
  std::string schemaName() const;  // trimmed
  std::string_view fieldName15() const { return view(0, 15); }
  std::string_view schemaName8() const { return view(15, 8); }
  uint16_t position() const { return static_cast<uint16_t>(getPacked(&bytes[23], 2)); }
  char type() const { return static_cast<char>(bytes[25]); }
  uint16_t displayLength() const { return static_cast<uint16_t>(getPacked(&bytes[26], 2) % 1000); }
  uint8_t decimals() const { return bytes[28] & 0x0F; }
  bool entryFlag() const { return bytes[29] == 'Y'; }
  uint8_t oldArrayCount() const { return bytes[30]; }
  bool keyFlag() const { return bytes[31] == 'Y'; }
  uint8_t keyNumber() const { return static_cast<uint8_t>(getPacked(&bytes[32], 1)); }
  bool overlayFlag() const { return bytes[33] == 'Y'; }
  uint16_t storageSize() const { return static_cast<uint16_t>(getPacked(&bytes[34], 2)); }
  uint16_t arrayCount() const { return static_cast<uint16_t>(getPacked(&bytes[36], 2)); }
  uint8_t oldDecimals() const { return bytes[38]; }
  // Byte 38 keeps the old decimal places in its low four bits; its high four bits hold
  // the type the file was built with when a schema load changed the field's type since
  // (0: the type has not changed).
  uint8_t builtDecimals() const { return bytes[38] & 0x0F; }
  char builtType() const;
  uint16_t oldStorageSize() const { return static_cast<uint16_t>(getPacked(&bytes[39], 2)); }
  uint16_t oldPosition() const { return static_cast<uint16_t>(getPacked(&bytes[41], 2)); }

  void setFieldName(std::string_view s);
  void setSchemaName(std::string_view s);
  void setPosition(uint16_t v) { putPacked(&bytes[23], 2, v); }
  void setType(char t) { bytes[25] = static_cast<uint8_t>(t); }
  void setDisplayLength(uint16_t v) { putPacked(&bytes[26], 2, v); }
  void setDecimals(uint8_t v) { bytes[28] = v; }
  void setEntryFlag(bool y) { bytes[29] = y ? 'Y' : 'N'; }
  void setOldArrayCount(uint8_t v) { bytes[30] = v; }
  void setKeyFlag(bool y) { bytes[31] = y ? 'Y' : 'N'; }
  void setKeyNumber(uint8_t v) { putPacked(&bytes[32], 1, v); }
  void setOverlayFlag(bool y) { bytes[33] = y ? 'Y' : 'N'; }
  void setStorageSize(uint16_t v) { putPacked(&bytes[34], 2, v); }
  void setArrayCount(uint16_t v) { putPacked(&bytes[36], 2, v); }
  void setOldDecimals(uint8_t v) { bytes[38] = v; }
  void setBuiltType(char t);
  void setOldStorageSize(uint16_t v) { putPacked(&bytes[39], 2, v); }
  void setOldPosition(uint16_t v) { putPacked(&bytes[41], 2, v); }

  // Bytes the field takes in the record: storage size times the array count (at least
  // one); 0 for overlay and record-number fields.
  uint32_t storedBytes() const;
  // The layout the file was last built with becomes the current one (initialise,
  // restructure).
  void markBuilt();
  // The current layout differs from the one the file was last built with: the file needs
  // a restructure before its records are read with the current one.
  bool layoutChanged() const;

 private:
  std::string_view view(size_t at, size_t n) const {
    return {reinterpret_cast<const char*>(&bytes[at]), n};
  }
};

struct LocationRecord {
  std::array<uint8_t, kLocationRecordLength> bytes{};

  LocationRecord() { bytes.fill(' '); }
  std::string_view fileName8() const { return view(0, 8); }
  std::string_view schemaName8() const { return view(8, 8); }
  std::string_view directory40() const { return view(16, 40); }
  std::string fileName() const { return trimmed(fileName8()); }
  std::string schemaName() const { return trimmed(schemaName8()); }
  // The directory prefix up to its first blank.
  std::string directory() const;
  void setFileName(std::string_view s);
  void setSchemaName(std::string_view s);
  void setDirectory(std::string_view s);

 private:
  std::string_view view(size_t at, size_t n) const {
    return {reinterpret_cast<const char*>(&bytes[at]), n};
  }
};

// Storage size of one element for a type letter and display length: N one byte per two
// digits (rounded up), D and S 4, T 3, R 0, anything else the display length.
uint16_t StorageSize(char type, uint16_t displayLength);

// The DOS name of a data file: directory prefix, name, ".", M or K, suffix (trailing
// blanks dropped, a zero byte ends it).
std::string DataFileName(const LocationRecord& loc, char mk, std::string_view suffix);
// Location file names with a company code: "KWXFILE.M" + code (blanks add nothing).
std::string LocationFileName(char mk, std::string_view companyCode);

// Opens KWXDICT.M then KWXDICT.K. On failure reports "dictionary mst file not found" or
// "dictionary key file not found" (then: restart the menu) and closes both.
bool OpenDictionary(Database& db);
void CloseDictionary(Database& db);
// Opens the location key file, then the master file, named with the company code. On
// failure reports "location file key file not found" or "location file master file not
// found" (then: end the run).
bool OpenLocationFile(Database& db);
void CloseLocationFile(Database& db);

enum class LookupMode { Normal, Quiet };
// Exact search of the location file for an 8-character name, then the record is read.
// Normal mode reports a missing name or a read failure (then: restart the menu); quiet
// mode reports nothing and reads nothing.
bool LookupLocation(Database& db, std::string_view name, LocationRecord& out,
                    LookupMode mode = LookupMode::Normal);
// Silent lookup that also reads the record (the compiler reports its own messages).
bool FindLocation(Database& db, std::string_view name, LocationRecord& out);
// Silent exact lookup of a field name by key 1, reading its record.
bool FindField(Database& db, std::string_view fieldName, DictionaryRecord& out);

enum class SchemaStep {
  Same,   // a record of the requested schema was read
  Other,  // the next record belongs to another schema
  End,    // no further record (FirstSchemaField has reported it)
  Error,  // the dictionary could not be read
};
// First field of a schema in position order. Reports "schema entered not found in
// dictionary" when there is no record at or after the schema name at all.
SchemaStep FirstSchemaField(Database& db, std::string_view schema, DictionaryRecord& out);
// The next field in key-2 order; Same while it still belongs to the same schema.
SchemaStep NextSchemaField(Database& db, DictionaryRecord& out);
// Record number of the record the walk or a lookup read last.
uint32_t LastDictionaryRecordNumber(const Database& db);

// Record transfers by number; a dictionary write is followed by a flush.
bool ReadDictionaryRecord(Database& db, uint32_t n, DictionaryRecord& out);
bool WriteDictionaryRecord(Database& db, uint32_t n, const DictionaryRecord& rec);
bool ReadLocationRecord(Database& db, uint32_t n, LocationRecord& out);
bool WriteLocationRecord(Database& db, uint32_t n, const LocationRecord& rec);

// Every live dictionary record of a schema, read straight from KWXDICT.M without the
// index, so that no search position of a running program moves. False when the
// dictionary cannot be read (a missing dictionary gives true and no records).
bool ReadSchemaRecords(const Database& db, std::string_view schema8, std::vector<DictionaryRecord>& out);

// Whether the fields a compiled program knows for one schema (their field descriptors)
// fit the layout its data file was last built with: an empty text, or why not.
struct ProgramField {
  uint8_t typeCode;    // 1..10 numeric, 11 A, 12 D, 13 T, 15 S
  uint8_t length;      // display length
  uint16_t position;   // 1-based
  uint8_t keyNumber;
  uint8_t arrayBound;  // elements + 1, or the element number of a screen-made element entry
};
std::string CompiledLayoutFault(const std::vector<DictionaryRecord>& schema,
                                const std::vector<ProgramField>& fields, std::string_view fileName);

// Record length of a schema: end of its last stored field in position order. Returns
// false when the schema has no record in the dictionary.
bool SchemaRecordLength(Database& db, std::string_view schema, uint16_t& length);

// Creates a data file pair: an empty master file and a key file with the given keys
// (length, 1-based offset) and empty indexes. DOS paths.
struct KeySpec {
  uint8_t length;
  uint16_t offset;
};
bool CreateDataFiles(Database& db, std::string_view masterDos, std::string_view keyDos,
                     uint16_t recordLength, std::span<const KeySpec> keys, std::string* error = nullptr);

}  // namespace kwx::db
