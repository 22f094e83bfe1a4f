/*
 * Checks a data file pair by reading only, collecting each problem as a fault text in a
 * CheckReport. The key file header is decoded and its key descriptors validated first, and nothing
 * else runs if they are unusable. Each index is then walked level by level from its root, claiming
 * every block it reaches and noting, per record number, how many leaf entries point at it and the
 * first key seen. The free chain and unclaimed blocks come next, then the deleted-record chain.
 * Finally each live record's key bytes are compared with its one entry in every index.
 */
#include "db/check.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "db/format.h"

namespace kwx::db {

// Only the first kMaxListed texts are kept, but every fault is counted, so sound() stays false
// even when the list is full.
void CheckReport::fault(std::string text) {
  if (faults.size() < kMaxListed) faults.push_back(std::move(text));
  ++faultCount;
}

std::string CheckReport::summary(const std::string& name) const {
  if (!sound()) return name + ": " + std::to_string(faultCount) + " fault" + (faultCount == 1 ? "" : "s");
  return name + ": sound; " + std::to_string(liveRecords) + " live records, " + std::to_string(deletedRecords) +
         " deleted, " + std::to_string(keys) + " keys, " + std::to_string(entries) + " index entries, " +
         std::to_string(blocks) + " blocks (" + std::to_string(freeBlocks) + " free)";
}

namespace {

// Printable keys are shown whole in quotes; any other key shows its first 16 bytes as two hex
// digits each, so a 20-byte binary key gives 32 digits followed by "...".
std::string hexKey(const uint8_t* p, size_t k) {
  static const char* digits = "0123456789ABCDEF";
  bool printable = std::all_of(p, p + k, [](uint8_t c) { return c >= 32 && c < 127; });
  std::string s;
  if (printable) {
    s = "\"" + std::string(reinterpret_cast<const char*>(p), k) + "\"";
  } else {
    for (size_t i = 0; i < std::min<size_t>(k, 16); ++i) {
      s += digits[p[i] >> 4];
      s += digits[p[i] & 15];
    }
    if (k > 16) s += "...";
  }
  return s;
}

// h is the checker's own copy of the header and may be changed: header() lowers highestRecord when
// the master file is short. owner is filled by claim so that lostBlocks can find blocks nobody
// reached.
struct Checker {
  File& master;
  File& key;
  CheckReport& rep;
  KeyFileHeader h;
  uint32_t fileBlocks = 0;  // blocks present in the key file, block 0 included
  std::vector<std::string> owner;  // per block: who uses it ("" = nobody)

  // Block b starts at b * kBlockSize; a short read counts as failure.
  bool readBlock(uint32_t b, IndexNode& n) {
    return key.readAt(static_cast<uint64_t>(b) * kBlockSize, n.bytes.data(), kBlockSize) ==
           static_cast<long>(kBlockSize);
  }

  // Block 0 holds the header and cannot be claimed. A block already claimed is refused, so a loop
  // or a shared block is reported once with both users named and is not walked again.
  bool claim(uint32_t b, const std::string& who) {
    if (b == 0 || b > h.blocksInUse || b >= fileBlocks) {
      rep.fault(who + ": block " + std::to_string(b) + " is outside the file (blocks in use " +
                std::to_string(h.blocksInUse) + ")");
      return false;
    }
    if (!owner[b].empty()) {
      rep.fault(who + ": block " + std::to_string(b) + " is also used by " + owner[b]);
      return false;
    }
    owner[b] = who;
    return true;
  }

