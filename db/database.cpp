#include "db/database.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/dospath.h"

namespace kwx::db {
namespace {

// A tree deeper than this, or a chain longer than the file has blocks, is a loop.
constexpr int kMaxDepth = 64;

void pauseBeforeRetry() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

int compareKey(const uint8_t* a, const uint8_t* b, size_t k) { return std::memcmp(a, b, k); }

}  // namespace

void SearchPosition::encode(uint8_t* p) const {
  p[0] = keyNumber;
  putLe24(p + 1, leafBlock);
  putLe16(p + 4, entryAddress);
  p[6] = entryIndex;
  p[7] = remaining;
  p[8] = entrySize;
}

void SearchPosition::decode(const uint8_t* p) {
  keyNumber = p[0];
  leafBlock = getLe24(p + 1);
  entryAddress = getLe16(p + 4);
  entryIndex = p[6];
  remaining = p[7];
  entrySize = p[8];
}

Database::Database(DatabaseSettings settings) : settings_(std::move(settings)) {}

Database::~Database() { CloseAll(); }

std::string Database::hostPath(std::string_view dosPath) const { return mapDosPath(dosPath, settings_.workdir); }

FileSlot& Database::slot_(int n) { return slots_.at(static_cast<size_t>(n - 1)); }
FileSlot& Database::slot(int n) { return slot_(n); }
SchemaBinding& Database::binding(int schema) { return bindings_.at(static_cast<size_t>(schema - 1)); }
SearchPosition& Database::position(int n) { return positions_.at(static_cast<size_t>(n - 1)); }

// --- opening and closing ------------------------------------------------------------------

int Database::OpenFiles(int n, std::string_view masterDos, std::string_view keyDos, uint8_t lockMode,
                        uint8_t schema) {
  FileSlot& s = slot_(n);
  if (!settings_.multiUser) lockMode = 0;
  Access access = Access::ReadWrite;
  Share share = Share::Compatibility;
  if (settings_.multiUser) {
    access = lockMode == 0 ? Access::Read : Access::ReadWrite;
    share = lockMode == 2 ? Share::DenyAll : Share::DenyNone;
  }
  File master, key;
  if (RestructureInterrupted(hostPath(masterDos))) return 4;
  if (master.open(hostPath(masterDos), access, share) != 0) return 1;
  if (key.open(hostPath(keyDos), access, share) != 0) return 2;
  if (cacheOwner_ == &s.own.key) cacheOwner_ = nullptr;
  s.own.master = std::move(master);  // an earlier pair of this slot closes here
  s.own.key = std::move(key);
  s.own.undo.close();  // the earlier pair's, opened again when this pair needs it
  s.own.lockMode = lockMode;
  s.own.keyPath = hostPath(keyDos);
  s.own.writable = access != Access::Read;
  s.files = &s.own;
  s.lockHeld = 0;  // closing the earlier pair dropped its lock
  if (s.active) return 0;
  // A change that a stopped process left half done is undone before the file is used.
  LockHeader(s.own.key, lockMode);
  undoUnfinished(s.own);
  UnlockHeader(s.own.key, lockMode);
  KeyFileHeader h;
  if (ReadSlotHeader(n, h) != result::kOk) {
    s.own.close();
    return 3;
  }
  s.active = true;
  s.recordLength = h.recordLength;
  s.schema = schema;
  s.lockMode = lockMode;
  s.currentRecord = 0;
  s.lockOffset = 0;
  return 0;
}

bool Database::AttachLocationFile(int n, uint8_t lockMode, uint8_t schema) {
  if (!dict_.location.isOpen()) return false;
  FileSlot& s = slot_(n);
  if (!settings_.multiUser) lockMode = 0;
  if (s.files == &s.own) s.own.close();
  s.files = &dict_.location;
  s.lockHeld = 0;
  if (s.active) return true;
  KeyFileHeader h;
  if (ReadSlotHeader(n, h) != result::kOk) {
    s.files = &s.own;
    return false;
  }
  s.active = true;
  s.recordLength = h.recordLength;
  s.schema = schema;
  s.lockMode = lockMode;
  s.currentRecord = 0;
  return true;
}

void Database::CloseSlot(int n) {
  FileSlot& s = slot_(n);
  if (s.lockMode == 1) ReleaseRecordLock(n);
  if (cacheOwner_ == &s.own.key) cacheOwner_ = nullptr;
  s.own.close();
  s.files = &s.own;
  s.active = false;
  s.bufferAddress = 0;
  s.currentRecord = 0;
  s.recordLength = 0;
  s.schema = 0;
  s.lockMode = 0;
  s.lockOffset = 0;
  s.lockHeld = 0;
}

void Database::CloseAll() {
  for (int n = 1; n <= kSlotCount; ++n) CloseSlot(n);
  bindings_.fill({});
  positions_.fill({});
  lastSearched_ = 0;
}

// --- records ------------------------------------------------------------------------------

void Database::lockRecord(int n, uint32_t rec) {
  FileSlot& s = slot_(n);
  uint64_t off = static_cast<uint64_t>(rec - 1) * s.recordLength;
  while (!s.master().lock(off, s.recordLength)) {
    if (onLockRefused) onLockRefused(n);  // may leave by an exception (trap L)
    pauseBeforeRetry();
  }
  s.lockOffset = static_cast<uint32_t>(off);
  s.lockHeld = 1;
}

void Database::ReleaseRecordLock(int n) {
  FileSlot& s = slot_(n);
  if (s.lockHeld) s.master().unlock(s.lockOffset, s.recordLength);
  s.lockHeld = 0;
}

bool Database::ReadRecord(int n, uint32_t rec, std::span<uint8_t> buf) {
  FileSlot& s = slot_(n);
  if (!s.active || rec == 0 || s.recordLength == 0 || buf.size() < s.recordLength) return false;
  if (s.lockMode == 1) {
    ReleaseRecordLock(n);
    lockRecord(n, rec);
  }
  s.currentRecord = rec;
  uint64_t off = static_cast<uint64_t>(rec - 1) * s.recordLength;
  return s.master().readAt(off, buf.data(), s.recordLength) == static_cast<long>(s.recordLength);
}

bool Database::WriteRecord(int n, uint32_t rec, std::span<const uint8_t> buf) {
  FileSlot& s = slot_(n);
  if (!s.active || rec == 0 || s.recordLength == 0 || buf.size() < s.recordLength) return false;
  if (s.lockMode == 1 && !s.lockHeld) lockRecord(n, rec);
  uint64_t off = static_cast<uint64_t>(rec - 1) * s.recordLength;
  return s.master().writeAt(off, buf.data(), s.recordLength) == static_cast<long>(s.recordLength);
}

bool Database::ReadShort(File& master, uint16_t recordLength, uint32_t n, uint8_t out[4]) {
  if (n == 0) return false;
  return master.readAt(static_cast<uint64_t>(n - 1) * recordLength, out, 4) == 4;
}

bool Database::WriteShort(File& master, uint16_t recordLength, uint32_t n, const uint8_t in[4]) {
  if (n == 0) return false;
  if (!saveBefore(master, UndoLog::kMaster, static_cast<uint64_t>(n - 1) * recordLength, 4)) return false;
  return master.writeAt(static_cast<uint64_t>(n - 1) * recordLength, in, 4) == 4;
}

bool Database::FlushFile(File& f) { return f.flush(); }

// --- undo file ----------------------------------------------------------------------------

void Database::undoUnfinished(FilePair& pair) {
  if (pair.keyPath.empty() || !pair.writable || headerHeld_) return;
  UndoResult r = UndoUnfinishedChange(pair.keyPath, pair.master, pair.key, pair.undo);
  if (r != UndoResult::Nothing) cacheOwner_ = nullptr;
  // Told once the header lock is released (UnlockHeader), never while others wait for it.
  if (r == UndoResult::Damaged && !pair.undoDamageTold) {
    pair.undoDamageTold = true;
    undoNotice_ = UndoDamagedMessage(pair.keyPath);
  }
}

void Database::beginChange(FilePair& pair) {
  undoFailure_.clear();
  undoUnfinished(pair);
  if (pair.keyPath.empty() || !pair.writable || headerHeld_) return;
  undo_.begin(pair.keyPath, pair.master, pair.key, pair.undo);
  changing_ = &pair;
}

// A change that failed half way (a full disk, a damaged index) is undone at once, so that
// the files stay as they were before it.
void Database::endChange(uint8_t rc) {
  if (changing_) {
    undoFailure_ = undo_.failure();
    if (rc != result::kOk && undo_.written()) {
      undo_.abandon();
      UndoUnfinishedChange(changing_->keyPath, changing_->master, changing_->key, changing_->undo);
      cacheOwner_ = nullptr;
    } else {
      if (onChangeStep) onChangeStep();
      undo_.end();
    }
  }
  changing_ = nullptr;
}

bool Database::saveBefore(File& f, UndoLog::Which which, uint64_t off, size_t len) {
  if (!changing_ || &f != (which == UndoLog::kKey ? &changing_->key : &changing_->master)) return true;
  if (!undo_.save(which, off, len)) return false;
  if (onChangeStep) onChangeStep();
  return true;
}

// --- header -------------------------------------------------------------------------------

namespace {

bool headerFits(const KeyFileHeader& h) {
  if (h.keyCount > kMaxKeys) return false;
  for (int i = 0; i < h.keyCount; ++i) {
    const KeyDescriptor& d = h.keys[i];
    if (d.keyLength == 0 || d.keyLength > 252) return false;
    if (d.entrySize != d.keyLength + 3) return false;
    if (d.maxEntries < 2 || d.maxEntries > kNodeRoom / d.entrySize) return false;
    if (d.keyOffset == 0 || d.keyOffset - 1 + d.keyLength > h.recordLength) return false;
  }
  return true;
}

}  // namespace

void Database::storeKey() {
  if (keyNo_ >= 1) header_.keys[static_cast<size_t>(keyNo_ - 1)] = desc_;
  keyNo_ = 0;
}

uint8_t Database::loadKey(int keyNo) {
  storeKey();
  if (keyNo < 1 || keyNo > header_.keyCount) return result::kDamaged;
  keyNo_ = keyNo;
  desc_ = header_.keys[static_cast<size_t>(keyNo - 1)];
  return result::kOk;
}

uint8_t Database::ReadHeader(File& key, int keyNo) {
  if (!headerHeld_) {
    cacheOwner_ = nullptr;
    uint8_t raw[kHeaderSize];
    if (key.readAt(0, raw, kHeaderSize) != static_cast<long>(kHeaderSize)) return result::kKeyReadError;
    KeyFileHeader h;
    h.decode(raw);
    if (!headerFits(h)) return result::kDamaged;
    header_ = h;
    keyNo_ = 0;  // the descriptor in hand belonged to the old copy
  }
  return keyNo == 0 ? result::kOk : loadKey(keyNo);
}

uint8_t Database::WriteHeader(File& key) {
  if (headerHeld_) return result::kOk;
  storeKey();
  uint8_t raw[kBlockSize] = {};
  header_.encode(raw);
  cacheOwner_ = nullptr;
  if (!saveBefore(key, UndoLog::kKey, 0, kBlockSize)) return result::kKeyWriteError;
  if (key.writeAt(0, raw, kBlockSize) != static_cast<long>(kBlockSize)) return result::kKeyWriteError;
  return result::kOk;
}

uint8_t Database::ReadSlotHeader(int n, KeyFileHeader& out) {
  FileSlot& s = slot_(n);
  uint8_t raw[kHeaderSize];
  if (s.key().readAt(0, raw, kHeaderSize) != static_cast<long>(kHeaderSize)) return result::kKeyReadError;
  out.decode(raw);
  return headerFits(out) ? result::kOk : result::kDamaged;
}

void Database::LockHeader(File& key, uint8_t lockMode) {
  if (lockMode == 0) return;
  while (!key.lock(0, 128)) pauseBeforeRetry();
}

void Database::UnlockHeader(File& key, uint8_t lockMode) {
  if (lockMode != 0) key.unlock(0, 128);
  if (!undoNotice_.empty()) {
    std::string text = std::move(undoNotice_);
    undoNotice_.clear();
    if (onReport) onReport(DbReport{std::move(text), {}, DbReport::Where::ErrorLine, DbReport::Then::GoOn});
  }
}

size_t Database::OldKeysLength(int slot) {
  KeyFileHeader h;
  if (ReadSlotHeader(slot, h) != result::kOk) return 0;
  size_t n = 0;
  for (int i = 0; i < h.keyCount; ++i) n += h.keys[i].keyLength;
  return n;
}

bool Database::CopyKeys(int slot, std::span<const uint8_t> record, std::span<uint8_t> oldKeys) {
  KeyFileHeader h;
  if (ReadSlotHeader(slot, h) != result::kOk) return false;
  size_t at = 0;
  for (int i = 0; i < h.keyCount; ++i) {
    const KeyDescriptor& d = h.keys[i];
    size_t from = d.keyOffset - 1u;
    if (from + d.keyLength > record.size() || at + d.keyLength > oldKeys.size()) return false;
    std::memcpy(oldKeys.data() + at, record.data() + from, d.keyLength);
    at += d.keyLength;
  }
  return true;
}

// --- blocks -------------------------------------------------------------------------------

uint8_t Database::readBlock(File& key, uint32_t block, IndexNode& node, bool cache) {
  if (block == 0 || block > header_.blocksInUse) return result::kDamaged;
  if (key.readAt(static_cast<uint64_t>(block) * kBlockSize, node.bytes.data(), kBlockSize) !=
      static_cast<long>(kBlockSize)) {
    cacheOwner_ = nullptr;
    return result::kKeyReadError;
  }
  if (cache) {
    cacheOwner_ = &key;
    cacheBlock_ = block;
    cacheNode_ = node;
  } else {
    cacheOwner_ = nullptr;
  }
  return result::kOk;
}

uint8_t Database::readNode(File& key, uint32_t block, IndexNode& node, bool cache) {
  if (uint8_t rc = readBlock(key, block, node, cache)) return rc;
  if (node.type() != kLeafNode && node.type() != kInteriorNode) return result::kDamaged;
  if (node.count() == 0 || node.count() > desc_.maxEntries) return result::kDamaged;
  return result::kOk;
}

uint8_t Database::writeBlock(File& key, uint32_t block, const IndexNode& node) {
  cacheOwner_ = nullptr;
  blocksWritten_ = true;
  if (block == 0) return result::kDamaged;
  if (!saveBefore(key, UndoLog::kKey, static_cast<uint64_t>(block) * kBlockSize, kBlockSize))
    return result::kKeyWriteError;
  if (key.writeAt(static_cast<uint64_t>(block) * kBlockSize, node.bytes.data(), kBlockSize) !=
      static_cast<long>(kBlockSize))
    return result::kKeyWriteError;
  return result::kOk;
}

uint8_t Database::AllocateBlock(File& key, uint32_t& block) {
  if (header_.freeHead != 0) {
    IndexNode n;
    if (uint8_t rc = readBlock(key, header_.freeHead, n)) return rc;
    if (n.type() != kDeletedMark) return result::kDamaged;
    block = header_.freeHead;
    header_.freeHead = n.freeLink();
    return result::kOk;
  }
  if (header_.blocksInUse >= kMax24) return result::kDamaged;
  block = ++header_.blocksInUse;
  return result::kOk;
}

uint8_t Database::AllocateRecord(File& master, uint32_t& record) {
  if (header_.deletedHead != 0) {
    if (header_.deletedHead > header_.highestRecord || header_.deletedCount == 0) return result::kDamaged;
    uint8_t b[4];
    if (!ReadShort(master, header_.recordLength, header_.deletedHead, b) || b[0] != kDeletedMark)
      return result::kDamaged;
    record = header_.deletedHead;
    header_.deletedHead = getLe24(b + 1);
    --header_.deletedCount;
    return result::kOk;
  }
  if (header_.highestRecord >= kMax24) return result::kDamaged;
  record = ++header_.highestRecord;
  return result::kOk;
}

// --- descent and steps --------------------------------------------------------------------

// Finds the first leaf entry whose key is not smaller than s (insertRule: greater than s),
// passing over the low sentinel. Past the end of the last leaf: kEndOfFile with index at
// the count of the last leaf.
uint8_t Database::descend(File& key, std::span<const uint8_t> s, bool insertRule, uint32_t& block,
                          IndexNode& node, int& index) {
  const size_t k = desc_.keyLength, e = desc_.entrySize;
  block = desc_.root;
  uint32_t parent = 0;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) return result::kDamaged;
    if (uint8_t rc = readNode(key, block, node, true)) return rc;
    if (node.parent() != parent) return result::kDamaged;
    const int count = node.count();
    int i = 0;
    auto passes = [&](int at) {
      int c = compareKey(s.data(), node.entry(at, e), k);
      if (c == 0 && node.number(at, k) == 0) return true;
      return insertRule ? c >= 0 : c > 0;
    };
    if (node.type() == kInteriorNode) {
      while (i < count && passes(i)) ++i;
      parent = block;
      block = node.number(i == 0 ? 0 : i - 1, k);
      continue;
    }
    for (uint32_t hops = 0;; ++hops) {
      while (i < node.count() && passes(i)) ++i;
      if (i < node.count()) {
        index = i;
        return result::kOk;
      }
      uint32_t next = node.next();
      if (next == 0) {
        index = node.count();
        return result::kEndOfFile;
      }
      if (hops > header_.blocksInUse) return result::kDamaged;
      if (uint8_t rc = readNode(key, next, node, true)) return rc;
      if (node.type() != kLeafNode || node.prev() != block) return result::kDamaged;
      block = next;
      i = 0;
    }
  }
}

