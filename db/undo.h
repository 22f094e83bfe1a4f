// The undo file of a data file pair: before one change of the pair (an add, update or
// delete under the header lock) writes anything, the bytes it is about to overwrite are
// saved in a file beside the key file, which is marked finished when the change is done.
// A process killed half way through an index change leaves it unfinished; the next user
// of the pair writes the old bytes back, so nobody ever works on a half-changed index.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace kwx::db {

class UndoLog {
 public:
  enum Which : uint8_t { kKey = 0, kMaster = 1 };

  static std::string pathFor(const std::string& keyPath) { return keyPath + ".undo"; }

  // Starts a change of the pair; nothing is written until the first save. undo is the
  // pair's undo file, opened (or made) at the first save and kept open afterwards.
  void begin(const std::string& keyPath, File& master, File& key, File& undo);
  // Saves [off, off + len) of the file unless this change saved that place already. False
  // when it could not be saved: the caller must not write there.
  bool save(Which which, uint64_t off, size_t len);
  // The change is complete: the undo file is marked finished.
  void end();
  // The change failed: the undo file stays, for UndoUnfinishedChange to apply.
  void abandon();
  bool written() const { return length_ != 0; }
  // Why the last save failed when the undo file itself could not be made or written
  // ("cannot write DATA.K.undo: No space left on device"); empty otherwise.
  const std::string& failure() const { return failure_; }
  bool active() const { return active_; }

 private:
  bool active_ = false;
  std::string path_;
  File* master_ = nullptr;
  File* key_ = nullptr;
  File* file_ = nullptr;
  uint64_t keySize_ = 0;
  uint64_t length_ = 0;  // bytes written to the undo file so far
  uint64_t sum_ = 0;     // of the entries written so far
  std::string failure_;
  std::vector<std::pair<Which, uint64_t>> saved_;
};

// Damaged: the file holds an unfinished change whose checksum does not match; nothing was
// written back and the file stays as it is (UndoDamagedMessage names it).
enum class UndoResult { Nothing, Undone, Failed, Damaged };

// "damaged unfinished change in NAME.K.undo not applied; run kwxtool reindex NAME"
std::string UndoDamagedMessage(const std::string& keyPath);

// True when the pair's undo file holds an unfinished change.
bool UndoPending(const std::string& keyPath);

// Writes back what an unfinished change of the pair overwrote and marks it finished.
// The files must be open for writing; the caller holds the header lock in multi-user mode.
// undo is the pair's undo file, opened here when it exists and kept open for next time.
UndoResult UndoUnfinishedChange(const std::string& keyPath, File& master, File& key, File& undo);
// The same for a caller that keeps no descriptor of the undo file.
UndoResult UndoUnfinishedChange(const std::string& keyPath, File& master, File& key);

}  // namespace kwx::db
