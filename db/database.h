// The database engine a running program owns: 32 file slots, 32 schema bindings, the
// saved search positions, record transfers with their locks, and the B-tree operations
// on key files. One Database per Machine; nothing here is global. database.cpp lists the
// files that implement it and the invariants they keep.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/format.h"
#include "db/undo.h"
#include "platform/files.h"

namespace kwx::db {

constexpr int kSlotCount = 32;
constexpr int kSchemaCount = 32;

struct DatabaseSettings {
  bool multiUser = false;      // files opened with sharing modes and locks
  bool directHandles = false;  // handle option "Y"; handles need no detaching here
  std::string workdir = ".";   // relative DOS paths start here
  std::string companyCode = "  ";
};

// An open master and key file pair. Slots, the dictionary and the location file each
// have one; a slot that opens the location file uses the location file's pair.
struct FilePair {
  File master;
  File key;
  uint8_t lockMode = 0;  // 0 read only, 1 shared with record locks, 2 exclusive
  // Host path of the key file when changes go through its undo file (db/undo.h); empty
  // for pairs that are built anew and replaced whole.
  std::string keyPath;
  File undo;  // the undo file, once it has been opened
  bool writable = false;
  bool undoDamageTold = false;  // a damaged undo file is reported once per open pair
  bool isOpen() const { return master.isOpen() && key.isOpen(); }
  void close() {
    master.close();
    key.close();
    undo.close();
    keyPath.clear();
    writable = false;
    undoDamageTold = false;
  }
};

struct FileSlot {
  bool active = false;
  uint16_t bufferAddress = 0;  // data segment offset of the schema's record buffer
  uint32_t currentRecord = 0;
  uint16_t recordLength = 0;
  uint8_t schema = 0;
  uint8_t lockMode = 0;
  uint32_t lockOffset = 0;  // byte offset of the record lock held
  uint16_t lockHeld = 0;    // nonzero while a record lock is held
  FilePair own;             // the files this slot opened
  FilePair* files = &own;   // own, or the location file's pair

  File& master() { return files->master; }
  File& key() { return files->key; }
};

struct SchemaBinding {
  uint16_t bufferAddress = 0;  // 0 until the first OPEN with the schema
  uint8_t slot = 0;            // the file whose record the schema's fields show
};

struct SearchPosition {
  uint8_t keyNumber = 0;  // 0: no search yet
  uint32_t leafBlock = 0;
  uint16_t entryAddress = 0;  // offset of the current entry in the node
  uint8_t entryIndex = 0;     // from 1
  uint8_t remaining = 0;      // entries of the node from the current one on
  uint8_t entrySize = 0;

