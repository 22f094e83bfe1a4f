// Searching an index: the descent from the root, single steps along the leaf level, and
// the six searches (M exact, G greater or equal, B first, E last, N next, P previous) with
// the saved search positions.
//
// The descent compares the search key with each entry of a node in turn and passes over
// smaller keys and the low sentinel (btree_nodes.cpp); an interior node hands on to the
// child of the entry before the first one not passed, so on a tie it goes left and the
// scan meets the first of several equal keys. The leaf chain carries the scan across
// subtree borders, so an interior key left larger than its subtree's smallest key costs
// steps, never a wrong answer. Inserts use the same descent with equal keys passed too,
// so a new entry follows the entries equal to it.
//
// A saved SearchPosition is not checked again: when another user changes the index
// between a search and a next or previous, the step goes on in whatever the saved leaf
// then holds. Only N and P may use the node cache; every other search rereads the header.
#include <algorithm>
#include <cstring>

#include "db/database.h"
#include "db/database_internal.h"

namespace kwx::db {

// Finds the first leaf entry whose key is not smaller than s (insertRule: greater than s),
// passing over the low sentinel. Past the end of the last leaf: kEndOfFile with index at
// the count of the last leaf.
Status Database::descend(File& key, std::span<const uint8_t> s, bool insertRule, uint32_t& block,
                          IndexNode& node, int& index) {
  const size_t k = desc_.keyLength, e = desc_.entrySize;
  block = desc_.root;
  uint32_t parent = 0;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) return Status::kDamaged;
    if (Status rc = readNode(key, block, node, true); rc != Status::kOk) return rc;
    if (node.parent() != parent) return Status::kDamaged;
    const int count = node.count();
    int i = 0;
    auto passes = [&](int at) {
      int c = compareKey(s.data(), node.entry(at, e), k);
      if (c == 0 && node.number(at, k) == 0) return true;
      return insertRule ? c >= 0 : c > 0;
    };
    if (node.type() == kInteriorNode) {
      while (i < count && passes(i)) ++i;
      parent = block;
      block = node.number(i == 0 ? 0 : i - 1, k);
      continue;
    }
    for (uint32_t hops = 0;; ++hops) {
      while (i < node.count() && passes(i)) ++i;
      if (i < node.count()) {
        index = i;
        return Status::kOk;
      }
      uint32_t next = node.next();
      if (next == 0) {
        index = node.count();
        return Status::kEndOfFile;
      }
      if (hops > header_.blocksInUse) return Status::kDamaged;
      if (Status rc = readNode(key, next, node, true); rc != Status::kOk) return rc;
      if (node.type() != kLeafNode || node.prev() != block) return Status::kDamaged;
      block = next;
      i = 0;
    }
  }
}

Status Database::stepForward(File& key, uint32_t& block, IndexNode& node, int& index) {
  if (index + 1 < node.count()) {
    ++index;
    return Status::kOk;
  }
  uint32_t next = node.next();
  if (next == 0) return Status::kEndOfFile;
  uint32_t from = block;
  if (Status rc = readNode(key, next, node, true); rc != Status::kOk) return rc;
  if (node.type() != kLeafNode || node.prev() != from) return Status::kDamaged;
  block = next;
  index = 0;
  return Status::kOk;
}

Status Database::stepBack(File& key, uint32_t& block, IndexNode& node, int& index) {
  if (index > 0) {
    --index;
    return Status::kOk;
  }
  uint32_t prev = node.prev();
  if (prev == 0) return Status::kBeginOfFile;
  uint32_t from = block;
  if (Status rc = readNode(key, prev, node, true); rc != Status::kOk) return rc;
  if (node.type() != kLeafNode || node.next() != from) return Status::kDamaged;
  block = prev;
  index = node.count() - 1;
  return Status::kOk;
}

