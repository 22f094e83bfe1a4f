/*
 * Builds every index of one key file in memory from the records of the master file, then writes
 * the result over the key file. BulkReindex clears the header's counters and gives each key one
 * leaf holding the low sentinel. It reads the master file in chunks, chains deleted records onto
 * the deleted list in the master file itself, and inserts each other record into every key.
 * NodeStore holds the nodes by block number and applies the disk insertion rules to them; useKey
 * must select the key before insert. All blocks are written in block order, and the header is
 * written last.
 */
#include "db/bulk_reindex.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace kwx::db {
namespace {

// The nodes of every index of one key file, block n at nodes[n]. Each node also carries
// whether its entries are known to be in ascending key order, so that a search inside it
// may halve instead of scanning; where that is not known the scan runs as on disk.
class NodeStore {
 public:
  // Block 0 stands in for the header so that nodes_[b] is block b; its order mark is never read.
  explicit NodeStore(KeyFileHeader& h) : h_(h) {
    nodes_.emplace_back();  // block 0 is the header
    sorted_.push_back(0);
  }

  IndexNode& at(uint32_t b) { return nodes_[b]; }
  // Block count without the header. It equals h_.blocksInUse because allocate grows both together
  // from the zero that BulkReindex sets.
  size_t blocks() const { return nodes_.size() - 1; }

  // There is no free chain in memory, so blocks are numbered strictly in order. A fresh empty node
  // is trivially in key order, so its mark starts at 1.
  Status allocate(uint32_t& block) {
    if (h_.blocksInUse >= kMax24) return Status::kDamaged;
    block = ++h_.blocksInUse;
    nodes_.emplace_back();
    nodes_.back().clear();
    sorted_.push_back(1);
    return Status::kOk;
  }

  // keyNo is 1-based. The cached length, entry size and maximum serve every later insert until the
  // next call.
  void useKey(int keyNo) {
    key_ = &h_.keys[static_cast<size_t>(keyNo - 1)];
    k_ = key_->keyLength;
    e_ = key_->entrySize;
    max_ = key_->maxEntries;
  }

  Status insert(const uint8_t* s, uint32_t p) {
    uint32_t block = 0;
    int index = 0;
    if (Status rc = descend(s, block, index); rc != Status::kOk) return rc;
    return insertAt(block, index, s, p);
  }

 private:
  // Byte order comparison of two keys, eight bytes at a time: keys are short and the
  // comparison is most of the work.
  int cmp(const uint8_t* a, const uint8_t* b) const {
    // The byte swap puts the first key byte in the most significant position of a word loaded on a
    // little-endian machine, so the integer comparison gives byte order.
    size_t n = k_;
    while (n >= 8) {
      uint64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
      a += 8;
      b += 8;
      n -= 8;
    }
    // Bytes left after the last full eight, e.g. two of a 10-byte key.
    for (; n > 0; --n, ++a, ++b)
      if (*a != *b) return *a < *b ? -1 : 1;
    return 0;
  }
  const uint8_t* keyAt(uint32_t b, int i) { return nodes_[b].entry(static_cast<size_t>(i), e_); }
  bool le(const uint8_t* a, const uint8_t* b) const { return cmp(a, b) <= 0; }

  // First entry whose key is greater than s: an equal key counts as smaller, so a new
  // entry follows every entry with its key (the sentinel's zero key included).
  int firstGreater(uint32_t b, const uint8_t* s) {
    IndexNode& n = nodes_[b];
    const int count = n.count();
    // Binary search ends at the first entry greater than s. For keys 1,3,3,5 and s=3: mid 2 (3)
    // sets lo=3, then mid 3 (5) sets hi=3, giving 3, after both 3s.
    if (sorted_[b]) {
      int lo = 0, hi = count;
      while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (cmp(s, n.entry(static_cast<size_t>(mid), e_)) >= 0) lo = mid + 1;
        else hi = mid;
      }
      return lo;
    }
    // Where order is not known, the linear scan stops at the same first greater entry.
    int i = 0;
    while (i < count && cmp(s, n.entry(static_cast<size_t>(i), e_)) >= 0) ++i;
    return i;
  }

  // Unlike Database::descend, reaching the end of the last leaf returns kOk with index at its
  // count; insertAt accepts that as an append position.
  Status descend(const uint8_t* s, uint32_t& block, int& index) {
    block = key_->root;
    for (int depth = 0;; ++depth) {
      if (depth > 64 || block == 0 || block > blocks()) return Status::kDamaged;
      IndexNode& n = nodes_[block];
      int i = firstGreater(block, s);
      if (n.type() == kInteriorNode) {
        // When s is below every key (i is 0), the first child is still taken.
        block = n.number(static_cast<size_t>(i == 0 ? 0 : i - 1), k_);
        continue;
      }
      for (;;) {
        if (i < nodes_[block].count()) {
          index = i;
          return Status::kOk;
        }
        uint32_t next = nodes_[block].next();
        if (next == 0) {
          index = nodes_[block].count();
          return Status::kOk;
        }
        block = next;
        i = firstGreater(block, s);
      }
    }
  }

