// A kwx data file as an SQL table (see sql_table.h).
//
// Key order and SQL order. An index compares key bytes. For a text key that is the order
// of the collation KWX. For a number the packed bytes sort by value only in pieces, so a
// value range becomes up to four runs of the index (N of odd length L, sign in the top
// nibble, the form storePacked writes):
//   00 00 .. 00              zero in a record cleared to zero bytes
//   1x .. 9x                 L + 1 digits, the top one in the sign nibble (positive)
//   Ex ..                    negative, by magnitude: walked backward for ascending values
//   Fx ..                    zero and positive values of up to L digits
// A number of even length has no sign: one run. Dates are eight packed digits of the day
// number, empty (NULL) as zero: one run, NULL first as SQL sorts it. Keys the planner does
// not use: times, numbers wider than the 64-bit or double values they show as (they would
// show as TEXT), fields whose storage is not the size their length gives.
#include "utilities/sql_table.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "db/format.h"
#include "db/undo.h"
#include "platform/cp437.h"
#include "utilities/common.h"
#include "values/datetime.h"
#include "values/decimal.h"

namespace kwx::utilities::sql {

using namespace kwx::db;

namespace {

constexpr size_t kScanBytes = 256 * 1024;  // master file bytes read under one hold of the header lock
constexpr size_t kKeyBatch = 256;          // index entries walked under one hold

constexpr int64_t kPow10[] = {1,
                              10,
                              100,
                              1000,
                              10000,
                              100000,
                              1000000,
                              10000000,
                              100000000,
                              1000000000,
                              10000000000,
                              100000000000,
                              1000000000000,
                              10000000000000,
                              100000000000000,
                              1000000000000000,
                              10000000000000000,
                              100000000000000000,
                              1000000000000000000};
constexpr int64_t kBeyond = kPow10[18];  // past every value a planned key holds

// The bytes of a packed number as loadPacked reads them: every nibble a digit (above 9:
// 0), negative when the top nibble is Eh. At most 9 bytes.
inline uint64_t packedMagnitude(const uint8_t* p, size_t n, bool& negative) {
  negative = (p[0] >> 4) == 0x0E;
  uint64_t m = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned hi = p[i] >> 4, lo = p[i] & 0x0F;
    m = m * 100 + (hi > 9 ? 0 : hi) * 10 + (lo > 9 ? 0 : lo);
  }
  return m;
}

// The bytes of the packed number of a column: the last packedSize(digits) bytes of its
// storage, as the display and the dBASE export take them.
inline void numberBytes(const Column& c, const uint8_t* record, const uint8_t*& p, size_t& n) {
  n = std::min<size_t>(c.size, static_cast<size_t>(packedSize(c.digits)));
  p = record + c.offset + (c.size - n);
}

void appendDigits(std::string& out, uint64_t m, int decimals) {
  char b[32];
  int len = std::snprintf(b, sizeof b, "%llu", static_cast<unsigned long long>(m));
  std::string digits(b, static_cast<size_t>(len));
  if (decimals > 0) {
    if (digits.size() <= static_cast<size_t>(decimals))
      digits.insert(0, static_cast<size_t>(decimals) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<size_t>(decimals), 1, '.');
  }
  out += digits;
}

void isoDate(uint32_t day, std::string& out) {
  CalendarDate d = dayNumberToDate(day);
  char b[32];
  int len = std::snprintf(b, sizeof b, "%04lld-%02d-%02d", static_cast<long long>(d.year), d.month, d.day);
  out.assign(b, static_cast<size_t>(len));
}

inline uint32_t packedUnsigned(const uint8_t* p, size_t n) {
  bool negative;
  return static_cast<uint32_t>(packedMagnitude(p, n, negative));
}

// The cp437 code of a character for the collation: the byte, or above every byte.
inline uint32_t codeOf(char32_t c) {
  std::optional<uint8_t> b = unicodeToCp437(c);
  return b ? *b : 0x100u + static_cast<uint32_t>(c);
}

// The next character's code of a UTF-8 text at i; advances i. Past the end: a blank.
inline uint32_t nextCode(std::string_view s, size_t& i) {
  if (i >= s.size()) return 0x20;
  uint8_t b = static_cast<uint8_t>(s[i]);
  if (b >= 0x20 && b < 0x7F) {
    ++i;
    return b;
  }
  Utf8Char u = decodeUtf8(s.substr(i));
  if (u.length == 0) {
    ++i;
    return 0x200000u + b;  // a byte that is no UTF-8: after every character
  }
  i += u.length;
  return codeOf(u.ch);
}

// Text to key bytes: the code page 437 bytes of its characters, up to the first without
// one (exact false then), cut or padded with blanks to k.
std::string keyText(std::string_view s, size_t k, bool& exact, bool& longer) {
  std::string out;
  exact = true;
  longer = false;
  size_t i = 0;
  while (i < s.size()) {
    uint32_t c = nextCode(s, i);
    if (c > 0xFF) {
      exact = false;
      break;
    }
    out += static_cast<char>(c);
  }
  size_t end = out.find_last_not_of(' ');
  out.resize(end == std::string::npos ? 0 : end + 1);
  if (out.size() > k) {
    longer = true;
    out.resize(k);
  }
  return out;
}

// Scaled integer bounds of a numeric SQL value (value x 10^decimals); open for a text or
// a blob, which SQL orders after every number.
enum class Side { Lower, Upper };
enum class Limit { Open, Empty, At };
Limit scaledBound(const Value& v, int decimals, Side side, int64_t& out) {
  switch (v.type) {
    case Value::Null:
      return Limit::Empty;
    case Value::Integer: {
      __int128 s = static_cast<__int128>(v.integer) * kPow10[decimals];
      out = static_cast<int64_t>(std::clamp<__int128>(s, -kBeyond, kBeyond));
      return Limit::At;
    }
    case Value::Real: {
      if (std::isnan(v.real)) return Limit::Empty;
      long double s = static_cast<long double>(v.real) * static_cast<long double>(kPow10[decimals]);
      s = side == Side::Lower ? std::floor(s) : std::ceil(s);
      if (s <= -static_cast<long double>(kBeyond)) out = -kBeyond;
      else if (s >= static_cast<long double>(kBeyond)) out = kBeyond;
      else out = static_cast<int64_t>(s);
      return Limit::At;
    }
    default:
      return Limit::Open;
  }
}

// Packed digits of m in `nibbles` nibbles; the top nibble `top` when given (0..15).
std::string packedKey(uint64_t m, int nibbles, int top = -1) {
  std::string out(static_cast<size_t>(nibbles / 2), '\0');
  for (int j = nibbles - 1; j >= 0; --j) {
    unsigned d = static_cast<unsigned>(m % 10);
    m /= 10;
    if (j == 0 && top >= 0) d = static_cast<unsigned>(top);
    uint8_t& b = reinterpret_cast<uint8_t&>(out[static_cast<size_t>(j / 2)]);
    b = static_cast<uint8_t>(j % 2 == 0 ? (b & 0x0F) | (d << 4) : (b & 0xF0) | d);
  }
  return out;
}

// An ISO date text (YYYY-MM-DD) as a day number; 0 when it is not one.
uint32_t isoDay(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return 0;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return 0;
  int y = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
  int m = (t[5] - '0') * 10 + (t[6] - '0'), d = (t[8] - '0') * 10 + (t[9] - '0');
  if (m < 1 || m > 12 || d < 1 || d > 31) return 0;
  int64_t n = dateToDayNumber(y, m, d);
  CalendarDate back = dayNumberToDate(n);
  if (back.year != y || back.month != m || back.day != d || n <= 0 || n > 99999999) return 0;
  return static_cast<uint32_t>(n);
}

std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Where a file name is shown: the name without "./".
std::string shown(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// --- columns and values -----------------------------------------------------------------

const char* Column::sqlType() const {
  switch (kind) {
    case Kind::Integer: case Kind::RecordNumber: return "INTEGER";
    case Kind::Real: return "REAL";
    default: return "TEXT";
  }
}

std::string Column::declaration() const {
  // HIDDEN is a word of the type, before the collation.
  std::string d = quoted(name) + " " + sqlType();
  if (hidden) d += " HIDDEN";
  if (kind == Kind::Text) d += " COLLATE KWX";
  return d;
}

int CompareKwx(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  // Plain ASCII first, a byte at a time.
  while (i < a.size() && j < b.size()) {
    uint8_t x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[j]);
    if (x < 0x20 || x >= 0x7F || y < 0x20 || y >= 0x7F) break;
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  while (i < a.size() || j < b.size()) {
    uint32_t x = nextCode(a, i), y = nextCode(b, j);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void DataFile::Decode(const Column& c, const uint8_t* record, uint32_t number, Value& out, std::string& scratch) const {
  switch (c.kind) {
    case Kind::Text: {
      const uint8_t* p = record + c.offset;
      size_t n = c.size;
      while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
      bool plain = true;
      for (size_t i = 0; i < n && plain; ++i) plain = p[i] >= 0x20 && p[i] < 0x7F;
      out.type = Value::Text;
      if (plain) {
        out.text = std::string_view(reinterpret_cast<const char*>(p), n);
      } else {
        scratch.clear();
        for (size_t i = 0; i < n; ++i) appendUtf8(scratch, cp437ToUnicode(p[i]));
        out.text = scratch;
      }
      return;
    }
    case Kind::Integer:
    case Kind::Real: {
      const uint8_t* p;
      size_t n;
      numberBytes(c, record, p, n);
      if (n == 0) {
        out.type = Value::Integer;
        out.integer = 0;
        if (c.kind == Kind::Real) {
          out.type = Value::Real;
          out.real = 0;
        }
        return;
      }
      if (n <= 9) {
        bool negative;
        uint64_t m = packedMagnitude(p, n, negative);
        if (m == 0) negative = false;
        if (c.kind == Kind::Integer) {
          out.type = Value::Integer;
          out.integer = negative ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
          return;
        }
        if (m < static_cast<uint64_t>(kPow10[15])) {
          out.type = Value::Real;
          double v = static_cast<double>(m) / static_cast<double>(kPow10[c.decimals]);
          out.real = negative ? -v : v;
          return;
        }
      }
      // Wider than a 64-bit integer or a double holds: the exact text (or an integer
      // when it fits one after all).
      WorkRegister r = loadPacked(std::span<const uint8_t>(p, n), static_cast<int>(2 * n), c.decimals);
      scratch = r.toString();
      if (c.kind == Kind::Integer) {
        errno = 0;
        char* end = nullptr;
        long long v = std::strtoll(scratch.c_str(), &end, 10);
        if (errno == 0 && end && *end == 0) {
          out.type = Value::Integer;
          out.integer = v;
          return;
        }
      }
      out.type = Value::Text;
      out.text = scratch;
      return;
    }
    case Kind::Date: {
      uint32_t day = c.size >= 4 ? packedUnsigned(record + c.offset, 4) : 0;
      if (day == 0) {
        out.type = Value::Null;
        return;
      }
      isoDate(day, scratch);
      out.type = Value::Text;
      out.text = scratch;
      return;
    }
    case Kind::Time: {
      uint32_t s = c.size >= 3 ? packedUnsigned(record + c.offset, 3) : 0;
      scratch = secondsToText(s);
      out.type = Value::Text;
      out.text = scratch;
      return;
    }
    case Kind::RecordNumber:
      out.type = Value::Integer;
      out.integer = number;
      return;
  }
}

void DataFile::DecodeExact(const Column& c, const uint8_t* record, uint32_t number, Value& out,
                           std::string& scratch) const {
  if (c.kind != Kind::Integer && c.kind != Kind::Real) {
    Decode(c, record, number, out, scratch);
    return;
  }
  const uint8_t* p;
  size_t n;
  numberBytes(c, record, p, n);
  scratch.clear();
  if (n <= 9) {
    bool negative = false;
    uint64_t m = n ? packedMagnitude(p, n, negative) : 0;
    if (negative && m != 0) scratch += '-';
    appendDigits(scratch, m, c.decimals);
  } else {
    WorkRegister r = loadPacked(std::span<const uint8_t>(p, n), static_cast<int>(2 * n), c.decimals);
    std::string t = r.toString();  // "-12.5": the fraction's trailing zeros gone
    if (c.decimals > 0) {
      size_t point = t.find('.');
      size_t have = point == std::string::npos ? 0 : t.size() - point - 1;
      if (point == std::string::npos) t += '.';
      t.append(c.decimals - have, '0');
    }
    scratch = t;
  }
  out.type = Value::Text;
  out.text = scratch;
}

// --- key runs -----------------------------------------------------------------------------

std::vector<KeyRun> KeyRuns(const Column& c, const std::optional<Value>& lower, const std::optional<Value>& upper,
                            bool descending) {
  std::vector<KeyRun> runs;
  auto finish = [&]() {
    if (descending) {
      std::reverse(runs.begin(), runs.end());
      for (KeyRun& r : runs) r.backward = !r.backward;
    }
    return runs;
  };
  if (c.kind == Kind::Text) {
    KeyRun r;
    const size_t k = c.size;
    if (lower) {
      if (lower->type == Value::Null) return {};
      if (lower->type == Value::Text) {
        bool exact, longer;
        std::string b = keyText(lower->text, k, exact, longer);
        b.resize(k, ' ');
        r.low = b;
      }
    }
    if (upper) {
      if (upper->type == Value::Null) return {};
      if (upper->type == Value::Text) {
        bool exact, longer;
        std::string b = keyText(upper->text, k, exact, longer);
        b.resize(k, exact ? ' ' : '\xFF');
        r.high = b;
      }
    }
    if (r.low && r.high && *r.low > *r.high) return {};
    runs.push_back(r);
    return finish();
  }
  if (c.kind == Kind::Date) {
    int64_t lo = 0, hi = 99999999;
    if (lower) {
      if (lower->type == Value::Null) return {};
      // Every non-NULL date is above the empty one.
      lo = 1;
      if (lower->type == Value::Text)
        if (uint32_t d = isoDay(lower->text)) lo = d;
    }
    if (upper) {
      if (upper->type == Value::Null) return {};
      if (upper->type == Value::Text)
        if (uint32_t d = isoDay(upper->text)) hi = d;
    }
    if (lo > hi) return {};
    runs.push_back({packedKey(static_cast<uint64_t>(lo), 8), packedKey(static_cast<uint64_t>(hi), 8), false});
    return finish();
  }
  // Numbers.
  int64_t lo = -kBeyond, hi = kBeyond;
  if (lower) {
    Limit l = scaledBound(*lower, c.decimals, Side::Lower, lo);
    if (l == Limit::Empty) return {};
    if (l == Limit::Open) lo = -kBeyond;
  }
  if (upper) {
    Limit l = scaledBound(*upper, c.decimals, Side::Upper, hi);
    if (l == Limit::Empty) return {};
    if (l == Limit::Open) hi = kBeyond;
  }
  if (lo > hi) return {};
  const int nibbles = 2 * c.size;
  auto add = [&](int64_t a, int64_t b, int top, bool backward) {
    runs.push_back({packedKey(static_cast<uint64_t>(a), nibbles, top), packedKey(static_cast<uint64_t>(b), nibbles, top),
                    backward});
  };
  if (c.digits % 2 == 0) {
    const int64_t cap = kPow10[nibbles];
    int64_t a = std::max<int64_t>(lo, 0), b = std::min<int64_t>(hi, cap - 1);
    if (a <= b) add(a, b, -1, false);
    return finish();
  }
  const int64_t cap = kPow10[nibbles - 1];  // values of up to L digits
  // Negative values: magnitudes from the largest down.
  {
    int64_t a = std::max<int64_t>(lo, -(cap - 1)), b = std::min<int64_t>(hi, -1);
    if (a <= b) add(-b, -a, 0x0E, true);
  }
  // Zero in a record cleared to zero bytes.
  if (lo <= 0 && hi >= 0) runs.push_back({std::string(static_cast<size_t>(c.size), '\0'),
                                           std::string(static_cast<size_t>(c.size), '\0'), false});
  {
    int64_t a = std::max<int64_t>(lo, 0), b = std::min<int64_t>(hi, cap - 1);
    if (a <= b) add(a, b, 0x0F, false);
  }
  // L + 1 digits, the top one in the sign nibble.
  {
    int64_t a = std::max<int64_t>(lo, cap), b = std::min<int64_t>(hi, 10 * cap - 1);
    if (a <= b) add(a, b, -1, false);
  }
  return finish();
}

// --- the data file ------------------------------------------------------------------------

DataFile::~DataFile() = default;

bool LocationNames(const Place& place, std::vector<std::string>& names, std::string& why) {
  DatabaseSettings s;
  s.workdir = place.folder;
  s.companyCode = place.company;
  Database db(s);
  std::string reported;
  db.onReport = [&](const DbReport& r) {
    if (reported.empty()) reported = r.why.empty() ? r.text : r.why;
  };
  if (!OpenLocationFile(db)) {
    why = "cannot read the location file in " + place.folder + ": " + reported;
    return false;
  }
  FilePair& loc = db.dictionaryState().location;
  SearchPosition pos;
  SearchResult r = db.SearchPair(loc, 1, 'B', {}, &pos);
  while (r.ok()) {
    LocationRecord rec;
    if (!ReadLocationRecord(db, r.record, rec)) {
      why = "cannot read record " + std::to_string(r.record) + " of the location file";
      CloseLocationFile(db);
      return false;
    }
    if (!rec.fileName().empty()) names.push_back(rec.fileName());
    r = db.SearchPair(loc, 1, 'N', {}, &pos);
  }
  CloseLocationFile(db);
  if (r.status != Status::kEndOfFile && r.status != Status::kNoRecords) {
    why = "the location file's index is damaged; run kwxtool check KWXFILE";
    return false;
  }
  return true;
}

std::unique_ptr<DataFile> DataFile::Describe(const Place& place, std::string_view name, std::string& why) {
  std::unique_ptr<DataFile> f(new DataFile());
  struct Quiet {
    Database& db;
    ~Quiet() { db.onReport = nullptr; }
  } quiet{f->db_};
  f->db_.settings().workdir = place.folder;
  f->db_.settings().companyCode = place.company;
  f->name_ = upper(name);
  std::string reported;
  f->db_.onReport = [&](const DbReport& r) {
    if (reported.empty()) reported = r.why.empty() ? r.text : r.why;
  };
  Database& db = f->db_;
  if (f->name_.empty() || f->name_.size() > 8 || f->name_.find(' ') != std::string::npos) {
    why = "'" + std::string(name) + "' is no data file name (1 to 8 characters)";
    return nullptr;
  }
  if (!OpenLocationFile(db)) {
    why = "cannot read the location file in " + place.folder + ": " + reported;
    return nullptr;
  }
  LocationRecord loc;
  bool found = FindLocation(db, padded(f->name_, 8), loc);
  CloseLocationFile(db);
  if (!found) {
    why = f->name_ + " is not in the location file of " + place.folder;
    return nullptr;
  }
  if (!OpenDictionary(db)) {
    why = "cannot read the dictionary in " + place.folder + ": " + reported;
    return nullptr;
  }
  std::vector<detail::SchemaField> fields;
  reported.clear();
  bool read = detail::readSchema(db, loc.schemaName8(), fields);
  CloseDictionary(db);
  if (!read) {
    why = "cannot read the dictionary in " + place.folder;
    return nullptr;
  }
  if (fields.empty()) {
    why = f->name_ + ": schema " + loc.schemaName() + " has no fields in the dictionary";
    return nullptr;
  }
  f->masterPath_ = db.hostPath(DataFileName(loc, 'M', place.company));
  f->keyPath_ = db.hostPath(DataFileName(loc, 'K', place.company));
  f->masterName_ = shown(f->masterPath_);
  f->keyName_ = shown(f->keyPath_);
  for (const detail::SchemaField& s : fields) {
    const DictionaryRecord& r = s.rec;
    if (r.layoutChanged()) {
      why = f->name_ + " must be restructured first: field " + r.fieldName() +
            " has changed in the dictionary since the file was built; run kwxtool restructure " + f->name_;
      return nullptr;
    }
  }
  for (const detail::SchemaField& s : fields) {
    const DictionaryRecord& r = s.rec;
    Column c;
    c.field = r.fieldName();
    c.type = r.type();
    c.hidden = r.overlayFlag();
    c.keyField = r.keyFlag();
    c.digits = r.displayLength();
    c.decimals = r.type() == 'N' ? r.decimals() : 0;
    switch (r.type()) {
      case 'N': c.kind = c.decimals > 0 ? Kind::Real : Kind::Integer; break;
      case 'D': case 'S': c.kind = Kind::Date; break;
      case 'T': c.kind = Kind::Time; break;
      case 'R': c.kind = Kind::RecordNumber; break;
      default: c.kind = Kind::Text;
    }
    if (c.kind == Kind::RecordNumber) {
      c.name = c.field;
      f->columns_.push_back(c);
      continue;
    }
    if (r.position() == 0) continue;  // no place in the record
    c.size = r.storageSize();
    const size_t count = std::max<size_t>(1, r.arrayCount());
    for (size_t e = 0; e < count; ++e) {
      Column x = c;
      x.offset = static_cast<uint32_t>(r.position() - 1u + e * c.size);
      x.name = count > 1 ? c.field + "_" + std::to_string(e + 1) : c.field;
      if (!x.hidden) f->needed_ = std::max<uint32_t>(f->needed_, x.offset + x.size);
      f->columns_.push_back(x);
    }
  }
  std::vector<std::string> names;
  for (const Column& c : f->columns_) names.push_back(upper(c.name));
  std::sort(names.begin(), names.end());
  if (auto d = std::adjacent_find(names.begin(), names.end()); d != names.end()) {
    why = f->name_ + ": two columns would be named " + *d;
    return nullptr;
  }
  return f;
}

bool DataFile::Open(std::string& why) {
  if (pair_.isOpen()) return true;
  if (RestructureInterrupted(masterPath_)) {
    why = RestructureInterruptedText(name_);
    return false;
  }
  auto cannot = [&](const std::string& shownName, int e) {
    why = e == doserr::kSharingViolation
              ? shownName + " is in use by a utility that needs it to itself (reindex, restructure, initialise)"
              : "cannot open " + shownName + ": " + dosErrorText(e);
    return false;
  };
  File master, key;
  if (master.open(masterPath_, Access::ReadWrite, Share::DenyNone) != 0) return cannot(masterName_, master.error());
  if (key.open(keyPath_, Access::ReadWrite, Share::DenyNone) != 0) return cannot(keyName_, key.error());
  pair_.master = std::move(master);
  pair_.key = std::move(key);
  pair_.lockMode = 1;
  pair_.keyPath = keyPath_;
  pair_.writable = true;
  KeyFileHeader h;
  bool headerRead = false;
  UndoResult undone;
  {
    Database::HeaderLock lock(db_, pair_.key, 1);
    undone = UndoUnfinishedChange(pair_.keyPath, pair_.master, pair_.key, pair_.undo);
    uint8_t raw[kHeaderSize];
    if (pair_.key.readAt(0, raw, kHeaderSize) == static_cast<long>(kHeaderSize)) {
      h.decode(raw);
      headerRead = true;
    }
  }
  auto failed = [&](std::string text) {
    pair_.close();
    why = std::move(text);
    return false;
  };
  if (undone == UndoResult::Damaged) return failed(UndoDamagedMessage(keyPath_));
  if (undone == UndoResult::Failed)
    return failed(keyName_ + ": a change that a stopped program left half done could not be written back");
  if (!headerRead || !HeaderFits(h))
    return failed(keyName_ + ": the key file's header is damaged; run kwxtool check " + name_);
  if (h.recordLength < needed_)
    return failed(name_ + ": the dictionary's fields need records of " + std::to_string(needed_) + " bytes but " +
                  keyName_ + " gives " + std::to_string(h.recordLength) + "; run kwxtool restructure " + name_);
  recordLength_ = h.recordLength;
  // An overlay field that reaches past the record shows what the record holds of it.
  for (Column& c : columns_) {
    if (c.kind == Kind::RecordNumber) continue;
    if (c.offset >= recordLength_) c.size = 0;
    else c.size = static_cast<uint16_t>(std::min<uint32_t>(c.size, recordLength_ - c.offset));
  }
  live_ = h.highestRecord >= h.deletedCount ? h.highestRecord - h.deletedCount : 0;
  for (Column& c : columns_) {
    c.key = 0;
    bool planned = false;
    switch (c.kind) {
      case Kind::Text: planned = true; break;
      case Kind::Integer: case Kind::Real:
        planned = c.size == packedSize(c.digits) && 2 * c.size <= (c.kind == Kind::Integer ? 18 : 15);
        break;
      case Kind::Date: planned = c.size == 4; break;
      default: break;
    }
    if (!planned) continue;
    for (int k = 1; k <= h.keyCount && c.key == 0; ++k) {
      const KeyDescriptor& d = h.keys[static_cast<size_t>(k - 1)];
      if (d.keyOffset == c.offset + 1 && d.keyLength == c.size) c.key = k;
    }
  }
  return true;
}

// --- reading ------------------------------------------------------------------------------

void RowReader::StartScan(uint32_t from, uint32_t to, bool backward) {
  mode_ = Mode::Scan;
  rows_.clear();
  numbers_.clear();
  index_ = 0;
  started_ = false;
  done_ = false;
  why_.clear();
  backward_ = backward;
  from = std::max<uint32_t>(from, 1);
  next_ = backward ? to : from;  // backward: 0 is the last record
  last_ = backward ? from : to;  // forward: 0 is the last record
  if (to != 0 && from > to) done_ = true;
}

void RowReader::StartKey(int keyNo, std::vector<KeyRun> runs) {
  mode_ = Mode::Key;
  rows_.clear();
  numbers_.clear();
  index_ = 0;
  started_ = false;
  why_.clear();
  keyNo_ = keyNo;
  keyLength_ = 0;
  for (const Column& c : file_.columns_)
    if (c.key == keyNo) keyLength_ = c.size;
  runs_ = std::move(runs);
  run_ = 0;
  inRun_ = false;
  lastKey_.clear();
  lastRecord_ = 0;
  seenAtLastKey_.clear();
  walkBatches_ = 0;
  firstBatch_.clear();
  given_.clear();
  done_ = runs_.empty();
}

bool RowReader::fail(std::string why) {
  why_ = std::move(why);
  done_ = true;
  rows_.clear();
  numbers_.clear();
  return false;
}

bool RowReader::Next() {
  if (failed() || mode_ == Mode::None) return false;
  if (started_ && index_ + 1 < numbers_.size()) {
    ++index_;
    return true;
  }
  started_ = true;
  numbers_.clear();
  index_ = 0;
  while (!done_) {
    if (!fill()) return false;
    if (!numbers_.empty()) return true;
  }
  return false;
}

bool RowReader::fill() {
  rows_.clear();
  numbers_.clear();
  index_ = 0;
  ++batches_;
  FilePair& pair = file_.pair_;
  if (!pair.isOpen()) return fail(file_.name_ + " is not open");
  Database::HeaderLock lock(file_.db_, pair.key, 1);
  return lockedFill();
}

bool RowReader::lockedFill() {
  FilePair& pair = file_.pair_;
  Database& db = file_.db_;
  UndoResult undone = UndoUnfinishedChange(pair.keyPath, pair.master, pair.key, pair.undo);
  if (undone == UndoResult::Damaged) return fail(UndoDamagedMessage(file_.keyPath_));
  if (undone == UndoResult::Failed)
    return fail(file_.keyName_ + ": a change that a stopped program left half done could not be written back");
  if (mode_ == Mode::Scan) {
    Status rc = db.ReadHeader(pair.key, 0);
    if (rc != Status::kOk)
      return fail(file_.keyName_ + ": the key file's header cannot be read (" + std::string(ResultText(rc)) +
                  "); run kwxtool check " + file_.name_);
    return scanBatch(db.header());
  }
  return keyBatch();
}

bool RowReader::scanBatch(const KeyFileHeader& h) {
  const uint32_t len = file_.recordLength_;
  if (h.recordLength != len)
    return fail(file_.name_ + ": the record length in " + file_.keyName_ + " changed while the table was open");
  const uint32_t highest = h.highestRecord;
  const uint32_t per = static_cast<uint32_t>(std::max<size_t>(1, kScanBytes / len));
  uint32_t first, count;
  if (!backward_) {
    uint32_t end = last_ == 0 ? highest : std::min(last_, highest);
    if (next_ > end) {
      done_ = true;
      return true;
    }
    first = next_;
    count = std::min(per, end - next_ + 1);
    next_ += count;
    if (next_ > end) done_ = true;
  } else {
    uint32_t top = next_ == 0 ? highest : std::min(next_, highest);
    if (top < last_ || top == 0) {
      done_ = true;
      return true;
    }
    count = std::min(per, top - last_ + 1);
    first = top - count + 1;
    next_ = first - 1;
    if (first <= last_) done_ = true;
  }
  rows_.resize(static_cast<size_t>(count) * len);
  long want = static_cast<long>(rows_.size());
  if (file_.pair_.master.readAt(static_cast<uint64_t>(first - 1) * len, rows_.data(), rows_.size()) != want)
    return fail(file_.masterName_ + " holds fewer records than " + file_.keyName_ + " counts (" +
                std::to_string(highest) + "); run kwxtool check " + file_.name_);
  // Deleted records are no rows; the live ones close up.
  size_t live = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = &rows_[static_cast<size_t>(i) * len];
    if (r[0] == kDeletedMark) continue;
    if (live != i) std::memcpy(&rows_[live * len], r, len);
    numbers_.push_back(first + i);
    ++live;
  }
  rows_.resize(live * len);
  if (backward_) {
    std::reverse(numbers_.begin(), numbers_.end());
    std::vector<uint8_t> t(len);
    for (size_t a = 0, b = live; a + 1 < b; ++a, --b) {
      std::memcpy(t.data(), &rows_[a * len], len);
      std::memcpy(&rows_[a * len], &rows_[(b - 1) * len], len);
      std::memcpy(&rows_[(b - 1) * len], t.data(), len);
    }
  }
  return true;
}

namespace {
// The smallest key above k, or nothing when k is the largest.
std::optional<std::string> successor(std::string k) {
  for (size_t i = k.size(); i-- > 0;) {
    if (static_cast<uint8_t>(k[i]) != 0xFF) {
      k[i] = static_cast<char>(static_cast<uint8_t>(k[i]) + 1);
      return k;
    }
    k[i] = 0;
  }
  return std::nullopt;
}
std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
}  // namespace

// The next entry of the current run into r (its record) and key; false at the end of the
// run (r.status kEndOfFile) or on a failure (any other status).
bool RowReader::keyStep(SearchResult& r, std::string& key) {
  Database& db = file_.db_;
  FilePair& pair = file_.pair_;
  const KeyRun& run = runs_[run_];
  const size_t k = keyLength_;
  key.assign(k, '\0');
  auto place = [&](const std::optional<std::string>& at, bool backward) {
    // Forward: the first entry at or above at; backward: the last entry at or below at.
    if (!backward) return at ? db.SearchPair(pair, keyNo_, 'G', bytesOf(*at), &pos_) : db.SearchPair(pair, keyNo_, 'B', {}, &pos_);
    std::optional<std::string> above = at ? successor(*at) : std::nullopt;
    if (!above) return db.SearchPair(pair, keyNo_, 'E', {}, &pos_);
    SearchResult g = db.SearchPair(pair, keyNo_, 'G', bytesOf(*above), &pos_);
    if (g.status == Status::kEndOfFile) return db.SearchPair(pair, keyNo_, 'E', {}, &pos_);
    if (!g.ok()) return g;
    return db.SearchPair(pair, keyNo_, 'P', {}, &pos_);
  };
  auto entry = [&]() {
    uint32_t rec = 0;
    Status st = db.EntryAt(pair, pos_, std::span<uint8_t>(reinterpret_cast<uint8_t*>(key.data()), k), rec);
    if (st != Status::kOk) return SearchResult{Status::kDamaged, 0};
    return SearchResult{Status::kOk, rec};
  };
  if (!inRun_) {
    r = place(run.backward ? run.high : run.low, run.backward);
    if (r.ok()) r = entry();
  } else {
    // Still on the entry given last? Then the next is one step on; otherwise the index
    // changed since, and a new search from the last key passes over what was given.
    uint32_t rec = 0;
    std::string at(k, '\0');
    Status st = db.EntryAt(pair, pos_, std::span<uint8_t>(reinterpret_cast<uint8_t*>(at.data()), k), rec);
    if (st == Status::kOk && rec == lastRecord_ && at == lastKey_) {
      r = db.SearchPair(pair, keyNo_, run.backward ? 'P' : 'N', {}, &pos_);
      if (r.ok()) r = entry();
    } else if (st == Status::kOk || st == Status::kNotFound) {
      r = place(lastKey_, run.backward);
      if (r.ok()) r = entry();
      while (r.ok() && key == lastKey_ &&
             std::find(seenAtLastKey_.begin(), seenAtLastKey_.end(), r.record) != seenAtLastKey_.end()) {
        r = db.SearchPair(pair, keyNo_, run.backward ? 'P' : 'N', {}, &pos_);
        if (r.ok()) r = entry();
      }
    } else {
      r = {st, 0};
    }
  }
  if (r.status == Status::kEndOfFile || r.status == Status::kBeginOfFile || r.status == Status::kNoRecords) {
    r.status = Status::kEndOfFile;
    return false;
  }
  if (!r.ok()) return false;
  inRun_ = true;
  if (!run.backward && run.high && key > *run.high) {
    r.status = Status::kEndOfFile;
    return false;
  }
  if (run.backward && run.low && key < *run.low) {
    r.status = Status::kEndOfFile;
    return false;
  }
  return true;
}

bool RowReader::given(uint32_t record) {
  const size_t word = record / 64;
  if (word >= given_.size()) given_.resize(std::max(word + 1, given_.size() * 2), 0);
  const uint64_t bit = uint64_t{1} << (record % 64);
  const bool before = (given_[word] & bit) != 0;
  given_[word] |= bit;
  return before;
}

bool RowReader::keyBatch() {
  Database& db = file_.db_;
  FilePair& pair = file_.pair_;
  const std::string damaged = file_.keyName_ + ": the index of key " + std::to_string(keyNo_) +
                              " is damaged; run kwxtool check " + file_.name_;
  if (keyLength_ == 0) return fail(damaged);
  // A held position is checked against the header read now; a new search reads it itself.
  if (inRun_) {
    Status rc = db.ReadHeader(pair.key, keyNo_);
    if (rc != Status::kOk) return fail(rc == Status::kKeyReadError ? file_.keyName_ + ": cannot read the header" : damaged);
  }
  std::vector<uint32_t> records;
  std::string keys;  // the entries' key bytes, one after another
  std::string key;
  if (++walkBatches_ == 2) {
    given_.assign(db.header().highestRecord / 64 + 1, 0);
    for (uint32_t r : firstBatch_) given(r);
  }
  while (records.size() < kKeyBatch && run_ < runs_.size()) {
    SearchResult r;
    if (!keyStep(r, key)) {
      if (r.status != Status::kEndOfFile) return fail(damaged);
      ++run_;
      inRun_ = false;
      continue;
    }
    if (key == lastKey_) {
      seenAtLastKey_.push_back(r.record);
    } else {
      seenAtLastKey_.assign(1, r.record);
      lastKey_ = key;
    }
    lastRecord_ = r.record;
    if (walkBatches_ >= 2 && given(r.record)) continue;
    if (walkBatches_ == 1) firstBatch_.push_back(r.record);
    records.push_back(r.record);
    keys += key;
  }
  if (run_ >= runs_.size()) done_ = true;
  if (records.empty()) return true;
  // The records, read under the same hold; neighbours in one transfer.
  const KeyFileHeader& h = db.header();
  if (h.recordLength != file_.recordLength_)
    return fail(file_.name_ + ": the record length in " + file_.keyName_ + " changed while the table was open");
  const KeyDescriptor& d = h.keys[static_cast<size_t>(keyNo_ - 1)];
  if (d.keyLength != keyLength_) return fail(damaged);
  const uint32_t len = file_.recordLength_;
  const size_t k = d.keyLength;
  rows_.resize(records.size() * len);
  for (size_t i = 0; i < records.size();) {
    size_t j = i + 1;
    while (j < records.size() && records[j] == records[j - 1] + 1 && j - i < 64) ++j;
    if (records[i] == 0 || records[j - 1] > h.highestRecord) return fail(damaged);
    long want = static_cast<long>((j - i) * len);
    if (pair.master.readAt(static_cast<uint64_t>(records[i] - 1) * len, &rows_[i * len], (j - i) * len) != want)
      return fail(file_.masterName_ + " holds fewer records than " + file_.keyName_ + " counts; run kwxtool check " +
                  file_.name_);
    i = j;
  }
  size_t live = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const uint8_t* rec = &rows_[i * len];
    // The index names each record with the key bytes it holds.
    if (std::memcmp(rec + d.keyOffset - 1, keys.data() + i * k, k) != 0) return fail(damaged);
    if (rec[0] == kDeletedMark) continue;
    if (live != i) std::memcpy(&rows_[live * len], rec, len);
    numbers_.push_back(records[i]);
    ++live;
  }
  rows_.resize(live * len);
  return true;
}

}  // namespace kwx::utilities::sql