uint8_t Database::stepForward(File& key, uint32_t& block, IndexNode& node, int& index) {
  if (index + 1 < node.count()) {
    ++index;
    return result::kOk;
  }
  uint32_t next = node.next();
  if (next == 0) return result::kEndOfFile;
  uint32_t from = block;
  if (uint8_t rc = readNode(key, next, node, true)) return rc;
  if (node.type() != kLeafNode || node.prev() != from) return result::kDamaged;
  block = next;
  index = 0;
  return result::kOk;
}

uint8_t Database::stepBack(File& key, uint32_t& block, IndexNode& node, int& index) {
  if (index > 0) {
    --index;
    return result::kOk;
  }
  uint32_t prev = node.prev();
  if (prev == 0) return result::kBeginOfFile;
  uint32_t from = block;
  if (uint8_t rc = readNode(key, prev, node, true)) return rc;
  if (node.type() != kLeafNode || node.next() != from) return result::kDamaged;
  block = prev;
  index = node.count() - 1;
  return result::kOk;
}

// --- searches -----------------------------------------------------------------------------

SearchResult Database::searchOn(FilePair& pair, int keyNo, char letter, std::span<const uint8_t> key,
                                SearchPosition* pos, bool* saved) {
  SearchResult res;
  File& kf = pair.key;
  IndexNode node;
  uint32_t block = 0;
  int index = 0;
  if (saved) *saved = false;

  if (letter == 'N' || letter == 'P') {
    if (!pos || pos->keyNumber == 0) return {result::kNoSearch, 0};
    if (cacheOwner_ == &kf && cacheBlock_ == pos->leafBlock) {
      if ((res.code = loadKey(pos->keyNumber))) return res;
      node = cacheNode_;
    } else {
      if ((res.code = ReadHeader(kf, pos->keyNumber))) return res;
      if ((res.code = readNode(kf, pos->leafBlock, node, true))) return res;
      if (node.type() != kLeafNode) return {result::kDamaged, 0};
    }
    block = pos->leafBlock;
    index = std::min<int>(pos->entryIndex ? pos->entryIndex - 1 : 0, node.count());
    const size_t k = desc_.keyLength;
    uint32_t limit = (header_.blocksInUse + 1) * 2u;
    for (uint32_t step = 0;; ++step) {
      if (step > limit) return {result::kDamaged, 0};
      res.code = letter == 'N' ? stepForward(kf, block, node, index) : stepBack(kf, block, node, index);
      if (res.code) return res;
      if (node.number(index, k) != 0) break;
    }
  } else {
    if ((res.code = ReadHeader(kf, keyNo))) return res;
    if (header_.highestRecord == 0) return {result::kNoRecords, 0};
    const size_t k = desc_.keyLength;
    if (letter == 'B') {
      block = desc_.firstLeaf;
      if ((res.code = readNode(kf, block, node, true))) return res;
      if (node.type() != kLeafNode) return {result::kDamaged, 0};
      index = 0;
      uint32_t limit = (header_.blocksInUse + 1) * 2u;
      for (uint32_t step = 0;; ++step) {
        if (step > limit) return {result::kDamaged, 0};
        if ((res.code = stepForward(kf, block, node, index))) return res;
        if (node.number(index, k) != 0) break;
      }
    } else if (letter == 'E') {
      block = desc_.lastLeaf;
      if ((res.code = readNode(kf, block, node, true))) return res;
      if (node.type() != kLeafNode || node.next() != 0) return {result::kDamaged, 0};
      index = node.count() - 1;
      if (node.number(index, k) == 0) return {result::kEndOfFile, 0};  // only the sentinel left
    } else {
      uint8_t s[256] = {};
      std::memcpy(s, key.data(), std::min(key.size(), k));
      if ((res.code = descend(kf, std::span<const uint8_t>(s, k), false, block, node, index))) return res;
      if (letter != 'G' && compareKey(s, node.entry(index, desc_.entrySize), k) != 0)
        return {result::kNotFound, 0};
    }
  }

  res.record = node.number(index, desc_.keyLength);
  if (pos) {
    pos->keyNumber = static_cast<uint8_t>(keyNo_);
    pos->leafBlock = block;
    pos->entryAddress = static_cast<uint16_t>(2 + index * desc_.entrySize);
    pos->entryIndex = static_cast<uint8_t>(index + 1);
    pos->remaining = static_cast<uint8_t>(node.count() - index);
    pos->entrySize = desc_.entrySize;
    if (saved) *saved = true;
  }
  return res;
}

