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
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "db/format.h"
#include "db/schema_text.h"
#include "utilities/common.h"
#include "utilities/utilities.h"
#include "values/datetime.h"
#include "values/decimal.h"

namespace kwx::utilities {

using namespace kwx::db;
using namespace detail;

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
constexpr size_t kMaxCharLength = 254;

// The dBASE name entry: the prompt, then up to 40 characters at (1, 6). False: end.
bool askDbfName(UtilityUi& ui, UtilityMode mode, std::string_view prompt, std::string_view given, std::string& out) {
  std::string typed(given);
  if (mode == UtilityMode::Interactive) {
    ui.writeAt(1, 5, prompt);
    typed.assign(40, ' ');
    if (!ui.enterText(1, 6, 40, typed)) return false;
  }
  if (typed.empty() || typed[0] == ' ') {
    ui.detail("no dBASE file name");
    return false;
  }
  out = DbfFileName(typed);
  return true;
}

struct ExportField {
  const DictionaryRecord* rec;
  size_t element;    // 0-based element of an array
  std::string name;  // the dBASE name, at most 10 characters
  char dbfType;
  int length;
  uint8_t decimals;
};

bool exportable(const DictionaryRecord& r) {
  // Overlay fields have no storage of their own; record-number fields have no mapping.
  return !r.overlayFlag() && r.type() != 'R';
}

size_t elementCount(const DictionaryRecord& r) { return std::max<size_t>(1, r.arrayCount()); }

// The field as messages name it: ADDR, or ADDR[2] for an element of an array.
std::string label(const ExportField& f) {
  std::string n = f.rec->fieldName();
  return elementCount(*f.rec) > 1 ? n + "[" + std::to_string(f.element + 1) + "]" : n;
}

// A single field keeps the first 10 characters of its name; element i of an array is
// the name cut to leave room for "_i" (ADDR_1, ADDR_2, ...).
std::string dbaseName(const DictionaryRecord& r, size_t element) {
  std::string n = r.fieldName();
  if (elementCount(r) == 1) return n.substr(0, 10);
  std::string suffix = "_" + std::to_string(element + 1);
  return n.substr(0, 10 - suffix.size()) + suffix;
}

ExportField mapForExport(const DictionaryRecord& r, size_t element) {
  std::string name = dbaseName(r, element);
  switch (r.type()) {
    case 'N':
      return {&r, element, name, 'N', r.displayLength() + (r.decimals() > 0 ? 1 : 0), r.decimals()};
    case 'D':
    case 'S':
      return {&r, element, name, 'D', 8, 0};
    case 'T':
      return {&r, element, name, 'C', 8, 0};
    default:
      return {&r, element, name, 'C', r.displayLength(), 0};
  }
}

// Every exported field, one per array element; the fault when dBASE III cannot hold one
// of them whole or two would have the same name.
std::string exportFields(const std::vector<SchemaField>& schema, std::vector<ExportField>& out) {
  constexpr int kMaxNumberLength = 19;
  std::map<std::string, std::string> taken;  // dBASE name: the field that has it
  for (const SchemaField& f : schema) {
    if (!exportable(f.rec)) continue;
    for (size_t e = 0; e < elementCount(f.rec); ++e) {
      ExportField x = mapForExport(f.rec, e);
      if (x.dbfType == 'C' && x.length > static_cast<int>(kMaxCharLength))
        return "field " + label(x) + " is " + std::to_string(x.length) +
               " characters long; a dBASE III character field holds at most 254";
      if (x.dbfType == 'N' && x.length > kMaxNumberLength)
        return "field " + label(x) + " takes " + std::to_string(x.length) +
               " positions; a dBASE III number holds at most 19";
      if (auto [it, fresh] = taken.emplace(x.name, label(x)); !fresh)
        return "fields " + it->second + " and " + label(x) + " would both be " + x.name + " in the dBASE file";
      out.push_back(x);
    }
  }
  return "";
}

// The field whose layout in the dictionary is not the one the file was last built with
// (a schema loaded since, without restructure); empty when there is none.
std::string changedField(const std::vector<SchemaField>& schema) {
  for (const SchemaField& f : schema)
    if (exportable(f.rec) && f.rec.layoutChanged()) return f.rec.fieldName();
  return "";
}

void exportValue(const ExportField& f, std::span<const uint8_t> rec, char decimalPoint, uint8_t* out) {
  const DictionaryRecord& r = *f.rec;
  const size_t length = static_cast<size_t>(f.length);
  std::memset(out, ' ', length);
  size_t at = r.position() - 1u + f.element * r.storageSize();
  if (r.position() == 0 || at >= rec.size()) return;
  size_t have = std::min<size_t>(rec.size() - at, r.storageSize());
  switch (r.type()) {
    case 'N': {
      int digits = std::min<int>(r.displayLength(), static_cast<int>(2 * have));
      std::string t = numberToText(rec.subspan(at + have - static_cast<size_t>(packedSize(digits)),
                                               static_cast<size_t>(packedSize(digits))),
                                   digits, r.decimals(), decimalPoint);
      // Right-aligned in the field's length.
      size_t n = std::min<size_t>(t.size(), length);
      std::memcpy(out + length - n, t.data() + t.size() - n, n);
      return;
    }
    case 'D':
    case 'S': {
      if (have < kDateBytes) return;
      uint32_t day = readDateBytes(rec.subspan(at, kDateBytes));
      if (day == 0) return;
      CalendarDate d = dayNumberToDate(day);
      char b[16];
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
      std::memcpy(out, rec.data() + at, std::min(length, have));
  }
}

std::string why(int e) { return std::strerror(e); }

}  // namespace

// --- export -------------------------------------------------------------------------------

UtilityEnd ExportDbf(Database& db, UtilityUi& ui, const UtilitySettings& s, UtilityMode mode, std::string_view name,
                     std::string_view dbfName) {
  ui.writeAt(1, 2, kHeading);
  ui.newLine();
  WorkingSet w(db);
  if (!fileNameStep(w, ui, s, mode, name, true)) return UtilityEnd::Ended;
  // Records in a layout other than the dictionary's would be read wrongly.
  if (std::string field = changedField(w.fields); !field.empty()) {
    const std::string file = trimmed(w.name8);
    ui.report(file + " must be restructured first: field " + field +
              " has changed in the dictionary since the file was built; run kwxtool restructure " + file);
    return UtilityEnd::Ended;
  }
  std::vector<ExportField> fields;
  if (std::string fault = exportFields(w.fields, fields); !fault.empty()) {
    ui.report(fault);
    return UtilityEnd::Ended;
  }
  std::string dbfDos;
  if (!askDbfName(ui, mode, "Please enter the dBASE file path and name: ", dbfName, dbfDos)) return UtilityEnd::Ended;
  // Written beside its final name and renamed when complete.
  const std::string dbfPath = db.hostPath(dbfDos);
  const std::string partPath = dbfPath + ".part";
  File dbf;
  if (dbf.create(partPath) != 0) {
    ui.detail("cannot create " + partPath + ": " + why(errno));
    return UtilityEnd::Ended;
  }
  struct Cleanup {
    std::string path;
    bool keep = false;
    ~Cleanup() {
      if (!keep) deleteFile(path);
    }
  } cleanup{partPath};
  if (!openDataFiles(w, ui)) return UtilityEnd::Ended;

  std::vector<uint8_t> head(kDbfHeader + 32 * fields.size() + 2, 0);
  size_t recordLength = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = &head[kDbfHeader + 32 * i];
    // Names are NUL-padded: readers take the name up to its first NUL.
    std::memcpy(d, fields[i].name.data(), fields[i].name.size());
    d[11] = static_cast<uint8_t>(fields[i].dbfType);
    putLe16(d + 12, static_cast<uint16_t>(recordLength - 1));
    d[16] = static_cast<uint8_t>(fields[i].length);
    d[17] = fields[i].decimals;
    recordLength += static_cast<size_t>(fields[i].length);
  }
  head[head.size() - 2] = 0x0D;
  if (head.size() > 0xFFFF || recordLength > 0xFFFF) {
    ui.report(std::to_string(fields.size()) + " fields of " + std::to_string(recordLength) +
              " characters are more than a dBASE file can describe");
    return UtilityEnd::Ended;
  }

