// Emptying and rebuilding a pair's indexes. Emptying resets the header's counters and
// chains and gives each key a single leaf with only the low sentinel (btree_nodes.cpp),
// the last key taking block 1; the master file is not touched. Rebuilding then reads the
// master file from record 1 to its end: a record marked B4h goes on the deleted-record
// chain (record_ops.cpp), any other gets its keys inserted. db/bulk_reindex.cpp builds the
// same bytes in memory for the reindex utility.
#include <vector>

#include "db/database.h"

namespace kwx::db {

Status Database::ClearIndexes(int n) {
  FileSlot& s = slot_(n);
  if (!s.active) return Status::kKeyReadError;
  FilePair& pair = *s.files;
  HeaderLock lock(*this, pair.key, s.lockMode);
  beginChange(pair);
  Status rc = InitializeIndexes(pair);
  endChange(rc);
  return rc;
}

Status Database::InitializeIndexes(FilePair& pair) {
  if (Status rc = ReadHeader(pair.key, 0); rc != Status::kOk) return rc;
  storeKey();
  header_.blocksInUse = 0;
  header_.freeHead = 0;
  header_.highestRecord = 0;
  header_.deletedCount = 0;
  header_.deletedHead = 0;
  for (int kn = header_.keyCount; kn >= 1; --kn) {
    KeyDescriptor& d = header_.keys[static_cast<size_t>(kn - 1)];
    uint32_t block = 0;
    if (Status rc = AllocateBlock(pair.key, block); rc != Status::kOk) return rc;
    IndexNode leaf;
    leaf.clear();
    leaf.setType(kLeafNode);
    leaf.setCount(1);  // the low sentinel: zero key, record 0
    if (Status rc = writeBlock(pair.key, block, leaf); rc != Status::kOk) return rc;
    d.root = d.firstLeaf = d.lastLeaf = block;
  }
  return WriteHeader(pair.key);
}

Status Database::ReindexRecords(FilePair& pair, uint32_t count) {
  if (Status rc = ReadHeader(pair.key, 0); rc != Status::kOk) return rc;
  headerHeld_ = true;
  const uint16_t len = header_.recordLength;
  std::vector<uint8_t> rec(len);
  Status rc = Status::kOk;
  uint32_t last = 0;
  for (uint32_t n = 1; n <= kMax24 && len > 0; ++n) {
    if (onReindexProgress) onReindexProgress(n);
    if (pair.master.readAt(static_cast<uint64_t>(n - 1) * len, rec.data(), len) != static_cast<long>(len)) break;
    if (rec[0] == kDeletedMark) {
      uint8_t mark[4] = {kDeletedMark, 0, 0, 0};
      putLe24(mark + 1, header_.deletedHead);
      if (WriteShort(pair.master, len, n, mark) != Status::kOk) {
        rc = Status::kDamaged;
        break;
      }
      header_.deletedHead = n;
      ++header_.deletedCount;
    } else if ((rc = addKeys(pair.key, rec, n)) != Status::kOk) {
      break;
    }
    last = n;
    if (count != 0 && n == count) break;
  }
  header_.highestRecord = last;
  headerHeld_ = false;
  Status wc = WriteHeader(pair.key);
  return rc != Status::kOk ? rc : wc;
}

}  // namespace kwx::db
