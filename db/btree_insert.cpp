// Inserting an entry into an index. The new entry goes before the first entry with a
// greater key (after all equal ones). A node with room takes it; a full node first gives
// entries to its next node on the level when that one has room (redistribution), else it
// splits, the new node following it on the level; the entry for a new node goes into the
// parent the same way, up to a new root. The tree grows only at the root and is never
// merged. When a node's first key changes, its parent's entry for it takes the new key.
// Node layout and the low sentinel: btree_nodes.cpp.
#include <algorithm>
#include <cstring>

#include "db/database.h"
#include "db/database_internal.h"

namespace kwx::db {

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

}  // namespace kwx::db