  KeyFileHeader h;
  uint8_t raw[kHeaderSize];
  if (w.files.key.readAt(0, raw, kHeaderSize) != static_cast<long>(kHeaderSize)) {
    ui.report("key file read error");
    return UtilityEnd::Ended;
  }
  h.decode(raw);
  head[0] = 0x03;
  head[1] = static_cast<uint8_t>(std::clamp<int64_t>(s.today.year - 1900, 0, 255));
  head[2] = static_cast<uint8_t>(s.today.month);
  head[3] = static_cast<uint8_t>(s.today.day);
  uint32_t count = h.highestRecord >= h.deletedCount ? h.highestRecord - h.deletedCount : 0;
  putLe16(&head[4], static_cast<uint16_t>(count));
  putLe16(&head[6], static_cast<uint16_t>(count >> 16));
  putLe16(&head[8], static_cast<uint16_t>(head.size()));
  putLe16(&head[10], static_cast<uint16_t>(recordLength));
  const std::string writeError = "Error while writing to " + dbfDos + ": ";
  if (dbf.writeAt(0, head.data(), head.size()) != static_cast<long>(head.size())) {
    ui.detail(writeError + why(errno));
    ui.report("master file read error");
    return UtilityEnd::Ended;
  }

  ui.newLine();
  ui.write("Number of records left to convert: ");
  const int col = ui.cursorColumn(), row = ui.cursorRow();
  const uint16_t len = h.recordLength;
  std::vector<uint8_t> rec(len), out;
  uint32_t written = 0;
  uint64_t at = head.size();
  int failure = 0;  // errno of a failed write
  auto flush = [&]() {
    if (out.empty()) return true;
    if (dbf.writeAt(at, out.data(), out.size()) != static_cast<long>(out.size())) {
      failure = errno;
      return false;
    }
    at += out.size();
    out.clear();
    return true;
  };
  bool failed = false;
  for (uint32_t n = 1; n <= h.highestRecord && len > 0; ++n) {
    ui.counter(col, row, h.highestRecord - n + 1, n, h.highestRecord);
    if (w.files.master.readAt(static_cast<uint64_t>(n - 1) * len, rec.data(), len) != static_cast<long>(len)) break;
    if (rec[0] == kDeletedMark) continue;
    size_t base = out.size();
    out.resize(base + recordLength, ' ');
    size_t off = base + 1;
    for (const ExportField& f : fields) {
      exportValue(f, rec, s.decimalPoint, &out[off]);
      off += static_cast<size_t>(f.length);
    }
    ++written;
    if (out.size() >= (1u << 20) && !flush()) {
      failed = true;
      break;
    }
  }
  if (!failed && !flush()) failed = true;
  uint8_t eof = 0x1A;
  if (!failed && dbf.writeAt(at, &eof, 1) != 1) {
    failure = errno;
    failed = true;
  }
  if (!failed && written != count) {
    // Live records that look deleted, or a master file shorter than its header says:
    // the count must be the records the file holds.
    uint8_t c[4];
    putLe16(c, static_cast<uint16_t>(written));
    putLe16(c + 2, static_cast<uint16_t>(written >> 16));
    if (dbf.writeAt(4, c, 4) != 4) {
      failure = errno;
      failed = true;
    }
  }
  if (!failed && !syncFile(dbf)) {
    failure = errno;
    failed = true;
  }
  if (failed) {
    ui.newLine();
    ui.write(writeError + why(failure));
    ui.readKey();
    return UtilityEnd::Ended;
  }
  dbf.close();
  if (replaceFile(partPath, dbfPath) != 0) {
    ui.detail("cannot rename " + partPath + " to " + dbfPath + ": " + why(errno));
    return UtilityEnd::Ended;
  }
  cleanup.keep = true;
  return UtilityEnd::Done;
}