  // Returns false only when the descriptors cannot be trusted to read nodes or records. Faults
  // such as a bad block count or deleted count are listed but leave the walk running.
  bool header() {
    uint8_t raw[kHeaderSize];
    if (key.readAt(0, raw, kHeaderSize) != static_cast<long>(kHeaderSize)) {
      rep.fault("key file header cannot be read");
      return false;
    }
    h.decode(raw);
    auto ks = key.size();
    // fileBlocks counts whole blocks, block 0 included, capped at kMax24 + 1. A key file of 10
    // blocks gives fileBlocks 10, so blocksInUse must be at most 9.
    fileBlocks = ks ? static_cast<uint32_t>(std::min<uint64_t>(*ks / kBlockSize, kMax24 + 1)) : 0;
    bool usable = true;
    if (h.keyCount > kMaxKeys) {
      rep.fault("header: " + std::to_string(h.keyCount) + " keys (at most 35)");
      return false;
    }
    if (h.blocksInUse >= fileBlocks)
      rep.fault("header: " + std::to_string(h.blocksInUse) + " blocks in use but the key file holds blocks up to " +
                std::to_string(fileBlocks ? fileBlocks - 1 : 0));
    if (h.recordLength == 0) {
      rep.fault("header: record length 0");
      usable = false;
    }
    for (int i = 0; i < h.keyCount; ++i) {
      const KeyDescriptor& d = h.keys[i];
      std::string k = "key " + std::to_string(i + 1) + ": ";
      if (d.keyLength == 0 || d.keyLength > 252) {
        rep.fault(k + "key length " + std::to_string(d.keyLength));
        usable = false;
        continue;
      }
      if (d.entrySize != d.keyLength + 3) {
        rep.fault(k + "entry size " + std::to_string(d.entrySize) + ", not key length + 3");
        usable = false;
      }
      // A wrong maximum is listed but still used for count checks, unless it is below 2 or larger
      // than the node room allows.
      if (d.maxEntries != kNodeRoom / (d.keyLength + 3u)) {
        rep.fault(k + "maximum entries " + std::to_string(d.maxEntries) + ", not " +
                  std::to_string(kNodeRoom / (d.keyLength + 3u)));
        if (d.maxEntries < 2 || d.maxEntries > kNodeRoom / (d.keyLength + 3u)) usable = false;
      }
      // keyOffset counts from 1. With a 100-byte record, offset 91 and length 10 end at byte 100
      // and pass, while offset 92 ends at 101 and is a fault.
      if (d.keyOffset == 0 || d.keyOffset - 1u + d.keyLength > h.recordLength) {
        rep.fault(k + "key at " + std::to_string(d.keyOffset) + " length " + std::to_string(d.keyLength) +
                  " lies outside the record of " + std::to_string(h.recordLength) + " bytes");
        usable = false;
      }
    }
    if (h.deletedCount > h.highestRecord)
      rep.fault("header: " + std::to_string(h.deletedCount) + " deleted records but highest record " +
                std::to_string(h.highestRecord));
    auto ms = master.size();
    // Lowering highestRecord here also shortens the per-record tables and the record loop in run.
    if (ms && h.recordLength && *ms < static_cast<uint64_t>(h.highestRecord) * h.recordLength) {
      // Said once; the records that are not there are not looked for one by one.
      uint32_t held = static_cast<uint32_t>(*ms / h.recordLength);
      rep.fault("master file: " + std::to_string(*ms) + " bytes, too short for " + std::to_string(h.highestRecord) +
                " records of " + std::to_string(h.recordLength) + "; only the " + std::to_string(held) +
                " records it holds are checked");
      h.highestRecord = held;
    }
    // Only blocks the file holds can be claimed: a header claiming millions costs nothing.
    owner.assign(std::max<uint32_t>(fileBlocks, 1), "");
    return usable;
  }

  // Per index: each record's entry count and key seen.
  struct Seen {
    uint32_t count = 0;
    std::string key;
  };