  int findChild(uint32_t parent, uint32_t child) {
    IndexNode& p = nodes_[parent];
    for (int i = 0; i < p.count(); ++i)
      if (p.number(static_cast<size_t>(i), k_) == child) return i;
    // -1 tells setParentKey and insertAt that the child's entry is missing.
    return -1;
  }

  // Refreshes the parent's key for a child; keeps the order mark honest.
  Status setParentKey(uint32_t parent, uint32_t child, const uint8_t* s) {
    if (parent == 0) return Status::kOk;
    int j = findChild(parent, child);
    if (j < 0) return Status::kNotFound;
    IndexNode& p = nodes_[parent];
    // Only the key bytes change; the child number after them stays.
    std::memmove(p.entry(static_cast<size_t>(j), e_), s, k_);
    // Only the neighbours of the changed entry can break the order. Once cleared, a mark is never
    // set back to 1.
    if (sorted_[parent]) {
      const uint8_t* here = p.entry(static_cast<size_t>(j), e_);
      if ((j > 0 && !le(p.entry(static_cast<size_t>(j - 1), e_), here)) ||
          (j + 1 < p.count() && !le(here, p.entry(static_cast<size_t>(j + 1), e_))))
        sorted_[parent] = 0;
    }
    return Status::kOk;
  }

  void reparentChildren(uint32_t block) {
    IndexNode& n = nodes_[block];
    // Each child is set unconditionally; there is no disk write to save.
    for (int i = 0; i < n.count(); ++i) nodes_[n.number(static_cast<size_t>(i), k_)].setParent(block);
  }

  void put(IndexNode& n, int at, const uint8_t* key, uint32_t num) {
    std::memmove(n.entry(static_cast<size_t>(at), e_), key, k_);
    putLe24(n.entry(static_cast<size_t>(at), e_) + k_, num);
  }
  // Moves entries at..count-1 up by `by` slots. The caller updates the count.
  void openGap(IndexNode& n, int at, int by) {
    std::memmove(n.entry(static_cast<size_t>(at + by), e_), n.entry(static_cast<size_t>(at), e_),
                 static_cast<size_t>(n.count() - at) * e_);
  }
  // Order mark after s was placed at `at` in a node that already holds it.
  void markPlaced(uint32_t b, int at) {
    if (!sorted_[b]) return;
    IndexNode& n = nodes_[b];
    const uint8_t* here = n.entry(static_cast<size_t>(at), e_);
    if ((at > 0 && !le(n.entry(static_cast<size_t>(at - 1), e_), here)) ||
        (at + 1 < n.count() && !le(here, n.entry(static_cast<size_t>(at + 1), e_))))
      sorted_[b] = 0;
  }

