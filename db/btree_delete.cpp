// Deleting an entry from an index: the entry with the given key and record number is
// found from the first exact hit on along the leaf level, and the entries after it move
// down (the parent's key for the node stays). A node left empty is freed onto the
// free-block chain (btree_nodes.cpp), unlinked from its level, and its entry removed from
// its parent the same way, upward. The low sentinel keeps the root and the first leaf
// from ever being freed.
#include <cstring>

#include "db/database.h"
#include "db/database_internal.h"

namespace kwx::db {

Status Database::DeleteEntry(File& key, int keyNo, std::span<const uint8_t> keyBytes, uint32_t record) {
  if (keyNo != keyNo_)
    if (Status rc = loadKey(keyNo); rc != Status::kOk) return rc;
  const size_t k = desc_.keyLength, e = desc_.entrySize;
  if (keyBytes.size() < k) return Status::kDamaged;
  if (record == 0) return Status::kDeleteNotFound;
  uint32_t block = 0;
  IndexNode node;
  int index = 0;
  Status rc = descend(key, keyBytes.first(k), false, block, node, index);
  if (rc == Status::kEndOfFile) return Status::kDeleteNotFound;
  if (rc != Status::kOk) return rc;
  for (uint32_t step = 0;; ++step) {
    if (compareKey(keyBytes.data(), node.entry(index, e), k) != 0) return Status::kDeleteNotFound;
    if (node.number(index, k) == record) break;
    if (step > (header_.blocksInUse + 1) * 256u) return Status::kDamaged;
    rc = stepForward(key, block, node, index);
    if (rc == Status::kEndOfFile) return Status::kDeleteNotFound;
    if (rc != Status::kOk) return rc;
  }
  return removeAt(key, block, node, index);
}

Status Database::removeAt(File& key, uint32_t block, IndexNode& node, int index) {
  const size_t e = desc_.entrySize;
  for (int level = 0;; ++level) {
    if (level > kMaxDepth) return Status::kDamaged;
    int cnt = node.count();
    std::memmove(node.entry(index, e), node.entry(index + 1, e), (cnt - index - 1) * e);
    std::memset(node.entry(cnt - 1, e), 0, e);
    node.setCount(static_cast<uint8_t>(cnt - 1));
    if (cnt - 1 > 0) return writeBlock(key, block, node);
    // The sentinel keeps the first leaf and the root non-empty.
    if (block == desc_.root || block == desc_.firstLeaf) return Status::kDamaged;
    const uint32_t prev = node.prev(), next = node.next(), parent = node.parent();
    const bool leaf = node.type() == kLeafNode;
    node.setType(kDeletedMark);
    putLe24(&node.bytes[1], header_.freeHead);
    if (Status rc = writeBlock(key, block, node); rc != Status::kOk) return rc;
    header_.freeHead = block;
    if (next != 0) {
      IndexNode n;
      if (Status rc = readBlock(key, next, n); rc != Status::kOk) return rc;
      n.setPrev(prev);
      if (Status rc = writeBlock(key, next, n); rc != Status::kOk) return rc;
    }
    if (prev != 0) {
      IndexNode n;
      if (Status rc = readBlock(key, prev, n); rc != Status::kOk) return rc;
      n.setNext(next);
      if (Status rc = writeBlock(key, prev, n); rc != Status::kOk) return rc;
    }
    if (next == 0 && leaf) desc_.lastLeaf = prev;
    if (parent == 0) return Status::kOk;
    if (Status rc = findChild(key, parent, block, node, index); rc != Status::kOk) return rc;
    block = parent;
  }
}

}  // namespace kwx::db
