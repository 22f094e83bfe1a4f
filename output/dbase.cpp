// dBASE III export and import.
//
// dBASE file header (32 bytes, little-endian):
//   0  1  03h (dBASE III without memo)       8  2  header length: 32 x (fields + 1) + 2
//   1  3  date: year - 1900, month, day      10 2  record length: 1 + the field lengths
//   4  4  number of records                  12 20 zero
// Field descriptor (32 bytes): 0 name (10 bytes, padded with NUL), 10 zero, 11 type letter,
// 12 offset in the record after the deletion flag, 16 length, 17 decimal count, rest zero.
// The descriptors end with 0Dh 00h; records follow at the header length, each a deletion
// flag byte and the fields; the file ends with 1Ah.
#include <algorithm>
#include <cstring>

#include "db/format.h"
#include "output/utilities.h"
#include "output/utility_common.h"
#include "values/datetime.h"
#include "values/decimal.h"

namespace kwx::output {

using namespace kwx::db;
using namespace detail;

// The name is taken up to the first blank or control character, and ".DBF" is added unless the
// fourth character from the end is a dot: "SALES   " gives "SALES.DBF", "A.TXT" stays as it is,
// and "AB" gives "AB.DBF".
std::string DbfFileName(std::string_view typed) {
  std::string n;
  for (char c : typed) {
    if (static_cast<uint8_t>(c) <= ' ') break;
    n += c;
  }
  if (n.size() < 4 || n[n.size() - 4] != '.') n += ".DBF";
  return n;
}

namespace {

constexpr size_t kDbfHeader = 32;
constexpr std::string_view kHeading = "Convert data files from VRL         ";  // nine blanks
// The upper limit for a character field's length in its dBASE descriptor.
constexpr size_t kMaxCharLength = 254;

// The dBASE name entry: the prompt, then up to 40 characters at (1, 6). False: end.
bool askDbfName(UtilityUi& ui, UtilityMode mode, std::string_view prompt, std::string_view given, std::string& out) {
  // In statement mode the given name is used as it stands; in interactive mode it is replaced by
  // 40 blanks, which the user edits.
  std::string typed(given);
  if (mode == UtilityMode::Interactive) {
    ui.writeAt(1, 5, prompt);
    typed.assign(40, ' ');
    if (!ui.enterText(1, 6, 40, typed)) return false;
  }
  // An empty entry or one starting with a blank ends the utility with a message instead of
  // producing a name like ".DBF".
  if (typed.empty() || typed[0] == ' ') {
    ui.detail("no dBASE file name");
    return false;
  }
  out = DbfFileName(typed);
  return true;
}

// rec points into the WorkingSet's schema fields, so these entries are valid only while that set
// lives; length and decimals are the values written to the dBASE descriptor.
struct ExportField {
  const DictionaryRecord* rec;
  char dbfType;
  uint8_t length;
  uint8_t decimals;
};

bool exportable(const DictionaryRecord& r) {
  // Overlay fields have no storage of their own; record-number fields have no mapping.
  return !r.overlayFlag() && r.type() != 'R';
}

// Numbers get one extra character for the decimal point when they have decimals (display length 7
// with 2 decimals gives N, 8, 2), capped at 255. Both date types become 8-character D fields,
// times become 8-character text, and everything else becomes text of the display length, capped at
// 254.
ExportField mapForExport(const DictionaryRecord& r) {
  switch (r.type()) {
    case 'N': {
      int len = r.displayLength() + (r.decimals() > 0 ? 1 : 0);
      return {&r, 'N', static_cast<uint8_t>(std::min(len, 255)), r.decimals()};
    }
    case 'D':
    case 'S':
      return {&r, 'D', 8, 0};
    case 'T':
      return {&r, 'C', 8, 0};
    default:
      return {&r, 'C', static_cast<uint8_t>(std::min<size_t>(r.displayLength(), kMaxCharLength)), 0};
  }
}

// The output is blanked first, so a field with no position, one past the end of a short record, or
// an empty date is exported as blanks.
void exportValue(const ExportField& f, std::span<const uint8_t> rec, char decimalPoint, uint8_t* out) {
  const DictionaryRecord& r = *f.rec;
  std::memset(out, ' ', f.length);
  size_t at = r.position() - 1u;
  if (r.position() == 0 || at >= rec.size()) return;
  size_t have = rec.size() - at;
  switch (r.type()) {
    case 'N': {
      // Storage is limited to the bytes the record really has, and the digits to two per stored
      // byte. The packed value is read from the tail of that storage.
      size_t size = std::min<size_t>(r.storageSize(), have);
      int digits = std::min<int>(r.displayLength(), static_cast<int>(2 * size));
      std::string t = numberToText(rec.subspan(at + size - static_cast<size_t>(packedSize(digits)),
                                               static_cast<size_t>(packedSize(digits))),
                                   digits, r.decimals(), decimalPoint);
      // Right-aligned in the field's length.
      size_t n = std::min<size_t>(t.size(), f.length);
      // Keeps the rightmost characters: text of "12345.67" in a field of length 6 becomes
      // "345.67".
      std::memcpy(out + f.length - n, t.data() + t.size() - n, n);
      return;
    }
    case 'D':
    case 'S': {
      if (have < kDateBytes) return;
      uint32_t day = readDateBytes(rec.subspan(at, kDateBytes));
      // Day number 0 is the empty date and stays blank.
      if (day == 0) return;
      CalendarDate d = dayNumberToDate(day);
      char b[16];
      // The year is taken modulo 10000 so the text stays at eight digits. Only those eight are
      // copied, leaving out the terminating NUL that snprintf writes.
      std::snprintf(b, sizeof b, "%04d%02d%02d", static_cast<int>(d.year % 10000), d.month, d.day);
      std::memcpy(out, b, 8);
      return;
    }
    case 'T': {
      if (have < kTimeBytes) return;
      std::string t = secondsToText(readTimeBytes(rec.subspan(at, kTimeBytes)));
      std::memcpy(out, t.data(), std::min<size_t>(8, t.size()));
      return;
    }
    default:
      // Raw bytes are copied up to the field length; when the record ends sooner, the rest stays
      // blank.
      std::memcpy(out, rec.data() + at, std::min<size_t>(f.length, have));
  }
}

}  // namespace

// --- export -------------------------------------------------------------------------------

UtilityEnd ExportDbf(Database& db, UtilityUi& ui, const UtilitySettings& s, UtilityMode mode, std::string_view name,
                     std::string_view dbfName) {
  ui.writeAt(1, 2, kHeading);
  ui.newLine();
  WorkingSet w(db);
  // Selects and checks the data file to export; with false nothing has been created yet.
  if (!fileNameStep(w, ui, s, mode, name, true)) return UtilityEnd::Ended;
  std::string dbfDos;
  if (!askDbfName(ui, mode, "Please enter the dBASE file path and name: ", dbfName, dbfDos)) return UtilityEnd::Ended;
  // Written beside its final name and renamed when complete.
  const std::string dbfPath = db.hostPath(dbfDos);
  const std::string partPath = dbfPath + ".part";
  File dbf;
  if (dbf.create(partPath) != 0) {
    ui.detail("cannot create " + dbfPath);
    return UtilityEnd::Ended;
  }
  // Deletes the partial file on every return until keep is set, including the failures of
  // openDataFiles and of the writes below.
  struct Cleanup {
    std::string path;
    bool keep = false;
    ~Cleanup() {
      if (!keep) deleteFile(path);
    }
  } cleanup{partPath};
  if (!openDataFiles(w, ui)) return UtilityEnd::Ended;

  // Fields keep their schema order; overlay and record-number fields are left out.
  std::vector<ExportField> fields;
  for (const SchemaField& f : w.fields)
    if (exportable(f.rec)) fields.push_back(mapForExport(f.rec));
  // 32 bytes of file header, 32 per descriptor and two terminator bytes: three fields give 130.
  std::vector<uint8_t> head(kDbfHeader + 32 * fields.size() + 2, 0);
  // The record length starts at 1 for the deletion flag.
  size_t recordLength = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = &head[kDbfHeader + 32 * i];
    // Names are NUL-padded: readers take the name up to its first NUL.
    std::string nm = fields[i].rec->fieldName().substr(0, 10);
    std::memcpy(d, nm.data(), nm.size());
    d[11] = static_cast<uint8_t>(fields[i].dbfType);
    // The offset is taken before the field's length is added: lengths 10 and 8 give offsets 0 and
    // 10 and a record length of 19.
    putLe16(d + 12, static_cast<uint16_t>(recordLength - 1));
    d[16] = fields[i].length;
    d[17] = fields[i].decimals;
    recordLength += fields[i].length;
  }
  // The last byte stays 0, giving the 0Dh 00h terminator.
  head[head.size() - 2] = 0x0D;
  // The header length and record length are 16-bit fields, so larger values are refused before
  // anything is written.
  if (head.size() > 0xFFFF || recordLength > 0xFFFF) {
    ui.report("master file read error");
    return UtilityEnd::Ended;
  }

