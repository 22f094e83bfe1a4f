// Database: the engine a Machine owns. This file holds its slots, the opening and
// closing of data file pairs, and the restructure note; the rest of the class lives beside
// it, one concern per file:
//   record_io.cpp     master records: transfers, record locks, the 4-byte chain transfers
//   header.cpp        the key file header and its descriptors, the header lock
//   change.cpp        how a change goes through the pair's undo file
//   btree_nodes.cpp   index nodes, the low sentinel, the free-block chain, block IO
//   btree_search.cpp  descent, steps and the six searches
//   btree_insert.cpp  inserting an entry: redistribution, splits, a new root
//   btree_delete.cpp  deleting an entry and freeing the nodes it empties
//   record_ops.cpp    adding, changing and deleting records; the deleted-record chain
//   reindex.cpp       emptying and rebuilding a pair's indexes
//
// Invariants:
// - header_ is the engine's copy of the header of the key file the current operation works
//   on. Every operation rereads it (ReadHeader) unless a rebuild holds it (headerHeld_);
//   only WriteHeader puts it back on disk, so an operation that fails leaves the header
//   on disk as it was.
// - desc_ is key keyNo_'s descriptor taken out of header_ (keyNo_ 0: none); index
//   operations change desc_, and storeKey returns it to header_ before the header is
//   written or another key is loaded.
// - The node cache (cacheOwner_, cacheBlock_, cacheNode_) holds the leaf read last and is
//   good only until any block is written or read uncached, the header is reread, or the
//   key file changes under the engine (an undo written back, a slot reopened).
// - changing_ is set only between beginChange and endChange, under the pair's header lock.
// - In lock mode 1 a slot holds at most one record lock, on the record it read or wrote
//   last; lock modes 0 and 2 take none.
//
// Callers: the record statements (records.cpp), the dictionary and location lookups
// (dictionary.cpp), the utilities and the kwxtool commands, through a Machine's Database
// or one of their own; each Database is used from one thread. Other processes share the
// files through the header lock and the record locks only.
#include "db/database.h"

#include "platform/dospath.h"

namespace kwx::db {

void SearchPosition::encode(uint8_t* p) const {
  p[0] = keyNumber;
  putLe24(p + 1, leafBlock);
  putLe16(p + 4, entryAddress);
  p[6] = entryIndex;
  p[7] = remaining;
  p[8] = entrySize;
}

void SearchPosition::decode(const uint8_t* p) {
  keyNumber = p[0];
  leafBlock = getLe24(p + 1);
  entryAddress = getLe16(p + 4);
  entryIndex = p[6];
  remaining = p[7];
  entrySize = p[8];
}

Database::Database(DatabaseSettings settings) : settings_(std::move(settings)) {}

Database::~Database() { CloseAll(); }

std::string Database::hostPath(std::string_view dosPath) const { return mapDosPath(dosPath, settings_.workdir); }

FileSlot& Database::slot_(int n) { return slots_.at(static_cast<size_t>(n - 1)); }

FileSlot& Database::slot(int n) { return slot_(n); }

SchemaBinding& Database::binding(int schema) { return bindings_.at(static_cast<size_t>(schema - 1)); }

SearchPosition& Database::position(int n) { return positions_.at(static_cast<size_t>(n - 1)); }

Status Database::OpenFiles(int n, std::string_view masterDos, std::string_view keyDos, uint8_t lockMode,
                           uint8_t schema) {
  FileSlot& s = slot_(n);
  if (!settings_.multiUser) lockMode = 0;
  Access access = Access::ReadWrite;
  Share share = Share::Compatibility;
  if (settings_.multiUser) {
    access = lockMode == 0 ? Access::Read : Access::ReadWrite;
    share = lockMode == 2 ? Share::DenyAll : Share::DenyNone;
  }
  File master, key;
  if (RestructureInterrupted(hostPath(masterDos))) return Status::kRestructureInterrupted;
  if (master.open(hostPath(masterDos), access, share) != 0) return Status::kMasterOpenError;
  if (key.open(hostPath(keyDos), access, share) != 0) return Status::kKeyOpenError;
  if (cacheOwner_ == &s.own.key) cacheOwner_ = nullptr;
  s.own.master = std::move(master);  // an earlier pair of this slot closes here
  s.own.key = std::move(key);
  s.own.undo.close();  // the earlier pair's, opened again when this pair needs it
  s.own.lockMode = lockMode;
  s.own.keyPath = hostPath(keyDos);
  s.own.writable = access != Access::Read;
  s.files = &s.own;
  s.lockHeld = 0;  // closing the earlier pair dropped its lock
  if (s.active) return Status::kOk;
  // A change that a stopped process left half done is undone before the file is used.
  {
    HeaderLock lock(*this, s.own.key, lockMode);
    undoUnfinished(s.own);
  }
  KeyFileHeader h;
  if (ReadSlotHeader(n, h) != Status::kOk) {
    s.own.close();
    return Status::kHeaderUnreadable;
  }
  s.active = true;
  s.recordLength = h.recordLength;
  s.schema = schema;
  s.lockMode = lockMode;
  s.currentRecord = 0;
  s.lockOffset = 0;
  return Status::kOk;
}

Status Database::AttachLocationFile(int n, uint8_t lockMode, uint8_t schema) {
  if (!dict_.location.isOpen()) return Status::kMasterOpenError;
  FileSlot& s = slot_(n);
  if (!settings_.multiUser) lockMode = 0;
  if (s.files == &s.own) s.own.close();
  s.files = &dict_.location;
  s.lockHeld = 0;
  if (s.active) return Status::kOk;
  KeyFileHeader h;
  if (ReadSlotHeader(n, h) != Status::kOk) {
    s.files = &s.own;
    return Status::kHeaderUnreadable;
  }
  s.active = true;
  s.recordLength = h.recordLength;
  s.schema = schema;
  s.lockMode = lockMode;
  s.currentRecord = 0;
  return Status::kOk;
}

void Database::CloseSlot(int n) {
  FileSlot& s = slot_(n);
  if (s.lockMode == 1) ReleaseRecordLock(n);
  if (cacheOwner_ == &s.own.key) cacheOwner_ = nullptr;
  s.own.close();
  s.files = &s.own;
  s.active = false;
  s.bufferAddress = 0;
  s.currentRecord = 0;
  s.recordLength = 0;
  s.schema = 0;
  s.lockMode = 0;
  s.lockOffset = 0;
  s.lockHeld = 0;
}

void Database::CloseAll() {
  for (int n = 1; n <= kSlotCount; ++n) CloseSlot(n);
  bindings_.fill({});
  positions_.fill({});
  lastSearched_ = 0;
}

std::string RestructureNotePath(const std::string& masterHostPath) { return masterHostPath + ".restructured"; }

bool RestructureInterrupted(const std::string& masterHostPath) {
  return fileExists(RestructureNotePath(masterHostPath));
}

std::string RestructureInterruptedText(std::string_view fileName) {
  std::string name(fileName);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name + ": restructure unfinished; run kwxtool restructure " + name;
}

}  // namespace kwx::db
