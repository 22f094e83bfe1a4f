// Rebuilding every index of a data file in memory. While a rebuild holds the key file
// header nobody else may use the file, so the nodes can be held in memory as well and
// each written once at the end. The result is byte for byte the key file that
// Database::InitializeIndexes followed by Database::ReindexRecords writes: the same
// insertion algorithm runs, only on nodes in memory.
#pragma once
#include <cstdint>
#include <functional>

#include "db/database.h"

namespace kwx::db {

struct BulkReindexResult {
  Status status = Status::kOk;
  uint32_t records = 0;  // the highest record number reached
};

// Memory the in-memory rebuild of a file would take, for choosing between this and the
// one-by-one path.
uint64_t BulkReindexMemoryEstimate(const KeyFileHeader& header, uint64_t masterBytes);

// Empties the indexes of `header` (its key descriptors and record length are kept) and
// rebuilds them and the deleted-record chain from the master file, records 1 up to
// `count` (0: the whole file). The deleted-record links are written into the master file;
// the key file receives every block once and then the header. `progress` sees each
// record number before its record is read. `header` receives the header written.
BulkReindexResult BulkReindex(File& master, File& key, KeyFileHeader& header, uint32_t count = 0,
                              const std::function<void(uint32_t)>& progress = {});

}  // namespace kwx::db