  KeyFileHeader h;
  uint8_t raw[kHeaderSize];
  // The key file header supplies the master file's record count, deleted count and record length.
  if (w.files.key.readAt(0, raw, kHeaderSize) != static_cast<long>(kHeaderSize)) {
    ui.report("key file read error");
    return UtilityEnd::Ended;
  }
  h.decode(raw);
  head[0] = 0x03;
  // The year byte is clamped to 0 to 255.
  head[1] = static_cast<uint8_t>(std::clamp<int64_t>(s.today.year - 1900, 0, 255));
  head[2] = static_cast<uint8_t>(s.today.month);
  head[3] = static_cast<uint8_t>(s.today.day);
  // The expected live records go into bytes 4 to 7 as two 16-bit halves. When the deleted count
  // exceeds the highest record, the count is 0.
  uint32_t count = h.highestRecord >= h.deletedCount ? h.highestRecord - h.deletedCount : 0;
  putLe16(&head[4], static_cast<uint16_t>(count));
  putLe16(&head[6], static_cast<uint16_t>(count >> 16));
  putLe16(&head[8], static_cast<uint16_t>(head.size()));
  putLe16(&head[10], static_cast<uint16_t>(recordLength));
  if (dbf.writeAt(0, head.data(), head.size()) != static_cast<long>(head.size())) {
    ui.report("master file read error");
    return UtilityEnd::Ended;
  }