// --- import -------------------------------------------------------------------------------

namespace {

struct ImportField {
  DictionaryRecord rec;
  size_t dbfOffset = 0;  // after the deletion flag
  size_t dbfLength = 0;
};

std::string upperCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A byte as a message shows it: the character, or its code when it has no picture.
std::string shown(uint8_t b) {
  if (b > ' ' && b < 127) return std::string(1, static_cast<char>(b));
  char t[8];
  std::snprintf(t, sizeof t, "%02Xh", b);
  return t;
}

// A message that quotes bytes of the file, with control and non-ASCII bytes as \xNN.
std::string visible(std::string_view text) {
  std::string out;
  for (char c : text) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b >= ' ' && b < 127) {
      out += c;
    } else {
      char t[8];
      std::snprintf(t, sizeof t, "\\x%02X", b);
      out += t;
    }
  }
  return out;
}

// The dictionary record of one dBASE descriptor: C, M and L become text, N and F
// numbers with an odd digit count (the spare nibble holds the sign) and even decimals,
// D dates (with their century). Returns the fault, or "".
std::string fieldFromDescriptor(const uint8_t* d, size_t index, uint32_t& position, ImportField& f) {
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(d, 0, 11));
  if (!end) return "damaged: field " + std::to_string(index) + " has a name without an end";
  std::string name(reinterpret_cast<const char*>(d), static_cast<size_t>(end - d));
  // Some writers pad the name with blanks.
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (std::string fault = FieldNameFault(name); !fault.empty()) return fault;
  name = upperCase(name);
  const uint32_t length = d[16], decimals = d[17];
  const char dbfType = static_cast<char>(d[11]);
  char type = 0;
  uint32_t digits = length, places = decimals;
  uint16_t size = static_cast<uint16_t>(length);
  switch (dbfType) {
    case 'C': case 'M': case 'L':
      type = 'A';
      break;
    case 'N': case 'F':
      type = 'N';
      digits = length | 1;
      places = std::min<uint32_t>(8, (decimals + 1) / 2 * 2);
      size = static_cast<uint16_t>(packedSize(static_cast<int>(digits)));
      break;
    case 'D':
      if (length != 8) return "field " + name + ": a dBASE date is 8 characters, not " + std::to_string(length);
      type = 'D';
      size = kDateBytes;
      break;
    default:
      return "field " + name + ": type '" + shown(d[11]) + "' is not one of C N F D L M";
  }
  // The length as the file gives it, then as the dictionary will hold it.
  std::string fault = FieldLengthFault(type, length, decimals);
  if (fault.empty()) fault = FieldLengthFault(type, digits, places);
  if (!fault.empty()) return "field " + name + ": " + fault;
  if (position + size - 1 > 9999) return "field " + name + ": the record would end past position 9999";

  DictionaryRecord& r = f.rec;
  r.setFieldName(name);
  r.setPosition(static_cast<uint16_t>(position));
  r.setType(type);
  r.setDisplayLength(static_cast<uint16_t>(digits));
  r.bytes[26] |= 0xF0;  // the thousands digit, which readers ignore
  r.setDecimals(static_cast<uint8_t>(0xF0 | places));
  r.setKeyFlag(false);
  r.setOverlayFlag(false);
  r.setStorageSize(size);
  r.setOldDecimals(static_cast<uint8_t>(places));
  r.setOldStorageSize(size);
  r.setOldPosition(static_cast<uint16_t>(position));
  f.dbfLength = length;
  position += size;
  return "";
}