SearchResult Database::SearchPair(FilePair& pair, int keyNo, char letter, std::span<const uint8_t> key,
                                  SearchPosition* pos) {
  if (!pair.isOpen()) return {result::kKeyReadError, 0};
  return searchOn(pair, keyNo, letter, key, pos, nullptr);
}

SearchResult Database::Search(int n, int keyNo, char letter, std::span<const uint8_t> key, bool keepPosition) {
  FileSlot& s = slot_(n);
  if (!s.active) return {result::kKeyReadError, 0};
  switch (letter) {
    case 'M': case 'G': case 'B': case 'E': case 'N': case 'P': break;
    default: letter = 'M';
  }
  SearchPosition scratch = position(n);
  bool saved = false;
  FilePair& pair = *s.files;
  LockHeader(pair.key, s.lockMode);
  // Alone with the file (lock mode 0), what another process left was undone at OPEN.
  if (s.lockMode != 0) undoUnfinished(pair);
  SearchResult r = searchOn(pair, keyNo, letter, key, &scratch, &saved);
  UnlockHeader(pair.key, s.lockMode);
  if (r.ok() && keepPosition) {
    position(n) = scratch;
    lastSearched_ = n;
  }
  return r;
}

// --- insert -------------------------------------------------------------------------------

uint8_t Database::findChild(File& key, uint32_t parent, uint32_t child, IndexNode& node, int& index) {
  if (uint8_t rc = readNode(key, parent, node)) return rc;
  if (node.type() != kInteriorNode) return result::kDamaged;
  for (int i = 0; i < node.count(); ++i) {
    if (node.number(i, desc_.keyLength) == child) {
      index = i;
      return result::kOk;
    }
  }
  return result::kNotFound;
}