  ui.newLine();
  ui.write("Number of records left to convert: ");
  // The position after the caption is kept so that the counter is rewritten in place on each
  // record.
  const int col = ui.cursorColumn(), row = ui.cursorRow();
  const uint16_t len = h.recordLength;
  std::vector<uint8_t> rec(len), out;
  uint32_t written = 0;
  uint64_t at = head.size();
  auto flush = [&]() {
    if (out.empty()) return true;
    bool ok = dbf.writeAt(at, out.data(), out.size()) == static_cast<long>(out.size());
    at += out.size();
    out.clear();
    return ok;
  };
  bool failed = false;
  // A record length of 0 in the key header exports no records.
  for (uint32_t n = 1; n <= h.highestRecord && len > 0; ++n) {
    // Shows the records still to go: the first of 500 shows 500, the last shows 1.
    ui.counter(col, row, h.highestRecord - n + 1, n, h.highestRecord);
    // A short read ends the loop, as when the master file is shorter than its header says.
    if (w.files.master.readAt(static_cast<uint64_t>(n - 1) * len, rec.data(), len) != static_cast<long>(len)) break;
    if (rec[0] == kDeletedMark) continue;
    size_t base = out.size();
    // Each record starts with a blank, dBASE's mark of a live record; the fields follow from base
    // + 1.
    out.resize(base + recordLength, ' ');
    size_t off = base + 1;
    for (const ExportField& f : fields) {
      exportValue(f, rec, s.decimalPoint, &out[off]);
      off += f.length;
    }
    ++written;
    // The buffer is written every 1 MiB so that memory stays bounded; flush advances the write
    // offset even when the write fails.
    if (out.size() >= (1u << 20) && !flush()) {
      failed = true;
      break;
    }
  }
  if (!failed && !flush()) failed = true;
  uint8_t eof = 0x1A;
  // The 1Ah end marker goes directly after the last record.
  if (!failed && dbf.writeAt(at, &eof, 1) != 1) failed = true;
  if (failed) {
    ui.newLine();
    ui.write("Error while writing to.");
    ui.readKey();
    return UtilityEnd::Ended;
  }
  if (written != count) {
    // Live records that look deleted, or a master file shorter than its header says:
    // the count must be the records the file holds.
    uint8_t c[4];
    putLe16(c, static_cast<uint16_t>(written));
    putLe16(c + 2, static_cast<uint16_t>(written >> 16));
    dbf.writeAt(4, c, 4);
  }
  // The data is synced before closing, and only then is the partial file moved over the final
  // name.
  const bool synced = syncFile(dbf);
  dbf.close();
  if (!synced || !replaceFile(partPath, dbfPath)) {
    ui.detail("cannot write " + dbfPath);
    return UtilityEnd::Ended;
  }
  // The partial file now exists only under its final name, so the destructor must not delete it.
  cleanup.keep = true;
  return UtilityEnd::Done;
}

