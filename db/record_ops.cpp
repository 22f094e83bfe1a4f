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
  HeaderLock lock(*this, pair.key, s.lockMode);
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
  return r;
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
  HeaderLock lock(*this, pair.key, s.lockMode);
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
  return rc;
}

uint8_t Database::DeleteRecord(int n, uint32_t r, std::span<const uint8_t> oldKeys) {
  FileSlot& s = slot_(n);
  if (!s.active) return result::kKeyReadError;
  FilePair& pair = *s.files;
  HeaderLock lock(*this, pair.key, s.lockMode);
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
  return rc;
}

uint8_t Database::AbandonRecord(int n, uint32_t r, std::span<const uint8_t> record) {
  FileSlot& s = slot_(n);
  if (!s.active) return result::kKeyReadError;
  FilePair& pair = *s.files;
  HeaderLock lock(*this, pair.key, s.lockMode);
  beginChange(pair);
  uint8_t rc = abandonHeld(pair, r, record);
  endChange(rc);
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

}  // namespace kwx::db