  static constexpr size_t kSize = 9;
  void encode(uint8_t* p) const;
  void decode(const uint8_t* p);
};

// The dictionary and location pairs and the dictionary walk (see db/dictionary.h).
struct DictionaryState {
  FilePair dictionary;
  FilePair location;
  SearchPosition walk;       // kept apart from the slots' positions
  std::string walkSchema;    // schema name (8 characters) of the current walk
  uint32_t lastRecord = 0;   // dictionary record number read last
};

// A search's outcome: how it ended and the record number of the entry it stopped on.
struct SearchResult {
  Status status = Status::kOk;
  uint32_t record = 0;
  bool ok() const { return status == Status::kOk; }
};

// What a SAVE did: the status of the index change, the record's number, and whether the
// record itself reached the master file. A new record that fails either way is taken back
// whole; a changed one is written only when its index could take it.
struct SaveResult {
  Status status = Status::kOk;
  uint32_t record = 0;
  bool written = false;
};

// What a record read does when another user holds the record's lock (lock mode 1): wait
// for it, or end at once with Status::kLockRefused so that the caller can take trap L.
enum class LockRefusal { Wait, Leave };

// A message of the dictionary and location lookups, and what the run does after it.
struct DbReport {
  enum class Where { ErrorLine, Row23 };      // run-time error line, or row 23 column 1
  enum class Then { RestartMenu, EndRun, GoOn };  // start MENU.RUN again, end the run, or go on
  std::string text;
  // The system's reason when a file is there but could not be opened ("cannot open
  // KWXFILE.K: Permission denied"), for the command line; empty otherwise.
  std::string why;
  Where where = Where::ErrorLine;
  Then then = Then::RestartMenu;
};

class Database {
 public:
  explicit Database(DatabaseSettings settings = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  DatabaseSettings& settings() { return settings_; }
  const DatabaseSettings& settings() const { return settings_; }

  // Hooks. onLockRefused hears of each refusal of a record lock that is waited for
  // (LockRefusal::Wait), before the next try; the record statements do not wait when
  // trap L would be taken (LockRefusal::Leave), so no host needs to throw from it.
  // onReport receives the dictionary and location messages. onReindexProgress sees each
  // record number a rebuild reaches.
  std::function<void(int slot)> onLockRefused;
  std::function<void(const DbReport&)> onReport;
  std::function<void(uint32_t record)> onReindexProgress;
  // Called at every step of a change that goes through the undo file: between saving the
  // old bytes and overwriting them, and before the undo file goes (tests stop a process
  // there, as a kill would).
  std::function<void()> onChangeStep;

  // Host path of a DOS path, relative to the working directory.
  std::string hostPath(std::string_view dosPath) const;

  // --- slots ---------------------------------------------------------------------------
  FileSlot& slot(int n);                // 1..32
  SchemaBinding& binding(int schema);   // 1..32
  SearchPosition& position(int n);      // 1..32
  int lastSearched() const { return lastSearched_; }
  void setLastSearched(int n) { lastSearched_ = n; }

  // Opens a data file pair (DOS paths) into a slot with the access and sharing of the
  // lock mode (forced to 0 in single-user mode), reads the header and fills the slot.
  // Returns kOk, kMasterOpenError or kKeyOpenError when a file did not open,
  // kHeaderUnreadable when the key file's header cannot be read or does not fit, or
  // kRestructureInterrupted (`RestructureInterrupted`).
  Status OpenFiles(int slot, std::string_view masterDos, std::string_view keyDos, uint8_t lockMode,
                   uint8_t schema = 0);
  // Makes the slot use the location file's own pair (nothing is opened): kMasterOpenError
  // when the location file is not open, kHeaderUnreadable as for OpenFiles.
  Status AttachLocationFile(int slot, uint8_t lockMode, uint8_t schema = 0);
  // Releases the lock and closes the slot's own files; the binding stays.
  void CloseSlot(int slot);
  // The program reset: every slot closed, bindings and positions cleared.
  void CloseAll();

  // --- records -------------------------------------------------------------------------
  // Reads record n into buf (recordLength bytes) and makes n current; lock mode 1 moves
  // the slot's record lock to n first. kMasterReadError for a slot not open, a record
  // number 0 or a short read; kLockRefused (the slot then holds no lock and n is not
  // current) only with LockRefusal::Leave.
  Status ReadRecord(int slot, uint32_t n, std::span<uint8_t> buf, LockRefusal refused = LockRefusal::Wait);
  // Writes buf as record n; lock mode 1 locks n when the slot holds no lock, waiting for it.
  // kMasterWriteError when the slot is not open, n is 0 or the write falls short.
  Status WriteRecord(int slot, uint32_t n, std::span<const uint8_t> buf);
  void ReleaseRecordLock(int slot);
  // 4-byte transfers at record n (the deleted-record chain); never locked.
  Status ReadShort(File& master, uint16_t recordLength, uint32_t n, uint8_t out[4]);
  Status WriteShort(File& master, uint16_t recordLength, uint32_t n, const uint8_t in[4]);
  // Makes the system write the file's data to disk; the file stays open.
  static bool FlushFile(File& f);
  // Why the last add, update or delete failed when its undo file could not be made or
  // written ("cannot write DATA.K.undo: No space left on device"); empty otherwise.
  const std::string& UndoFailure() const { return undoFailure_; }

  // --- header --------------------------------------------------------------------------
  // Reads block 0 and loads key keyNo (1-based; 0 loads none). Returns its status.
  Status ReadHeader(File& key, int keyNo);
  Status WriteHeader(File& key);
  const KeyFileHeader& header() const { return header_; }
  KeyFileHeader& header() { return header_; }
  // While held, ReadHeader and WriteHeader leave the in-memory header alone.
  void setHeaderHeld(bool held) { headerHeld_ = held; }
  bool headerHeld() const { return headerHeld_; }
  // Reads a slot's header without locking (for =T, =N and OPEN).
  Status ReadSlotHeader(int slot, KeyFileHeader& out);

  // --- index operations ----------------------------------------------------------------
  // Search by letter M, G, B, E, N or P (any other letter is M). key holds K bytes for M
  // and G. keepPosition false is FIND's R form. Takes the header lock when the slot's
  // lock mode is not 0.
  SearchResult Search(int slot, int keyNo, char letter, std::span<const uint8_t> key,
                      bool keepPosition = true);
  // Search on a pair whose position is kept by the caller (nullptr: not kept); no locks.
  SearchResult SearchPair(FilePair& pair, int keyNo, char letter, std::span<const uint8_t> key,
                          SearchPosition* pos);
  // The leaf entry a kept position stands on, read afresh (through the one-node cache,
  // which ReadHeader empties): its key bytes (the first key.size() of them) and record
  // number. No locks; the header of the pair must be the one in memory (ReadHeader).
  // kNoSearch for a position of no search, kNotFound when the block is no longer a leaf
  // or holds fewer entries, so that a reader who let go of the header lock between two
  // steps can tell whether the index changed under the position.
  Status EntryAt(FilePair& pair, const SearchPosition& pos, std::span<uint8_t> key, uint32_t& record);
  // Entry-level operations on the current index of the header in memory (after
  // ReadHeader or a held header); the caller writes the header afterwards.
  Status InsertEntry(File& key, int keyNo, std::span<const uint8_t> keyBytes, uint32_t number);
  Status DeleteEntry(File& key, int keyNo, std::span<const uint8_t> keyBytes, uint32_t record);
  Status AllocateBlock(File& key, uint32_t& block);
  Status AllocateRecord(File& master, uint32_t& record);

  // Gives the record a new number (the slot's current record) and inserts its keys.
  SearchResult AddRecord(int slot, std::span<const uint8_t> record);
  // AddRecord and the write of the record as one change (SAVE of a new record).
  SaveResult SaveNewRecord(int slot, std::span<const uint8_t> record);
  // UpdateRecordKeys and the write of the record as one change (SAVE of a changed record);
  // the caller holds the record's lock in lock mode 1 (KeepRecordLock) before.
  SaveResult SaveChangedRecord(int slot, uint32_t r, std::span<const uint8_t> record,
                               std::span<const uint8_t> oldKeys);
  // Lock mode 1: takes the lock of the record just saved when the slot holds none.
  void KeepRecordLock(int slot, uint32_t rec);
  // Moves the entries of every key whose bytes differ from the old-key images.
  Status UpdateRecordKeys(int slot, uint32_t r, std::span<const uint8_t> record,
                           std::span<const uint8_t> oldKeys);
  // Removes the record's entries (through the old-key images) and chains it as deleted.
  Status DeleteRecord(int slot, uint32_t r, std::span<const uint8_t> oldKeys);
  // Takes back a record AddRecord gave out but that could not be written: its index
  // entries go (those a failed insert never made are passed over) and its number is
  // returned: the master file is cut back when it was the last, else it is chained as deleted.
  Status AbandonRecord(int slot, uint32_t r, std::span<const uint8_t> record);
  // Empties every index and resets counters and chains.
  Status InitializeIndexes(FilePair& pair);
  Status InitializeIndexes(int slot) { return InitializeIndexes(*slot_(slot).files); }
  // Rebuilds indexes and the deleted chain from the master file (count 0: all records).
  Status ReindexRecords(FilePair& pair, uint32_t count = 0);
  Status ReindexRecords(int slot, uint32_t count = 0) { return ReindexRecords(*slot_(slot).files, count); }

  // Old-key images of a slot's file: their total length (every key's K bytes, in key
  // order), and a fresh copy of the keys from the record. Read the file's header; CopyKeys
  // says kDamaged when a key lies outside the record or the images have no room for it.
  size_t OldKeysLength(int slot);
  Status CopyKeys(int slot, std::span<const uint8_t> record, std::span<uint8_t> oldKeys);

  // Holds a key file's header lock (lock modes 1 and 2; mode 0 takes none) for its
  // lifetime, around a whole index operation. Leaving the scope normally also tells a
  // damaged undo file found under the lock; while an exception passes, that waits for
  // the next release.
  class HeaderLock {
   public:
    HeaderLock(Database& db, File& key, uint8_t lockMode);
    ~HeaderLock() noexcept(false);
    HeaderLock(const HeaderLock&) = delete;
    HeaderLock& operator=(const HeaderLock&) = delete;

   private:
    Database& db_;
    File& key_;
    uint8_t lockMode_;
    int exceptionsInFlight_;
  };
  // Empties the slot's indexes under its header lock (DEL of every record).
  Status ClearIndexes(int slot);

  // --- dictionary and location files (see db/dictionary.h) -----------------------------
  DictionaryState& dictionaryState() { return dict_; }
  const DictionaryState& dictionaryState() const { return dict_; }
  // Access and sharing for the dictionary and location files.
  Access systemAccess() const { return Access::ReadWrite; }
  Share systemShare() const { return settings_.multiUser ? Share::DenyNone : Share::Compatibility; }

 private:
  FileSlot& slot_(int n);
  Status loadKey(int keyNo);
  void storeKey();
  Status readBlock(File& key, uint32_t block, IndexNode& node, bool cache = false);
  Status writeBlock(File& key, uint32_t block, const IndexNode& node);
  Status readNode(File& key, uint32_t block, IndexNode& node, bool cache = false);
  Status descend(File& key, std::span<const uint8_t> s, bool insertRule, uint32_t& block,
                  IndexNode& node, int& index);
  Status stepForward(File& key, uint32_t& block, IndexNode& node, int& index);
  Status stepBack(File& key, uint32_t& block, IndexNode& node, int& index);
  Status insertAt(File& key, uint32_t blockA, IndexNode& a, int pos, const uint8_t* s, uint32_t p);
  Status reserveBlocks(File& key, uint64_t& restore);
  void releaseBlocks(File& key, uint64_t restore);
  Status setParentKey(File& key, uint32_t parent, uint32_t child, const uint8_t* s);
  Status reparentChildren(File& key, uint32_t block, const IndexNode& node);
  Status removeAt(File& key, uint32_t block, IndexNode& node, int index);
  Status findChild(File& key, uint32_t parent, uint32_t child, IndexNode& node, int& index);
  Status addKeys(File& key, std::span<const uint8_t> record, uint32_t n);
  Status lockRecord(int slot, uint32_t n, LockRefusal refused);
  SaveResult addRecord(int slot, std::span<const uint8_t> record, bool write);
  SaveResult updateRecord(int slot, uint32_t r, std::span<const uint8_t> record, std::span<const uint8_t> oldKeys,
                          bool write);
  Status abandonHeld(FilePair& pair, uint32_t r, std::span<const uint8_t> record);
  void tellUndoNotice();
  // Under the header lock: undoes what a process that stopped half way through a change
  // left, then (beginChange) saves what this change overwrites until endChange.
  void undoUnfinished(FilePair& pair);
  void beginChange(FilePair& pair);
  void endChange(Status rc);
  bool saveBefore(File& f, UndoLog::Which which, uint64_t off, size_t len);
  SearchResult searchOn(FilePair& pair, int keyNo, char letter, std::span<const uint8_t> key,
                        SearchPosition* pos, bool* saved);

  DatabaseSettings settings_;
  std::array<FileSlot, kSlotCount> slots_{};
  std::array<SchemaBinding, kSchemaCount> bindings_{};
  std::array<SearchPosition, kSlotCount> positions_{};
  int lastSearched_ = 0;

  DictionaryState dict_;

  // Engine working storage.
  KeyFileHeader header_;
  bool headerHeld_ = false;
  int keyNo_ = 0;          // key whose descriptor is current
  KeyDescriptor desc_;     // the current descriptor
  bool blocksWritten_ = false;  // a block was written during the current operation
  UndoLog undo_;
  FilePair* changing_ = nullptr;  // the pair whose change undo_ is saving
  std::string undoFailure_;       // why the last change could not write its undo file
  std::string undoNotice_;        // a damaged undo file found under the header lock
  // The one-node cache: the leaf read last, valid until any block is written.
  const File* cacheOwner_ = nullptr;
  uint32_t cacheBlock_ = 0;
  IndexNode cacheNode_;
};

// A restructure whose converted records are complete leaves this note beside the master
// file until the pair and the dictionary agree again. While it is there the pair may be
// half converted: nothing but the restructure may read or index it.
std::string RestructureNotePath(const std::string& masterHostPath);
bool RestructureInterrupted(const std::string& masterHostPath);
// What a user is told to do about it.
std::string RestructureInterruptedText(std::string_view fileName);

}  // namespace kwx::db
