/*
 * Binds the record and file statement codes to the database layer's handlers, and gives the
 * Machine's side of db::RecordHost. That side covers the confirmation prompt on row 23, the
 * mapping of record traps to trap slots, and jumps and calls into the program. Handlers receive
 * the Machine itself as their RecordHost. The RecordNext they return becomes the interpreter's
 * next line. A trap that cannot be returned as a line, such as one set off by an assignment or a
 * refused lock, is thrown as a Transfer instead.
 */
#include "db/records.h"
#include "engine/dispatch.h"
#include "program/runfile.h"

namespace kwx {
namespace {

namespace code = runfile;

// The Machine itself is the RecordHost, and the handler's RecordNext is passed on unchanged as the
// next line.
template <db::RecordNext (*F)(db::RecordHost&, OperandCursor&)>
Next run(Machine& m, OperandCursor& c) {
  return F(m, c);
}

}  // namespace

void wireRecordStatements(HandlerTable& t) {
  t[code::kOpen] = run<db::executeOpen>;
  t[code::kOpenv] = run<db::executeOpenV>;
  t[code::kClose] = run<db::executeClose>;
  t[code::kClosev] = run<db::executeCloseV>;
  t[code::kFind] = run<db::executeFind>;
  t[code::kFindv] = run<db::executeFindV>;
  t[code::kSave] = run<db::executeSave>;
  t[code::kDel] = run<db::executeDelete>;
  t[code::kClr] = run<db::executeClear>;
  t[code::kSetact] = run<db::executeSetAct>;
  t[code::kUlkall] = run<db::executeUnlockAll>;
  t[code::kAssignR] = run<db::executeRecordNumber>;
  t[code::kAssignT] = run<db::executeHighest>;
  t[code::kAssignN] = run<db::executeLiveCount>;
  t[code::kRenf] = run<db::executeRename>;
  t[code::kDelf] = run<db::executeDeleteFile>;
  t[code::kFnsrch] = run<db::executeFileSearch>;
  t[code::kSspcf] = run<db::executeSelectSequential>;
  t[code::kOpno] = run<db::executeOpenSequential>;
  t[code::kRdrec] = run<db::executeReadRecord>;
  t[code::kWtrec] = run<db::executeWriteRecord>;
  t[code::kClso] = run<db::executeCloseSequential>;
  t[code::kAssignG] = run<db::executeColumn>;
}

// --- the Machine as the record statements' host -----------------------------------------

int Machine::confirmKey(std::string_view prompt) {
  // Clears row 23 from column 1, writes the prompt, waits for one key and clears the row again, so
  // the prompt is gone when the key is returned.
  video_.setCursor(1, 23);
  video_.clearToEndOfLine();
  video_.setCursor(1, 23);
  for (char ch : prompt) video_.putScreenChar(static_cast<uint8_t>(ch));
  KeyCode k = readKey(console_);
  video_.setCursor(1, 23);
  video_.clearToEndOfLine();
  // Special keys carry bit 8 so they cannot match a plain code: special code 0x3B returns 0x13B.
  return k.special ? 0x100 | k.code : k.code;
}

// Any trap other than RecordShown and LockRefused uses the record-failed slot. A slot that holds
// no line gives no target.
std::optional<db::TrapTarget> Machine::recordTrap(db::RecordTrap which) {
  int n = which == db::RecordTrap::RecordShown ? trap::kRecordShown
          : which == db::RecordTrap::LockRefused ? trap::kLock
                                                 : trap::kRecordFailed;
  const TrapSlot& s = traps_.slot(n);
  if (!s.holdsLine()) return std::nullopt;
  return db::TrapTarget{s.line, s.gosub};
}

void Machine::showRecordFields(int schema, int slot) { showSchemaFields(*this, schema, slot); }

db::RecordNext Machine::recordJump(uint16_t line) { return jumpTo(*this, line); }

db::RecordNext Machine::recordCall(uint16_t line, uint16_t returnLine) {
  return callSubroutine(*this, line, returnLine);
}

void Machine::assignRecordNumber(int slot, uint32_t recordNumber) {
  // An assignment statement cannot return a line: a trap it sets off is reached by a jump
  // (a subroutine's return line is already on the stack).
  if (db::RecordNext next = db::assignRecordNumber(*this, slot, recordNumber))
    throw Transfer{Transfer::Kind::Jump, {}, *next};
}

// Nothing happens while lockTrapOff is set or when the lock slot holds no line; the caller then
// carries on.
void Machine::recordLockRefused(int) {
  if (records_.lockTrapOff) return;
  auto t = recordTrap(db::RecordTrap::LockRefused);
  if (!t) return;
  // A subroutine runs the abandoned statement again when it returns.
  throw Transfer{t->gosub ? Transfer::Kind::Gosub : Transfer::Kind::Jump, {}, t->line};
}

// currentSequential is 1-based, so 0 or a number above kSequentialSlots means no file. A slot
// whose mode is 0 gives no buffer either.
std::optional<ValueHost::Area> currentSequentialBuffer(Machine& m) {
  const db::RecordState& r = m.recordState();
  if (r.currentSequential < 1 || r.currentSequential > db::kSequentialSlots) return std::nullopt;
  const db::SequentialSlot& s = r.sequential[static_cast<size_t>(r.currentSequential - 1)];
  if (s.mode == 0) return std::nullopt;
  return ValueHost::Area{s.bufferAddress, s.recordLength};
}

}  // namespace kwx
