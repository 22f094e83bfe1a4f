// Initialise, reindex and restructure a data file.
#include "utilities/utilities.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <optional>

#include "db/bulk_reindex.h"
#include "utilities/common.h"
#include "values/decimal.h"

namespace kwx::utilities {

using namespace kwx::db;
using namespace detail;

namespace {

// What initialise makes of a schema: key numbers and old-layout values in the dictionary
// records, the key descriptors and the record length of the header.
struct KeyPlan {
  KeyFileHeader header;
  std::string fault;  // empty when the schema can be built
};

KeyPlan planKeys(std::vector<SchemaField>& fields) {
  KeyPlan plan;
  int n = 0;
  int lastStored = -1;
  std::vector<int> passedOn(fields.size(), 0);  // key number an overlay hands to the next field
  std::vector<KeyDescriptor> keys;
  for (size_t i = 0; i < fields.size(); ++i) {
    DictionaryRecord& r = fields[i].rec;
    if (r.type() == 'R') continue;
    if (!r.overlayFlag()) lastStored = static_cast<int>(i);
    if (r.keyFlag()) {
      ++n;
      uint16_t k = StorageSize(r.type(), r.displayLength());
      if (n > kMaxKeys) plan.fault = "more than 35 key fields";
      else if (k == 0) plan.fault = "key field " + r.fieldName() + " has no length";
      else if (k > 252) plan.fault = "key field " + r.fieldName() + " is longer than 252 characters";
      if (!plan.fault.empty()) return plan;
      r.setKeyNumber(static_cast<uint8_t>(n));
      keys.push_back(KeyDescriptor::make(static_cast<uint8_t>(k), r.position()));
    } else {
      r.setKeyNumber(0);
    }
    r.markBuilt();
    if (passedOn[i]) r.setKeyNumber(static_cast<uint8_t>(passedOn[i]));
    if (r.overlayFlag() && r.keyFlag()) {
      // The covered field carries the overlay's number, so a search on it uses the
      // composite key.
      if (i > 0 && fields[i - 1].rec.position() == r.position()) {
        fields[i - 1].rec.setKeyNumber(static_cast<uint8_t>(n));
      } else if (i + 1 < fields.size() && fields[i + 1].rec.position() == r.position()) {
        passedOn[i + 1] = n;
      }
    }
  }
  KeyFileHeader& h = plan.header;
  h.keyCount = static_cast<uint8_t>(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) h.keys[i] = keys[i];
  uint32_t length = 0;
  if (lastStored >= 0) {
    const DictionaryRecord& r = fields[static_cast<size_t>(lastStored)].rec;
    length = r.position() + static_cast<uint32_t>(r.storageSize()) * std::max<uint32_t>(1, r.arrayCount()) - 1;
  }
  if (length > 0xFFFF) {
    plan.fault = "the record is longer than 65535 bytes";
    return plan;
  }
  h.recordLength = static_cast<uint16_t>(length);
  for (int i = 0; i < h.keyCount; ++i) {
    const KeyDescriptor& d = h.keys[i];
    if (d.keyOffset == 0 || d.keyOffset - 1u + d.keyLength > h.recordLength) {
      for (const SchemaField& f : fields)
        if (f.rec.keyNumber() == i + 1) plan.fault = "key field " + f.rec.fieldName() + " lies beyond the end of the record";
      if (plan.fault.empty()) plan.fault = "a key field lies beyond the end of the record";
      return plan;
    }
  }
  return plan;
}

bool writeHeaderBlock(File& key, const KeyFileHeader& h) {
  uint8_t raw[kBlockSize] = {};
  h.encode(raw);
  return key.writeAt(0, raw, kBlockSize) == static_cast<long>(kBlockSize);
}

bool readHeaderBlock(File& key, KeyFileHeader& h) {
  uint8_t raw[kHeaderSize];
  if (key.readAt(0, raw, kHeaderSize) != static_cast<long>(kHeaderSize)) return false;
  h.decode(raw);
  return true;
}


// Builds the key file anew from the master file's first `count` records (0: all) beside
// the old one, which it replaces only when complete, so an interruption leaves the old
// one as it was.
enum class Rebuild { Done, NoKeyFile, Failed };
Rebuild rebuildKeyFile(WorkingSet& w, UtilityUi& ui, const UtilitySettings& s, KeyFileHeader h, uint32_t count,
                       const std::function<void(uint32_t)>& progress, Status& rc) {
  Database& db = w.db;
  const std::string fresh = w.keyPath + ".new";
  File newKey;
  rc = Status::kOk;
  if (newKey.create(fresh, utilityShare(db)) != 0) {
    ui.detail(fileFailure("cannot create", fresh, newKey.error()));
    rc = Status::kKeyWriteError;
    return Rebuild::NoKeyFile;
  }
  const bool inMemory =
      !s.oneByOne && BulkReindexMemoryEstimate(h, w.files.master.size().value_or(0)) < (uint64_t{3} << 30);
  if (inMemory) {
    rc = BulkReindex(w.files.master, newKey, h, count, progress).status;
  } else {
    FilePair pair;
    pair.master = std::move(w.files.master);
    pair.key = std::move(newKey);
    if (!writeHeaderBlock(pair.key, h)) rc = Status::kKeyWriteError;
    if (rc == Status::kOk) rc = db.InitializeIndexes(pair);
    if (rc == Status::kOk) {
      auto saved = db.onReindexProgress;
      db.onReindexProgress = progress;
      rc = db.ReindexRecords(pair, count);
      db.onReindexProgress = saved;
    }
    w.files.master = std::move(pair.master);
    newKey = std::move(pair.key);
  }
  if (rc == Status::kOk && (!syncFile(newKey) || !syncFile(w.files.master))) rc = Status::kKeyWriteError;
  newKey.close();
  if (rc == Status::kOk) {
    w.files.key.close();
    if (replaceFile(fresh, w.keyPath) != 0) rc = Status::kKeyWriteError;
  }
  if (rc != Status::kOk) {
    deleteFile(fresh);
    return Rebuild::Failed;
  }
  return Rebuild::Done;
}

}  // namespace

// --- initialise ---------------------------------------------------------------------------

UtilityEnd InitializeFile(Database& db, UtilityUi& ui, const UtilitySettings& s, UtilityMode mode,
                          std::string_view name) {
  const bool interactive = mode == UtilityMode::Interactive;
  if (interactive) {
    ui.writeAt(1, 2, "Initialize file prior to data entry");
    ui.newLine();
  }
  WorkingSet w(db);
  if (!fileNameStep(w, ui, s, mode, name, true)) return UtilityEnd::Ended;
  // Initialising would leave the interrupted restructure to be finished over the new file.
  if (refuseInterruptedRestructure(w, ui)) return UtilityEnd::Ended;
  KeyPlan plan = planKeys(w.fields);
  if (!plan.fault.empty()) {
    ui.report(plan.fault);
    return UtilityEnd::Ended;
  }

  File& key = w.files.key;
  if (key.open(w.keyPath, Access::ReadWrite, utilityShare(db)) == 0) {
    KeyFileHeader old;
    if (readHeaderBlock(key, old) && old.highestRecord != 0 && interactive) {
      ui.newLine();
      ui.write(right8(old.highestRecord));
      ui.write(" records still exist in the file.");
      ui.newLine();
      ui.write("Do you still want to initialize it ? (Y/N) Y");
      ui.backspace();
      uint8_t answer = ui.readKey();
      if (answer == 'N' || answer == 'n') return UtilityEnd::Ended;
    }
  }
  // The key file is made anew (created over the old one, which empties it).
  if (key.isOpen()) key.close();
  if (key.create(w.keyPath, utilityShare(db)) != 0) {
    ui.detail(fileFailure("cannot create", w.keyPath, key.error()));
    ui.newLine();
    ui.write("Error while creating key file ");
    ui.readKey();
    return UtilityEnd::Ended;
  }
  File& master = w.files.master;
  if (master.open(w.masterPath, Access::ReadWrite, utilityShare(db)) != 0 &&
      master.create(w.masterPath, utilityShare(db)) != 0) {
    ui.detail(fileFailure("cannot create", w.masterPath, master.error()));
    ui.newLine();
    ui.write("Error while creating master file");
    ui.readKey();
    return UtilityEnd::Ended;
  }
  if (interactive) {
    ui.newLine();
    ui.write("Now please wait while I initialize the file for use");
  }
  for (const SchemaField& f : w.fields) {
    if (f.rec.type() == 'R') continue;
    if (!WriteDictionaryRecord(db, f.record, f.rec)) {
      ui.report("master file write error");
      return UtilityEnd::Ended;
    }
  }
  if (!writeHeaderBlock(key, plan.header) || db.InitializeIndexes(w.files) != Status::kOk) {
    ui.report("key file write error");
    return UtilityEnd::Ended;
  }
  syncFile(key);
  syncFile(master);
  return UtilityEnd::Done;
}

// --- reindex ------------------------------------------------------------------------------

UtilityEnd ReindexFile(Database& db, UtilityUi& ui, const UtilitySettings& s, UtilityMode mode,
                       std::string_view name, uint32_t count) {
  const bool interactive = mode == UtilityMode::Interactive;
  if (interactive) {
    ui.writeAt(1, 2, "Reindex a data file");
    ui.newLine();
  }
  WorkingSet w(db);
  if (!fileNameStep(w, ui, s, mode, name, false)) return UtilityEnd::Ended;
  if (interactive) {
    ui.writeAt(1, 6, "Just press Enter to reindex entire file");
    ui.writeAt(1, 5, "Enter the number of records in the file: ");
    count = 0;
    if (!ui.enterNumber(42, 5, 8, count)) return UtilityEnd::Ended;
    ui.clearRow(5);
    ui.clearRow(6);
  }
  if (!openDataFiles(w, ui, OpenFor::Reindex)) return UtilityEnd::Ended;

  // The header is held: its key descriptors and record length stay. A header that cannot
  // be read is built again from the dictionary as initialise builds it.
  KeyFileHeader h;
  if (!readHeaderBlock(w.files.key, h) || !HeaderFits(h) || h.recordLength == 0) {
    std::vector<SchemaField> fields;
    if (!readSchema(db, w.location.schemaName8(), fields) || fields.empty()) {
      ui.report("key file read error");
      return UtilityEnd::Ended;
    }
    KeyPlan plan = planKeys(fields);
    if (!plan.fault.empty()) {
      ui.report(plan.fault);
      return UtilityEnd::Ended;
    }
    h = plan.header;
  }

  ui.writeAt(1, 5, "");
  ui.newLine();
  ui.write("Reindexing record: ");
  const uint16_t len = h.recordLength;
  const uint64_t total = len ? w.files.master.size().value_or(0) / len : 0;
  uint64_t shown = 0;
  auto progress = [&](uint32_t n) {
    ++shown;
    ui.counter(20, 6, n, std::min<uint64_t>(shown, total), count ? std::min<uint64_t>(count, total) : total);
  };

  Status rc = Status::kOk;
  switch (rebuildKeyFile(w, ui, s, h, count, progress, rc)) {
    case Rebuild::Done: break;
    case Rebuild::NoKeyFile:
      ui.newLine();
      ui.write("Error while creating key file ");
      ui.readKey();
      return UtilityEnd::Ended;
    case Rebuild::Failed: ui.report(ResultText(rc)); return UtilityEnd::Ended;
  }
  // A change still unfinished here is a damaged one, which the new key file settles.
  if (UndoPending(w.keyPath)) deleteFile(UndoLog::pathFor(w.keyPath));
  return UtilityEnd::Done;
}

// --- restructure --------------------------------------------------------------------------

ConversionEntry ConversionEntry::fromDictionary(const DictionaryRecord& r) {
  ConversionEntry e;
  e.type = r.type();
  e.newArrayCount = static_cast<uint8_t>(r.arrayCount());
  e.oldSize = r.oldStorageSize();
  e.oldPosition = r.oldPosition();
  e.oldDecimals = r.builtDecimals();
  e.newSize = r.storageSize();
  e.newDisplayLength = r.displayLength();
  e.newPosition = r.position();
  e.newDecimals = r.decimals();
  e.oldArrayCount = r.oldArrayCount();
  e.overlay = r.overlayFlag();
  e.oldType = r.builtType() == r.type() ? 0 : r.builtType();
  e.name = r.fieldName();
  return e;
}

namespace {

bool isDate(char t) { return t == 'D' || t == 'S'; }

std::string typeName(char t) {
  switch (t) {
    case 'A': return "text";
    case 'N': return "number";
    case 'D': return "date";
    case 'S': return "short date";
    case 'T': return "time";
    case 'R': return "record number";
    default: return std::string("type ") + t;
  }
}

// The text of an A field without the blanks (and zero bytes) around it.
std::string fieldText(std::span<const uint8_t> b) {
  size_t from = 0, to = b.size();
  auto blank = [](uint8_t c) { return c == ' ' || c == 0; };
  while (from < to && blank(b[from])) ++from;
  while (to > from && blank(b[to - 1])) --to;
  return std::string(reinterpret_cast<const char*>(b.data()) + from, to - from);
}

// Places text into an A element; false when it does not fit.
bool putText(std::span<uint8_t> to, const std::string& text) {
  if (text.size() > to.size()) return false;
  std::fill(to.begin(), to.end(), uint8_t{' '});
  std::copy(text.begin(), text.end(), to.begin());
  return true;
}

// A number written as [-]digits[point digits]; its value in a register.
std::optional<WorkRegister> numberFromText(const std::string& t, char decimalPoint) {
  if (t.empty()) return WorkRegister{};
  std::string plain;
  size_t i = 0;
  if (t[0] == '-') plain += t[i++];
  bool digits = false, point = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      plain += c;
      digits = true;
    } else if (c == decimalPoint && !point) {
      plain += '.';
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  return WorkRegister::parse(plain);
}

// A date text as the system shows it, 8 or 10 characters; the empty text is the empty date.
std::optional<uint32_t> dateFromText(const std::string& t, uint8_t dateOrder) {
  if (t.empty()) return 0u;
  if (t.size() != 8 && t.size() != 10) return std::nullopt;
  uint32_t day = textToDayNumber(t, dateOrder, t.size() == 8);
  if (day == 0 || dayNumberToText(day, static_cast<int>(t.size()), dateOrder) != t) return std::nullopt;
  return day;
}

std::optional<uint32_t> timeFromText(const std::string& t) {
  if (t.empty()) return 0u;
  if (t.size() != 8 || t[2] != ':' || t[5] != ':') return std::nullopt;
  for (size_t i : {0, 1, 3, 4, 6, 7})
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  uint32_t v = textToSeconds(t);
  if (v / 3600 > 23 || v / 60 % 60 > 59 || v % 60 > 59) return std::nullopt;
  return v;
}

bool shortDateYear(uint32_t day) {
  if (day == 0) return true;
  int64_t y = dayNumberToDate(day).year;
  return y >= 1900 && y <= 1999;
}

struct Element {
  const ConversionEntry& e;
  std::span<const uint8_t> from;  // old size bytes
  std::span<uint8_t> to;          // new size bytes, blank (A) or zero
  char decimalPoint;
  uint8_t dateOrder;
};

void storeNumber(const Element& x, const WorkRegister& v) {
  const ConversionEntry& e = x.e;
  int digits = std::min<int>(e.newDisplayLength, 2 * e.newSize);
  std::fill(x.to.begin(), x.to.end(), uint8_t{0});
  storePacked(v, x.to.subspan(e.newSize - static_cast<size_t>(packedSize(digits))), digits, e.newDecimals);
}

// Carries one element into a field whose type changed; false when its value does not fit.
bool convertElement(const Element& x) {
  const ConversionEntry& e = x.e;
  const char from = e.typeOnDisk(), to = e.type;
  if (to == 'A') {
    std::string text;
    if (from == 'N') {
      text = registerToPlainText(loadPacked(x.from, 2 * e.oldSize, e.oldDecimals), x.decimalPoint);
    } else if (isDate(from)) {
      uint32_t day = readDateBytes(x.from);
      if (day != 0) text = dayNumberToText(day, e.newSize >= 10 ? 10 : 8, x.dateOrder);
    } else if (from == 'T') {
      text = secondsToText(readTimeBytes(x.from));
    }
    return putText(x.to, text);
  }
  if (isDate(to) && isDate(from)) {
    uint32_t day = readDateBytes(x.from);
    if (to == 'S' && !shortDateYear(day)) return false;
    writeDateBytes(x.to, day);
    return true;
  }
  // From text: the value the text shows, or nothing.
  const std::string text = fieldText(x.from);
  if (to == 'N') {
    std::optional<WorkRegister> v = numberFromText(text, x.decimalPoint);
    if (!v) return false;
    storeNumber(x, *v);
    // A value the field cannot hold whole (digits, decimals, a sign) is refused.
    int digits = std::min<int>(e.newDisplayLength, 2 * e.newSize);
    size_t from = e.newSize - static_cast<size_t>(packedSize(digits));
    WorkRegister back = loadPacked(x.to.subspan(from), digits, e.newDecimals);
    return decimalCompare(back, *v) == 0;
  }
  if (isDate(to)) {
    std::optional<uint32_t> day = dateFromText(text, x.dateOrder);
    if (!day || (to == 'S' && !shortDateYear(*day))) return false;
    writeDateBytes(x.to, *day);
    return true;
  }
  if (to == 'T') {
    std::optional<uint32_t> t = timeFromText(text);
    if (!t) return false;
    writeTimeBytes(x.to, *t);
    return true;
  }
  return false;
}

// The old value as a user knows it, for a message.
std::string shownValue(const Element& x) {
  const ConversionEntry& e = x.e;
  switch (e.typeOnDisk()) {
    case 'N': {
      std::string t = registerToPlainText(loadPacked(x.from, 2 * e.oldSize, e.oldDecimals), x.decimalPoint);
      return t.empty() ? "0" : t;
    }
    case 'D':
    case 'S': return dayNumberToText(readDateBytes(x.from), 10, x.dateOrder);
    case 'T': return secondsToText(readTimeBytes(x.from));
    default: return fieldText(x.from);
  }
}

}  // namespace

std::string ConversionRefused(const ConversionEntry& e) {
  const char from = e.typeOnDisk(), to = e.type;
  // A record-number field has no bytes in the record: there is nothing to carry either way.
  if (from == to || from == 'R' || to == 'R' || e.overlay || e.oldPosition == 0) return {};
  bool ok = false;
  if (to == 'A') ok = from == 'N' || ((isDate(from) || from == 'T') && e.newSize >= 8);
  else if (from == 'A') ok = to == 'N' || isDate(to) || to == 'T';
  else ok = isDate(from) && isDate(to);
  if (ok) return {};
  return "field " + e.name + " cannot change from " + typeName(from) + " to " + typeName(to);
}

std::string ConvertRecord(const std::vector<ConversionEntry>& table, std::span<const uint8_t> oldRec,
                          std::span<uint8_t> newRec, char decimalPoint, uint8_t dateOrder) {
  std::fill(newRec.begin(), newRec.end(), uint8_t{' '});
  if (!oldRec.empty() && oldRec[0] == kDeletedMark) {
    // A deleted record keeps its mark and its link in the deleted-record chain; the rest
    // of it means nothing.
    std::copy_n(oldRec.begin(), std::min<size_t>({4, oldRec.size(), newRec.size()}), newRec.begin());
    return {};
  }
  for (const ConversionEntry& e : table) {
    // Overlay fields lie over fields that are converted themselves; copying their old
    // bytes again could put stale data into fields added under them.
    if (e.type == 'R' || e.overlay || e.newPosition == 0) continue;
    const size_t newCount = std::max<size_t>(1, e.newArrayCount);
    const size_t newAt = e.newPosition - 1u;
    if (e.type != 'A' && newAt < newRec.size()) {
      size_t n = std::min(newRec.size() - newAt, e.newSize * newCount);
      std::fill_n(newRec.begin() + static_cast<std::ptrdiff_t>(newAt), n, uint8_t{0});
    }
    if (e.oldPosition == 0 || e.typeOnDisk() == 'R') continue;
    const size_t both = std::min(newCount, std::max<size_t>(1, e.oldArrayCount));
    for (size_t k = 0; k < both; ++k) {
      const size_t src = e.oldPosition - 1u + k * e.oldSize;
      const size_t dst = newAt + k * e.newSize;
      if (src >= oldRec.size() || dst >= newRec.size()) break;
      if (e.typeOnDisk() != e.type) {
        if (src + e.oldSize > oldRec.size() || dst + e.newSize > newRec.size()) break;
        Element x{e, oldRec.subspan(src, e.oldSize), newRec.subspan(dst, e.newSize), decimalPoint, dateOrder};
        if (!convertElement(x)) {
          std::string element = both > 1 || newCount > 1 ? "[" + std::to_string(k + 1) + "]" : "";
          return "field " + e.name + element + ": '" + shownValue(x) + "' cannot become a " + typeName(e.type) +
                 " of " + std::to_string(e.newDisplayLength) + " positions";
        }
      } else if (e.type == 'N') {
        if (src + e.oldSize > oldRec.size() || dst + e.newSize > newRec.size()) break;
        WorkRegister v = loadPacked(oldRec.subspan(src, e.oldSize), 2 * e.oldSize, e.oldDecimals);
        Element x{e, {}, newRec.subspan(dst, e.newSize), decimalPoint, dateOrder};
        storeNumber(x, v);
      } else {
        size_t n = std::min<size_t>({e.oldSize, e.newSize, oldRec.size() - src, newRec.size() - dst});
        std::copy_n(oldRec.begin() + static_cast<std::ptrdiff_t>(src), n,
                    newRec.begin() + static_cast<std::ptrdiff_t>(dst));
      }
    }
  }
  return {};
}

namespace {

// A restructure whose conversion pass completed: the new record length, the records, and
// the work file that holds them until it has replaced the master file.
struct Pending {
  uint32_t newLength = 0;
  uint32_t records = 0;
  std::string workFile;
};

std::string pendingPath(const WorkingSet& w) { return RestructureNotePath(w.masterPath); }

// The note's DOS error when it cannot be written; 0 when it is on the disk.
int writePending(const std::string& path, const Pending& p) {
  File f;
  if (int e = f.create(path)) return e;
  std::string text = std::to_string(p.newLength) + " " + std::to_string(p.records) + "\n" + p.workFile + "\n";
  if (f.writeAt(0, text.data(), text.size()) != static_cast<long>(text.size()) || !syncFile(f)) return f.error();
  f.close();
  return syncFolderOf(path) ? 0 : doserr::kWriteFault;
}

std::optional<Pending> readPending(const std::string& path) {
  File f;
  if (f.open(path, Access::Read, Share::Compatibility) != 0) return std::nullopt;
  char buf[4096];
  long n = f.readAt(0, buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string text(buf, static_cast<size_t>(n));
  Pending p;
  size_t nl = text.find('\n');
  if (nl == std::string::npos || std::sscanf(text.c_str(), "%u %u", &p.newLength, &p.records) != 2) return std::nullopt;
  p.workFile = text.substr(nl + 1);
  while (!p.workFile.empty() && (p.workFile.back() == '\n' || p.workFile.back() == '\r')) p.workFile.pop_back();
  if (p.newLength == 0 || p.newLength > 0xFFFF || p.workFile.empty()) return std::nullopt;
  return p;
}

// Puts the converted records in place of the master file and records the new layout in
// the header and the dictionary. Every step may be repeated after an interruption.
UtilityEnd finishRestructure(WorkingSet& w, UtilityUi& ui, const UtilitySettings& s, const Pending& p) {
  Database& db = w.db;
  KeyPlan plan = planKeys(w.fields);
  if (!plan.fault.empty()) {
    ui.report(plan.fault);
    return UtilityEnd::Ended;
  }
  if (plan.header.recordLength != p.newLength) {
    // The dictionary changed again since the records were converted.
    ui.report(pendingPath(w) + " was written for another layout: load the schema it was converted to");
    return UtilityEnd::Ended;
  }
  w.files.master.close();
  if (fileExists(p.workFile) && replaceFile(p.workFile, w.masterPath) != 0) {
    // Another file system: copy back into the master file, as the system always did.
    File master, from;
    if (master.open(w.masterPath, Access::ReadWrite, utilityShare(db)) != 0 ||
        from.open(p.workFile, Access::Read, Share::Compatibility) != 0) {
      ui.report("cannot copy the restructure work file back into " + w.masterPath);
      return UtilityEnd::Ended;
    }
    std::vector<uint8_t> buf(1u << 20);
    uint64_t total = static_cast<uint64_t>(p.records) * p.newLength;
    for (uint64_t at = 0; at < total;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), total - at));
      if (from.readAt(at, buf.data(), n) != static_cast<long>(n) ||
          master.writeAt(at, buf.data(), n) != static_cast<long>(n)) {
        ui.report("cannot copy the restructure work file back into " + w.masterPath);
        return UtilityEnd::Ended;
      }
      at += n;
    }
    if (!syncFile(master)) {
      ui.report("cannot write " + w.masterPath);
      return UtilityEnd::Ended;
    }
    from.close();
    deleteFile(p.workFile);
  }
  if (s.stepHook) s.stepHook("replaced");

