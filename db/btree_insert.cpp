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

Status Database::InsertEntry(File& key, int keyNo, std::span<const uint8_t> keyBytes, uint32_t number) {
  if (keyNo != keyNo_)
    if (Status rc = loadKey(keyNo); rc != Status::kOk) return rc;
  const size_t k = desc_.keyLength;
  if (keyBytes.size() < k) return Status::kDamaged;
  uint32_t block = 0;
  IndexNode node;
  int index = 0;
  Status rc = descend(key, keyBytes.first(k), true, block, node, index);
  if (rc != Status::kOk && rc != Status::kEndOfFile) return rc;
  // Only a full node can take new blocks.
  uint64_t restore = 0;
  if (node.count() >= desc_.maxEntries)
    if (Status r = reserveBlocks(key, restore); r != Status::kOk) return r;
  rc = insertAt(key, block, node, index, keyBytes.data(), number);
  releaseBlocks(key, restore);
  return rc;
}

Status Database::insertAt(File& key, uint32_t blockA, IndexNode& a, int pos, const uint8_t* s0, uint32_t p) {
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
    if (level > kMaxDepth) return Status::kDamaged;
    const int cnt = a.count();
    if (pos < 0 || pos > cnt) return Status::kDamaged;

    // Room in A.
    if (cnt < maxN) {
      openGap(a, pos, 1);
      put(a, pos, s, p);
      a.setCount(static_cast<uint8_t>(cnt + 1));
      if (Status rc = writeBlock(key, blockA, a); rc != Status::kOk) return rc;
      if (pos == 0) return setParentKey(key, a.parent(), blockA, s);
      return Status::kOk;
    }

    // Full: redistribute into a next node with room.
    const uint32_t blockB = a.next();
    if (blockB != 0) {
      IndexNode b;
      if (Status rc = readNode(key, blockB, b); rc != Status::kOk) return rc;
      if (b.type() != a.type() || b.prev() != blockA) return Status::kDamaged;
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
          if (Status rc = writeBlock(key, blockA, a); rc != Status::kOk) return rc;
          if (pos == 0)
            if (Status rc = setParentKey(key, a.parent(), blockA, s); rc != Status::kOk) return rc;
        }
        if (Status rc = writeBlock(key, blockB, b); rc != Status::kOk) return rc;
        if (Status rc = setParentKey(key, b.parent(), blockB, b.entry(0, e)); rc != Status::kOk) return rc;
        if (b.type() == kInteriorNode) return reparentChildren(key, blockB, b);
        return Status::kOk;
      }
    }

    // Split A: the new node D follows it on its level.
    uint32_t blockD = 0;
    if (Status rc = AllocateBlock(key, blockD); rc != Status::kOk) return rc;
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
      if (Status rc = readBlock(key, d.next(), after); rc != Status::kOk) return rc;
      if (after.type() != d.type()) return Status::kDamaged;
      after.setPrev(blockD);
      if (Status rc = writeBlock(key, d.next(), after); rc != Status::kOk) return rc;
    }
    if (a.parent() == 0) {
      uint32_t blockR = 0;
      if (Status rc = AllocateBlock(key, blockR); rc != Status::kOk) return rc;
      a.setParent(blockR);
      d.setParent(blockR);
      if (Status rc = writeBlock(key, blockD, d); rc != Status::kOk) return rc;
      if (d.type() == kInteriorNode)
        if (Status rc = reparentChildren(key, blockD, d); rc != Status::kOk) return rc;
      if (Status rc = writeBlock(key, blockA, a); rc != Status::kOk) return rc;
      IndexNode r;
      r.clear();
      r.setType(kInteriorNode);
      put(r, 0, a.entry(0, e), blockA);
      put(r, 1, d.entry(0, e), blockD);
      r.setCount(2);
      desc_.root = blockR;
      return writeBlock(key, blockR, r);
    }
    if (Status rc = writeBlock(key, blockD, d); rc != Status::kOk) return rc;
    if (d.type() == kInteriorNode)
      if (Status rc = reparentChildren(key, blockD, d); rc != Status::kOk) return rc;
    if (Status rc = writeBlock(key, blockA, a); rc != Status::kOk) return rc;
    if (pos == 0)
      if (Status rc = setParentKey(key, a.parent(), blockA, s); rc != Status::kOk) return rc;
    // Insert (D's first key, D) into the parent right after A's entry.
    IndexNode parent;
    int j = 0;
    uint32_t blockP = a.parent();
    if (Status rc = findChild(key, blockP, blockA, parent, j); rc != Status::kOk) return rc;
    std::memcpy(s, d.entry(0, e), k);
    p = blockD;
    blockA = blockP;
    a = parent;
    pos = j + 1;
  }
}

Status Database::findChild(File& key, uint32_t parent, uint32_t child, IndexNode& node, int& index) {
  if (Status rc = readNode(key, parent, node); rc != Status::kOk) return rc;
  if (node.type() != kInteriorNode) return Status::kDamaged;
  for (int i = 0; i < node.count(); ++i) {
    if (node.number(i, desc_.keyLength) == child) {
      index = i;
      return Status::kOk;
    }
  }
  return Status::kNotFound;
}

Status Database::setParentKey(File& key, uint32_t parent, uint32_t child, const uint8_t* s) {
  if (parent == 0) return Status::kOk;
  IndexNode p;
  int j = 0;
  if (Status rc = findChild(key, parent, child, p, j); rc != Status::kOk) return rc;
  std::memcpy(p.entry(j, desc_.entrySize), s, desc_.keyLength);
  return writeBlock(key, parent, p);
}

Status Database::reparentChildren(File& key, uint32_t block, const IndexNode& node) {
  for (int i = 0; i < node.count(); ++i) {
    uint32_t child = node.number(i, desc_.keyLength);
    IndexNode c;
    if (Status rc = readBlock(key, child, c); rc != Status::kOk) return rc;
    if (c.type() != kLeafNode && c.type() != kInteriorNode) return Status::kDamaged;
    if (c.parent() == block) continue;
    c.setParent(block);
    if (Status rc = writeBlock(key, child, c); rc != Status::kOk) return rc;
  }
  return Status::kOk;
}

}  // namespace kwx::db