  // level holds one level's blocks in tree order, and parents the block each should name as its
  // parent. Interior entries are appended child by child, so the next level stays in tree order.
  // The walk stops at the first level holding leaves. The 64-level cap ends a walk that claim
  // alone would not stop.
  void index(int k, std::vector<Seen>& seen) {
    const KeyDescriptor& d = h.keys[static_cast<size_t>(k - 1)];
    const size_t K = d.keyLength;
    const std::string who = "index " + std::to_string(k);
    std::vector<uint32_t> level{d.root}, parents{0};
    bool leafLevelSeen = false;
    for (int depth = 0; !level.empty(); ++depth) {
      if (depth > 64) {
        rep.fault(who + ": deeper than 64 levels");
        return;
      }
      std::vector<uint32_t> nextLevel, nextParents;
      std::vector<IndexNode> nodes;
      std::vector<uint32_t> blocks;
      int leaves = 0;
      for (size_t i = 0; i < level.size(); ++i) {
        uint32_t b = level[i];
        std::string w = who + " level " + std::to_string(depth);
        // A block that cannot be claimed, read or trusted is dropped with its whole subtree, whose
        // blocks then show up as lost.
        if (!claim(b, w)) continue;
        IndexNode n;
        if (!readBlock(b, n)) {
          rep.fault(w + ": block " + std::to_string(b) + " cannot be read");
          continue;
        }
        std::string at = w + " block " + std::to_string(b);
        if (n.type() != kLeafNode && n.type() != kInteriorNode) {
          rep.fault(at + ": node type " + std::to_string(n.type()));
          continue;
        }
        if (n.count() == 0 || n.count() > d.maxEntries) {
          rep.fault(at + ": " + std::to_string(n.count()) + " entries (1 to " + std::to_string(d.maxEntries) + ")");
          continue;
        }
        if (n.parent() != parents[i])
          rep.fault(at + ": parent link " + std::to_string(n.parent()) + ", expected " + std::to_string(parents[i]));
        if (n.type() == kLeafNode) {
          ++leaves;
        } else {
          for (int j = 0; j < n.count(); ++j) {
            nextLevel.push_back(n.number(j, K));
            nextParents.push_back(b);
          }
        }
        nodes.push_back(n);
        blocks.push_back(b);
      }
      if (leaves != 0 && leaves != static_cast<int>(nodes.size()))
        rep.fault(who + " level " + std::to_string(depth) + ": leaves and interior nodes mixed");
      // The level chain must run through the nodes in tree order.
      for (size_t i = 0; i < nodes.size(); ++i) {
        // The expected neighbours are the blocks either side of this one in the level list, with 0
        // at both ends.
        uint32_t wantPrev = i == 0 ? 0 : blocks[i - 1];
        uint32_t wantNext = i + 1 == nodes.size() ? 0 : blocks[i + 1];
        std::string at = who + " level " + std::to_string(depth) + " block " + std::to_string(blocks[i]);
        if (nodes[i].prev() != wantPrev)
          rep.fault(at + ": previous link " + std::to_string(nodes[i].prev()) + ", expected " + std::to_string(wantPrev));
        if (nodes[i].next() != wantNext)
          rep.fault(at + ": next link " + std::to_string(nodes[i].next()) + ", expected " + std::to_string(wantNext));
      }
      if (leaves != 0) {
        leafLevelSeen = true;
        if (!nextLevel.empty()) rep.fault(who + ": interior nodes below the leaf level");
        if (blocks.empty()) break;
        if (blocks.front() != d.firstLeaf)
          rep.fault(who + ": first leaf is " + std::to_string(blocks.front()) + ", header says " +
                    std::to_string(d.firstLeaf));
        if (blocks.back() != d.lastLeaf)
          rep.fault(who + ": last leaf is " + std::to_string(blocks.back()) + ", header says " +
                    std::to_string(d.lastLeaf));
        leafEntries(k, nodes, blocks, seen);
        break;
      }
      level = std::move(nextLevel);
      parents = std::move(nextParents);
    }
    if (!leafLevelSeen) rep.fault(who + ": no leaf level reached");
  }