  // The indexes are built anew for the new layout: keys may have moved, grown or been
  // converted, and the deleted records keep their chain. The key numbers and the layout
  // go into the dictionary records as initialise writes them.
  if (!w.files.master.isOpen() && w.files.master.open(w.masterPath, Access::ReadWrite, utilityShare(db)) != 0) {
    ui.report("master file not found");
    return UtilityEnd::Ended;
  }
  Status rc = Status::kOk;
  if (rebuildKeyFile(w, ui, s, plan.header, p.records, nullptr, rc) != Rebuild::Done) {
    ui.report(ResultText(rc));
    return UtilityEnd::Ended;
  }
  if (s.stepHook) s.stepHook("header");
  for (SchemaField& f : w.fields) {
    if (f.rec.type() == 'R') continue;
    if (!WriteDictionaryRecord(db, f.record, f.rec)) {
      ui.report("master file write error");
      return UtilityEnd::Ended;
    }
  }
  deleteFile(pendingPath(w));
  return UtilityEnd::Done;
}

}  // namespace

UtilityEnd RestructureFile(Database& db, UtilityUi& ui, const UtilitySettings& s, UtilityMode mode,
                           std::string_view name) {
  ui.writeAt(1, 2, "Restructure a data file");
  ui.newLine();
  WorkingSet w(db);
  if (!fileNameStep(w, ui, s, mode, name, true)) return UtilityEnd::Ended;
  ui.newLine();
  ui.write("Restructuring record number: ");
  const int countColumn = ui.cursorColumn(), countRow = ui.cursorRow();
  if (!openDataFiles(w, ui, OpenFor::Restructure)) return UtilityEnd::Ended;
  KeyFileHeader h;
  if (!readHeaderBlock(w.files.key, h)) {
    ui.report("key file read error");
    return UtilityEnd::Ended;
  }
  // An earlier restructure of this file was interrupted after its conversion pass.
  if (fileExists(pendingPath(w))) {
    std::optional<Pending> p = readPending(pendingPath(w));
    if (!p) {
      ui.report("cannot read " + pendingPath(w));
      return UtilityEnd::Ended;
    }
    ui.newLine();
    ui.write("I am now recreating the original file ");
    return finishRestructure(w, ui, s, *p);
  }
  if (h.highestRecord == 0) {
    ui.newLine();
    ui.write("There are no records in the file");
    ui.newLine();
    ui.readKey();
    return UtilityEnd::Ended;
  }
  const uint16_t oldLength = h.recordLength;
  uint32_t newLength = 0;
  std::vector<ConversionEntry> table;
  for (const SchemaField& f : w.fields) {
    const DictionaryRecord& r = f.rec;
    if (r.type() != 'R' && !r.overlayFlag())
      newLength = r.position() + static_cast<uint32_t>(r.storageSize()) * std::max<uint32_t>(1, r.arrayCount()) - 1;
    table.push_back(ConversionEntry::fromDictionary(r));
    // Values that could never reach their new type stop the work before anything is
    // written.
    if (std::string why = ConversionRefused(table.back()); !why.empty()) {
      ui.report(why);
      return UtilityEnd::Ended;
    }
  }
  if (oldLength == 0 || newLength == 0 || newLength > 0xFFFF) {
    ui.report("the record length does not fit");
    return UtilityEnd::Ended;
  }
  // The keys of the new layout must be buildable before the records are converted.
  {
    std::vector<SchemaField> planned = w.fields;
    KeyPlan plan = planKeys(planned);
    if (!plan.fault.empty()) {
      ui.report(plan.fault);
      return UtilityEnd::Ended;
    }
  }

  std::string tmpName;
  for (char c : s.restructureFile) {
    if (static_cast<uint8_t>(c) <= ' ') break;
    tmpName += c;
  }
  const std::string tmpPath = db.hostPath(tmpName.empty() ? "RESTRUC.TMP" : tmpName);
  File tmp;
  if (tmp.create(tmpPath) != 0) {
    ui.detail(fileFailure("cannot create", tmpPath, tmp.error()));
    ui.newLine();
    ui.write("Error while opening restructure temporary file ");
    ui.readKey();
    return UtilityEnd::Ended;
  }
  auto dropWorkFile = [&] {
    tmp.close();
    deleteFile(tmpPath);
  };

  // Conversion pass: old records in file order into the temporary file.
  const uint32_t records = h.highestRecord;
  const size_t perChunk = std::max<size_t>(1, (1u << 20) / std::max<size_t>(oldLength, newLength));
  std::vector<uint8_t> in(perChunk * oldLength), out(perChunk * newLength);
  uint32_t done = 0;
  while (done < records) {
    size_t batch = std::min<size_t>(perChunk, records - done);
    long got = w.files.master.readAt(static_cast<uint64_t>(done) * oldLength, in.data(), batch * oldLength);
    if (got != static_cast<long>(batch * oldLength)) {
      // The old file stays as it was.
      dropWorkFile();
      ui.report("the master file " + w.masterPath + " holds fewer records than its key file counts");
      return UtilityEnd::Ended;
    }
    for (size_t i = 0; i < batch; ++i) {
      ui.counter(countColumn, countRow, records - done - static_cast<uint32_t>(i), done + i + 1, records);
      std::string fault = ConvertRecord(table, std::span<const uint8_t>(in.data() + i * oldLength, oldLength),
                                        std::span<uint8_t>(out.data() + i * newLength, newLength), s.decimalPoint,
                                        s.dateOrder);
      if (!fault.empty()) {
        dropWorkFile();
        ui.report("record " + std::to_string(done + i + 1) + ", " + fault + "; nothing changed");
        return UtilityEnd::Ended;
      }
    }
    if (tmp.writeAt(static_cast<uint64_t>(done) * newLength, out.data(), batch * newLength) !=
        static_cast<long>(batch * newLength)) {
      std::string why = fileFailure("cannot write the restructure work file", tmpPath, tmp.error());
      dropWorkFile();
      ui.report(why);
      return UtilityEnd::Ended;
    }
    for (size_t i = 0; i < batch; ++i)
      if (s.recordHook) s.recordHook(done + static_cast<uint32_t>(i) + 1);
    done += static_cast<uint32_t>(batch);
  }
  ui.newLine();
  ui.write("I am now recreating the original file ");
  if (!syncFile(tmp)) {
    std::string why = fileFailure("cannot write the restructure work file", tmpPath, tmp.error());
    dropWorkFile();
    ui.report(why);
    return UtilityEnd::Ended;
  }
  tmp.close();
  // From here on the converted records are complete: a note beside the master file says
  // so, and a restructure that finds it finishes the work instead of converting again.
  Pending p{newLength, records, tmpPath};
  if (int e = writePending(pendingPath(w), p)) {
    deleteFile(pendingPath(w));
    deleteFile(tmpPath);
    ui.report(fileFailure("cannot write", pendingPath(w), e));
    return UtilityEnd::Ended;
  }
  if (s.stepHook) s.stepHook("converted");
  return finishRestructure(w, ui, s, p);
}

}  // namespace kwx::utilities