SearchResult Database::searchOn(FilePair& pair, int keyNo, char letter, std::span<const uint8_t> key,
                                SearchPosition* pos, bool* saved) {
  SearchResult res;
  File& kf = pair.key;
  IndexNode node;
  uint32_t block = 0;
  int index = 0;
  if (saved) *saved = false;

  if (letter == 'N' || letter == 'P') {
    if (!pos || pos->keyNumber == 0) return {Status::kNoSearch, 0};
    if (cacheOwner_ == &kf && cacheBlock_ == pos->leafBlock) {
      if ((res.status = loadKey(pos->keyNumber)) != Status::kOk) return res;
      node = cacheNode_;
    } else {
      if ((res.status = ReadHeader(kf, pos->keyNumber)) != Status::kOk) return res;
      if ((res.status = readNode(kf, pos->leafBlock, node, true)) != Status::kOk) return res;
      if (node.type() != kLeafNode) return {Status::kDamaged, 0};
    }
    block = pos->leafBlock;
    index = std::min<int>(pos->entryIndex ? pos->entryIndex - 1 : 0, node.count());
    const size_t k = desc_.keyLength;
    uint32_t limit = (header_.blocksInUse + 1) * 2u;
    for (uint32_t step = 0;; ++step) {
      if (step > limit) return {Status::kDamaged, 0};
      res.status = letter == 'N' ? stepForward(kf, block, node, index) : stepBack(kf, block, node, index);
      if (res.status != Status::kOk) return res;
      if (node.number(index, k) != 0) break;
    }
  } else {
    if ((res.status = ReadHeader(kf, keyNo)) != Status::kOk) return res;
    if (header_.highestRecord == 0) return {Status::kNoRecords, 0};
    const size_t k = desc_.keyLength;
    if (letter == 'B') {
      block = desc_.firstLeaf;
      if ((res.status = readNode(kf, block, node, true)) != Status::kOk) return res;
      if (node.type() != kLeafNode) return {Status::kDamaged, 0};
      index = 0;
      uint32_t limit = (header_.blocksInUse + 1) * 2u;
      for (uint32_t step = 0;; ++step) {
        if (step > limit) return {Status::kDamaged, 0};
        if ((res.status = stepForward(kf, block, node, index)) != Status::kOk) return res;
        if (node.number(index, k) != 0) break;
      }
    } else if (letter == 'E') {
      block = desc_.lastLeaf;
      if ((res.status = readNode(kf, block, node, true)) != Status::kOk) return res;
      if (node.type() != kLeafNode || node.next() != 0) return {Status::kDamaged, 0};
      index = node.count() - 1;
      if (node.number(index, k) == 0) return {Status::kEndOfFile, 0};  // only the sentinel left
    } else {
      uint8_t s[256] = {};
      std::memcpy(s, key.data(), std::min(key.size(), k));
      res.status = descend(kf, std::span<const uint8_t>(s, k), false, block, node, index);
      if (res.status != Status::kOk) return res;
      if (letter != 'G' && compareKey(s, node.entry(index, desc_.entrySize), k) != 0)
        return {Status::kNotFound, 0};
    }
  }

  res.record = node.number(index, desc_.keyLength);
  if (pos) {
    pos->keyNumber = static_cast<uint8_t>(keyNo_);
    pos->leafBlock = block;
    pos->entryAddress = static_cast<uint16_t>(2 + index * desc_.entrySize);
    pos->entryIndex = static_cast<uint8_t>(index + 1);
    pos->remaining = static_cast<uint8_t>(node.count() - index);
    pos->entrySize = desc_.entrySize;
    if (saved) *saved = true;
  }
  return res;
}

SearchResult Database::SearchPair(FilePair& pair, int keyNo, char letter, std::span<const uint8_t> key,
                                  SearchPosition* pos) {
  if (!pair.isOpen()) return {Status::kKeyReadError, 0};
  return searchOn(pair, keyNo, letter, key, pos, nullptr);
}

Status Database::EntryAt(FilePair& pair, const SearchPosition& pos, std::span<uint8_t> key, uint32_t& record) {
  if (!pair.isOpen()) return Status::kKeyReadError;
  if (pos.keyNumber == 0 || pos.entryIndex == 0) return Status::kNoSearch;
  if (Status rc = loadKey(pos.keyNumber); rc != Status::kOk) return rc;
  if (pos.entrySize != desc_.entrySize) return Status::kNotFound;
  IndexNode node;
  if (cacheOwner_ == &pair.key && cacheBlock_ == pos.leafBlock) {
    node = cacheNode_;
  } else {
    Status rc = readNode(pair.key, pos.leafBlock, node, true);
    if (rc == Status::kDamaged) return Status::kNotFound;  // freed, or reused as another node
    if (rc != Status::kOk) return rc;
  }
  if (node.type() != kLeafNode || pos.entryIndex > node.count()) return Status::kNotFound;
  const size_t k = desc_.keyLength;
  std::memcpy(key.data(), node.entry(pos.entryIndex - 1u, desc_.entrySize), std::min(key.size(), k));
  record = node.number(pos.entryIndex - 1u, k);
  return Status::kOk;
}

SearchResult Database::Search(int n, int keyNo, char letter, std::span<const uint8_t> key, bool keepPosition) {
  FileSlot& s = slot_(n);
  if (!s.active) return {Status::kKeyReadError, 0};
  switch (letter) {
    case 'M': case 'G': case 'B': case 'E': case 'N': case 'P': break;
    default: letter = 'M';
  }
  SearchPosition scratch = position(n);
  bool saved = false;
  FilePair& pair = *s.files;
  SearchResult r;
  {
    HeaderLock lock(*this, pair.key, s.lockMode);
    // Alone with the file (lock mode 0), what another process left was undone at OPEN.
    if (s.lockMode != 0) undoUnfinished(pair);
    r = searchOn(pair, keyNo, letter, key, &scratch, &saved);
  }
  if (r.ok() && keepPosition) {
    position(n) = scratch;
    lastSearched_ = n;
  }
  return r;
}

}  // namespace kwx::db