uint8_t Database::setParentKey(File& key, uint32_t parent, uint32_t child, const uint8_t* s) {
  if (parent == 0) return result::kOk;
  IndexNode p;
  int j = 0;
  if (uint8_t rc = findChild(key, parent, child, p, j)) return rc;
  std::memcpy(p.entry(j, desc_.entrySize), s, desc_.keyLength);
  return writeBlock(key, parent, p);
}

uint8_t Database::reparentChildren(File& key, uint32_t block, const IndexNode& node) {
  for (int i = 0; i < node.count(); ++i) {
    uint32_t child = node.number(i, desc_.keyLength);
    IndexNode c;
    if (uint8_t rc = readBlock(key, child, c)) return rc;
    if (c.type() != kLeafNode && c.type() != kInteriorNode) return result::kDamaged;
    if (c.parent() == block) continue;
    c.setParent(block);
    if (uint8_t rc = writeBlock(key, child, c)) return rc;
  }
  return result::kOk;
}

uint8_t Database::insertAt(File& key, uint32_t blockA, IndexNode& a, int pos, const uint8_t* s0, uint32_t p) {
  const size_t k = desc_.keyLength, e = desc_.entrySize;
  const int maxN = desc_.maxEntries;
  uint8_t s[256];
  std::memcpy(s, s0, k);
  auto put = [&](IndexNode& n, int at, const uint8_t* key8, uint32_t num) {
    std::memcpy(n.entry(at, e), key8, k);
    putLe24(n.entry(at, e) + k, num);
  };
  auto openGap = [&](IndexNode& n, int at, int by) {
    int cnt = n.count();
    std::memmove(n.entry(at + by, e), n.entry(at, e), (cnt - at) * e);
  };

  for (int level = 0;; ++level) {
    if (level > kMaxDepth) return result::kDamaged;
    const int cnt = a.count();
    if (pos < 0 || pos > cnt) return result::kDamaged;

    // Room in A.
    if (cnt < maxN) {
      openGap(a, pos, 1);
      put(a, pos, s, p);
      a.setCount(static_cast<uint8_t>(cnt + 1));
      if (uint8_t rc = writeBlock(key, blockA, a)) return rc;
      if (pos == 0) return setParentKey(key, a.parent(), blockA, s);
      return result::kOk;
    }

    // Full: redistribute into a next node with room.
    const uint32_t blockB = a.next();
    if (blockB != 0) {
      IndexNode b;
      if (uint8_t rc = readNode(key, blockB, b)) return rc;
      if (b.type() != a.type() || b.prev() != blockA) return result::kDamaged;
      if (b.count() < maxN) {
        if (pos == cnt) {
          openGap(b, 0, 1);
          put(b, 0, s, p);
          b.setCount(static_cast<uint8_t>(b.count() + 1));
        } else {
          int m = std::min(maxN - b.count(), cnt - pos);
          openGap(b, 0, m);
          std::memcpy(b.entry(0, e), a.entry(cnt - m, e), m * e);
          std::memset(a.entry(cnt - m, e), 0, m * e);
          b.setCount(static_cast<uint8_t>(b.count() + m));
          a.setCount(static_cast<uint8_t>(cnt - m));
          openGap(a, pos, 1);
          put(a, pos, s, p);
          a.setCount(static_cast<uint8_t>(a.count() + 1));
          if (uint8_t rc = writeBlock(key, blockA, a)) return rc;
          if (pos == 0)
            if (uint8_t rc = setParentKey(key, a.parent(), blockA, s)) return rc;
        }
        if (uint8_t rc = writeBlock(key, blockB, b)) return rc;
        if (uint8_t rc = setParentKey(key, b.parent(), blockB, b.entry(0, e))) return rc;
        if (b.type() == kInteriorNode) return reparentChildren(key, blockB, b);
        return result::kOk;
      }
    }

    // Split A: the new node D follows it on its level.
    uint32_t blockD = 0;
    if (uint8_t rc = AllocateBlock(key, blockD)) return rc;
    IndexNode d;
    d.clear();
    d.setType(a.type());
    d.setPrev(blockA);
    d.setNext(a.next());
    d.setParent(a.parent());
    a.setNext(blockD);
    if (d.next() == 0 && d.type() == kLeafNode) desc_.lastLeaf = blockD;
    if (pos == cnt) {
      put(d, 0, s, p);
      d.setCount(1);
    } else {
      int moved = cnt - pos;
      std::memcpy(d.entry(0, e), a.entry(pos, e), moved * e);
      std::memset(a.entry(pos, e), 0, moved * e);
      d.setCount(static_cast<uint8_t>(moved));
      put(a, pos, s, p);
      a.setCount(static_cast<uint8_t>(pos + 1));
    }
    if (d.next() != 0) {
      IndexNode after;
      if (uint8_t rc = readBlock(key, d.next(), after)) return rc;
      if (after.type() != d.type()) return result::kDamaged;
      after.setPrev(blockD);
      if (uint8_t rc = writeBlock(key, d.next(), after)) return rc;
    }
    if (a.parent() == 0) {
      uint32_t blockR = 0;
      if (uint8_t rc = AllocateBlock(key, blockR)) return rc;
      a.setParent(blockR);
      d.setParent(blockR);
      if (uint8_t rc = writeBlock(key, blockD, d)) return rc;
      if (d.type() == kInteriorNode)
        if (uint8_t rc = reparentChildren(key, blockD, d)) return rc;
      if (uint8_t rc = writeBlock(key, blockA, a)) return rc;
      IndexNode r;
      r.clear();
      r.setType(kInteriorNode);
      put(r, 0, a.entry(0, e), blockA);
      put(r, 1, d.entry(0, e), blockD);
      r.setCount(2);
      desc_.root = blockR;
      return writeBlock(key, blockR, r);
    }
    if (uint8_t rc = writeBlock(key, blockD, d)) return rc;
    if (d.type() == kInteriorNode)
      if (uint8_t rc = reparentChildren(key, blockD, d)) return rc;
    if (uint8_t rc = writeBlock(key, blockA, a)) return rc;
    if (pos == 0)
      if (uint8_t rc = setParentKey(key, a.parent(), blockA, s)) return rc;
    // Insert (D's first key, D) into the parent right after A's entry.
    IndexNode parent;
    int j = 0;
    uint32_t blockP = a.parent();
    if (uint8_t rc = findChild(key, blockP, blockA, parent, j)) return rc;
    std::memcpy(s, d.entry(0, e), k);
    p = blockD;
    blockA = blockP;
    a = parent;
    pos = j + 1;
  }
}