// --- import -------------------------------------------------------------------------------

namespace {

// rec is the dictionary record built for the imported field; dbfLength is the field's dBASE
// length.
struct ImportField {
  DictionaryRecord rec;
  size_t dbfOffset = 0;  // after the deletion flag
  size_t dbfLength = 0;
};

// A dBASE name up to its first NUL, without the blanks some writers pad it with.
std::string dbfFieldName(const uint8_t* d) {
  std::string n;
  for (size_t i = 0; i < 11 && d[i] != 0; ++i) n += static_cast<char>(d[i]);
  while (!n.empty() && n.back() == ' ') n.pop_back();
  return n;
}

// The dBASE record is read with its deletion flag at index 0, so dbfOffset indexes it directly;
// the target uses the 1-based position.
void importValue(const ImportField& f, const uint8_t* dbfRec, uint8_t* rec) {
  const DictionaryRecord& r = f.rec;
  std::string_view text(reinterpret_cast<const char*>(dbfRec + f.dbfOffset), f.dbfLength);
  uint8_t* to = rec + r.position() - 1;
  switch (r.type()) {
    case 'A':
      // For text fields the storage size equals the dBASE length, so exactly the field's bytes are
      // filled.
      std::memcpy(to, text.data(), f.dbfLength);
      return;
    case 'N': {
      // Converted with the display length, the dBASE length: for an odd length that
      // leaves the top nibble for the sign, which twice the storage size would not.
      size_t size = r.storageSize();
      int digits = std::min<int>(r.displayLength(), static_cast<int>(2 * size));
      std::string t(text);
      textToNumberAligned(t, std::span<uint8_t>(to + size - static_cast<size_t>(packedSize(digits)),
                                                static_cast<size_t>(packedSize(digits))),
                          digits, r.decimals(), '.');
      return;
    }
    case 'S': {
      if (text.size() < 8) return;
      int v[8];
      for (int i = 0; i < 8; ++i) {
        char c = text[static_cast<size_t>(i)];
        if (c < '0' || c > '9') return;  // blank or damaged: the empty date
        v[i] = c - '0';
      }
      int year = 1900 + v[2] * 10 + v[3];
      int month = v[4] * 10 + v[5], day = v[6] * 10 + v[7];
      // Month and day are only range-checked; a value that fails leaves the field's zero bytes.
      if (month < 1 || month > 12 || day < 1 || day > 31) return;
      writeDateBytes(std::span<uint8_t>(to, kDateBytes), static_cast<uint32_t>(dateToDayNumber(year, month, day)));
      return;
    }
    // Fields of unmapped dBASE types keep the zeros of the output record.
    default:
      return;
  }
}

}  // namespace

