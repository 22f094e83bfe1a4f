/*
 * Carries out the program's data-file statements: opening and closing file pairs in slots, keyed
 * and numbered reads, saving, deleting and clearing records, lock release, header counts, and
 * renaming, deleting and searching host files. Each handler reads its operands from the
 * OperandCursor in a fixed order and returns a Flow: next statement, jump or subroutine call. A
 * slot's record sits in the value store at the slot's buffer address, followed by the old-key
 * images that refreshOldKeys fills after each read and save; SAVE and DEL pass those images to the
 * Database so it can find the entries to remove. Failures go through errorBranch, which tries the
 * statement's label, then trap O, then a reported message. RecordState holds what survives between
 * statements: the last open suffix, the lock-trap switch and the file finder.
 */
#include "db/records.h"

#include <algorithm>
#include <cstring>

#include "db/dictionary.h"
#include "platform/dospath.h"
#include "program/runfile.h"
#include "screen/statements.h"
#include "values/errors.h"

namespace kwx::db {
namespace {

// An operand byte of this value introduces a field operand instead of a literal slot number (see
// fileOperand).
constexpr uint8_t kFieldTag = 0x56;  // 'V'
// Bit carried by key codes that are not plain characters; confirmed() accepts this bit with 0x0D
// as well as a plain carriage return.
constexpr int kSpecialKey = 0x100;
// Record numbers are reduced modulo this, keeping the last 8 digits: 123456789 becomes 23456789.
constexpr uint32_t kRecordNumberLimit = 100000000;  // 8 digits

// Checks only the range, not whether the slot is active.
FileSlot* slotOrNull(RecordHost& h, int n) {
  if (n < 1 || n > kSlotCount) return nullptr;
  return &h.recordDatabase().slot(n);
}

// A slot named by a statement must be open.
FileSlot& openSlot(RecordHost& h, int n) {
  FileSlot* s = slotOrNull(h, n);
  // fatalRecordError is reached both for an out-of-range number and for an inactive slot.
  if (!s || !s->active) h.fatalRecordError(recmsg::kFileNotActive);
  return *s;
}

// "file" operands: a slot number byte, or a field holding a file handle value (slot + 4).
int fileOperand(RecordHost& h, OperandCursor& c) {
  // A handle field holds slot + 4, as OPENV stores it: handle 5 names slot 1.
  if (c.peek() == kFieldTag) {
    ValueStore& v = h.recordValues();
    return static_cast<int>(v.integerValue(v.readField(c))) - 4;
  }
  return c.next();
}

// Only the record itself, recordLength bytes; the old-key images that follow are not included.
std::span<uint8_t> recordBytes(RecordHost& h, const FileSlot& s) {
  return h.recordValues().bytes(s.bufferAddress, s.recordLength);
}

// The old-key images after the record buffer, as the slot's header lays them out.
std::span<uint8_t> oldKeyBytes(RecordHost& h, const FileSlot& s, const KeyFileHeader& hd) {
  // The images lie one after another in key order; keys of 10 and 4 bytes give a 14-byte area
  // starting right after the record.
  uint32_t total = 0;
  for (int i = 0; i < hd.keyCount; ++i) total += hd.keys[static_cast<size_t>(i)].keyLength;
  return h.recordValues().bytes(static_cast<uint32_t>(s.bufferAddress) + s.recordLength, total);
}

// Copies each key's bytes from the record buffer into the old-key area, so a later SAVE or DEL
// knows which entries the record had. A header already read can be passed to avoid reading it
// again. Returns false when a key runs past the record; keys copied before that stay copied.
bool refreshOldKeys(RecordHost& h, int n, const KeyFileHeader* header = nullptr) {
  Database& db = h.recordDatabase();
  FileSlot& s = db.slot(n);
  KeyFileHeader hd;
  if (header) hd = *header;
  else if (db.ReadSlotHeader(n, hd) != Status::kOk) return false;
  auto record = recordBytes(h, s);
  auto old = oldKeyBytes(h, s, hd);
  size_t at = 0;
  for (int i = 0; i < hd.keyCount; ++i) {
    const KeyDescriptor& d = hd.keys[static_cast<size_t>(i)];
    // keyOffset counts from 1: offset 1 is byte 0 of the record.
    size_t from = d.keyOffset - 1u;
    if (from + d.keyLength > record.size()) return false;
    std::memcpy(old.data() + at, record.data() + from, d.keyLength);
    at += d.keyLength;
  }
  return true;
}

bool confirmed(int key) {
  // Y, y or Enter (plain or as a special key) confirm; every other key declines.
  return key == 'Y' || key == 'y' || key == '\r' || key == (kSpecialKey | 0x0D);
}

// Text of a field up to its first blank or control character.
std::string nameText(RecordHost& h, const CurrentField& f) {
  std::string out;
  for (uint8_t b : h.recordValues().storage(f)) {
    // Blanks, NULs and control bytes all end the name.
    if (b <= ' ') break;
    out += static_cast<char>(b);
  }
  return out;
}

bool hasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// A field's value as a record number of up to 8 digits: the number a numeric (or date,
// time, record-number) field holds, or the digits a text field starts with.
uint32_t recordNumberOf(RecordHost& h, const CurrentField& f) {
  ValueStore& v = h.recordValues();
  // Types A and C are read as text: blanks and NULs are skipped only before the first digit, and
  // the first non-digit after that ends the number, so "  42AB" gives 42. The modulo at each step
  // keeps the last 8 digits of a longer run.
  if (f.type == 'A' || f.type == 'C') {
    uint32_t n = 0;
    bool seen = false;
    for (uint8_t b : v.storage(f)) {
      if ((b == ' ' || b == 0) && !seen) continue;
      if (b < '0' || b > '9') break;
      seen = true;
      n = (n * 10 + (b - '0')) % kRecordNumberLimit;
    }
    return n;
  }
  // Any other type gives its integer part, also reduced to 8 digits.
  return static_cast<uint32_t>(v.loadField(f).integerPart() % kRecordNumberLimit);
}

void storeRecordNumber(RecordHost& h, const CurrentField& f, uint32_t n) {
  ValueStore& v = h.recordValues();
  // fieldChanged follows the store so the new value is taken up as a change of that field.
  v.storeNumber(f, WorkRegister::fromInteger(n % kRecordNumberLimit));
  v.fieldChanged(f);
}

// The return line for a subroutine trap that resumes after the current statement.
uint16_t nextLine(RecordHost& h) { return static_cast<uint16_t>(h.recordLineNumber() + 1); }

}  // namespace

// Closes every sequential slot, selects sequential slot 1 again, ends any file search and re-arms
// trap L.
void RecordState::programReset() {
  for (SequentialSlot& s : sequential) closeSequential(s);
  currentSequential = 1;
  finderActive = false;
  lockTrapOff = false;
}

// --- shared operations -----------------------------------------------------------------

void releaseRecord(RecordHost& h, int n) {
  FileSlot* s = slotOrNull(h, n);
  if (!s) return;
  // The current record is forgotten even for an inactive slot; a lock is released only when one is
  // held.
  s->currentRecord = 0;
  if (s->active && s->lockHeld) h.recordDatabase().ReleaseRecordLock(n);
}

void clearRecord(RecordHost& h, int n) {
  // Uses the slot directly, so n must already be a valid slot number.
  FileSlot& s = h.recordDatabase().slot(n);
  auto b = recordBytes(h, s);
  // Zeroes the record bytes only; the old-key images are left as they were.
  std::fill(b.begin(), b.end(), 0);
  showFields(h.recordScreen(), s.schema, n);
  releaseRecord(h, n);
}

namespace {

// ErrorBranch: the error label, else TRAP O, else the caller's message as a report.
// slot 0: no data file record is released.
Flow errorBranch(RecordHost& h, int slot, uint16_t label, std::string_view message, bool releaseOnReport = true) {
  // A label wins over trap O; either one releases the slot's current record before leaving.
  if (label != 0) {
    releaseRecord(h, slot);
    return Flow::jump(label);
  }
  if (auto t = h.recordTrap(RecordTrap::OperationFailed)) {
    releaseRecord(h, slot);
    // A subroutine trap returns to the statement after this one.
    return t->gosub ? Flow::call(t->line, nextLine(h)) : Flow::jump(t->line);
  }
  if (!message.empty()) h.reportRecordError(message);
  // With releaseOnReport false the current record survives a reported error.
  if (releaseOnReport) releaseRecord(h, slot);
  return Flow::next();
}

std::string_view resultMessage(Status status) {
  std::string_view t = ResultText(status);
  // A status with no text of its own is reported as a damaged index.
  return t.empty() ? recmsg::kBtreeError : t;
}

// Trap L is taken when a record read finds the record locked by another user, unless
// the lock trap is switched off; otherwise the read waits for the lock.
bool lockTrapArmed(RecordHost& h) {
  return !h.recordState().lockTrapOff && h.recordTrap(RecordTrap::LockRefused).has_value();
}

// Leaves the statement for trap L; a subroutine runs the statement again when it returns.
Flow lockTrap(RecordHost& h) {
  std::optional<TrapTarget> t = h.recordTrap(RecordTrap::LockRefused);
  if (!t) return Flow::next();
  // Unlike trap O, a subroutine here returns to the current line, so the read is tried again.
  return t->gosub ? Flow::call(t->line, h.recordLineNumber()) : Flow::jump(t->line);
}

// ReadAndShow. Returns false after a failure (the error branch taken into *next).
// searched: the header a search of this slot has just read, when there was one.
bool readAndShow(RecordHost& h, int n, uint32_t rec, bool trapR, uint16_t trapReturn, uint16_t label,
                 Flow* next, const KeyFileHeader* searched = nullptr) {
  Database& db = h.recordDatabase();
  FileSlot& s = db.slot(n);
  KeyFileHeader hd;
  // Reusing the search's header avoids a second header read and uses the same highest record
  // number the search saw.
  if (searched) {
    hd = *searched;
  } else if (Status rc = db.ReadSlotHeader(n, hd); rc != Status::kOk) {
    *next = errorBranch(h, n, label, resultMessage(rc));
    return false;
  }
  auto buf = recordBytes(h, s);
  // Chosen once, before the loop, so every record the loop visits is locked the same way.
  const LockRefusal refused = lockTrapArmed(h) ? LockRefusal::Leave : LockRefusal::Wait;
  for (;;) {
    // A number beyond the highest record fails as a master read error without touching the file.
    Status rc = rec == 0 || rec > hd.highestRecord ? Status::kMasterReadError : db.ReadRecord(n, rec, buf, refused);
    if (rc == Status::kLockRefused) {
      *next = lockTrap(h);
      return false;
    }
    if (rc != Status::kOk) {
      *next = errorBranch(h, n, label, recmsg::kMasterReadError);
      return false;
    }
    // Any record whose first byte is the deleted mark is passed over for the next number: if 7 is
    // deleted, 8 is shown. Running past the highest record ends in the master read error above.
    if (buf[0] != kDeletedMark) break;
    ++rec;
  }
  // Taken after the read, so the images describe the record now in the buffer and a later SAVE can
  // remove exactly its old entries.
  refreshOldKeys(h, n, &hd);
  showFields(h.recordScreen(), s.schema, n);
  *next = Flow::next();
  if (trapR)
    if (auto t = h.recordTrap(RecordTrap::RecordShown)) *next = Flow::call(t->line, trapReturn);
  return true;
}

// Search and read shared by FIND, FINDV and the editor's B, E and G.
Flow searchAndRead(RecordHost& h, int slot, int keyNo, char letter, std::span<const uint8_t> key,
                         bool keep, bool trapR, uint16_t trapReturn, uint16_t label) {
  Database& db = h.recordDatabase();
  openSlot(h, slot);
  // Key number 0 serves only next and previous, which continue the last search.
  if (keyNo == 0 && letter != 'N' && letter != 'P') return errorBranch(h, slot, label, recmsg::kNotKeyField);
  SearchResult r = db.Search(slot, keyNo, letter, key, keep);
  if (!r.ok()) return errorBranch(h, slot, label, resultMessage(r.status));
  Flow next;
  // db.header() is the header the search just read.
  readAndShow(h, slot, r.record, trapR, trapReturn, label, &next, &db.header());
  return next;
}

}  // namespace

namespace {
// Number 0 returns false with no error branch and next left at Flow::next.
bool readNumber(RecordHost& h, int n, uint32_t number, uint16_t label, uint16_t trapReturn, Flow* next) {
  *next = Flow::next();
  if (number == 0) return false;
  Database& db = h.recordDatabase();
  openSlot(h, n);
  KeyFileHeader hd;
  if (Status rc = db.ReadSlotHeader(n, hd); rc != Status::kOk) {
    *next = errorBranch(h, n, label, resultMessage(rc));
    return false;
  }
  if (number > hd.highestRecord) {
    *next = errorBranch(h, n, label, recmsg::kMasterReadError);
    return false;
  }
  if (!readAndShow(h, n, number, true, trapReturn, label, next)) return false;
  // A read by number clears the last-searched slot, so the editor's N and P afterwards report that
  // there is no search to continue.
  db.setLastSearched(0);
  return true;
}
}  // namespace

Flow readByNumber(RecordHost& h, int n, uint32_t number, uint16_t label, uint16_t trapReturn) {
  // The success flag is dropped; the Flow already carries any error branch or trap call.
  Flow next;
  readNumber(h, n, number, label, trapReturn, &next);
  return next;
}

Flow assignRecordNumber(RecordHost& h, int slot, uint32_t n) {
  // No label: a failure falls to trap O or a reported message.
  return readByNumber(h, slot, n % kRecordNumberLimit, 0, nextLine(h));
}

// --- OPEN, OPENV, CLOSE, CLOSEV --------------------------------------------------------

namespace {

Flow openFile(RecordHost& h, int slot, int schema, std::string name8, OperandCursor& c) {
  ValueStore& v = h.recordValues();
  Database& db = h.recordDatabase();
  RecordState& st = h.recordState();
  std::string suffix;
  // The suffix comes from the company code ('C'), the previous open's suffix ('S'), or a text
  // operand.
  uint8_t option = c.peek();
  if (option == 'C') {
    c.next();
    suffix = h.recordCompanyCode();
  } else if (option == 'S') {
    c.next();
    suffix = st.suffix;
  } else {
    suffix = v.operandText(v.readTextOperand(c));
  }
  // Cut or padded to exactly two characters with NULs turned into blanks, then kept for the next
  // 'S' open.
  suffix.resize(2, ' ');
  for (char& ch : suffix)
    if (ch == '\0') ch = ' ';
  st.suffix = suffix;
  uint8_t lockMode = c.next();
  // Lock modes above 2 become 0.
  if (lockMode > 2) lockMode = 0;
  uint16_t label = c.word();
  // Checked only after every operand is read, so the cursor has already passed the label word.
  if (slot < 1 || slot > kSlotCount || schema < 1 || schema > kSchemaCount) throw RunError(RunMessage::DamagedLine);
  // Names are compared and looked up padded to 8 characters.
  name8.resize(8, ' ');

  LocationRecord loc;
  if (!LookupLocation(db, name8, loc)) h.fatalRecordError(recmsg::kMasterNotFound);
  FileSlot& s = db.slot(slot);
  bool wasActive = s.active;
  Status rc = Status::kOk;
  // Names starting with KWXFILE attach the location file instead of opening a data file pair.
  if (name8.compare(0, 7, "KWXFILE") == 0) {
    // The location file is open from start-up; a pair that cannot be used is shown as a
    // damaged index ("btree error"), whatever the reason.
    if (db.AttachLocationFile(slot, lockMode, static_cast<uint8_t>(schema)) != Status::kOk)
      rc = Status::kHeaderUnreadable;
  } else {
    rc = db.OpenFiles(slot, DataFileName(loc, 'M', suffix), DataFileName(loc, 'K', suffix), lockMode,
                      static_cast<uint8_t>(schema));
  }
  // An interrupted restructure is fatal even when the statement has a label.
  if (rc == Status::kRestructureInterrupted) h.fatalRecordError(RestructureInterruptedText(name8));
  if (rc != Status::kOk) {
    // Every other open failure takes the label when there is one, else becomes fatal with a
    // message chosen by status.
    if (label != 0) return Flow::jump(label);
    h.fatalRecordError(rc == Status::kMasterOpenError ? recmsg::kMasterNotFound
                       : rc == Status::kKeyOpenError  ? recmsg::kKeyNotFound
                                                      : recmsg::kBtreeError);
  }
  // An already active slot keeps its buffer address and its field layout untouched.
  if (wasActive) return Flow::next();

  SchemaBinding& b = db.binding(schema);
  // The buffer and field addresses are set up once per schema; later opens of the same schema
  // reuse them.
  if (b.bufferAddress == 0) {
    // A program compiled for another layout of the file would read its fields from the
    // wrong bytes and write them back there.
    std::vector<DictionaryRecord> built;
    // The layout check runs only when the schema's dictionary records can be read.
    if (ReadSchemaRecords(db, loc.schemaName8(), built)) {
      std::vector<ProgramField> fields;
      for (int n = 1; n <= v.fieldCount(); ++n) {
        FieldDescriptor d = v.descriptor(n);
        // Fields of other schemas and record-number fields have no bytes in the record.
        if (d.owner != schema || d.typeCode == kTypeRecordNumber) continue;
        fields.push_back({d.typeCode, d.length, d.address, d.keyNumber, d.arrayBound});
      }
      std::string fault = CompiledLayoutFault(built, fields, name8);
      if (!fault.empty()) {
        db.CloseSlot(slot);
        h.fatalRecordError(fault);
      }
    }
    KeyFileHeader hd;
    if (db.ReadSlotHeader(slot, hd) != Status::kOk) {
      db.CloseSlot(slot);
      if (label != 0) return Flow::jump(label);
      h.fatalRecordError(recmsg::kBtreeError);
    }
    uint32_t keys = 0;
    for (int i = 0; i < hd.keyCount; ++i) keys += hd.keys[static_cast<size_t>(i)].keyLength;
    // The area holds the record followed by its old-key images and must fit in 16-bit addresses.
    uint32_t size = s.recordLength + keys;
    if (size > 0xFFFF) throw RunError(RunMessage::AddressOutOfRange);
    uint16_t address = v.allocate(static_cast<uint16_t>(size));
    auto area = v.bytes(address, size);
    std::fill(area.begin(), area.end(), 0);
    b.bufferAddress = address;
    b.slot = static_cast<uint8_t>(slot);
    for (int n = 1; n <= v.fieldCount(); ++n) {
      FieldDescriptor d = v.descriptor(n);
      if (d.owner != schema || d.typeCode == kTypeRecordNumber) continue;
      // Field addresses become absolute, counting from 1, with 0 taken as 1: buffer 1000 and field
      // address 5 give 1004.
      uint32_t at = static_cast<uint32_t>(address) + std::max<uint16_t>(d.address, 1) - 1;
      if (at > 0xFFFF) throw RunError(RunMessage::AddressOutOfRange);
      d.address = static_cast<uint16_t>(at);
      v.setDescriptor(n, d);
    }
  }
  // The slot takes the schema's buffer whether it was just made or already existed.
  s.bufferAddress = b.bufferAddress;
  return Flow::next();
}

}  // namespace

Flow executeOpen(RecordHost& h, OperandCursor& c) {
  // OPEN operands: slot byte, schema byte, 8 name bytes, then the suffix option, lock mode and
  // label that openFile reads.
  int slot = c.next();
  int schema = c.next();
  std::string name;
  for (int i = 0; i < 8; ++i) name += static_cast<char>(c.next());
  return openFile(h, slot, schema, name, c);
}

Flow executeOpenV(RecordHost& h, OperandCursor& c) {
  ValueStore& v = h.recordValues();
  Database& db = h.recordDatabase();
  CurrentField nameField = v.readField(c);
  CurrentField handleField = v.readField(c);
  int slot = 0;
  // The first inactive slot is taken; OPENV then uses that number as the schema number as well.
  for (int n = 1; n <= kSlotCount && slot == 0; ++n)
    if (!db.slot(n).active) slot = n;
  if (slot == 0) {
    // Every slot is in use: the open fails like a missing file.
    uint8_t option = c.peek();
    if (option == 'C' || option == 'S') c.next();
    else v.readTextOperand(c);
    c.next();
    uint16_t label = c.word();
    if (label != 0) return Flow::jump(label);
    h.fatalRecordError(recmsg::kMasterNotFound);
  }
  // The handle is stored before the open is tried, so it is set even when the open fails.
  storeRecordNumber(h, handleField, static_cast<uint32_t>(slot + 4));
  std::string name;
  auto b = v.storage(nameField);
  // Name bytes beyond the field, and NULs, become blanks, giving exactly 8 characters.
  for (size_t i = 0; i < 8; ++i) name += i < b.size() && b[i] != 0 ? static_cast<char>(b[i]) : ' ';
  return openFile(h, slot, slot, name, c);
}

Flow executeClose(RecordHost& h, OperandCursor& c) {
  int slot = c.next();
  // CLOSE requires an active slot, unlike CLOSEV, which ignores a handle naming no open slot.
  openSlot(h, slot);
  h.recordDatabase().CloseSlot(slot);
  return Flow::next();
}

Flow executeCloseV(RecordHost& h, OperandCursor& c) {
  ValueStore& v = h.recordValues();
  int slot = static_cast<int>(v.integerValue(v.readField(c))) - 4;
  FileSlot* s = slotOrNull(h, slot);
  if (s && s->active) h.recordDatabase().CloseSlot(slot);
  return Flow::next();
}

// --- FIND, FINDV ------------------------------------------------------------------------

Flow executeFind(RecordHost& h, OperandCursor& c) {
  ValueStore& v = h.recordValues();
  Database& db = h.recordDatabase();
  char letter = static_cast<char>(c.next());
  // N and P take only a slot and a label and continue the slot's last search.
  if (letter == 'N' || letter == 'P') {
    int slot = c.next();
    uint16_t label = c.word();
    return searchAndRead(h, slot, 0, letter, {}, true, true, nextLine(h), label);
  }
  CurrentField key = v.readKeyField(c);
  std::optional<CurrentField> value;
  // R carries a second field whose bytes are first copied over the key field; it is then searched
  // as an exact match ('M'), without keeping the search and without trap R.
  if (letter == 'R') value = v.readKeyField(c);
  uint16_t label = c.word();
  int schema = key.descriptor.owner;
  // The slot is the one bound to the key field's schema; an out-of-range schema gives 0, which
  // openSlot refuses.
  int slot = schema >= 1 && schema <= kSchemaCount ? db.binding(schema).slot : 0;
  openSlot(h, slot);
  auto keyBytes = v.storage(key);
  if (value) {
    auto from = v.bytes(value->address, static_cast<uint32_t>(keyBytes.size()));
    std::memmove(keyBytes.data(), from.data(), keyBytes.size());
    v.fieldChanged(key);
  }
  bool r = letter == 'R';
  return searchAndRead(h, slot, key.descriptor.keyNumber, r ? 'M' : letter, keyBytes, !r, !r, nextLine(h), label);
}

Flow executeFindV(RecordHost& h, OperandCursor& c) {
  ValueStore& v = h.recordValues();
  CurrentField handle = v.readField(c);
  CurrentField keyNumber = v.readField(c);
  CurrentField value = v.readField(c);
  std::string letterText = v.operandText(v.readTextOperand(c));
  uint16_t label = c.word();
  int slot = static_cast<int>(v.integerValue(handle)) - 4;
  int keyNo = v.integerValue(keyNumber);
  char letter = letterText.empty() ? '\0' : letterText[0];
  // Key number 0 reads by record number; a value of 0 takes the error path with no message and
  // keeps the current record.
  if (keyNo == 0) {
    uint32_t n = recordNumberOf(h, value);
    if (n == 0) return errorBranch(h, slotOrNull(h, slot) ? slot : 0, label, {}, false);
    openSlot(h, slot);
    return readByNumber(h, slot, n, label, nextLine(h));
  }
  // A letter outside B, E, M, G, N and P makes FINDV do nothing.
  if (std::string_view("BEMGNP").find(letter) == std::string_view::npos || letter == '\0') return Flow::next();
  openSlot(h, slot);
  return searchAndRead(h, slot, keyNo, letter, v.storage(value), true, true, nextLine(h), label);
}

// --- SAVE, DEL, CLR ---------------------------------------------------------------------

Flow executeSave(RecordHost& h, OperandCursor& c) {
  Database& db = h.recordDatabase();
  // SAVE operands: file, confirm flag, clear flag, label.
  int slot = fileOperand(h, c);
  uint8_t confirm = c.next();
  uint8_t clear = c.next();
  uint16_t label = c.word();
  FileSlot& s = openSlot(h, slot);
  // A declined confirmation takes the label when there is one; nothing is saved.
  if (confirm && !confirmed(confirmKey(h.recordScreen(), recmsg::kSaveConfirm)))
    return label != 0 ? Flow::jump(label) : Flow::next();

  auto buf = recordBytes(h, s);
  uint32_t rec = s.currentRecord;
  // No current record means the buffer is a new record.
  const bool adding = rec == 0;
  Status rc = Status::kOk;
  bool written = false;
  RecordState& st = h.recordState();
  if (adding) {
    // The index entries and the record go in as one change: when either fails, or the
    // process is stopped half way, the files hold neither.
    SaveResult r = db.SaveNewRecord(slot, buf);
    rc = r.status;
    written = r.written;
    // Both files are flushed whether or not the add succeeded.
    Database::FlushFile(s.key());
    Database::FlushFile(s.master());
    if (written) {
      // The lock of the record this SAVE wrote is waited for, never trapped.
      st.lockTrapOff = true;
      db.KeepRecordLock(slot, r.record);
      st.lockTrapOff = false;
    } else {
      // A failed add leaves no current record, so the next SAVE adds again.
      s.currentRecord = 0;
    }
  } else {
    // The record's lock is waited for before the change (never while holding the index),
    // and never trapped: abandoning the statement here would leave the change half made.
    st.lockTrapOff = true;
    db.KeepRecordLock(slot, rec);
    st.lockTrapOff = false;
    KeyFileHeader hd;
    // The header is read to find how long the old-key images are.
    rc = db.ReadSlotHeader(slot, hd);
    if (rc == Status::kOk) {
      SaveResult r = db.SaveChangedRecord(slot, rec, buf, oldKeyBytes(h, s, hd));
      rc = r.status;
      written = r.written;
    }
    // A changed record whose index could not take it keeps its old content, which its
    // index entries still describe; an index already damaged (an old entry missing) still
    // gets the record.
    if (rc != Status::kOk && rc != Status::kKeyWriteError) written = ok(db.WriteRecord(slot, rec, buf));
    Database::FlushFile(s.key());
    Database::FlushFile(s.master());
  }
  if ((!written || rc != Status::kOk) && !db.UndoFailure().empty()) {
    // Nothing was changed: the undo file, not the data file, is what could not be written.
    h.reportRecordError(db.UndoFailure());
  } else {
    if (!written) h.reportRecordError(recmsg::kMasterWriteError);
    if (rc != Status::kOk) h.reportRecordError(resultMessage(rc));
  }
  // Without clearing, the old-key images are refreshed from the buffer just saved, so the next
  // SAVE compares against it.
  if (clear) {
    clearRecord(h, slot);
  } else {
    refreshOldKeys(h, slot);
    showFields(h.recordScreen(), s.schema, slot);
  }
  return Flow::next();
}

Flow executeDelete(RecordHost& h, OperandCursor& c) {
  Database& db = h.recordDatabase();
  int slot = fileOperand(h, c);
  uint8_t confirm = c.next();
  uint8_t all = c.next();
  uint16_t label = c.word();
  FileSlot& s = openSlot(h, slot);
  // Without a current record nothing is asked or deleted.
  if (s.currentRecord == 0) {
    h.reportRecordError(recmsg::kRecordNotActive);
    return Flow::next();
  }
  if (confirm && !confirmed(confirmKey(h.recordScreen(), recmsg::kDeleteConfirm)))
    return label != 0 ? Flow::jump(label) : Flow::next();
  if (!all) {
    KeyFileHeader hd;
    Status rc = db.ReadSlotHeader(slot, hd);
    if (rc == Status::kOk) rc = db.DeleteRecord(slot, s.currentRecord, oldKeyBytes(h, s, hd));
    Database::FlushFile(s.key());
    // A key missing from an index gets its own message.
    if (rc == Status::kDeleteNotFound || rc == Status::kNotFound) h.reportRecordError(recmsg::kKeyNotFoundOnDelete);
    else if (rc != Status::kOk) h.reportRecordError(resultMessage(rc));
  } else {
    Status rc = db.ClearIndexes(slot);
    Database::FlushFile(s.key());
    if (rc != Status::kOk) h.reportRecordError(resultMessage(rc));
  }
  // The buffer is cleared and the record released whatever the outcome.
  clearRecord(h, slot);
  return Flow::next();
}

Flow executeClear(RecordHost& h, OperandCursor& c) {
  int slot = fileOperand(h, c);
  char letter = static_cast<char>(c.next());
  openSlot(h, slot);
  // R releases the record and its lock but keeps the buffer's bytes; any other letter also zeroes
  // and redisplays them.
  if (letter == 'R') releaseRecord(h, slot);
  else clearRecord(h, slot);
  return Flow::next();
}

// --- SETACT, ULKALL, IFNA, IFDUP ---------------------------------------------------------

Flow executeSetAct(RecordHost& h, OperandCursor& c) {
  int schema = c.next();
  int slot = c.next();
  if (schema < 1 || schema > kSchemaCount || slot < 1 || slot > kSlotCount) throw RunError(RunMessage::DamagedLine);
  // Only the binding's slot changes; field addresses keep pointing at the schema's buffer.
  h.recordDatabase().binding(schema).slot = static_cast<uint8_t>(slot);
  return Flow::next();
}

Flow executeUnlockAll(RecordHost& h, OperandCursor&) {
  Database& db = h.recordDatabase();
  // Releases only locks taken under lock mode 1, from the highest slot down.
  for (int n = kSlotCount; n >= 1; --n) {
    FileSlot& s = db.slot(n);
    if (s.active && s.lockMode == 1 && s.lockHeld) db.ReleaseRecordLock(n);
  }
  return Flow::next();
}

// Fatal for an inactive slot rather than answering.
bool recordNotActive(RecordHost& h, int slot) { return openSlot(h, slot).currentRecord == 0; }

bool duplicateKey(RecordHost& h, const CurrentField& keyField) {
  Database& db = h.recordDatabase();
  int schema = keyField.descriptor.owner;
  int slot = schema >= 1 && schema <= kSchemaCount ? db.binding(schema).slot : 0;
  FileSlot& s = openSlot(h, slot);
  if (keyField.descriptor.keyNumber == 0) return false;
  // Only the first entry with an equal key is looked at.
  SearchResult r = db.Search(slot, keyField.descriptor.keyNumber, 'M', h.recordValues().storage(keyField));
  // With no current record (a new record), any equal key counts as a duplicate; a failed search
  // counts as none.
  return r.ok() && r.record != s.currentRecord;
}

// --- =R, =T, =N -------------------------------------------------------------------------

Flow executeRecordNumber(RecordHost& h, OperandCursor& c) {
  ValueStore& v = h.recordValues();
  CurrentField target = v.readField(c);
  int slot = fileOperand(h, c);
  char letter = static_cast<char>(c.next());
  FileSlot& s = openSlot(h, slot);
  // G stores the current record number; any other letter reads the record whose number the target
  // field holds.
  if (letter == 'G') {
    storeRecordNumber(h, target, s.currentRecord);
    return Flow::next();
  }
  return readByNumber(h, slot, recordNumberOf(h, target), 0, nextLine(h));
}

namespace {
Flow headerCount(RecordHost& h, OperandCursor& c, bool live) {
  ValueStore& v = h.recordValues();
  CurrentField target = v.readField(c);
  int slot = fileOperand(h, c);
  c.next();  // the letter carries no meaning here
  openSlot(h, slot);
  KeyFileHeader hd;
  if (Status rc = h.recordDatabase().ReadSlotHeader(slot, hd); rc != Status::kOk) {
    h.reportRecordError(resultMessage(rc));
    return Flow::next();
  }
  uint32_t n = hd.highestRecord;
  // Live records are the highest number less the deleted count, never below 0: 10 and 3 give 7, 10
  // and 12 give 0.
  if (live) n = hd.deletedCount > n ? 0 : n - hd.deletedCount;
  storeRecordNumber(h, target, n);
  return Flow::next();
}
}  // namespace

Flow executeHighest(RecordHost& h, OperandCursor& c) { return headerCount(h, c, false); }
Flow executeLiveCount(RecordHost& h, OperandCursor& c) { return headerCount(h, c, true); }

// --- RENF, DELF, FNSRCH -----------------------------------------------------------------

Flow executeRename(RecordHost& h, OperandCursor& c) {
  ValueStore& v = h.recordValues();
  std::string from = nameText(h, v.readField(c));
  std::string to = nameText(h, v.readField(c));
  // Empty names or names with * or ? do nothing.
  if (from.empty() || to.empty() || hasWildcard(from) || hasWildcard(to)) return Flow::next();
  Database& db = h.recordDatabase();
  // Names are turned into host paths before any file is touched.
  std::string target = db.hostPath(to);
  // DOS refuses to rename onto an existing file; so does this, rather than replace it.
  if (fileExists(target)) return Flow::next();
  renameFile(db.hostPath(from), target);
  return Flow::next();
}

Flow executeDeleteFile(RecordHost& h, OperandCursor& c) {
  ValueStore& v = h.recordValues();
  std::string name = nameText(h, v.readField(c));
  // As with RENF, an empty or wildcard name deletes nothing.
  if (name.empty() || hasWildcard(name)) return Flow::next();
  deleteFile(h.recordDatabase().hostPath(name));
  return Flow::next();
}

Flow executeFileSearch(RecordHost& h, OperandCursor& c) {
  ValueStore& v = h.recordValues();
  CurrentField f = v.readField(c);
  char letter = static_cast<char>(c.next());
  RecordState& st = h.recordState();
  auto bytes = v.storage(f);
  FoundFile found;
  bool ok = false;
  if (letter == 'N') {
    // N continues only a search still active, passing over directories.
    while (st.finderActive && (ok = st.finder.findNext(found)) && found.directory) {
    }
  } else {
    std::string pattern;
    // A new search takes its pattern from the field, NULs as blanks, and splits it at the last \,
    // / or :, so "DATA\*.DAT" searches folder "DATA\" for "*.DAT".
    for (uint8_t b : bytes) pattern += b == 0 ? ' ' : static_cast<char>(b);
    pattern = trimDosName(pattern);
    size_t cut = pattern.find_last_of("\\/:");
    std::string folder = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
    std::string name = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    // An empty name part matches every file; an empty folder means the current one.
    if (name.empty()) name = "*.*";
    std::string hostFolder = h.recordDatabase().hostPath(folder.empty() ? "." : folder);
    st.finderActive = true;
    ok = st.finder.findFirst(hostFolder, name, found);
    while (ok && found.directory) ok = st.finder.findNext(found);
  }
  // Once nothing is found the finder is marked inactive, so later N searches also find nothing.
  if (!ok) st.finderActive = false;
  std::fill(bytes.begin(), bytes.end(), ' ');
  if (ok) {
    // The field is blanked, then given at most the first 12 characters of the found name.
    std::string name = found.name.substr(0, 12);
    std::copy_n(name.begin(), std::min(name.size(), bytes.size()), bytes.begin());
  }
  v.fieldChanged(f);
  return Flow::next();
}

// --- the entry editor -------------------------------------------------------------------

LookupResult EditorLookup(RecordHost& h, char letter, const CurrentField& field, uint16_t enterLine,
                          uint32_t typedNumber) {
  Database& db = h.recordDatabase();
  ValueStore& v = h.recordValues();
  LookupResult out;
  // A record-number field reads by the typed number, using the field's owner number as the slot,
  // and always ends the entry.
  if (field.descriptor.typeCode == kTypeRecordNumber) {
    int slot = field.descriptor.owner;
    uint32_t n = typedNumber % kRecordNumberLimit;
    out.found = readNumber(h, slot, n, 0, enterLine, &out.next);
    out.endEntry = true;
    return out;
  }
  if (letter == 'N' || letter == 'P') {
    // N and P continue the last search; errors are reported and no error branch is taken.
    int slot = db.lastSearched();
    if (slot == 0) {
      h.reportRecordError(ResultText(Status::kNoSearch));
      return out;
    }
    FileSlot* s = slotOrNull(h, slot);
    if (!s || !s->active) {
      h.reportRecordError(recmsg::kFileNotActive);
      return out;
    }
    SearchResult r = db.Search(slot, 0, letter, {});
    if (!r.ok()) {
      h.reportRecordError(r.status == Status::kEndOfFile || r.status == Status::kBeginOfFile ? ResultText(r.status)
                                                                                          : recmsg::kBtreeError);
      return out;
    }
    out.found = readAndShow(h, slot, r.record, true, enterLine, 0, &out.next, &db.header());
    return out;
  }
  if (field.descriptor.keyNumber == 0) {
    h.reportRecordError(recmsg::kNotKeyField);
    return out;
  }
  int schema = field.descriptor.owner;
  int slot = schema >= 1 && schema <= kSchemaCount ? db.binding(schema).slot : 0;
  openSlot(h, slot);
  SearchResult r = db.Search(slot, field.descriptor.keyNumber, letter, v.storage(field));
  if (!r.ok()) {
    // With label 0 a failed search falls to trap O or a reported message.
    out.next = errorBranch(h, slot, 0, resultMessage(r.status));
    return out;
  }
  out.found = readAndShow(h, slot, r.record, true, enterLine, 0, &out.next, &db.header());
  return out;
}

// --- the dispatch table's entries ------------------------------------------------------

namespace {

// Adapts a handler taking the record host to the table's Context signature.
template <Flow (*S)(RecordHost&, OperandCursor&)>
Flow run(Context& context, OperandCursor& cursor) {
  return S(context.records(), cursor);
}

// Maps each statement code to its handler; the sequential-file handlers come from elsewhere.
constexpr StatementHandler kHandlers[] = {
    {runfile::kOpen, run<executeOpen>},
    {runfile::kOpenv, run<executeOpenV>},
    {runfile::kClose, run<executeClose>},
    {runfile::kClosev, run<executeCloseV>},
    {runfile::kFind, run<executeFind>},
    {runfile::kFindv, run<executeFindV>},
    {runfile::kSave, run<executeSave>},
    {runfile::kDel, run<executeDelete>},
    {runfile::kClr, run<executeClear>},
    {runfile::kSetact, run<executeSetAct>},
    {runfile::kUlkall, run<executeUnlockAll>},
    {runfile::kAssignR, run<executeRecordNumber>},
    {runfile::kAssignT, run<executeHighest>},
    {runfile::kAssignN, run<executeLiveCount>},
    {runfile::kRenf, run<executeRename>},
    {runfile::kDelf, run<executeDeleteFile>},
    {runfile::kFnsrch, run<executeFileSearch>},
    {runfile::kSspcf, run<executeSelectSequential>},
    {runfile::kOpno, run<executeOpenSequential>},
    {runfile::kRdrec, run<executeReadRecord>},
    {runfile::kWtrec, run<executeWriteRecord>},
    {runfile::kClso, run<executeCloseSequential>},
    {runfile::kAssignG, run<executeColumn>},
};

}  // namespace

HandlerList recordHandlers() { return kHandlers; }

}  // namespace kwx::db