  // Entries are read in leaf-chain order across all leaves. The very first must be the sentinel,
  // with record 0 and an all-zero key. Keys must never decrease from one entry to the next, though
  // equal keys are allowed. Only entries for records 1 to highestRecord are counted.
  void leafEntries(int k, const std::vector<IndexNode>& nodes, const std::vector<uint32_t>& blocks,
                   std::vector<Seen>& seen) {
    const KeyDescriptor& d = h.keys[static_cast<size_t>(k - 1)];
    const size_t K = d.keyLength, E = d.entrySize;
    const std::string who = "index " + std::to_string(k);
    const uint8_t* prevKey = nullptr;
    std::vector<uint8_t> zero(K, 0);
    bool first = true;
    for (size_t i = 0; i < nodes.size(); ++i) {
      const IndexNode& n = nodes[i];
      for (int j = 0; j < n.count(); ++j) {
        const uint8_t* e = n.entry(j, E);
        uint32_t r = n.number(j, K);
        std::string at = who + " leaf " + std::to_string(blocks[i]) + " entry " + std::to_string(j + 1);
        if (first) {
          first = false;
          if (r != 0 || std::memcmp(e, zero.data(), K) != 0) rep.fault(who + ": the first entry is not the low sentinel");
        } else if (r == 0) {
          rep.fault(at + ": record number 0 outside the sentinel place");
        } else if (r > h.highestRecord) {
          rep.fault(at + ": record " + std::to_string(r) + " beyond the highest record " +
                    std::to_string(h.highestRecord));
        } else {
          ++rep.entries;
          Seen& s = seen[r];
          // Only the first key per record is kept; later entries just raise the count, which run
          // reports as a duplicate.
          if (s.count++ == 0) s.key.assign(reinterpret_cast<const char*>(e), K);
        }
        if (prevKey && std::memcmp(prevKey, e, K) > 0)
          rep.fault(at + ": key " + hexKey(e, K) + " is smaller than the key before it " + hexKey(prevKey, K));
        prevKey = e;
      }
    }
  }

  // Follows each free block's link from freeHead and stops at the first fault. A free block that
  // is also in an index fails to claim here, since the indexes claim first.
  void freeChain() {
    uint32_t b = h.freeHead;
    while (b != 0) {
      if (!claim(b, "free chain")) return;
      IndexNode n;
      if (!readBlock(b, n)) {
        rep.fault("free chain: block " + std::to_string(b) + " cannot be read");
        return;
      }
      if (n.type() != kDeletedMark) {
        rep.fault("free chain: block " + std::to_string(b) + " is not marked free");
        return;
      }
      ++rep.freeBlocks;
      b = n.freeLink();
    }
  }

  // Blocks above the file's end are not looked for. With blocksInUse 12 and blocks 0 to 9 in the
  // file, only blocks 1 to 9 are checked.
  void lostBlocks() {
    uint32_t last = std::min<uint32_t>(h.blocksInUse, fileBlocks ? fileBlocks - 1 : 0);
    for (uint32_t b = 1; b <= last; ++b)
      if (owner[b].empty()) rep.fault("block " + std::to_string(b) + " is neither in an index nor in the free chain");
  }

  // Each deleted record begins with kDeletedMark followed by the next record number in 3
  // little-endian bytes. The returned vector is indexed by record number, and index 0 is unused. A
  // record met twice means the chain loops.
  std::vector<bool> deletedChain() {
    std::vector<bool> deleted(static_cast<size_t>(h.highestRecord) + 1, false);
    uint32_t r = h.deletedHead, n = 0;
    while (r != 0) {
      if (r > h.highestRecord) {
        rep.fault("deleted chain: record " + std::to_string(r) + " beyond the highest record");
        break;
      }
      if (deleted[r]) {
        rep.fault("deleted chain: record " + std::to_string(r) + " appears twice (a loop)");
        break;
      }
      uint8_t b[4];
      // Record r starts at (r - 1) * recordLength in the master file.
      if (master.readAt(static_cast<uint64_t>(r - 1) * h.recordLength, b, 4) != 4) {
        rep.fault("deleted chain: record " + std::to_string(r) + " cannot be read");
        break;
      }
      if (b[0] != kDeletedMark) {
        rep.fault("deleted chain: record " + std::to_string(r) + " is not marked deleted");
        break;
      }
      deleted[r] = true;
      ++n;
      r = getLe24(b + 1);
    }
    if (n != h.deletedCount)
      rep.fault("deleted chain: " + std::to_string(n) + " records in the chain, header says " +
                std::to_string(h.deletedCount));
    rep.deletedRecords = n;
    return deleted;
  }