UtilityEnd ImportDbf(Database& db, UtilityUi& ui, const UtilitySettings& s, UtilityMode mode, std::string_view name,
                     std::string_view dbfName) {
  ui.writeAt(1, 2, kHeading);
  ui.newLine();
  WorkingSet w(db);
  if (mode == UtilityMode::Interactive) {
    ui.writeAt(1, 4, "Enter the file name: ");
    std::string typed(8, ' ');
    if (!ui.enterText(22, 4, 8, typed)) return UtilityEnd::Ended;
    // Interactive mode takes eight characters typed at column 22 of row 4; statement mode takes
    // the first eight of name, padded with blanks.
    w.name8 = fileName8(typed);
  } else {
    w.name8 = padded(std::string(name.substr(0, std::min<size_t>(8, name.size()))), 8);
  }
  if (!OpenDictionary(db)) return UtilityEnd::Ended;
  w.dictionaryOpen = true;
  LocationRecord existing;
  // A name that is already registered is refused, so an import never replaces an existing data
  // file.
  if (LookupLocation(db, w.name8, existing, LookupMode::Quiet)) {
    ui.newLine();
    ui.write("Dictionary fields for that name already exist");
    ui.readKey();
    return UtilityEnd::Ended;
  }
  // The fields belong to the configured import schema, or, when none is set, to a schema named
  // like the file.
  const std::string schema8 = padded(s.importSchema.empty() ? w.name8 : s.importSchema.substr(0, 8), 8);
  if (!s.importSchema.empty()) {
    // Fields of another schema must not be mixed into it.
    std::vector<SchemaField> present;
    SchemaStep first = SchemaStep::Same;
    // Reports are switched off while the schema is read and then put back.
    auto quiet = db.onReport;
    db.onReport = nullptr;
    bool read = readSchema(db, schema8, present, &first);
    db.onReport = quiet;
    if (!read || !present.empty()) {
      ui.report("schema " + trimmed(schema8) + " already has fields in the dictionary");
      return UtilityEnd::Ended;
    }
  }
  std::string dbfDos;
  if (!askDbfName(ui, mode, "Please enter the file path and name        ", dbfName, dbfDos)) return UtilityEnd::Ended;
  File dbf;
  if (dbf.open(db.hostPath(dbfDos), Access::Read, Share::Compatibility) != 0) {
    ui.newLine();
    ui.write("      file not found ");
    ui.readKey();
    return UtilityEnd::Ended;
  }

  // The structure.
  uint8_t head[kDbfHeader];
  if (dbf.readAt(0, head, kDbfHeader) != static_cast<long>(kDbfHeader)) {
    ui.report("master file read error");
    return UtilityEnd::Ended;
  }
  // Together, the record count, header length and record length drive the record loop below.
  const uint32_t dbfCount = getLe24(&head[4]);
  const uint16_t dbfHeaderLength = getLe16(&head[8]);
  const uint16_t dbfRecordLength = getLe16(&head[10]);
  std::vector<ImportField> fields;
  uint32_t position = 1;
  size_t dbfOffset = 1;
  for (uint64_t at = kDbfHeader;; at += 32) {
    uint8_t d[32] = {};
    long got = dbf.readAt(at, d, 32);
    // A terminator is accepted even as the last byte of a short read.
    if (got >= 1 && d[0] == 0x0D) break;
    if (got != 32) {
      ui.report("master file read error");
      return UtilityEnd::Ended;
    }
    ImportField f;
    DictionaryRecord& r = f.rec;
    r.bytes.fill(0);
    r.setFieldName(dbfFieldName(d));
    r.setSchemaName(schema8);
    r.setPosition(static_cast<uint16_t>(position));
    char type = static_cast<char>(d[11]);
    uint8_t length = d[16], decimals = d[17];
    uint16_t size = length, dec = 0;
    switch (type) {
      // Character, memo and logical fields become text stored at their dBASE length.
      case 'C': case 'M': case 'L': type = 'A'; break;
      case 'N': case 'F':
        type = 'N';
        // Numbers are packed into (length + 1) / 2 bytes: length 7 or 8 gives 4. Decimals are
        // rounded up to even and capped at 8: 3 gives 4, 2 stays 2, and 9 gives 8.
        size = static_cast<uint16_t>((length + 1) / 2);
        dec = static_cast<uint16_t>(std::min(8, (decimals + 1) / 2 * 2));
        break;
      // dBASE dates become 4-byte dates.
      case 'D': type = 'S'; size = 4; break;
      // Other letters keep their type and store their dBASE length.
      default: break;
    }
    r.setType(type);
    r.setDisplayLength(length);
    r.bytes[26] |= 0xF0;  // the thousands digit, which readers ignore
    r.setDecimals(static_cast<uint8_t>(0xF0 | dec));
    r.setKeyFlag(false);
    r.setOverlayFlag(false);
    r.setStorageSize(size);
    r.setOldDecimals(static_cast<uint8_t>(dec));
    r.setOldStorageSize(size);
    r.setOldPosition(static_cast<uint16_t>(position));
    f.dbfOffset = dbfOffset;
    f.dbfLength = length;
    dbfOffset += length;
    position += size;
    // Positions must stay within 16 bits, the fields within the dBASE record length, and the
    // descriptors within the header length.
    if (position > 0x10000 || dbfOffset > dbfRecordLength || at > dbfHeaderLength) {
      ui.report("master file read error");
      return UtilityEnd::Ended;
    }
    fields.push_back(f);
  }
  // The new record length is the sum of the storage sizes.
  const uint16_t recordLength = static_cast<uint16_t>(position - 1);

  // The data file is written under passing names and renamed when complete; the
  // dictionary and the location file learn of it only then.
  LocationRecord loc;
  loc.setFileName(w.name8);
  loc.setSchemaName(schema8);
  // The location record is built first because DataFileName derives the master (M) and key (K)
  // names from it; the directory is at most 29 characters of converterPath.
  loc.setDirectory(s.converterPath.substr(0, std::min<size_t>(29, s.converterPath.size())));
  const std::string masterPath = db.hostPath(DataFileName(loc, 'M', s.suffix));
  const std::string keyPath = db.hostPath(DataFileName(loc, 'K', s.suffix));
  const std::string masterPart = masterPath + ".part", keyPart = keyPath + ".part";
  File key, master;
  if (key.create(keyPart) != 0) {
    ui.report("key file not found");
    return UtilityEnd::Ended;
  }
  if (master.create(masterPart) != 0) {
    // The Cleanup below does not exist yet, so the key part is deleted here.
    deleteFile(keyPart);
    ui.report("master file not found");
    return UtilityEnd::Ended;
  }
  // Both partial files are deleted on every return until keep is set.
  struct Cleanup {
    std::vector<std::string> paths;
    bool keep = false;
    ~Cleanup() {
      if (!keep)
        for (const auto& p : paths) deleteFile(p);
    }
  } cleanup{{masterPart, keyPart}};

  ui.newLine();
  ui.write("Number of records left to convert:");
  const int col = ui.cursorColumn(), row = ui.cursorRow();
  // Output records are zero-filled, so fields that importValue does not fill stay zero.
  std::vector<uint8_t> in(dbfRecordLength), out;
  uint32_t written = 0;
  uint64_t mAt = 0;
  bool failed = false;
  auto flush = [&]() {
    if (out.empty()) return true;
    bool ok = master.writeAt(mAt, out.data(), out.size()) == static_cast<long>(out.size());
    mAt += out.size();
    out.clear();
    return ok;
  };
  for (uint32_t n = 1; n <= dbfCount && recordLength > 0; ++n) {
    ui.counter(col, row, dbfCount - n + 1, n, dbfCount);
    if (dbf.readAt(dbfHeaderLength + static_cast<uint64_t>(n - 1) * dbfRecordLength, in.data(), dbfRecordLength) !=
        static_cast<long>(dbfRecordLength))
      break;
    size_t base = out.size();
    out.resize(base + recordLength, 0);
    for (const ImportField& f : fields) importValue(f, in.data(), &out[base]);
    ++written;
    if (out.size() >= (1u << 20) && !flush()) {
      failed = true;
      break;
    }
    // The hook gets the running count after each record is buffered, which may be before that
    // record is written.
    if (s.recordHook) s.recordHook(written);
  }
  if (!failed && !flush()) failed = true;
  if (failed) {
    ui.newLine();
    ui.write("Error while writing VRL file ");
    ui.readKey();
    return UtilityEnd::Ended;
  }

  // A key file without keys; the highest record number is the records the file holds.
  KeyFileHeader h;
  // The key file is a single block with no keys: the header holds the record count and record
  // length, and the rest is zero.
  h.highestRecord = written;
  h.recordLength = recordLength;
  uint8_t raw[kBlockSize] = {};
  h.encode(raw);
  // Both files are synced before either partial file is renamed.
  if (key.writeAt(0, raw, kBlockSize) != static_cast<long>(kBlockSize) || !syncFile(key) || !syncFile(master)) {
    ui.report("key file write error");
    return UtilityEnd::Ended;
  }
  key.close();
  master.close();
  if (!replaceFile(keyPart, keyPath) || !replaceFile(masterPart, masterPath)) {
    ui.report("master file write error");
    return UtilityEnd::Ended;
  }
  cleanup.keep = true;

  // The dictionary fields, then the location record.
  constexpr int kDictSlot = 32, kLocSlot = 31;
  // Closes the dictionary and location slots on every return from here on, including the error
  // returns.
  struct Slots {
    Database& db;
    ~Slots() {
      db.CloseSlot(kDictSlot);
      db.CloseSlot(kLocSlot);
    }
  } slots{db};
  if (db.OpenFiles(kDictSlot, "KWXDICT.M", "KWXDICT.K", 0) != 0) {
    ui.report("dictionary mst file not found");
    return UtilityEnd::Ended;
  }
  // One dictionary record per imported field, added and then written; the import stops at the
  // first failure.
  for (const ImportField& f : fields) {
    SearchResult r = db.AddRecord(kDictSlot, f.rec.bytes);
    if (!r.ok() || !db.WriteRecord(kDictSlot, r.record, f.rec.bytes)) {
      ui.report("master file write error");
      return UtilityEnd::Ended;
    }
  }
  // The dictionary is flushed before the location record is added, following the order of the
  // comment above.
  Database::FlushFile(db.slot(kDictSlot).master());
  Database::FlushFile(db.slot(kDictSlot).key());
  if (!db.AttachLocationFile(kLocSlot, 0)) {
    ui.report("master file write error");
    return UtilityEnd::Ended;
  }
  // The location record is added last, so the name is registered only after its data files and
  // dictionary fields exist.
  SearchResult r = db.AddRecord(kLocSlot, loc.bytes);
  if (!r.ok() || !db.WriteRecord(kLocSlot, r.record, loc.bytes)) {
    ui.report("master file write error");
    return UtilityEnd::Ended;
  }
  Database::FlushFile(db.slot(kLocSlot).master());
  Database::FlushFile(db.slot(kLocSlot).key());
  return UtilityEnd::Done;
}

}  // namespace kwx::output