// Disk room for every block an insert may take (one split per level and a new root) is
// made past the blocks in use before anything changes: a full disk then stops the insert
// while the index is still whole, instead of half way through a split. releaseBlocks cuts
// the file back afterwards, so the file holds the same bytes as without. A file shorter
// than its blocks in use is damaged and left for the operation to find.
uint8_t Database::reserveBlocks(File& key, uint64_t& restore) {
  constexpr uint64_t kReserve = 12;
  restore = 0;
  const uint64_t inUse = (uint64_t{header_.blocksInUse} + 1) * kBlockSize;
  std::optional<uint64_t> size = key.size();
  if (!size || *size < inUse || *size >= inUse + kReserve * kBlockSize) return result::kOk;
  std::vector<uint8_t> zeros(inUse + kReserve * kBlockSize - *size, 0);
  if (key.writeAt(*size, zeros.data(), zeros.size()) != static_cast<long>(zeros.size())) {
    key.truncate(*size);
    return result::kKeyWriteError;
  }
  restore = *size;
  return result::kOk;
}

void Database::releaseBlocks(File& key, uint64_t restore) {
  if (restore != 0) key.truncate(std::max<uint64_t>(restore, (uint64_t{header_.blocksInUse} + 1) * kBlockSize));
}

uint8_t Database::InsertEntry(File& key, int keyNo, std::span<const uint8_t> keyBytes, uint32_t number) {
  if (keyNo != keyNo_)
    if (uint8_t rc = loadKey(keyNo)) return rc;
  const size_t k = desc_.keyLength;
  if (keyBytes.size() < k) return result::kDamaged;
  uint32_t block = 0;
  IndexNode node;
  int index = 0;
  uint8_t rc = descend(key, keyBytes.first(k), true, block, node, index);
  if (rc != result::kOk && rc != result::kEndOfFile) return rc;
  // Only a full node can take new blocks.
  uint64_t restore = 0;
  if (node.count() >= desc_.maxEntries)
    if (uint8_t r = reserveBlocks(key, restore)) return r;
  rc = insertAt(key, block, node, index, keyBytes.data(), number);
  releaseBlocks(key, restore);
  return rc;
}