  // Order matters: indexes claim blocks before the free chain, and lostBlocks runs only once both
  // have claimed. The deleted set must exist before records are judged live.
  void run() {
    if (!header()) return;
    rep.keys = h.keyCount;
    rep.blocks = h.blocksInUse;
    std::vector<std::vector<Seen>> seen(h.keyCount);
    for (int k = 1; k <= h.keyCount; ++k) {
      seen[static_cast<size_t>(k - 1)].resize(static_cast<size_t>(h.highestRecord) + 1);
      index(k, seen[static_cast<size_t>(k - 1)]);
    }
    freeChain();
    lostBlocks();
    std::vector<bool> deleted = deletedChain();
    std::vector<uint8_t> rec(h.recordLength);
    for (uint32_t r = 1; r <= h.highestRecord; ++r) {
      if (deleted[r]) {
        for (int k = 1; k <= h.keyCount; ++k)
          if (seen[static_cast<size_t>(k - 1)][r].count)
            rep.fault("record " + std::to_string(r) + " is deleted but index " + std::to_string(k) + " holds it");
        continue;
      }
      ++rep.liveRecords;
      // With no indexes, a live record has nothing to compare, so it is not read.
      if (h.keyCount == 0) continue;
      if (master.readAt(static_cast<uint64_t>(r - 1) * h.recordLength, rec.data(), h.recordLength) !=
          static_cast<long>(h.recordLength)) {
        rep.fault("record " + std::to_string(r) + " cannot be read");
        continue;
      }
      for (int k = 1; k <= h.keyCount; ++k) {
        const KeyDescriptor& d = h.keys[static_cast<size_t>(k - 1)];
        const Seen& s = seen[static_cast<size_t>(k - 1)][r];
        std::string at = "record " + std::to_string(r) + " index " + std::to_string(k);
        // A count of 0 means the record is missing from this index; 2 or more means duplicate
        // entries.
        if (s.count != 1) {
          rep.fault(at + ": " + std::to_string(s.count) + " entries, expected 1");
          continue;
        }
        const uint8_t* want = rec.data() + d.keyOffset - 1;
        if (std::memcmp(s.key.data(), want, d.keyLength) != 0)
          rep.fault(at + ": entry key " + hexKey(reinterpret_cast<const uint8_t*>(s.key.data()), d.keyLength) +
                    " differs from the record's " + hexKey(want, d.keyLength));
      }
    }
  }
};

}  // namespace

CheckReport CheckFiles(File& master, File& key) {
  CheckReport rep;
  // The header copy, block count and owner table start empty and are filled by header().
  Checker c{master, key, rep, {}, 0, {}};
  c.run();
  return rep;
}

// A file that cannot be opened gives a report with one fault and zero counts.
CheckReport CheckFilePaths(const std::string& masterPath, const std::string& keyPath) {
  File m, k;
  CheckReport rep;
  if (m.open(masterPath, Access::Read, Share::DenyNone) != 0) {
    rep.fault("cannot open master file " + masterPath);
    return rep;
  }
  if (k.open(keyPath, Access::Read, Share::DenyNone) != 0) {
    rep.fault("cannot open key file " + keyPath);
    return rep;
  }
  return CheckFiles(m, k);
}

}  // namespace kwx::db
