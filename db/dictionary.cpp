/*
 * Reads and writes the dictionary (KWXDICT.M and .K) and the location file (KWXFILE with the
 * company code) through a Database, finding records with SearchPair on the pairs that
 * OpenDictionary and OpenLocationFile fill. A schema's fields are walked on dictionary key 2:
 * FirstSchemaField sets the kept walk position and schema name, NextSchemaField moves on from it,
 * and both record the last record read. Helpers convert packed decimals and fixed-width
 * blank-padded text, and derive data file names and storage sizes. CreateDataFiles makes a new
 * pair with an empty index, and CompiledLayoutFault compares a compiled program's fields with the
 * dictionary, both as built and as it stands now.
 */
#include "db/dictionary.h"

#include <algorithm>
#include <cstring>

namespace kwx::db {
namespace {

// Sends the message only when a host set onReport; the system reason stays empty.
void report(Database& db, std::string text, DbReport::Where where, DbReport::Then then) {
  if (db.onReport) db.onReport(DbReport{std::move(text), {}, where, then});
}

// A file that did not open: the message, and why when the file is there after all.
void reportOpen(Database& db, std::string text, const File& f, const std::string& dosName, DbReport::Then then) {
  DbReport r{std::move(text), {}, DbReport::Where::ErrorLine, then};
  // The reason is added unless the error is file-not-found, so it appears only when the file
  // exists but could not be opened.
  if (f.error() != doserr::kFileNotFound) r.why = "cannot open " + dosName + ": " + dosErrorText(f.error());
  if (db.onReport) db.onReport(r);
}

// Cuts or blank-pads s to exactly width bytes, with no terminator: "AB" at width 4 becomes "AB  ".
void putText(uint8_t* p, size_t width, std::string_view s) {
  std::string t = padded(s, width);
  std::memcpy(p, t.data(), width);
}

// Record n is 1-based at offset (n-1)*length (n 3, length 64: offset 128); only size bytes are
// read, which may be fewer than the record length. It fails for n 0, a length shorter than size,
// or a short read.
bool readFixed(File& master, uint16_t length, uint32_t n, uint8_t* out, size_t size) {
  if (n == 0 || length < size) return false;
  return master.readAt(static_cast<uint64_t>(n - 1) * length, out, size) == static_cast<long>(size);
}

// The record length is the little-endian value at bytes 16-17 of the key file header; an
// unreadable header or a stored 0 gives the fallback.
uint16_t recordLengthOf(Database& db, File& key, uint16_t fallback) {
  uint8_t raw[kHeaderSize];
  if (key.readAt(0, raw, kHeaderSize) != static_cast<long>(kHeaderSize)) return fallback;
  uint16_t l = getLe16(raw + 16);
  (void)db;
  return l ? l : fallback;
}

// The key is the blank-padded schema name followed by two zero bytes, so the G search from it
// stops on the schema's first field on key 2. When the entry found belongs to another schema the
// result is Other; a failed search is End, reported only if reportMissing; an unreadable record is
// Error.
SchemaStep firstField(Database& db, std::string_view schema, DictionaryRecord& out, bool reportMissing) {
  DictionaryState& st = db.dictionaryState();
  st.walkSchema = padded(schema, 8);
  uint8_t key[10];
  std::memcpy(key, st.walkSchema.data(), 8);
  key[8] = key[9] = 0;  // position 0000 sorts before every field
  SearchResult r = db.SearchPair(st.dictionary, 2, 'G', key, &st.walk);
  if (!r.ok()) {
    if (reportMissing)
      report(db, "schema entered not found in dictionary", DbReport::Where::ErrorLine, DbReport::Then::RestartMenu);
    return SchemaStep::End;
  }
  if (!ReadDictionaryRecord(db, r.record, out)) return SchemaStep::Error;
  st.lastRecord = r.record;
  return out.schemaName8() == st.walkSchema ? SchemaStep::Same : SchemaStep::Other;
}

}  // namespace

// Stores two decimal digits per byte, high nibble first, filling from the last byte backwards:
// 1234 in 3 bytes gives 00 12 34. Digits beyond 2*bytes are dropped, so 12345 in 2 bytes gives 23
// 45.
void putPacked(uint8_t* p, size_t bytes, uint32_t value) {
  for (size_t i = bytes; i-- > 0;) {
    uint8_t lo = value % 10;
    value /= 10;
    uint8_t hi = value % 10;
    value /= 10;
    p[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
}

// Reads the digits back, most significant first: 00 12 34 gives 1234.
uint32_t getPacked(const uint8_t* p, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) {
    // A nibble above 9 is not a digit; it counts as 9 so the value stays in range.
    v = v * 10 + std::min(p[i] >> 4, 9);
    v = v * 10 + std::min(p[i] & 0x0F, 9);
  }
  return v;
}

// "ABCDEFGHIJ" at width 8 gives "ABCDEFGH"; "AB" gives "AB" and six blanks.
std::string padded(std::string_view s, size_t width) {
  std::string t(s.substr(0, std::min(s.size(), width)));
  t.resize(width, ' ');
  return t;
}

// Cuts at the first NUL, then drops trailing blanks; leading blanks are kept.
std::string trimmed(std::string_view s) {
  size_t z = s.find('\0');
  if (z != std::string_view::npos) s = s.substr(0, z);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// --- records ------------------------------------------------------------------------------

void DictionaryRecord::clear() {
  // Zero bytes, then blanks over the field and schema names (bytes 0-22) and byte 25, and 'N' at
  // bytes 29, 31 and 33.
  bytes.fill(0);
  std::memset(&bytes[0], ' ', 23);
  bytes[25] = ' ';
  bytes[29] = 'N';
  bytes[31] = 'N';
  bytes[33] = 'N';
}

std::string DictionaryRecord::fieldName() const { return trimmed(fieldName15()); }
std::string DictionaryRecord::schemaName() const { return trimmed(schemaName8()); }
void DictionaryRecord::setFieldName(std::string_view s) { putText(&bytes[0], 15, s); }
void DictionaryRecord::setSchemaName(std::string_view s) { putText(&bytes[15], 8, s); }

// Overlay and R fields take no bytes; otherwise size times count, with a count of 0 taken as 1.
// Size 4 with count 3 gives 12.
uint32_t DictionaryRecord::storedBytes() const {
  if (overlayFlag() || type() == 'R') return 0;
  return static_cast<uint32_t>(storageSize()) * std::max<uint32_t>(1, arrayCount());
}

namespace {
// Codes of the built type in the high four bits of byte 38.
constexpr char kBuiltTypes[] = "?ANDSTR";
}  // namespace

// Nibble values 1-6 index kBuiltTypes; 0 and 7-15 mean the field was built as its current type, so
// the '?' at index 0 is never returned.
char DictionaryRecord::builtType() const {
  unsigned code = bytes[38] >> 4;
  return code >= 1 && code <= 6 ? kBuiltTypes[code] : type();
}

// A type equal to the current one, or a letter outside the table, stores 0; the low nibble of byte
// 38 is kept.
void DictionaryRecord::setBuiltType(char t) {
  unsigned code = 0;
  for (unsigned i = 1; i <= 6; ++i)
    if (kBuiltTypes[i] == t) code = i;
  if (t == type()) code = 0;
  bytes[38] = static_cast<uint8_t>((code << 4) | (bytes[38] & 0x0F));
}

// Records the current decimals, position, storage size and array count as the old ones that
// layoutChanged and the built form of fieldFits compare with; the built type is set apart, through
// setBuiltType.
void DictionaryRecord::markBuilt() {
  setOldDecimals(decimals());
  setOldPosition(position());
  setOldStorageSize(storageSize());
  setOldArrayCount(static_cast<uint8_t>(arrayCount()));
}

bool DictionaryRecord::layoutChanged() const {
  // Overlay and record-number fields have no storage of their own.
  if (overlayFlag() || type() == 'R') return false;
  // Array counts 0 and 1 both mean a single element, so they count as equal; decimals are compared
  // only for N fields.
  auto one = [](unsigned n) { return n == 0 ? 1u : n; };
  return position() != oldPosition() || storageSize() != oldStorageSize() || builtType() != type() ||
         (type() == 'N' && decimals() != builtDecimals()) || one(arrayCount()) != one(oldArrayCount());
}

std::string LocationRecord::directory() const {
  std::string_view d = directory40();
  // The directory ends at its first blank, so a blank inside the stored text also ends it.
  size_t blank = d.find(' ');
  return std::string(blank == std::string_view::npos ? d : d.substr(0, blank));
}

void LocationRecord::setFileName(std::string_view s) { putText(&bytes[0], 8, s); }
void LocationRecord::setSchemaName(std::string_view s) { putText(&bytes[8], 8, s); }
void LocationRecord::setDirectory(std::string_view s) { putText(&bytes[16], 40, s); }

uint16_t StorageSize(char type, uint16_t displayLength) {
  switch (type) {
    // Two digits per byte, rounded up: 7 digits take 4 bytes, 8 digits also 4.
    case 'N': return static_cast<uint16_t>((displayLength + 1) / 2);
    case 'D': case 'S': return 4;
    case 'T': return 3;
    case 'R': return 0;
    default: return displayLength;
  }
}

std::string DataFileName(const LocationRecord& loc, char mk, std::string_view suffix) {
  // No separator is added between directory and name: directory "C:\DATA\", name "SALES", 'M' and
  // suffix "01" give "C:\DATA\SALES.M01".
  std::string name = loc.directory() + trimmed(loc.fileName8()) + "." + mk;
  return name + trimmed(suffix);
}

std::string LocationFileName(char mk, std::string_view companyCode) {
  // Only the first two characters of the company code are used, trimmed of blanks: code "A1" gives
  // "KWXFILE.KA1", a blank code gives "KWXFILE.K".
  return std::string("KWXFILE.") + mk + trimmed(companyCode.substr(0, std::min<size_t>(2, companyCode.size())));
}

// --- opening ------------------------------------------------------------------------------

bool OpenDictionary(Database& db) {
  // The pair is closed first, so a failed open leaves it closed. A failed File is moved out before
  // close so that its error is still there for reportOpen.
  FilePair& d = db.dictionaryState().dictionary;
  d.close();
  d.lockMode = 0;
  if (d.master.open(db.hostPath("KWXDICT.M"), db.systemAccess(), db.systemShare()) != 0) {
    File failed = std::move(d.master);
    d.close();
    reportOpen(db, "dictionary mst file not found", failed, "KWXDICT.M", DbReport::Then::RestartMenu);
    return false;
  }
  if (d.key.open(db.hostPath("KWXDICT.K"), db.systemAccess(), db.systemShare()) != 0) {
    File failed = std::move(d.key);
    d.close();
    reportOpen(db, "dictionary key file not found", failed, "KWXDICT.K", DbReport::Then::RestartMenu);
    return false;
  }
  // Setting keyPath makes later index changes to the dictionary go through its undo file; the walk
  // is reset because its position belongs to the pair just closed.
  d.keyPath = db.hostPath("KWXDICT.K");
  d.writable = true;
  db.dictionaryState().walk = {};
  return true;
}

void CloseDictionary(Database& db) {
  db.dictionaryState().dictionary.close();
  db.dictionaryState().walk = {};
}

bool OpenLocationFile(Database& db) {
  FilePair& l = db.dictionaryState().location;
  l.close();
  l.lockMode = 0;
  const std::string& cc = db.settings().companyCode;
  // The key file opens before the master; either failure ends the run rather than restarting the
  // menu as the dictionary's does.
  if (l.key.open(db.hostPath(LocationFileName('K', cc)), db.systemAccess(), db.systemShare()) != 0) {
    File failed = std::move(l.key);
    l.close();
    reportOpen(db, "location file key file not found", failed, LocationFileName('K', cc), DbReport::Then::EndRun);
    return false;
  }
  if (l.master.open(db.hostPath(LocationFileName('M', cc)), db.systemAccess(), db.systemShare()) != 0) {
    File failed = std::move(l.master);
    l.close();
    reportOpen(db, "location file master file not found", failed, LocationFileName('M', cc), DbReport::Then::EndRun);
    return false;
  }
  l.keyPath = db.hostPath(LocationFileName('K', cc));
  l.writable = true;
  return true;
}

void CloseLocationFile(Database& db) { db.dictionaryState().location.close(); }

// --- lookups ------------------------------------------------------------------------------

bool LookupLocation(Database& db, std::string_view name, LocationRecord& out, LookupMode mode) {
  DictionaryState& st = db.dictionaryState();
  std::string key = padded(name, 8);
  SearchResult r = db.SearchPair(st.location, 1, 'M', std::span(reinterpret_cast<const uint8_t*>(key.data()), 8), nullptr);
  // Quiet mode tells only whether the name is found and neither reads out nor reports anything.
  if (mode == LookupMode::Quiet) return r.ok();
  if (!r.ok()) {
    report(db, "File " + key + " not found in location file", DbReport::Where::Row23, DbReport::Then::RestartMenu);
    return false;
  }
  if (!ReadLocationRecord(db, r.record, out)) {
    report(db, " Error while reading location file", DbReport::Where::Row23, DbReport::Then::RestartMenu);
    return false;
  }
  return true;
}

bool FindLocation(Database& db, std::string_view name, LocationRecord& out) {
  std::string key = padded(name, 8);
  SearchResult r = db.SearchPair(db.dictionaryState().location, 1, 'M',
                                 std::span(reinterpret_cast<const uint8_t*>(key.data()), 8), nullptr);
  // Like LookupLocation but without any messages; it also fails when the found record cannot be
  // read.
  return r.ok() && ReadLocationRecord(db, r.record, out);
}

bool FindField(Database& db, std::string_view fieldName, DictionaryRecord& out) {
  // Key 1 of the dictionary is the 15-byte blank-padded field name; lastRecord changes only on
  // success.
  std::string key = padded(fieldName, 15);
  SearchResult r = db.SearchPair(db.dictionaryState().dictionary, 1, 'M',
                                 std::span(reinterpret_cast<const uint8_t*>(key.data()), 15), nullptr);
  if (!r.ok() || !ReadDictionaryRecord(db, r.record, out)) return false;
  db.dictionaryState().lastRecord = r.record;
  return true;
}

SchemaStep FirstSchemaField(Database& db, std::string_view schema, DictionaryRecord& out) {
  return firstField(db, schema, out, true);
}

SchemaStep NextSchemaField(Database& db, DictionaryRecord& out) {
  DictionaryState& st = db.dictionaryState();
  // Continues from the kept walk position with no key; the walk runs on past the schema's last
  // field, which the caller sees as Other.
  SearchResult r = db.SearchPair(st.dictionary, 2, 'N', {}, &st.walk);
  if (!r.ok()) return SchemaStep::End;
  if (!ReadDictionaryRecord(db, r.record, out)) return SchemaStep::Error;
  st.lastRecord = r.record;
  return out.schemaName8() == st.walkSchema ? SchemaStep::Same : SchemaStep::Other;
}

uint32_t LastDictionaryRecordNumber(const Database& db) { return db.dictionaryState().lastRecord; }

bool ReadDictionaryRecord(Database& db, uint32_t n, DictionaryRecord& out) {
  return readFixed(db.dictionaryState().dictionary.master, kDictionaryRecordLength, n, out.bytes.data(),
                   kDictionaryRecordLength);
}

bool WriteDictionaryRecord(Database& db, uint32_t n, const DictionaryRecord& rec) {
  File& m = db.dictionaryState().dictionary.master;
  if (n == 0) return false;
  // The record is flushed to disk after writing; a zero n, a short write or a failed flush each
  // give false.
  if (m.writeAt(static_cast<uint64_t>(n - 1) * kDictionaryRecordLength, rec.bytes.data(), kDictionaryRecordLength) !=
      kDictionaryRecordLength)
    return false;
  return Database::FlushFile(m);
}

bool ReadLocationRecord(Database& db, uint32_t n, LocationRecord& out) {
  FilePair& l = db.dictionaryState().location;
  uint16_t len = recordLengthOf(db, l.key, kLocationRecordLength);
  return readFixed(l.master, len, n, out.bytes.data(), kLocationRecordLength);
}

bool WriteLocationRecord(Database& db, uint32_t n, const LocationRecord& rec) {
  File& m = db.dictionaryState().location.master;
  if (n == 0) return false;
  if (m.writeAt(static_cast<uint64_t>(n - 1) * kLocationRecordLength, rec.bytes.data(), kLocationRecordLength) !=
      kLocationRecordLength)
    return false;
  return Database::FlushFile(m);
}

bool SchemaRecordLength(Database& db, std::string_view schema, uint16_t& length) {
  DictionaryRecord rec;
  // This uses the same dictionary walk position as FirstSchemaField, so a walk in progress is
  // replaced.
  SchemaStep step = firstField(db, schema, rec, false);
  if (step != SchemaStep::Same) return false;
  uint32_t end = 0;
  for (; step == SchemaStep::Same; step = NextSchemaField(db, rec)) {
    uint32_t bytes = rec.storedBytes();
    // The length is the last byte of the last field with storage in walk order (not the largest
    // end): position 11 with 4 bytes gives 14.
    if (bytes != 0) end = rec.position() + bytes - 1;
  }
  if (step == SchemaStep::Error) return false;
  // Capped at 0xFFFF; a schema whose fields all lack storage gives 0.
  length = static_cast<uint16_t>(std::min<uint32_t>(end, 0xFFFF));
  return true;
}

// --- creating -----------------------------------------------------------------------------

bool CreateDataFiles(Database& db, std::string_view masterDos, std::string_view keyDos, uint16_t recordLength,
                     std::span<const KeySpec> keys, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (keys.size() > static_cast<size_t>(kMaxKeys)) return fail("more than 35 keys");
  KeyFileHeader h;
  h.recordLength = recordLength;
  h.keyCount = static_cast<uint8_t>(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    // Each key needs a length of 1-252 and a 1-based offset ending inside the record: offset 5
    // with length 10 ends at byte 14, which fits a record of 14.
    if (keys[i].length == 0 || keys[i].length > 252 || keys[i].offset == 0 ||
        keys[i].offset - 1u + keys[i].length > recordLength)
      return fail("key " + std::to_string(i + 1) + " does not fit the record");
    h.keys[i] = KeyDescriptor::make(keys[i].length, keys[i].offset);
  }
  FilePair pair;
  std::string mpath = db.hostPath(masterDos), kpath = db.hostPath(keyDos);
  if (pair.master.create(mpath) != 0) return fail("cannot create " + mpath);
  if (pair.key.create(kpath) != 0) return fail("cannot create " + kpath);
  // The old bytes of an earlier file of this name must never be put into the new one.
  deleteFile(UndoLog::pathFor(kpath));
  uint8_t raw[kBlockSize] = {};
  h.encode(raw);
  if (pair.key.writeAt(0, raw, kBlockSize) != static_cast<long>(kBlockSize)) return fail("cannot write " + kpath);
  if (db.InitializeIndexes(pair) != Status::kOk) return fail("cannot write " + kpath);
  if (!pair.key.flush() || !pair.master.flush()) return fail("cannot flush " + kpath);
  return true;
}

// --- compiled programs against the built layout -------------------------------------------

bool ReadSchemaRecords(const Database& db, std::string_view schema8, std::vector<DictionaryRecord>& out) {
  out.clear();
  File key, master;
  // Own read-only handles are used, sharing with others, not the Database's pairs. When the files
  // cannot be opened the result is true with no records only if KWXDICT.M does not exist.
  if (key.open(db.hostPath("KWXDICT.K"), Access::Read, Share::DenyNone) != 0 ||
      master.open(db.hostPath("KWXDICT.M"), Access::Read, Share::DenyNone) != 0)
    return !fileExists(db.hostPath("KWXDICT.M"));
  uint8_t head[kHeaderSize];
  if (key.readAt(0, head, sizeof head) != static_cast<long>(sizeof head)) return false;
  KeyFileHeader h;
  h.decode(head);
  // A damaged header must not make us read (or allocate) past the file.
  const uint64_t size = master.size().value_or(0);
  // The read covers the smaller of the file size and highestRecord whole records; a trailing
  // partial record is skipped, as are records whose first byte is the deleted mark.
  std::vector<uint8_t> all(static_cast<size_t>(
      std::min<uint64_t>(size, static_cast<uint64_t>(h.highestRecord) * kDictionaryRecordLength)));
  long got = master.readAt(0, all.data(), all.size());
  if (got < 0) return false;
  for (size_t at = 0; at + kDictionaryRecordLength <= static_cast<size_t>(got); at += kDictionaryRecordLength) {
    if (all[at] == kDeletedMark) continue;
    DictionaryRecord r;
    std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(at), kDictionaryRecordLength, r.bytes.begin());
    if (r.schemaName8() == schema8) out.push_back(r);
  }
  return true;
}

namespace {

uint8_t typeCodeOf(char type, uint8_t decimals) {
  switch (type) {
    case 'A': return 11;
    case 'D': return 12;
    case 'T': return 13;
    case 'R': return 14;
    case 'S': return 15;
    // N codes carry the decimal count: 2 decimals give code 3.
    case 'N': return static_cast<uint8_t>(1 + decimals);
    default: return static_cast<uint8_t>(type);
  }
}

// Whether a program's field lies on a field of the schema as built (`built`) or as the
// dictionary describes it now.
bool fieldFits(const ProgramField& p, const DictionaryRecord& f, bool built) {
  if (f.type() == 'R') return false;
  const char type = built ? f.builtType() : f.type();
  const uint16_t position = built ? f.oldPosition() : f.position();
  const uint16_t size = built ? f.oldStorageSize() : f.storageSize();
  const unsigned count = std::max<unsigned>(1, built ? f.oldArrayCount() : f.arrayCount());
  if (position == 0 || typeCodeOf(type, built ? f.builtDecimals() : f.decimals()) != p.typeCode) return false;
  // A and overlay fields: the program keeps the display length in a byte.
  const uint16_t programSize = p.typeCode >= 1 && p.typeCode <= 10 ? (p.length + 1) / 2
                               : p.typeCode == 12 || p.typeCode == 15 ? 4
                               : p.typeCode == 13 ? 3
                                                  : p.length;
  if (programSize != (p.typeCode == 11 ? size & 0xFF : size)) return false;
  // The sign room of a number depends on its digit count, which the file keeps only for
  // the current layout.
  if (type == 'N' && (!built || !f.layoutChanged()) && p.length != (f.displayLength() & 0xFF)) return false;
  // An entry at the field's own position must have an array bound one above the count (1 or 2 for
  // a single field, 4 for three elements) and the same key number.
  if (p.position == position) return std::max<unsigned>(1, p.arrayBound - 1u) == count && p.keyNumber == f.keyNumber();
  // An element entry made for a screen.
  return p.arrayBound >= 2 && p.arrayBound <= count && p.position == position + (p.arrayBound - 1u) * size;
}

bool allFit(const std::vector<DictionaryRecord>& schema, const std::vector<ProgramField>& fields, bool built) {
  for (const ProgramField& p : fields) {
    bool fits = false;
    // Each program field must match at least one schema field; an empty field list always fits.
    for (const DictionaryRecord& f : schema) fits = fits || fieldFits(p, f, built);
    if (!fits) return false;
  }
  return true;
}

}  // namespace

std::string CompiledLayoutFault(const std::vector<DictionaryRecord>& schema, const std::vector<ProgramField>& fields,
                                std::string_view fileName) {
  // A file never built from the dictionary (made by other means) has nothing to compare.
  bool everBuilt = false;
  for (const DictionaryRecord& f : schema) everBuilt = everBuilt || (f.type() != 'R' && f.oldPosition() != 0);
  // An empty string means no fault. A layout that matches the built files is fine; matching only
  // the current dictionary asks for a restructure, and matching neither asks for a new compile.
  if (!everBuilt || allFit(schema, fields, true)) return {};
  std::string name = trimmed(fileName);
  if (allFit(schema, fields, false)) return name + ": dictionary changed; run kwxtool restructure " + name;
  return "program compiled for another layout of " + name + ": compile it again";
}

}  // namespace kwx::db