// --- delete -------------------------------------------------------------------------------

uint8_t Database::removeAt(File& key, uint32_t block, IndexNode& node, int index) {
  const size_t e = desc_.entrySize;
  for (int level = 0;; ++level) {
    if (level > kMaxDepth) return result::kDamaged;
    int cnt = node.count();
    std::memmove(node.entry(index, e), node.entry(index + 1, e), (cnt - index - 1) * e);
    std::memset(node.entry(cnt - 1, e), 0, e);
    node.setCount(static_cast<uint8_t>(cnt - 1));
    if (cnt - 1 > 0) return writeBlock(key, block, node);
    // The sentinel keeps the first leaf and the root non-empty.
    if (block == desc_.root || block == desc_.firstLeaf) return result::kDamaged;
    const uint32_t prev = node.prev(), next = node.next(), parent = node.parent();
    const bool leaf = node.type() == kLeafNode;
    node.setType(kDeletedMark);
    putLe24(&node.bytes[1], header_.freeHead);
    if (uint8_t rc = writeBlock(key, block, node)) return rc;
    header_.freeHead = block;
    if (next != 0) {
      IndexNode n;
      if (uint8_t rc = readBlock(key, next, n)) return rc;
      n.setPrev(prev);
      if (uint8_t rc = writeBlock(key, next, n)) return rc;
    }
    if (prev != 0) {
      IndexNode n;
      if (uint8_t rc = readBlock(key, prev, n)) return rc;
      n.setNext(next);
      if (uint8_t rc = writeBlock(key, prev, n)) return rc;
    }
    if (next == 0 && leaf) desc_.lastLeaf = prev;
    if (parent == 0) return result::kOk;
    if (uint8_t rc = findChild(key, parent, block, node, index)) return rc;
    block = parent;
  }
}

uint8_t Database::DeleteEntry(File& key, int keyNo, std::span<const uint8_t> keyBytes, uint32_t record) {
  if (keyNo != keyNo_)
    if (uint8_t rc = loadKey(keyNo)) return rc;
  const size_t k = desc_.keyLength, e = desc_.entrySize;
  if (keyBytes.size() < k) return result::kDamaged;
  if (record == 0) return result::kDeleteNotFound;
  uint32_t block = 0;
  IndexNode node;
  int index = 0;
  uint8_t rc = descend(key, keyBytes.first(k), false, block, node, index);
  if (rc == result::kEndOfFile) return result::kDeleteNotFound;
  if (rc) return rc;
  for (uint32_t step = 0;; ++step) {
    if (compareKey(keyBytes.data(), node.entry(index, e), k) != 0) return result::kDeleteNotFound;
    if (node.number(index, k) == record) break;
    if (step > (header_.blocksInUse + 1) * 256u) return result::kDamaged;
    rc = stepForward(key, block, node, index);
    if (rc == result::kEndOfFile) return result::kDeleteNotFound;
    if (rc) return rc;
  }
  return removeAt(key, block, node, index);
}

// --- record-level operations --------------------------------------------------------------

