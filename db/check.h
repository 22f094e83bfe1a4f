// Integrity check of a data file pair: the key file header, every index (node types,
// counts, parent and level links, first and last leaf, the sentinel, key order along the
// leaf chain), the free-block chain, the deleted-record chain, block ownership, and one
// entry per key for every live record carrying that record's key bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace kwx::db {

struct CheckReport {
  std::vector<std::string> faults;  // the first kMaxListed faults found
  size_t faultCount = 0;            // all faults, listed or not
  uint32_t liveRecords = 0;
  uint32_t deletedRecords = 0;
  uint32_t keys = 0;
  uint32_t blocks = 0;
  uint32_t freeBlocks = 0;
  uint64_t entries = 0;  // index entries besides the sentinels

  static constexpr size_t kMaxListed = 200;
  bool sound() const { return faultCount == 0; }
  void fault(std::string text);
  // One line: the counts when sound, else the number of faults.
  std::string summary(const std::string& name) const;
};

// Reads both files through the given handles; nothing is written.
CheckReport CheckFiles(File& master, File& key);
// Opens the host paths read-only (shared) and checks them.
CheckReport CheckFilePaths(const std::string& masterPath, const std::string& keyPath);

}  // namespace kwx::db
