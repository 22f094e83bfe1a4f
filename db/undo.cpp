#include "db/undo.h"

#include <cstring>

#include "platform/byteorder.h"

namespace kwx::db {

namespace {

constexpr char kMagic[8] = {'K', 'W', 'X', 'U', 'N', 'D', 'O', '1'};
constexpr size_t kHead = 16;      // magic, key file size before the change
constexpr size_t kEntryHead = 13;  // file, offset, length

}  // namespace

void UndoLog::begin(const std::string& keyPath, File& master, File& key) {
  active_ = true;
  path_ = pathFor(keyPath);
  master_ = &master;
  key_ = &key;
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
    std::memcpy(p, kMagic, 8);
    putLe64(p + 8, keySize_);
    p += kHead;
  }
  p[0] = which;
  putLe64(p + 1, off);
  long got = f.readAt(off, p + kEntryHead, len);
  if (got < 0) return false;
  // A short read past the end of the master file saves what is there.
  putLe32(p + 9, static_cast<uint32_t>(got));
  buf.resize(static_cast<size_t>(p - buf.data()) + kEntryHead + static_cast<size_t>(got));
  if (length_ == 0 && file_.create(path_) != 0) return false;
  if (file_.writeAt(length_, buf.data(), buf.size()) != static_cast<long>(buf.size())) {
    // The entry is cut back so that recovery never reads a half-written one as whole.
    file_.truncate(length_);
    return false;
  }
  length_ += buf.size();
  saved_.emplace_back(which, off);
  return true;
}

void UndoLog::end() {
  if (active_ && length_ != 0) {
    file_.close();
    deleteFile(path_);
  }
  active_ = false;
  length_ = 0;
  saved_.clear();
}

void UndoLog::abandon() {
  file_.close();
  active_ = false;
  length_ = 0;
  saved_.clear();
}

UndoResult UndoUnfinishedChange(const std::string& keyPath, File& master, File& key) {
  const std::string path = UndoLog::pathFor(keyPath);
  if (!fileExists(path)) return UndoResult::Nothing;
  File f;
  if (f.open(path, Access::Read, Share::Compatibility) != 0) return UndoResult::Failed;
  std::vector<uint8_t> data(f.size().value_or(0));
  if (!data.empty() && f.readAt(0, data.data(), data.size()) != static_cast<long>(data.size()))
    return UndoResult::Failed;
  f.close();
  // Nothing was overwritten before the first entry was whole: an undo file without one
  // has nothing to give back.
  if (data.size() < kHead || std::memcmp(data.data(), kMagic, 8) != 0) {
    deleteFile(path);
    return UndoResult::Nothing;
  }
  const uint64_t keySize = getLe64(data.data() + 8);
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
  if (!ok) return UndoResult::Failed;
  deleteFile(path);
  return UndoResult::Undone;
}

}  // namespace kwx::db