uint8_t Database::addKeys(File& key, std::span<const uint8_t> record, uint32_t n) {
  for (int kn = header_.keyCount; kn >= 1; --kn) {
    if (kn != keyNo_)
      if (uint8_t rc = loadKey(kn)) return rc;
    size_t from = desc_.keyOffset - 1u;
    if (from + desc_.keyLength > record.size()) return result::kDamaged;
    if (uint8_t rc = InsertEntry(key, kn, record.subspan(from, desc_.keyLength), n)) return rc;
  }
  return result::kOk;
}

SearchResult Database::AddRecord(int n, std::span<const uint8_t> record) {
  bool written = false;
  return addRecord(n, record, false, written);
}

NewRecord Database::SaveNewRecord(int n, std::span<const uint8_t> record) {
  NewRecord out;
  SearchResult r = addRecord(n, record, true, out.written);
  out.code = r.code;
  out.record = r.record;
  return out;
}

SearchResult Database::addRecord(int n, std::span<const uint8_t> record, bool write, bool& written) {
  written = false;
  FileSlot& s = slot_(n);
  if (!s.active) return {result::kKeyReadError, 0};
  FilePair& pair = *s.files;
  LockHeader(pair.key, s.lockMode);
  beginChange(pair);
  SearchResult r;
  r.code = ReadHeader(pair.key, 0);
  if (r.code == result::kOk) {
    r.code = AllocateRecord(pair.master, r.record);
    if (r.code == result::kOk) {
      s.currentRecord = r.record;
      r.code = addKeys(pair.key, record.first(std::min<size_t>(record.size(), header_.recordLength)), r.record);
    }
    // Written even after a failure: blocks and record numbers already handed out must
    // stay counted, or a later operation would hand them out again (unless the undo file
    // takes the whole change back below).
    uint8_t wc = WriteHeader(pair.key);
    if (r.code == result::kOk) r.code = wc;
    if (write && r.code == result::kOk) {
      // The record is written within the change: a process stopped before it was whole
      // leaves neither its index entries nor its number behind.
      const uint16_t len = header_.recordLength;
      const uint64_t off = uint64_t{r.record - 1} * len;
      written = record.size() >= len && saveBefore(pair.master, UndoLog::kMaster, off, len) &&
                pair.master.writeAt(off, record.data(), len) == static_cast<long>(len);
    }
  }
  const bool failed = r.code != result::kOk || (write && !written);
  // Without an undo file the number and entries of a failed add are taken back one by one.
  if (failed && write && !changing_ && r.record != 0) abandonHeld(pair, r.record, record);
  endChange(failed ? result::kDamaged : result::kOk);
  UnlockHeader(pair.key, s.lockMode);
  return r;
}

void Database::KeepRecordLock(int n, uint32_t rec) {
  FileSlot& s = slot_(n);
  if (s.active && rec != 0 && s.lockMode == 1 && !s.lockHeld) lockRecord(n, rec);
}

uint8_t Database::UpdateRecordKeys(int n, uint32_t r, std::span<const uint8_t> record,
                                   std::span<const uint8_t> oldKeys) {
  bool written = false;
  return updateRecord(n, r, record, oldKeys, false, written);
}

uint8_t Database::SaveChangedRecord(int n, uint32_t r, std::span<const uint8_t> record,
                                    std::span<const uint8_t> oldKeys, bool& written) {
  return updateRecord(n, r, record, oldKeys, true, written);
}

uint8_t Database::updateRecord(int n, uint32_t r, std::span<const uint8_t> record, std::span<const uint8_t> oldKeys,
                               bool write, bool& written) {
  written = false;
  FileSlot& s = slot_(n);
  if (!s.active) return result::kKeyReadError;
  FilePair& pair = *s.files;
  LockHeader(pair.key, s.lockMode);
  beginChange(pair);
  uint8_t rc = ReadHeader(pair.key, 0);
  // The room is made before the first old entry goes, so that a full disk leaves them all.
  uint64_t restore = 0;
  if (rc == result::kOk) rc = reserveBlocks(pair.key, restore);
  if (rc == result::kOk) {
    size_t at = 0;
    for (int kn = 1; kn <= header_.keyCount && rc == result::kOk; ++kn) {
      if ((rc = loadKey(kn))) break;
      const size_t k = desc_.keyLength, from = desc_.keyOffset - 1u;
      if (from + k > record.size() || at + k > oldKeys.size()) {
        rc = result::kDamaged;
        break;
      }
      auto now = record.subspan(from, k);
      auto old = oldKeys.subspan(at, k);
      at += k;
      if (std::memcmp(now.data(), old.data(), k) == 0) continue;
      if ((rc = DeleteEntry(pair.key, kn, old, r))) break;
      rc = InsertEntry(pair.key, kn, now, r);
    }
    uint8_t wc = WriteHeader(pair.key);
    if (rc == result::kOk) rc = wc;
    if (write && rc == result::kOk) {
      const uint16_t len = header_.recordLength;
      const uint64_t off = uint64_t{r - 1} * len;
      written = r >= 1 && r <= header_.highestRecord && record.size() >= len &&
                saveBefore(pair.master, UndoLog::kMaster, off, len) &&
                pair.master.writeAt(off, record.data(), len) == static_cast<long>(len);
    }
  }
  releaseBlocks(pair.key, restore);
  endChange(rc != result::kOk || (write && !written) ? result::kDamaged : result::kOk);
  UnlockHeader(pair.key, s.lockMode);
  return rc;
}

