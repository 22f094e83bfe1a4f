// Master file transfers: whole records with their record locks, and the 4-byte transfers
// of the deleted-record chain (record_ops.cpp).
//
// A master file has no header and no trailer: record n (from 1) of length L is bytes
// (n - 1) x L to n x L - 1, L being the record length in the key file's header. The
// record lock (lock mode 1 only) is a write lock on exactly those bytes; a refused lock
// either ends the read at once (LockRefusal::Leave, for trap L) or is waited for, trying
// again without limit.
#include "db/database.h"
#include "db/database_internal.h"

namespace kwx::db {

Status Database::lockRecord(int n, uint32_t rec, LockRefusal refused) {
  FileSlot& s = slot_(n);
  uint64_t off = static_cast<uint64_t>(rec - 1) * s.recordLength;
  while (!s.master().lock(off, s.recordLength)) {
    if (refused == LockRefusal::Leave) return Status::kLockRefused;
    if (onLockRefused) onLockRefused(n);  // a host may still leave by an exception here
    pauseBeforeRetry();
  }
  s.lockOffset = static_cast<uint32_t>(off);
  s.lockHeld = 1;
  return Status::kOk;
}

void Database::ReleaseRecordLock(int n) {
  FileSlot& s = slot_(n);
  if (s.lockHeld) s.master().unlock(s.lockOffset, s.recordLength);
  s.lockHeld = 0;
}

void Database::KeepRecordLock(int n, uint32_t rec) {
  FileSlot& s = slot_(n);
  if (s.active && rec != 0 && s.lockMode == 1 && !s.lockHeld) lockRecord(n, rec, LockRefusal::Wait);
}

Status Database::ReadRecord(int n, uint32_t rec, std::span<uint8_t> buf, LockRefusal refused) {
  FileSlot& s = slot_(n);
  if (!s.active || rec == 0 || s.recordLength == 0 || buf.size() < s.recordLength) return Status::kMasterReadError;
  if (s.lockMode == 1) {
    ReleaseRecordLock(n);
    if (Status rc = lockRecord(n, rec, refused); rc != Status::kOk) return rc;
  }
  s.currentRecord = rec;
  uint64_t off = static_cast<uint64_t>(rec - 1) * s.recordLength;
  if (s.master().readAt(off, buf.data(), s.recordLength) != static_cast<long>(s.recordLength))
    return Status::kMasterReadError;
  return Status::kOk;
}

Status Database::WriteRecord(int n, uint32_t rec, std::span<const uint8_t> buf) {
  FileSlot& s = slot_(n);
  if (!s.active || rec == 0 || s.recordLength == 0 || buf.size() < s.recordLength) return Status::kMasterWriteError;
  if (s.lockMode == 1 && !s.lockHeld) lockRecord(n, rec, LockRefusal::Wait);
  uint64_t off = static_cast<uint64_t>(rec - 1) * s.recordLength;
  if (s.master().writeAt(off, buf.data(), s.recordLength) != static_cast<long>(s.recordLength))
    return Status::kMasterWriteError;
  return Status::kOk;
}

Status Database::ReadShort(File& master, uint16_t recordLength, uint32_t n, uint8_t out[4]) {
  if (n == 0 || master.readAt(static_cast<uint64_t>(n - 1) * recordLength, out, 4) != 4)
    return Status::kMasterReadError;
  return Status::kOk;
}

Status Database::WriteShort(File& master, uint16_t recordLength, uint32_t n, const uint8_t in[4]) {
  if (n == 0) return Status::kMasterWriteError;
  const uint64_t off = static_cast<uint64_t>(n - 1) * recordLength;
  if (!saveBefore(master, UndoLog::kMaster, off, 4) || master.writeAt(off, in, 4) != 4)
    return Status::kMasterWriteError;
  return Status::kOk;
}

bool Database::FlushFile(File& f) { return f.flush(); }

}  // namespace kwx::db
