// Emptying and rebuilding a pair's indexes. Emptying resets the header's counters and
// chains and gives each key a single leaf with only the low sentinel (btree_nodes.cpp),
// the last key taking block 1; the master file is not touched. Rebuilding then reads the
// master file from record 1 to its end: a record marked B4h goes on the deleted-record
// chain (record_ops.cpp), any other gets its keys inserted. db/bulk_reindex.cpp builds the
// same bytes in memory for the reindex utility.
#include <vector>

#include "db/database.h"

namespace kwx::db {

uint8_t Database::ClearIndexes(int n) {
  FileSlot& s = slot_(n);
  if (!s.active) return result::kKeyReadError;
  FilePair& pair = *s.files;
  HeaderLock lock(*this, pair.key, s.lockMode);
  beginChange(pair);
  uint8_t rc = InitializeIndexes(pair);
  endChange(rc);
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

}  // namespace kwx::db