uint8_t Database::DeleteRecord(int n, uint32_t r, std::span<const uint8_t> oldKeys) {
  FileSlot& s = slot_(n);
  if (!s.active) return result::kKeyReadError;
  FilePair& pair = *s.files;
  LockHeader(pair.key, s.lockMode);
  beginChange(pair);
  uint8_t rc = ReadHeader(pair.key, 0);
  if (rc == result::kOk) {
    if (r == 0 || r > header_.highestRecord) rc = result::kDeleteNotFound;
    size_t at = 0;
    for (int kn = 1; kn <= header_.keyCount && rc == result::kOk; ++kn) {
      if ((rc = loadKey(kn))) break;
      const size_t k = desc_.keyLength;
      if (at + k > oldKeys.size()) {
        rc = result::kDamaged;
        break;
      }
      rc = DeleteEntry(pair.key, kn, oldKeys.subspan(at, k), r);
      at += k;
    }
    if (rc == result::kOk) {
      uint8_t mark[4] = {kDeletedMark, 0, 0, 0};
      putLe24(mark + 1, header_.deletedHead);
      if (!WriteShort(pair.master, header_.recordLength, r, mark)) {
        rc = result::kDamaged;
      } else {
        FlushFile(pair.master);
        header_.deletedHead = r;
        ++header_.deletedCount;
      }
    }
    uint8_t wc = WriteHeader(pair.key);
    if (rc == result::kOk) rc = wc;
  }
  endChange(rc);
  UnlockHeader(pair.key, s.lockMode);
  return rc;
}

uint8_t Database::AbandonRecord(int n, uint32_t r, std::span<const uint8_t> record) {
  FileSlot& s = slot_(n);
  if (!s.active) return result::kKeyReadError;
  FilePair& pair = *s.files;
  LockHeader(pair.key, s.lockMode);
  beginChange(pair);
  uint8_t rc = abandonHeld(pair, r, record);
  endChange(rc);
  UnlockHeader(pair.key, s.lockMode);
  return rc;
}

uint8_t Database::abandonHeld(FilePair& pair, uint32_t r, std::span<const uint8_t> record) {
  uint8_t rc = ReadHeader(pair.key, 0);
  if (rc == result::kOk) {
    if (r == 0 || r > header_.highestRecord) rc = result::kDeleteNotFound;
    for (int kn = 1; kn <= header_.keyCount && rc == result::kOk; ++kn) {
      if ((rc = loadKey(kn))) break;
      const size_t k = desc_.keyLength, from = desc_.keyOffset - 1u;
      if (from + k > record.size()) {
        rc = result::kDamaged;
        break;
      }
      rc = DeleteEntry(pair.key, kn, record.subspan(from, k), r);
      if (rc == result::kDeleteNotFound) rc = result::kOk;
    }
    if (rc == result::kOk) {
      // Cutting the file needs no disk space; chaining writes inside the file.
      if (r == header_.highestRecord &&
          saveBefore(pair.master, UndoLog::kMaster, uint64_t{r - 1} * header_.recordLength, header_.recordLength) &&
          pair.master.truncate(uint64_t{r - 1} * header_.recordLength)) {
        --header_.highestRecord;
      } else {
        uint8_t mark[4] = {kDeletedMark, 0, 0, 0};
        putLe24(mark + 1, header_.deletedHead);
        if (!WriteShort(pair.master, header_.recordLength, r, mark)) {
          rc = result::kDamaged;
        } else {
          header_.deletedHead = r;
          ++header_.deletedCount;
        }
      }
      FlushFile(pair.master);
    }
    uint8_t wc = WriteHeader(pair.key);
    if (rc == result::kOk) rc = wc;
  }
  return rc;
}

uint8_t Database::ClearIndexes(int n) {
  FileSlot& s = slot_(n);
  if (!s.active) return result::kKeyReadError;
  FilePair& pair = *s.files;
  LockHeader(pair.key, s.lockMode);
  beginChange(pair);
  uint8_t rc = InitializeIndexes(pair);
  endChange(rc);
  UnlockHeader(pair.key, s.lockMode);
  return rc;
}

uint8_t Database::InitializeIndexes(FilePair& pair) {
  if (uint8_t rc = ReadHeader(pair.key, 0)) return rc;
  storeKey();
  header_.blocksInUse = 0;
  header_.freeHead = 0;
  header_.highestRecord = 0;
  header_.deletedCount = 0;
  header_.deletedHead = 0;
  for (int kn = header_.keyCount; kn >= 1; --kn) {
    KeyDescriptor& d = header_.keys[static_cast<size_t>(kn - 1)];
    uint32_t block = 0;
    if (uint8_t rc = AllocateBlock(pair.key, block)) return rc;
    IndexNode leaf;
    leaf.clear();
    leaf.setType(kLeafNode);
    leaf.setCount(1);  // the low sentinel: zero key, record 0
    if (uint8_t rc = writeBlock(pair.key, block, leaf)) return rc;
    d.root = d.firstLeaf = d.lastLeaf = block;
  }
  return WriteHeader(pair.key);
}

uint8_t Database::ReindexRecords(FilePair& pair, uint32_t count) {
  if (uint8_t rc = ReadHeader(pair.key, 0)) return rc;
  headerHeld_ = true;
  const uint16_t len = header_.recordLength;
  std::vector<uint8_t> rec(len);
  uint8_t rc = result::kOk;
  uint32_t last = 0;
  for (uint32_t n = 1; n <= kMax24 && len > 0; ++n) {
    if (onReindexProgress) onReindexProgress(n);
    if (pair.master.readAt(static_cast<uint64_t>(n - 1) * len, rec.data(), len) != static_cast<long>(len)) break;
    if (rec[0] == kDeletedMark) {
      uint8_t mark[4] = {kDeletedMark, 0, 0, 0};
      putLe24(mark + 1, header_.deletedHead);
      if (!WriteShort(pair.master, len, n, mark)) {
        rc = result::kDamaged;
        break;
      }
      header_.deletedHead = n;
      ++header_.deletedCount;
    } else if ((rc = addKeys(pair.key, rec, n))) {
      break;
    }
    last = n;
    if (count != 0 && n == count) break;
  }
  header_.highestRecord = last;
  headerHeld_ = false;
  uint8_t wc = WriteHeader(pair.key);
  return rc ? rc : wc;
}

std::string RestructureNotePath(const std::string& masterHostPath) { return masterHostPath + ".restructured"; }

bool RestructureInterrupted(const std::string& masterHostPath) {
  return fileExists(RestructureNotePath(masterHostPath));
}

std::string RestructureInterruptedText(std::string_view fileName) {
  std::string name(fileName);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name + ": restructure unfinished; run kwxtool restructure " + name;
}

}  // namespace kwx::db