  // The insertion of Database::insertAt, step for step, on the nodes in memory.
  Status insertAt(uint32_t blockA, int pos, const uint8_t* s0, uint32_t p) {
    uint8_t s[256];
    std::memcpy(s, s0, k_);
    for (int level = 0;; ++level) {
      if (level > 64) return Status::kDamaged;
      IndexNode& a = nodes_[blockA];
      const int cnt = a.count();
      if (pos < 0 || pos > cnt) return Status::kDamaged;

      if (cnt < max_) {
        openGap(a, pos, 1);
        put(a, pos, s, p);
        a.setCount(static_cast<uint8_t>(cnt + 1));
        markPlaced(blockA, pos);
        if (pos == 0) return setParentKey(a.parent(), blockA, s);
        return Status::kOk;
      }

      // Redistribution into a next node with room, as on disk but without its type and link
      // checks.
      const uint32_t blockB = a.next();
      if (blockB != 0 && nodes_[blockB].count() < max_) {
        IndexNode& b = nodes_[blockB];
        // Appending to a full A puts the new entry alone at the front of B; A is unchanged.
        if (pos == cnt) {
          openGap(b, 0, 1);
          put(b, 0, s, p);
          b.setCount(static_cast<uint8_t>(b.count() + 1));
          markPlaced(blockB, 0);
        } else {
          // Moves as many trailing entries of A as B has room for, up to those after pos. With max
          // 4, cnt 4, pos 1 and B holding 2: m = min(2, 3) = 2. B gets A's old entries 2 and 3 at
          // its front, and A ends with 3 entries.
          int m = std::min(max_ - b.count(), cnt - pos);
          openGap(b, 0, m);
          std::memcpy(b.entry(0, e_), a.entry(static_cast<size_t>(cnt - m), e_), static_cast<size_t>(m) * e_);
          std::memset(a.entry(static_cast<size_t>(cnt - m), e_), 0, static_cast<size_t>(m) * e_);
          b.setCount(static_cast<uint8_t>(b.count() + m));
          // The moved run keeps A's order. Checking entry m-1 covers the seam with B's old first
          // entry.
          if (!sorted_[blockA]) sorted_[blockB] = 0;
          else markPlaced(blockB, m - 1);
          a.setCount(static_cast<uint8_t>(cnt - m));
          openGap(a, pos, 1);
          put(a, pos, s, p);
          a.setCount(static_cast<uint8_t>(a.count() + 1));
          markPlaced(blockA, pos);
          if (pos == 0)
            if (Status rc = setParentKey(a.parent(), blockA, s); rc != Status::kOk) return rc;
        }
        // B's first entry is always new here, so its parent's key is refreshed.
        if (Status rc = setParentKey(b.parent(), blockB, b.entry(0, e_)); rc != Status::kOk) return rc;
        // Entries moved into an interior B bring children that must point at B.
        if (b.type() == kInteriorNode) reparentChildren(blockB);
        return Status::kOk;
      }

      uint32_t blockD = 0;
      if (Status rc = allocate(blockD); rc != Status::kOk) return rc;
      IndexNode& a2 = nodes_[blockA];  // deque growth keeps references, but be plain
      IndexNode& d = nodes_[blockD];
      d.setType(a2.type());
      d.setPrev(blockA);
      d.setNext(a2.next());
      d.setParent(a2.parent());
      a2.setNext(blockD);
      // A new last node on the leaf level becomes the key's last leaf.
      if (d.next() == 0 && d.type() == kLeafNode) key_->lastLeaf = blockD;
      if (pos == cnt) {
        put(d, 0, s, p);
        d.setCount(1);
      } else {
        // Entries from pos on move to D and the new entry ends A. With cnt 4 and pos 1, D gets 3
        // entries and A gets 2.
        int moved = cnt - pos;
        std::memcpy(d.entry(0, e_), a2.entry(static_cast<size_t>(pos), e_), static_cast<size_t>(moved) * e_);
        std::memset(a2.entry(static_cast<size_t>(pos), e_), 0, static_cast<size_t>(moved) * e_);
        d.setCount(static_cast<uint8_t>(moved));
        sorted_[blockD] = sorted_[blockA];
        put(a2, pos, s, p);
        a2.setCount(static_cast<uint8_t>(pos + 1));
        markPlaced(blockA, pos);
      }
      // The old next node must point back at D.
      if (d.next() != 0) nodes_[d.next()].setPrev(blockD);
      // Splitting the root: a new interior root gets two entries, keyed by the first keys of A and
      // D.
      if (a2.parent() == 0) {
        uint32_t blockR = 0;
        if (Status rc = allocate(blockR); rc != Status::kOk) return rc;
        a2.setParent(blockR);
        d.setParent(blockR);
        if (d.type() == kInteriorNode) reparentChildren(blockD);
        IndexNode& r = nodes_[blockR];
        r.setType(kInteriorNode);
        put(r, 0, a2.entry(0, e_), blockA);
        put(r, 1, d.entry(0, e_), blockD);
        r.setCount(2);
        // Sets the mark by checking that the root's two entries are in order.
        markPlaced(blockR, 1);
        key_->root = blockR;
        return Status::kOk;
      }
      if (d.type() == kInteriorNode) reparentChildren(blockD);
      if (pos == 0)
        if (Status rc = setParentKey(a2.parent(), blockA, s); rc != Status::kOk) return rc;
      // Carries (D's first key, D) up into the parent, right after A's entry, and repeats the loop
      // there.
      const uint32_t blockP = a2.parent();
      int j = findChild(blockP, blockA);
      if (j < 0) return Status::kNotFound;
      std::memcpy(s, d.entry(0, e_), k_);
      p = blockD;
      blockA = blockP;
      pos = j + 1;
    }
  }

  KeyFileHeader& h_;
  std::deque<IndexNode> nodes_;
  std::vector<uint8_t> sorted_;
  KeyDescriptor* key_ = nullptr;
  size_t k_ = 0, e_ = 0;
  int max_ = 0;
};

constexpr size_t kReadChunk = 1 << 20;

}  // namespace

