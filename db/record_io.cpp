// Master file transfers: whole records with their record locks, and the 4-byte transfers
// of the deleted-record chain (record_ops.cpp).
//
// A master file has no header and no trailer: record n (from 1) of length L is bytes
// (n - 1) x L to n x L - 1, L being the record length in the key file's header. The
// record lock (lock mode 1 only) is a write lock on exactly those bytes; a refused lock
// asks onLockRefused (trap L) and then waits and tries again without limit.
#include "db/database.h"
#include "db/database_internal.h"

namespace kwx::db {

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

void Database::KeepRecordLock(int n, uint32_t rec) {
  FileSlot& s = slot_(n);
  if (s.active && rec != 0 && s.lockMode == 1 && !s.lockHeld) lockRecord(n, rec);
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

}  // namespace kwx::db
