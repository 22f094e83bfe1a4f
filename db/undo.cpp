#include "db/undo.h"

#include <cstring>

#include "platform/byteorder.h"

namespace kwx::db {

namespace {

constexpr char kMagic[8] = {'K', 'W', 'X', 'U', 'N', 'D', 'O', '2'};
// Layout of NAME.K.undo:
//   0   8  magic (zero once the change is finished)
//   8   8  key file length before the change
//  16   8  bytes of entries that count
//  24   8  checksum of the entries and of bytes 8-23
//  32      entries: file (0 key, 1 master), offset (8), length (4), the old bytes
constexpr size_t kHead = 32;
constexpr size_t kEntryHead = 13;

// FNV-1a: after a power failure the file's pages may have reached the disk in any order,
// and nothing that did not all arrive may be acted on, the old key file length included
// (a wrong one would cut the key file short).
uint64_t sumOf(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
  return h;
}
constexpr uint64_t kSumStart = 0xcbf29ce484222325ULL;

// The checksum stored at 24: the entries' running sum continued over bytes 8-23.
uint64_t wholeSum(uint64_t entrySum, uint64_t keySize, uint64_t entryBytes) {
  uint8_t head[16];
  putLe64(head, keySize);
  putLe64(head + 8, entryBytes);
  return sumOf(entrySum, head, sizeof head);
}

std::string fileNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file stays beside the key file between changes; only a valid magic at its start
// marks a change in progress. Clearing the magic ends a change with one small write, where
// creating and removing the file each time cost the file system a metadata update each.
bool pendingIn(File& f) {
  char magic[8];
  return f.readAt(0, magic, 8) == 8 && std::memcmp(magic, kMagic, 8) == 0;
}

bool clearMagic(File& f) {
  const uint8_t zero[8] = {};
  return f.writeAt(0, zero, 8) == 8;
}

}  // namespace

void UndoLog::begin(const std::string& keyPath, File& master, File& key, File& undo) {
  active_ = true;
  path_ = pathFor(keyPath);
  master_ = &master;
  key_ = &key;
  file_ = &undo;
  keySize_ = key.size().value_or(0);
  length_ = 0;
  saved_.clear();
  failure_.clear();
}

bool UndoLog::save(Which which, uint64_t off, size_t len) {
  if (!active_) return true;
  for (const auto& s : saved_)
    if (s.first == which && s.second == off) return true;
  File& f = which == kKey ? *key_ : *master_;
  if (which == kKey && off >= keySize_) {
    // Past the end the change found: cutting the file back undoes it.
    saved_.emplace_back(which, off);
    return true;
  }
  std::vector<uint8_t> buf((length_ == 0 ? kHead : 0) + kEntryHead + len, 0);
  uint8_t* p = buf.data();
  if (length_ == 0) {
    // The entry count is written after each entry, so the magic goes out with none.
    std::memcpy(p, kMagic, 8);
    putLe64(p + 8, keySize_);
    p += kHead;
    sum_ = kSumStart;
  }
  p[0] = which;
  putLe64(p + 1, off);
  long got = f.readAt(off, p + kEntryHead, len);
  if (got < 0) return false;
  // A short read past the end of the master file saves what is there.
  putLe32(p + 9, static_cast<uint32_t>(got));
  buf.resize(static_cast<size_t>(p - buf.data()) + kEntryHead + static_cast<size_t>(got));
  if (!file_->isOpen() && file_->open(path_, Access::ReadWrite, Share::Compatibility) != 0 &&
      file_->create(path_) != 0) {
    failure_ = "cannot create " + fileNameOf(path_) + ": " + dosErrorText(file_->error());
    return false;
  }
  // Entries count only once the header says so: recovery never reads a half-written one.
  uint8_t count[16];
  uint64_t total = length_ + buf.size();
  uint64_t sum = sumOf(sum_, p, static_cast<size_t>(buf.data() + buf.size() - p));
  putLe64(count, total - kHead);
  putLe64(count + 8, wholeSum(sum, keySize_, total - kHead));
  if (file_->writeAt(length_, buf.data(), buf.size()) != static_cast<long>(buf.size()) ||
      file_->writeAt(16, count, 16) != 16) {
    failure_ = "cannot write " + fileNameOf(path_) + ": " + dosErrorText(file_->error());
    if (length_ == 0) clearMagic(*file_);
    return false;
  }
  length_ = total;
  sum_ = sum;
  saved_.emplace_back(which, off);
  return true;
}

void UndoLog::end() {
  if (active_ && length_ != 0) {
    // On the disk before the change is reported done: an undo file that came back after a
    // power failure would otherwise take back a change its program was told was saved.
    clearMagic(*file_);
    file_->flush();
  }
  active_ = false;
  length_ = 0;
  saved_.clear();
}

void UndoLog::abandon() {
  active_ = false;
  length_ = 0;
  saved_.clear();
}

std::string UndoDamagedMessage(const std::string& keyPath) {
  std::string key = fileNameOf(keyPath);
  size_t dot = key.rfind(".K");
  if (dot == std::string::npos) dot = key.rfind(".k");
  std::string name = key.substr(0, dot);
  return "damaged unfinished change in " + UndoLog::pathFor(key) + " not applied; run kwxtool reindex " + name;
}

bool UndoPending(const std::string& keyPath) {
  File f;
  return f.open(UndoLog::pathFor(keyPath), Access::Read, Share::Compatibility) == 0 && pendingIn(f);
}

UndoResult UndoUnfinishedChange(const std::string& keyPath, File& master, File& key) {
  File undo;
  return UndoUnfinishedChange(keyPath, master, key, undo);
}

UndoResult UndoUnfinishedChange(const std::string& keyPath, File& master, File& key, File& f) {
  if (!f.isOpen()) {
    const std::string path = UndoLog::pathFor(keyPath);
    if (f.open(path, Access::ReadWrite, Share::Compatibility) != 0) {
      if (!fileExists(path)) return UndoResult::Nothing;
      // There but not writable: only an unfinished change in it is a failure.
      File look;
      if (look.open(path, Access::Read, Share::Compatibility) != 0) return UndoResult::Failed;
      return pendingIn(look) ? UndoResult::Failed : UndoResult::Nothing;
    }
  }
  if (!pendingIn(f)) return UndoResult::Nothing;
  std::vector<uint8_t> data(f.size().value_or(0));
  if (data.size() < kHead || f.readAt(0, data.data(), data.size()) != static_cast<long>(data.size()))
    return UndoResult::Failed;
  const uint64_t keySize = getLe64(data.data() + 8), entryBytes = getLe64(data.data() + 16);
  // Entries past the count are left over from an earlier, longer change.
  if (entryBytes < data.size() - kHead) data.resize(kHead + entryBytes);
  if (wholeSum(sumOf(kSumStart, data.data() + kHead, data.size() - kHead), keySize, entryBytes) !=
      getLe64(data.data() + 24)) {
    // What never all reached the disk (a power failure), or a damaged file: nothing is
    // written back, and the file stays unfinished, so that everyone who opens the pair
    // hears of it until a reindex rebuilds the key file (or the next change replaces it).
    return UndoResult::Damaged;
  }
  struct Entry {
    uint8_t which;
    uint64_t off;
    size_t at, len;
  };
  std::vector<Entry> entries;
  for (size_t at = kHead; at + kEntryHead <= data.size();) {
    Entry e{data[at], getLe64(&data[at + 1]), at + kEntryHead, getLe32(&data[at + 9])};
    if (e.which > 1 || e.len > data.size() - e.at) break;
    entries.push_back(e);
    at = e.at + e.len;
  }
  bool ok = true;
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    File& t = e->which == UndoLog::kKey ? key : master;
    if (t.writeAt(e->off, &data[e->at], e->len) != static_cast<long>(e->len)) ok = false;
  }
  if (key.size().value_or(0) > keySize && !key.truncate(keySize)) ok = false;
  if (!key.flush() || !master.flush()) ok = false;
  // Applying the entries twice does no harm, so the magic goes only once the files hold them.
  if (!ok || !clearMagic(f) || !f.flush()) return UndoResult::Failed;
  return UndoResult::Undone;
}

}  // namespace kwx::db