// Counts every record as one entry per key, doubled because nodes end at least half full, plus one
// block per key and an eighth more. For 1000 records and one key with 13-byte entries: 26000 +
// 1024 = 27024, then 27024 + 3378 = 30402.
uint64_t BulkReindexMemoryEstimate(const KeyFileHeader& h, uint64_t masterBytes) {
  if (h.recordLength == 0) return 0;
  uint64_t records = masterBytes / h.recordLength;
  uint64_t bytes = 0;
  // Nodes end up at least half full.
  for (int i = 0; i < h.keyCount; ++i) bytes += records * h.keys[i].entrySize * 2 + kBlockSize;
  return bytes + bytes / 8;
}

BulkReindexResult BulkReindex(File& master, File& key, KeyFileHeader& header, uint32_t count,
                              const std::function<void(uint32_t)>& progress) {
  BulkReindexResult res;
  KeyFileHeader& h = header;
  // The free chain starts empty and the deleted list is rebuilt from the records.
  h.blocksInUse = h.freeHead = h.highestRecord = h.deletedCount = h.deletedHead = 0;
  NodeStore store(h);
  // Keys are set up from the last one down, so with two keys key 2 gets block 1 and key 1 gets
  // block 2.
  for (int kn = h.keyCount; kn >= 1; --kn) {
    KeyDescriptor& d = h.keys[static_cast<size_t>(kn - 1)];
    uint32_t block = 0;
    if ((res.status = store.allocate(block)) != Status::kOk) return res;
    store.at(block).setType(kLeafNode);
    // A count of 1 makes the node's one entry the low sentinel.
    store.at(block).setCount(1);  // the low sentinel
    d.root = d.firstLeaf = d.lastLeaf = block;
  }

  const uint16_t len = h.recordLength;
  uint32_t last = 0;
  if (len > 0) {
    // At least one record per chunk, even when a record is longer than kReadChunk.
    const size_t perChunk = std::max<size_t>(1, kReadChunk / len);
    std::vector<uint8_t> chunk(perChunk * len);
    size_t have = 0, next = 0;  // records in the chunk, and the one to take next
    for (uint32_t n = 1; n <= kMax24; ++n) {
      if (progress) progress(n);
      if (next == have) {
        long got = master.readAt(static_cast<uint64_t>(n - 1) * len, chunk.data(), chunk.size());
        // A partial record at the end of the file is dropped by the division.
        have = got > 0 ? static_cast<size_t>(got) / len : 0;
        next = 0;
        if (have == 0) break;  // the end of the master file
      }
      const uint8_t* rec = chunk.data() + next++ * len;
      // A deleted record's first four bytes are rewritten to the mark and the previous head. The
      // chain therefore runs from the highest deleted record down.
      if (rec[0] == kDeletedMark) {
        uint8_t mark[4] = {kDeletedMark, 0, 0, 0};
        putLe24(mark + 1, h.deletedHead);
        if (master.writeAt(static_cast<uint64_t>(n - 1) * len, mark, 4) != 4) {
          res.status = Status::kDamaged;
          break;
        }
        h.deletedHead = n;
        ++h.deletedCount;
      } else {
        for (int kn = h.keyCount; kn >= 1 && res.status == Status::kOk; --kn) {
          store.useKey(kn);
          const KeyDescriptor& d = h.keys[static_cast<size_t>(kn - 1)];
          // keyOffset is 1-based, and the key must lie inside the record.
          if (d.keyOffset == 0 || d.keyOffset - 1u + d.keyLength > len) res.status = Status::kDamaged;
          else res.status = store.insert(rec + d.keyOffset - 1, n);
        }
        if (res.status != Status::kOk) break;
      }
      // Deleted records count too, so highestRecord covers them.
      last = n;
      // A count of 0 reads to the end of the master file.
      if (count != 0 && n == count) break;
    }
  }
  h.highestRecord = last;
  res.records = last;

  // Every block once, in block order, then the header.
  std::vector<uint8_t> out;
  const size_t batch = 256;
  out.reserve(batch * kBlockSize);
  uint32_t first = 1;
  for (uint32_t b = 1; b <= store.blocks(); ++b) {
    const IndexNode& node = store.at(b);
    out.insert(out.end(), node.bytes.begin(), node.bytes.end());
    // Each batch of up to 256 blocks is one contiguous write starting at block `first`.
    if (out.size() == batch * kBlockSize || b == store.blocks()) {
      if (key.writeAt(static_cast<uint64_t>(first) * kBlockSize, out.data(), out.size()) !=
          static_cast<long>(out.size())) {
        if (res.status == Status::kOk) res.status = Status::kKeyWriteError;
        return res;
      }
      first = b + 1;
      out.clear();
    }
  }
  uint8_t raw[kBlockSize] = {};
  h.encode(raw);
  // The header goes last, after every block it describes.
  if (key.writeAt(0, raw, kBlockSize) != static_cast<long>(kBlockSize) && res.status == Status::kOk)
    res.status = Status::kKeyWriteError;
  return res;
}

}  // namespace kwx::db
