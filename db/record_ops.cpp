// Record-level operations that keep every index of a pair in step with its master file:
// adding, changing, deleting and taking back a record, each one change under the header
// lock (change.cpp); record number allocation with the deleted-record chain; the old-key
// images of a slot's record.
//
// The deleted-record chain lives in the master file: a deleted record's first 4 bytes are
// B4h and the 3-byte number of the next deleted record (0 ends the chain); the rest of the
// record keeps its old bytes. The header holds the chain's head and length. A new record
// takes the head before the file grows. A live record whose first byte is B4h looks
// deleted: a rebuild chains it (reindex.cpp).
//
// What the checker (check.cpp) verifies here: the chain stays within the highest record
// number, has no loop, every record on it is marked B4h, and its length is the header's
// count; no index holds a deleted record; every live record has exactly one entry in each
// index, with the record's own key bytes.
#include <algorithm>
#include <cstring>

#include "db/database.h"

namespace kwx::db {

Status Database::AllocateRecord(File& master, uint32_t& record) {
  if (header_.deletedHead != 0) {
    if (header_.deletedHead > header_.highestRecord || header_.deletedCount == 0) return Status::kDamaged;
    uint8_t b[4];
    if (ReadShort(master, header_.recordLength, header_.deletedHead, b) != Status::kOk || b[0] != kDeletedMark)
      return Status::kDamaged;
    record = header_.deletedHead;
    header_.deletedHead = getLe24(b + 1);
    --header_.deletedCount;
    return Status::kOk;
  }
  if (header_.highestRecord >= kMax24) return Status::kDamaged;
  record = ++header_.highestRecord;
  return Status::kOk;
}

Status Database::addKeys(File& key, std::span<const uint8_t> record, uint32_t n) {
  for (int kn = header_.keyCount; kn >= 1; --kn) {
    if (kn != keyNo_)
      if (Status rc = loadKey(kn); rc != Status::kOk) return rc;
    size_t from = desc_.keyOffset - 1u;
    if (from + desc_.keyLength > record.size()) return Status::kDamaged;
    if (Status rc = InsertEntry(key, kn, record.subspan(from, desc_.keyLength), n); rc != Status::kOk) return rc;
  }
  return Status::kOk;
}

SearchResult Database::AddRecord(int n, std::span<const uint8_t> record) {
  SaveResult r = addRecord(n, record, false);
  return {r.status, r.record};
}

SaveResult Database::SaveNewRecord(int n, std::span<const uint8_t> record) { return addRecord(n, record, true); }

SaveResult Database::addRecord(int n, std::span<const uint8_t> record, bool write) {
  SaveResult r;
  FileSlot& s = slot_(n);
  if (!s.active) return {Status::kKeyReadError, 0, false};
  FilePair& pair = *s.files;
  HeaderLock lock(*this, pair.key, s.lockMode);
  beginChange(pair);
  r.status = ReadHeader(pair.key, 0);
  if (r.status == Status::kOk) {
    r.status = AllocateRecord(pair.master, r.record);
    if (r.status == Status::kOk) {
      s.currentRecord = r.record;
      r.status = addKeys(pair.key, record.first(std::min<size_t>(record.size(), header_.recordLength)), r.record);
    }
    // Written even after a failure: blocks and record numbers already handed out must
    // stay counted, or a later operation would hand them out again (unless the undo file
    // takes the whole change back below).
    Status wc = WriteHeader(pair.key);
    if (r.status == Status::kOk) r.status = wc;
    if (write && r.status == Status::kOk) {
      // The record is written within the change: a process stopped before it was whole
      // leaves neither its index entries nor its number behind.
      const uint16_t len = header_.recordLength;
      const uint64_t off = uint64_t{r.record - 1} * len;
      r.written = record.size() >= len && saveBefore(pair.master, UndoLog::kMaster, off, len) &&
                  pair.master.writeAt(off, record.data(), len) == static_cast<long>(len);
    }
  }
  const bool failed = r.status != Status::kOk || (write && !r.written);
  // Without an undo file the number and entries of a failed add are taken back one by one.
  if (failed && write && !changing_ && r.record != 0) abandonHeld(pair, r.record, record);
  endChange(failed ? Status::kDamaged : Status::kOk);
  return r;
}

Status Database::UpdateRecordKeys(int n, uint32_t r, std::span<const uint8_t> record,
                                  std::span<const uint8_t> oldKeys) {
  return updateRecord(n, r, record, oldKeys, false).status;
}

SaveResult Database::SaveChangedRecord(int n, uint32_t r, std::span<const uint8_t> record,
                                       std::span<const uint8_t> oldKeys) {
  return updateRecord(n, r, record, oldKeys, true);
}

SaveResult Database::updateRecord(int n, uint32_t r, std::span<const uint8_t> record,
                                  std::span<const uint8_t> oldKeys, bool write) {
  bool written = false;
  FileSlot& s = slot_(n);
  if (!s.active) return {Status::kKeyReadError, r, false};
  FilePair& pair = *s.files;
  HeaderLock lock(*this, pair.key, s.lockMode);
  beginChange(pair);
  Status rc = ReadHeader(pair.key, 0);
  // The room is made before the first old entry goes, so that a full disk leaves them all.
  uint64_t restore = 0;
  if (rc == Status::kOk) rc = reserveBlocks(pair.key, restore);
  if (rc == Status::kOk) {
    size_t at = 0;
    for (int kn = 1; kn <= header_.keyCount && rc == Status::kOk; ++kn) {
      if ((rc = loadKey(kn)) != Status::kOk) break;
      const size_t k = desc_.keyLength, from = desc_.keyOffset - 1u;
      if (from + k > record.size() || at + k > oldKeys.size()) {
        rc = Status::kDamaged;
        break;
      }
      auto now = record.subspan(from, k);
      auto old = oldKeys.subspan(at, k);
      at += k;
      if (std::memcmp(now.data(), old.data(), k) == 0) continue;
      if ((rc = DeleteEntry(pair.key, kn, old, r)) != Status::kOk) break;
      rc = InsertEntry(pair.key, kn, now, r);
    }
    Status wc = WriteHeader(pair.key);
    if (rc == Status::kOk) rc = wc;
    if (write && rc == Status::kOk) {
      const uint16_t len = header_.recordLength;
      const uint64_t off = uint64_t{r - 1} * len;
      written = r >= 1 && r <= header_.highestRecord && record.size() >= len &&
                saveBefore(pair.master, UndoLog::kMaster, off, len) &&
                pair.master.writeAt(off, record.data(), len) == static_cast<long>(len);
    }
  }
  releaseBlocks(pair.key, restore);
  endChange(rc != Status::kOk || (write && !written) ? Status::kDamaged : Status::kOk);
  return {rc, r, written};
}

Status Database::DeleteRecord(int n, uint32_t r, std::span<const uint8_t> oldKeys) {
  FileSlot& s = slot_(n);
  if (!s.active) return Status::kKeyReadError;
  FilePair& pair = *s.files;
  HeaderLock lock(*this, pair.key, s.lockMode);
  beginChange(pair);
  Status rc = ReadHeader(pair.key, 0);
  if (rc == Status::kOk) {
    if (r == 0 || r > header_.highestRecord) rc = Status::kDeleteNotFound;
    size_t at = 0;
    for (int kn = 1; kn <= header_.keyCount && rc == Status::kOk; ++kn) {
      if ((rc = loadKey(kn)) != Status::kOk) break;
      const size_t k = desc_.keyLength;
      if (at + k > oldKeys.size()) {
        rc = Status::kDamaged;
        break;
      }
      rc = DeleteEntry(pair.key, kn, oldKeys.subspan(at, k), r);
      at += k;
    }
    if (rc == Status::kOk) {
      uint8_t mark[4] = {kDeletedMark, 0, 0, 0};
      putLe24(mark + 1, header_.deletedHead);
      if (WriteShort(pair.master, header_.recordLength, r, mark) != Status::kOk) {
        rc = Status::kDamaged;
      } else {
        FlushFile(pair.master);
        header_.deletedHead = r;
        ++header_.deletedCount;
      }
    }
    Status wc = WriteHeader(pair.key);
    if (rc == Status::kOk) rc = wc;
  }
  endChange(rc);
  return rc;
}

Status Database::AbandonRecord(int n, uint32_t r, std::span<const uint8_t> record) {
  FileSlot& s = slot_(n);
  if (!s.active) return Status::kKeyReadError;
  FilePair& pair = *s.files;
  HeaderLock lock(*this, pair.key, s.lockMode);
  beginChange(pair);
  Status rc = abandonHeld(pair, r, record);
  endChange(rc);
  return rc;
}

Status Database::abandonHeld(FilePair& pair, uint32_t r, std::span<const uint8_t> record) {
  Status rc = ReadHeader(pair.key, 0);
  if (rc == Status::kOk) {
    if (r == 0 || r > header_.highestRecord) rc = Status::kDeleteNotFound;
    for (int kn = 1; kn <= header_.keyCount && rc == Status::kOk; ++kn) {
      if ((rc = loadKey(kn)) != Status::kOk) break;
      const size_t k = desc_.keyLength, from = desc_.keyOffset - 1u;
      if (from + k > record.size()) {
        rc = Status::kDamaged;
        break;
      }
      rc = DeleteEntry(pair.key, kn, record.subspan(from, k), r);
      if (rc == Status::kDeleteNotFound) rc = Status::kOk;
    }
    if (rc == Status::kOk) {
      // Cutting the file needs no disk space; chaining writes inside the file.
      if (r == header_.highestRecord &&
          saveBefore(pair.master, UndoLog::kMaster, uint64_t{r - 1} * header_.recordLength, header_.recordLength) &&
          pair.master.truncate(uint64_t{r - 1} * header_.recordLength)) {
        --header_.highestRecord;
      } else {
        uint8_t mark[4] = {kDeletedMark, 0, 0, 0};
        putLe24(mark + 1, header_.deletedHead);
        if (WriteShort(pair.master, header_.recordLength, r, mark) != Status::kOk) {
          rc = Status::kDamaged;
        } else {
          header_.deletedHead = r;
          ++header_.deletedCount;
        }
      }
      FlushFile(pair.master);
    }
    Status wc = WriteHeader(pair.key);
    if (rc == Status::kOk) rc = wc;
  }
  return rc;
}

size_t Database::OldKeysLength(int slot) {
  KeyFileHeader h;
  if (ReadSlotHeader(slot, h) != Status::kOk) return 0;
  size_t n = 0;
  for (int i = 0; i < h.keyCount; ++i) n += h.keys[i].keyLength;
  return n;
}

Status Database::CopyKeys(int slot, std::span<const uint8_t> record, std::span<uint8_t> oldKeys) {
  KeyFileHeader h;
  if (Status rc = ReadSlotHeader(slot, h); rc != Status::kOk) return rc;
  size_t at = 0;
  for (int i = 0; i < h.keyCount; ++i) {
    const KeyDescriptor& d = h.keys[i];
    size_t from = d.keyOffset - 1u;
    if (from + d.keyLength > record.size() || at + d.keyLength > oldKeys.size()) return Status::kDamaged;
    std::memcpy(oldKeys.data() + at, record.data() + from, d.keyLength);
    at += d.keyLength;
  }
  return Status::kOk;
}

}  // namespace kwx::db