// The text of a dBASE number: blanks, an optional sign, digits with at most one decimal
// point, blanks. All blanks is zero. Gives "-123.45" in `plain`; false when not a number.
bool dbfNumber(std::string_view text, std::string& plain, std::string& integer, std::string& fraction) {
  size_t a = text.find_first_not_of(' ');
  if (a == std::string_view::npos) {
    plain = "0";
    return true;
  }
  size_t b = text.find_last_not_of(' ');
  std::string_view t = text.substr(a, b - a + 1);
  bool negative = false;
  if (t[0] == '-' || t[0] == '+') {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  size_t dot = t.find('.');
  integer = std::string(t.substr(0, dot));
  fraction = dot == std::string_view::npos ? std::string() : std::string(t.substr(dot + 1));
  auto digits = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if ((integer.empty() && fraction.empty()) || !digits(integer) || !digits(fraction)) return false;
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
  plain = (negative ? "-" : "") + (integer.empty() ? "0" : integer) + (fraction.empty() ? "" : "." + fraction);
  return true;
}

// Converts one field of a live dBASE record. Returns the fault, or "".
std::string importValue(const ImportField& f, const uint8_t* dbfRec, uint8_t* rec) {
  const DictionaryRecord& r = f.rec;
  std::string_view text(reinterpret_cast<const char*>(dbfRec + f.dbfOffset), f.dbfLength);
  uint8_t* to = rec + r.position() - 1;
  switch (r.type()) {
    case 'A':
      std::memcpy(to, text.data(), f.dbfLength);
      return "";
    case 'N': {
      std::string plain, integer, fraction;
      if (!dbfNumber(text, plain, integer, fraction)) return std::string(text) + " is not a number";
      const int digits = r.displayLength(), places = r.decimals();
      size_t kept = std::min<size_t>(fraction.size(), static_cast<size_t>(places));
      if (fraction.find_first_not_of('0', kept) != std::string::npos)
        return std::string(text) + " has more decimals than " + r.fieldName() + " holds (" +
               std::to_string(places) + ")";
      if (integer.size() > static_cast<size_t>(digits - places))
        return std::string(text) + " has more digits than " + r.fieldName() + " holds";
      storePacked(WorkRegister::parse(plain), std::span<uint8_t>(to, r.storageSize()), digits, places);
      return "";
    }
    case 'D': {
      // Blanks, or zeros as some writers put them, are the empty date.
      if (text.find_first_not_of(" 0") == std::string_view::npos) return "";
      int v[8];
      for (size_t i = 0; i < 8; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::string(text) + " is not a date";
        v[i] = text[i] - '0';
      }
      const int year = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
      const int month = v[4] * 10 + v[5], day = v[6] * 10 + v[7];
      const int64_t n = dateToDayNumber(year, month, day);
      CalendarDate back = dayNumberToDate(n);
      if (year < 1 || back.year != year || back.month != month || back.day != day)
        return std::string(text) + " is not a date";
      writeDateBytes(std::span<uint8_t>(to, kDateBytes), static_cast<uint32_t>(n));
      return "";
    }
    default:
      return "";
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
    w.name8 = fileName8(typed);
  } else {
    w.name8 = padded(std::string(name.substr(0, std::min<size_t>(8, name.size()))), 8);
  }
  if (!OpenDictionary(db)) return UtilityEnd::Ended;
  w.dictionaryOpen = true;
  LocationRecord existing;
  if (LookupLocation(db, w.name8, existing, LookupMode::Quiet)) {
    ui.newLine();
    ui.write("Dictionary fields for that name already exist");
    ui.readKey();
    return UtilityEnd::Ended;
  }
  const std::string schema8 = padded(s.importSchema.empty() ? w.name8 : s.importSchema.substr(0, 8), 8);
  {
    // Fields of another file must not be mixed into the schema.
    std::vector<SchemaField> present;
    SchemaStep first = SchemaStep::Same;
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
  auto refuse = [&](const std::string& why) {
    ui.report(dbfDos + (why.rfind("damaged", 0) == 0 ? " is " : ": ") + visible(why));
    return UtilityEnd::Ended;
  };
  auto cutShort = [&](const std::string& why) {
    ui.detail(dbfDos + " is damaged: " + why);
    ui.report("master file read error");
    return UtilityEnd::Ended;
  };

  // The dictionary is open as a data file pair too: to check names against it now, and
  // to add the fields at the end.
  constexpr int kDictSlot = 32, kLocSlot = 31;
  struct Slots {
    Database& db;
    ~Slots() {
      db.CloseSlot(kDictSlot);
      db.CloseSlot(kLocSlot);
    }
  } slots{db};
  if (db.OpenFiles(kDictSlot, "KWXDICT.M", "KWXDICT.K", 0) != Status::kOk) {
    ui.report("dictionary mst file not found");
    return UtilityEnd::Ended;
  }

  // The structure, checked whole before anything is written.
  uint8_t head[kDbfHeader];
  if (dbf.readAt(0, head, kDbfHeader) != static_cast<long>(kDbfHeader))
    return cutShort("it is shorter than a dBASE header");
  const uint32_t dbfCount = getLe16(&head[4]) | static_cast<uint32_t>(getLe16(&head[6])) << 16;
  const uint16_t dbfHeaderLength = getLe16(&head[8]);
  const uint16_t dbfRecordLength = getLe16(&head[10]);
  if (dbfCount > kMax24)
    return refuse("its " + std::to_string(dbfCount) + " records are more than a data file holds (" +
                  std::to_string(kMax24) + ")");
  std::vector<ImportField> fields;
  std::set<std::string> names;
  uint32_t position = 1;
  size_t dbfOffset = 1;
  uint64_t at = kDbfHeader;
  for (;; at += 32) {
    uint8_t d[32] = {};
    long got = dbf.readAt(at, d, 32);
    if (got >= 1 && d[0] == 0x0D) break;
    if (got != 32) return cutShort("its field descriptors are cut off");
    ImportField f;
    f.rec.bytes.fill(0);
    f.rec.setSchemaName(schema8);
    if (std::string fault = fieldFromDescriptor(d, fields.size() + 1, position, f); !fault.empty())
      return refuse(fault);
    const std::string fieldName = f.rec.fieldName();
    if (!names.insert(fieldName).second) return refuse("field " + fieldName + " is given twice");
    if (std::string fault = FieldOwnerFault(db, kDictSlot, f.rec, {}); !fault.empty()) return refuse(fault);
    f.dbfOffset = dbfOffset;
    dbfOffset += f.dbfLength;
    fields.push_back(f);
  }
  if (fields.empty()) {
    ui.report(dbfDos + " has no fields");
    return UtilityEnd::Ended;
  }
  if (dbfHeaderLength < at + 1)
    return refuse("damaged: its header length " + std::to_string(dbfHeaderLength) +
                  " ends before its field descriptors do (" + std::to_string(at + 1) + ")");
  if (dbfRecordLength != dbfOffset)
    return refuse("damaged: its record length " + std::to_string(dbfRecordLength) + " is not that of its fields (" +
                  std::to_string(dbfOffset) + ")");
  const uint64_t dbfSize = dbf.size().value_or(0);
  const uint64_t whole = dbfSize > dbfHeaderLength ? (dbfSize - dbfHeaderLength) / dbfRecordLength : 0;
  if (whole < dbfCount)
    return refuse("damaged: it ends in record " + std::to_string(whole + 1) + " of " + std::to_string(dbfCount));
  const uint16_t recordLength = static_cast<uint16_t>(position - 1);

  // The data file is written under passing names and renamed when complete; the
  // dictionary and the location file learn of it only then.
  LocationRecord loc;
  loc.setFileName(w.name8);
  loc.setSchemaName(schema8);
  loc.setDirectory(s.converterPath.substr(0, std::min<size_t>(29, s.converterPath.size())));
  const std::string masterDos = DataFileName(loc, 'M', s.suffix), keyDos = DataFileName(loc, 'K', s.suffix);
  const std::string masterPath = db.hostPath(masterDos), keyPath = db.hostPath(keyDos);
  // Files of that name that the location file does not know are someone's data.
  for (const std::string* dos : {&masterDos, &keyDos})
    if (fileExists(db.hostPath(*dos))) {
      ui.report(*dos + " already exists; import makes new files only");
      return UtilityEnd::Ended;
    }
  // A restructure note left by an earlier file of that name would be finished over the
  // imported records.
  if (RestructureInterrupted(masterPath)) {
    ui.report(RestructureNotePath(masterPath) + " is left from an earlier file of that name; remove it first");
    return UtilityEnd::Ended;
  }
  const std::string masterPart = masterPath + ".part", keyPart = keyPath + ".part";
  File key, master;
  if (key.create(keyPart) != 0) {
    ui.detail("cannot create " + keyPart + ": " + why(errno));
    ui.report("key file not found");
    return UtilityEnd::Ended;
  }
  if (master.create(masterPart) != 0) {
    ui.detail("cannot create " + masterPart + ": " + why(errno));
    deleteFile(keyPart);
    ui.report("master file not found");
    return UtilityEnd::Ended;
  }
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
  std::vector<uint8_t> in(dbfRecordLength), out;
  uint32_t written = 0, deleted = 0;
  uint64_t mAt = 0;
  int failure = 0;  // errno of a failed write
  auto flush = [&]() {
    if (out.empty()) return true;
    if (master.writeAt(mAt, out.data(), out.size()) != static_cast<long>(out.size())) {
      failure = errno;
      return false;
    }
    mAt += out.size();
    out.clear();
    return true;
  };
  bool failed = false;
  for (uint32_t n = 1; n <= dbfCount; ++n) {
    ui.counter(col, row, dbfCount - n + 1, n, dbfCount);
    if (dbf.readAt(dbfHeaderLength + static_cast<uint64_t>(n - 1) * dbfRecordLength, in.data(), dbfRecordLength) !=
        static_cast<long>(dbfRecordLength))
      return refuse("damaged: record " + std::to_string(n) + " cannot be read");
    if (in[0] == '*') {
      ++deleted;
      continue;
    }
    if (in[0] != ' ')
      return refuse("damaged: record " + std::to_string(n) + " has no deletion flag (" + shown(in[0]) + ")");
    size_t base = out.size();
    out.resize(base + recordLength, 0);
    for (const ImportField& f : fields)
      if (std::string fault = importValue(f, in.data(), &out[base]); !fault.empty())
        return refuse("record " + std::to_string(n) + ", field " + f.rec.fieldName() + ": " + fault);
    ++written;
    if (out.size() >= (1u << 20) && !flush()) {
      failed = true;
      break;
    }
    if (s.recordHook) s.recordHook(written);
  }
  if (!failed && !flush()) failed = true;
  if (!failed && !syncFile(master)) {
    failure = errno;
    failed = true;
  }
  if (failed) {
    ui.newLine();
    ui.write("Error while writing VRL file " + masterDos + ": " + why(failure));
    ui.readKey();
    return UtilityEnd::Ended;
  }

  // A key file without keys; the highest record number is the records the file holds.
  KeyFileHeader h;
  h.highestRecord = written;
  h.recordLength = recordLength;
  uint8_t raw[kBlockSize] = {};
  h.encode(raw);
  if (key.writeAt(0, raw, kBlockSize) != static_cast<long>(kBlockSize) || !syncFile(key)) {
    ui.detail("Error while writing " + keyDos + ": " + why(errno));
    ui.report("key file write error");
    return UtilityEnd::Ended;
  }
  key.close();
  master.close();
  if (replaceFile(keyPart, keyPath) != 0 || replaceFile(masterPart, masterPath) != 0) {
    ui.detail("cannot rename the new files to " + keyDos + " and " + masterDos + ": " + why(errno));
    deleteFile(keyPath);
    ui.report("master file write error");
    return UtilityEnd::Ended;
  }

  // The dictionary fields, then the location record. When either cannot be written, what
  // was added is taken back and the new files go, so that nothing half made stays.
  std::vector<std::pair<uint32_t, const DictionaryRecord*>> added;
  auto takeBack = [&]() {
    for (auto it = added.rbegin(); it != added.rend(); ++it)
      db.DeleteRecord(kDictSlot, it->first, std::span(it->second->bytes).first(25));
    Database::FlushFile(db.slot(kDictSlot).master());
    Database::FlushFile(db.slot(kDictSlot).key());
    deleteFile(keyPath);
    deleteFile(masterPath);
    ui.report("master file write error");
    return UtilityEnd::Ended;
  };
  for (const ImportField& f : fields) {
    SearchResult r = db.AddRecord(kDictSlot, f.rec.bytes);
    if (!r.ok()) return takeBack();
    added.emplace_back(r.record, &f.rec);
    if (!ok(db.WriteRecord(kDictSlot, r.record, f.rec.bytes))) return takeBack();
  }
  Database::FlushFile(db.slot(kDictSlot).master());
  Database::FlushFile(db.slot(kDictSlot).key());
  if (db.AttachLocationFile(kLocSlot, 0) != Status::kOk) return takeBack();
  SearchResult r = db.AddRecord(kLocSlot, loc.bytes);
  if (!r.ok()) return takeBack();
  if (!ok(db.WriteRecord(kLocSlot, r.record, loc.bytes))) {
    db.DeleteRecord(kLocSlot, r.record, std::span(loc.bytes).first(8));
    return takeBack();
  }
  Database::FlushFile(db.slot(kLocSlot).master());
  Database::FlushFile(db.slot(kLocSlot).key());
  cleanup.keep = true;
  if (deleted > 0) {
    const std::string said = "Records marked deleted, left out: " + std::to_string(deleted);
    ui.newLine();
    ui.write(said);
    ui.notice(said);
    if (mode == UtilityMode::Interactive) ui.readKey();
  }
  return UtilityEnd::Done;
}

}  // namespace kwx::utilities
