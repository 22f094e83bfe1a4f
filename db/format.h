// The key file's records as fields (KeyFileHeader, KeyDescriptor, IndexNode), the
// little-endian helpers, and the Status every index and record operation reports.
// Each byte table is written down beside the code that works on it: the header and its
// descriptors in header.cpp; index nodes, the low sentinel and the free-block chain in
// btree_nodes.cpp; master records in record_io.cpp and the deleted-record chain in
// record_ops.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/byteorder.h"

namespace kwx::db {

// Little-endian fields; every on-disk number goes through these.
using kwx::getLe16;
using kwx::getLe24;
using kwx::putLe16;
using kwx::putLe24;

constexpr uint32_t kMax24 = 0xFFFFFF;
constexpr size_t kBlockSize = 1024;
constexpr size_t kHeaderSize = 512;
constexpr int kMaxKeys = 35;
constexpr size_t kNodeRoom = 1013;  // between the two header bytes and the three links
constexpr uint8_t kDeletedMark = 0xB4;  // first byte of a deleted record and of a free block
constexpr uint8_t kInteriorNode = 0;
constexpr uint8_t kLeafNode = 1;

// How an index or record operation ended. Every db operation reports one of these. The
// values from kOk to kDamaged are the result codes programs have always been shown and
// tested against, so they keep their numbers; the others (record transfers and opening a
// pair) lie below kDamaged, apart from them.
enum class Status : uint8_t {
  kOk = 0,
  kBeginOfFile = 1,
  kNoSearch = 2,
  kNotFound = 3,
  kEndOfFile = 0xFF,
  kNoRecords = 0xFE,
  kKeyReadError = 0xFD,
  kKeyWriteError = 0xFC,
  kDeleteNotFound = 0xFB,
  // The key file contradicts itself (a block past the end, a wrong node type, a loop, a
  // count that does not fit); shown as "btree error" like every status without a text.
  kDamaged = 0xFA,
  kMasterReadError = 0xF9,
  kMasterWriteError = 0xF8,
  // Lock mode 1: another user holds the record's lock and the caller asked not to wait.
  kLockRefused = 0xF7,
  // OpenFiles: the master or key file did not open, the key file's header could not be
  // read or does not fit, or a restructure of the pair was interrupted.
  kMasterOpenError = 0xF6,
  kKeyOpenError = 0xF5,
  kHeaderUnreadable = 0xF4,
  kRestructureInterrupted = 0xF3,
};

constexpr bool ok(Status s) { return s == Status::kOk; }

// The text a statement shows for a status ("btree error" for those without one; empty
// for success).
std::string_view ResultText(Status status);

struct KeyDescriptor {
  uint8_t keyLength = 0;   // K
  uint16_t keyOffset = 0;  // 1-based position of the key in the record
  uint32_t root = 0;
  uint32_t firstLeaf = 0;
  uint32_t lastLeaf = 0;
  uint8_t maxEntries = 0;  // 1013 / (K + 3)
  uint8_t entrySize = 0;   // K + 3

  static constexpr size_t kSize = 14;
  void decode(const uint8_t* p);
  void encode(uint8_t* p) const;
  // A descriptor for key length k at offset off, with an empty tree.
  static KeyDescriptor make(uint8_t k, uint16_t off);
  friend bool operator==(const KeyDescriptor&, const KeyDescriptor&) = default;
};

struct KeyFileHeader {
  uint8_t keyCount = 0;
  uint32_t blocksInUse = 0;    // highest block number ever allocated
  uint32_t freeHead = 0;       // head of the free-block chain
  uint32_t highestRecord = 0;  // highest record number used in the master file
  uint32_t deletedCount = 0;
  uint32_t deletedHead = 0;
  uint16_t recordLength = 0;
  std::array<KeyDescriptor, kMaxKeys> keys{};

  void decode(const uint8_t* p);        // 512 bytes
  void encode(uint8_t* p) const;        // 512 bytes; bytes 508-511 are written as zero
  uint32_t liveRecords() const { return highestRecord - deletedCount; }
  friend bool operator==(const KeyFileHeader&, const KeyFileHeader&) = default;
};

// A header the engine can work with: key count, and every descriptor's length, entry size,
// entries per node and offset inside the record. ReadHeader refuses any other.
bool HeaderFits(const KeyFileHeader& h);

// One 1024-byte key file block seen as an index node; the bytes are the node.
struct IndexNode {
  std::array<uint8_t, kBlockSize> bytes{};

  static constexpr size_t kParentAt = 1015;
  static constexpr size_t kPrevAt = 1018;
  static constexpr size_t kNextAt = 1021;

  uint8_t type() const { return bytes[0]; }
  void setType(uint8_t t) { bytes[0] = t; }
  uint8_t count() const { return bytes[1]; }
  void setCount(uint8_t c) { bytes[1] = c; }
  uint32_t parent() const { return getLe24(&bytes[kParentAt]); }
  uint32_t prev() const { return getLe24(&bytes[kPrevAt]); }
  uint32_t next() const { return getLe24(&bytes[kNextAt]); }
  void setParent(uint32_t b) { putLe24(&bytes[kParentAt], b); }
  void setPrev(uint32_t b) { putLe24(&bytes[kPrevAt], b); }
  void setNext(uint32_t b) { putLe24(&bytes[kNextAt], b); }
  // Entry i (0-based) of entry size e.
  uint8_t* entry(size_t i, size_t e) { return &bytes[2 + i * e]; }
  const uint8_t* entry(size_t i, size_t e) const { return &bytes[2 + i * e]; }
  // The number after the key of entry i (record number in a leaf, child block otherwise).
  uint32_t number(size_t i, size_t k) const { return getLe24(entry(i, k + 3) + k); }
  // A free block's link to the next free block.
  uint32_t freeLink() const { return getLe24(&bytes[1]); }
  void clear() { bytes.fill(0); }
};

}  // namespace kwx::db
