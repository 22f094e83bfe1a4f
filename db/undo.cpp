#include "db/undo.h"

#include <cstring>

#include "platform/byteorder.h"

namespace kwx::db {

namespace {

constexpr char kMagic[8] = {'K', 'W', 'X', 'U', 'N', 'D', 'O', '2'};
constexpr size_t kHead = 32;       // magic, key file size before the change, entry bytes, their sum
constexpr size_t kEntryHead = 13;  // file, offset, length

// FNV-1a over the entries: after a power failure the file's pages may have reached the
// disk in any order, and entries that did not all arrive must not be written back.
uint64_t sumOf(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
  return h;
}
constexpr uint64_t kSumStart = 0xcbf29ce484222325ULL;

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
      file_->create(path_) != 0)
    return false;
  // Entries count only once the header says so: recovery never reads a half-written one.
  uint8_t count[16];
  uint64_t total = length_ + buf.size();
  uint64_t sum = sumOf(sum_, p, static_cast<size_t>(buf.data() + buf.size() - p));
  putLe64(count, total - kHead);
  putLe64(count + 8, sum);
  if (file_->writeAt(length_, buf.data(), buf.size()) != static_cast<long>(buf.size()) ||
      file_->writeAt(16, count, 16) != 16) {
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
  const uint64_t keySize = getLe64(data.data() + 8);
  // Entries past the count are left over from an earlier, longer change.
  if (getLe64(data.data() + 16) < data.size() - kHead) data.resize(kHead + getLe64(data.data() + 16));
  if (sumOf(kSumStart, data.data() + kHead, data.size() - kHead) != getLe64(data.data() + 24)) {
    // Entries that never all reached the disk (a power failure): nothing is written back.
    if (!clearMagic(f) || !f.flush()) return UndoResult::Failed;
    return UndoResult::Nothing;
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
