/*
 * Converts the key file header and its key descriptors between their little-endian bytes and
 * fields, builds the descriptor of an empty tree for a key length and offset, and maps each Status
 * to the text a statement shows.
 */
#include "db/format.h"

#include <cstring>

namespace kwx::db {

std::string_view ResultText(Status status) {
  switch (status) {
    case Status::kOk: return "";
    case Status::kBeginOfFile: return "search reached beg of file";
    case Status::kNoSearch: return "must do search before next or previous";
    case Status::kNotFound: return "matching record not found";
    case Status::kEndOfFile: return "search reached end of file";
    case Status::kNoRecords: return "no records in file";
    case Status::kKeyReadError: return "key file read error";
    case Status::kKeyWriteError: return "key file write error";
    case Status::kDeleteNotFound: return "key not found on delete";
    // kDamaged, the master-file, lock and open statuses all fall here.
    default: return "btree error";
  }
}

void KeyDescriptor::decode(const uint8_t* p) {
  keyLength = p[0];
  keyOffset = getLe16(p + 1);
  root = getLe24(p + 3);
  firstLeaf = getLe24(p + 6);
  lastLeaf = getLe24(p + 9);
  maxEntries = p[12];
  entrySize = p[13];
}

void KeyDescriptor::encode(uint8_t* p) const {
  p[0] = keyLength;
  putLe16(p + 1, keyOffset);
  putLe24(p + 3, root);
  putLe24(p + 6, firstLeaf);
  putLe24(p + 9, lastLeaf);
  p[12] = maxEntries;
  p[13] = entrySize;
}

KeyDescriptor KeyDescriptor::make(uint8_t k, uint16_t off) {
  KeyDescriptor d;
  d.keyLength = k;
  d.keyOffset = off;
  // Each entry is the key plus a 3-byte number, so K = 10 gives entry size 13 and 1013 / 13 = 77
  // entries per node; root and leaf links stay 0.
  d.maxEntries = static_cast<uint8_t>(kNodeRoom / (static_cast<size_t>(k) + 3));
  d.entrySize = static_cast<uint8_t>(k + 3);
  return d;
}

void KeyFileHeader::decode(const uint8_t* p) {
  keyCount = p[0];
  blocksInUse = getLe24(p + 1);
  freeHead = getLe24(p + 4);
  highestRecord = getLe24(p + 7);
  deletedCount = getLe24(p + 10);
  deletedHead = getLe24(p + 13);
  recordLength = getLe16(p + 16);
  // Descriptor i sits at 18 + 14 i, so the 35th ends at byte 508; all 35 are decoded whatever
  // keyCount says.
  for (int i = 0; i < kMaxKeys; ++i) keys[i].decode(p + 18 + i * KeyDescriptor::kSize);
}

void KeyFileHeader::encode(uint8_t* p) const {
  // Zeroing first leaves bytes 508 to 511 zero.
  std::memset(p, 0, kHeaderSize);
  p[0] = keyCount;
  putLe24(p + 1, blocksInUse);
  putLe24(p + 4, freeHead);
  putLe24(p + 7, highestRecord);
  putLe24(p + 10, deletedCount);
  putLe24(p + 13, deletedHead);
  putLe16(p + 16, recordLength);
  for (int i = 0; i < kMaxKeys; ++i) keys[i].encode(p + 18 + i * KeyDescriptor::kSize);
}

}  // namespace kwx::db
