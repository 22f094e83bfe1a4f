// How a change of a data file pair goes through the pair's undo file (undo.h): a change
// starts under the header lock by undoing whatever a stopped process left unfinished,
// saves each byte range before it is overwritten (saveBefore, called by every block,
// header and record write), and at its end is either marked finished or, when it failed
// half way, written back at once.
#include "db/database.h"

namespace kwx::db {

void Database::undoUnfinished(FilePair& pair) {
  if (pair.keyPath.empty() || !pair.writable || headerHeld_) return;
  UndoResult r = UndoUnfinishedChange(pair.keyPath, pair.master, pair.key, pair.undo);
  if (r != UndoResult::Nothing) cacheOwner_ = nullptr;
  // Told once the header lock is released (HeaderLock), never while others wait for it.
  if (r == UndoResult::Damaged && !pair.undoDamageTold) {
    pair.undoDamageTold = true;
    undoNotice_ = UndoDamagedMessage(pair.keyPath);
  }
}

void Database::beginChange(FilePair& pair) {
  undoFailure_.clear();
  undoUnfinished(pair);
  if (pair.keyPath.empty() || !pair.writable || headerHeld_) return;
  undo_.begin(pair.keyPath, pair.master, pair.key, pair.undo);
  changing_ = &pair;
}

// A change that failed half way (a full disk, a damaged index) is undone at once, so that
// the files stay as they were before it.
void Database::endChange(Status rc) {
  if (changing_) {
    undoFailure_ = undo_.failure();
    if (rc != Status::kOk && undo_.written()) {
      undo_.abandon();
      UndoUnfinishedChange(changing_->keyPath, changing_->master, changing_->key, changing_->undo);
      cacheOwner_ = nullptr;
    } else {
      if (onChangeStep) onChangeStep();
      undo_.end();
    }
  }
  changing_ = nullptr;
}

bool Database::saveBefore(File& f, UndoLog::Which which, uint64_t off, size_t len) {
  if (!changing_ || &f != (which == UndoLog::kKey ? &changing_->key : &changing_->master)) return true;
  if (!undo_.save(which, off, len)) return false;
  if (onChangeStep) onChangeStep();
  return true;
}

}  // namespace kwx::db
