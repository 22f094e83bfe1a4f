// The key file header: the engine's copy of it, the current key descriptor, and the header
// lock that keeps one index operation whole between users.
//
// Block 0 of a key file holds the KeyFileHeader in its first 512 bytes; the other 512 are
// written as zeros and never read. Numbers are little-endian and unsigned; 3-byte ones are
// record or block numbers. KeyFileHeader and KeyDescriptor (format.cpp) turn these bytes
// into fields.
//
//   KeyFileHeader
//   offset  size     content
//   0       1        number of keys, 0 to 35
//   1       3        blocks in use: the highest block number ever allocated
//   4       3        head of the free-block chain (0 = empty; btree_nodes.cpp)
//   7       3        highest record number used in the master file
//   10      3        records on the deleted-record chain
//   13      3        head of the deleted-record chain (0 = empty; record_ops.cpp)
//   16      2        record length L
//   18      35 x 14  one KeyDescriptor per key, key 1 first; 508-511 are zero
//
//   KeyDescriptor
//   offset  size     content
//   0       1        key length K
//   1       2        key offset: 1-based position of the key's first byte in the record
//   3       3        root block
//   6       3        first leaf block
//   9       3        last leaf block
//   12      1        maximum entries per node: 1013 / (K + 3), rounded down
//   13      1        entry size: K + 3
//
// Live records are the highest record number less the deleted count.
//
// What the checker (check.cpp) verifies here: at most 35 keys; blocks in use within the
// key file; a record length; per key a length of 1 to 252, the entry size K + 3, the
// maximum entries 1013 / (K + 3), and the key inside the record; no more deleted records
// than the highest record number; a master file long enough for that many records. The
// engine refuses a header whose descriptors it could not work with (HeaderFits) and leaves
// the rest for the operations and the checker to find.
//
// Header lock (lock modes 1 and 2): a write lock on bytes 0 to 127 of the key file, held
// by a HeaderLock around each whole index operation (a search; an add, update, delete or
// emptying; the undo check at OPEN); it waits and retries without limit, with no trap.
#include <exception>

#include "db/database.h"
#include "db/database_internal.h"

namespace kwx::db {

bool HeaderFits(const KeyFileHeader& h) {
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

void Database::storeKey() {
  if (keyNo_ >= 1) header_.keys[static_cast<size_t>(keyNo_ - 1)] = desc_;
  keyNo_ = 0;
}

Status Database::loadKey(int keyNo) {
  storeKey();
  if (keyNo < 1 || keyNo > header_.keyCount) return Status::kDamaged;
  keyNo_ = keyNo;
  desc_ = header_.keys[static_cast<size_t>(keyNo - 1)];
  return Status::kOk;
}

Status Database::ReadHeader(File& key, int keyNo) {
  if (!headerHeld_) {
    cacheOwner_ = nullptr;
    uint8_t raw[kHeaderSize];
    if (key.readAt(0, raw, kHeaderSize) != static_cast<long>(kHeaderSize)) return Status::kKeyReadError;
    KeyFileHeader h;
    h.decode(raw);
    if (!HeaderFits(h)) return Status::kDamaged;
    header_ = h;
    keyNo_ = 0;  // the descriptor in hand belonged to the old copy
  }
  return keyNo == 0 ? Status::kOk : loadKey(keyNo);
}

Status Database::WriteHeader(File& key) {
  if (headerHeld_) return Status::kOk;
  storeKey();
  uint8_t raw[kBlockSize] = {};
  header_.encode(raw);
  cacheOwner_ = nullptr;
  if (!saveBefore(key, UndoLog::kKey, 0, kBlockSize)) return Status::kKeyWriteError;
  if (key.writeAt(0, raw, kBlockSize) != static_cast<long>(kBlockSize)) return Status::kKeyWriteError;
  return Status::kOk;
}

Status Database::ReadSlotHeader(int n, KeyFileHeader& out) {
  FileSlot& s = slot_(n);
  uint8_t raw[kHeaderSize];
  if (s.key().readAt(0, raw, kHeaderSize) != static_cast<long>(kHeaderSize)) return Status::kKeyReadError;
  out.decode(raw);
  return HeaderFits(out) ? Status::kOk : Status::kDamaged;
}

Database::HeaderLock::HeaderLock(Database& db, File& key, uint8_t lockMode)
    : db_(db), key_(key), lockMode_(lockMode), exceptionsInFlight_(std::uncaught_exceptions()) {
  if (lockMode_ == 0) return;
  while (!key_.lock(0, 128)) pauseBeforeRetry();
}

Database::HeaderLock::~HeaderLock() noexcept(false) {
  if (lockMode_ != 0) key_.unlock(0, 128);
  if (std::uncaught_exceptions() == exceptionsInFlight_) db_.tellUndoNotice();
}

// Told after the unlock, never while others wait for the lock.
void Database::tellUndoNotice() {
  if (!undoNotice_.empty()) {
    std::string text = std::move(undoNotice_);
    undoNotice_.clear();
    if (onReport) onReport(DbReport{std::move(text), {}, DbReport::Where::ErrorLine, DbReport::Then::GoOn});
  }
}

}  // namespace kwx::db
