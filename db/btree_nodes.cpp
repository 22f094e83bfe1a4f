// Key file blocks: reading and writing them, the one-node cache, block allocation with
// the free-block chain, and the disk room an insert reserves before it starts.
//
// Block n of a key file is bytes n x 1024 to n x 1024 + 1023; block 0 is the header
// (header.cpp). Every other block is an index node or a free block:
//
//   IndexNode
//   offset  size         content
//   0       1            node type: 0 interior, 1 leaf, B4h free block
//   1       1            number of entries
//   2       count x E    entries in ascending key order; entry size E = K + 3: K key bytes,
//                        then a 3-byte number, the record number in a leaf, the child
//                        block in an interior node
//   1015    3            parent block (0 for the root)
//   1018    3            previous block on the same level (0 = none)
//   1021    3            next block on the same level (0 = none)
//
// 1013 bytes lie between the two header bytes and the three links; the bytes after the
// last entry are whatever the buffer held (entries moving out leave zeros). Keys compare
// as unsigned bytes; duplicates are allowed and keep the order they were inserted in. An
// interior entry's key is the smallest key of its child's subtree when the entry was made
// or last refreshed; deletes do not refresh it, which only makes a scan longer
// (btree_search.cpp).
//
// The low sentinel: every index has at least one leaf. An empty index is one leaf holding
// one entry with an all-zero key and record number 0 (reindex.cpp). That entry stays the
// first entry of the first leaf for the life of the index; searches pass over entries
// numbered 0. It keeps the first leaf, and with it every node on the leftmost path, from
// ever emptying, so the root and the first leaf are never freed.
//
// The free-block chain: a freed node (btree_delete.cpp) gets B4h at byte 0 and the next
// free block's number in bytes 1 to 3; its other bytes stay. The header holds the head.
// AllocateBlock takes the head, else the block after the highest in use; blocks start at 1.
//
// What the checker (check.cpp) verifies here: each block belongs to one index or to the
// free chain, once, and lies within blocks in use and the file; every block up to blocks
// in use is in an index or on the chain; a node's type is 0 or 1 and it holds 1 to the
// maximum entries; parent links agree with the tree; each level is all leaves or all
// interior nodes, and its previous and next links run through it in tree order with 0 at
// the ends; the leaf level starts and ends at the header's first and last leaf; the first
// leaf entry is the low sentinel, no other holds record 0 or a number past the highest
// record, and leaf keys never decrease; every block on the free chain is marked B4h.
// readNode refuses the node faults an operation meets on its way (kDamaged).
#include <algorithm>
#include <optional>
#include <vector>

#include "db/database.h"

namespace kwx::db {

Status Database::readBlock(File& key, uint32_t block, IndexNode& node, bool cache) {
  if (block == 0 || block > header_.blocksInUse) return Status::kDamaged;
  if (key.readAt(static_cast<uint64_t>(block) * kBlockSize, node.bytes.data(), kBlockSize) !=
      static_cast<long>(kBlockSize)) {
    cacheOwner_ = nullptr;
    return Status::kKeyReadError;
  }
  if (cache) {
    cacheOwner_ = &key;
    cacheBlock_ = block;
    cacheNode_ = node;
  } else {
    cacheOwner_ = nullptr;
  }
  return Status::kOk;
}

Status Database::readNode(File& key, uint32_t block, IndexNode& node, bool cache) {
  if (Status rc = readBlock(key, block, node, cache); rc != Status::kOk) return rc;
  if (node.type() != kLeafNode && node.type() != kInteriorNode) return Status::kDamaged;
  if (node.count() == 0 || node.count() > desc_.maxEntries) return Status::kDamaged;
  return Status::kOk;
}

Status Database::writeBlock(File& key, uint32_t block, const IndexNode& node) {
  cacheOwner_ = nullptr;
  blocksWritten_ = true;
  if (block == 0) return Status::kDamaged;
  if (!saveBefore(key, UndoLog::kKey, static_cast<uint64_t>(block) * kBlockSize, kBlockSize))
    return Status::kKeyWriteError;
  if (key.writeAt(static_cast<uint64_t>(block) * kBlockSize, node.bytes.data(), kBlockSize) !=
      static_cast<long>(kBlockSize))
    return Status::kKeyWriteError;
  return Status::kOk;
}

Status Database::AllocateBlock(File& key, uint32_t& block) {
  if (header_.freeHead != 0) {
    IndexNode n;
    if (Status rc = readBlock(key, header_.freeHead, n); rc != Status::kOk) return rc;
    if (n.type() != kDeletedMark) return Status::kDamaged;
    block = header_.freeHead;
    header_.freeHead = n.freeLink();
    return Status::kOk;
  }
  if (header_.blocksInUse >= kMax24) return Status::kDamaged;
  block = ++header_.blocksInUse;
  return Status::kOk;
}

// Disk room for every block an insert may take (one split per level and a new root) is
// made past the blocks in use before anything changes: a full disk then stops the insert
// while the index is still whole, instead of half way through a split. releaseBlocks cuts
// the file back afterwards, so the file holds the same bytes as without. A file shorter
// than its blocks in use is damaged and left for the operation to find.
Status Database::reserveBlocks(File& key, uint64_t& restore) {
  constexpr uint64_t kReserve = 12;
  restore = 0;
  const uint64_t inUse = (uint64_t{header_.blocksInUse} + 1) * kBlockSize;
  std::optional<uint64_t> size = key.size();
  if (!size || *size < inUse || *size >= inUse + kReserve * kBlockSize) return Status::kOk;
  std::vector<uint8_t> zeros(inUse + kReserve * kBlockSize - *size, 0);
  if (key.writeAt(*size, zeros.data(), zeros.size()) != static_cast<long>(zeros.size())) {
    key.truncate(*size);
    return Status::kKeyWriteError;
  }
  restore = *size;
  return Status::kOk;
}

void Database::releaseBlocks(File& key, uint64_t restore) {
  if (restore != 0) key.truncate(std::max<uint64_t>(restore, (uint64_t{header_.blocksInUse} + 1) * kBlockSize));
}

}  // namespace kwx::db
