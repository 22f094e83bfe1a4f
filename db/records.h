// The record statements (OPEN, FIND, SAVE, DEL, ...), the sequential file statements
// (OPNO, RDREC, WTREC, ...) and the entry editor's lookups. They work on the Database of
// the running program and on its data segment through a RecordHost that the engine
// implements; each statement reads its operands from the cursor (standing just after the
// statement code) and returns how the program goes on.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "platform/files.h"
#include "program/context.h"
#include "screen/host.h"
#include "values/store.h"

namespace kwx::db {

// A trap slot set to a line.
struct TrapTarget {
  uint16_t line = 0;
  bool gosub = false;
};

// The trap letters the record statements consult.
enum class RecordTrap { RecordShown, LockRefused, OperationFailed };  // R, L, O

constexpr int kSequentialSlots = 3;
constexpr size_t kSequentialBlock = 128;
constexpr uint8_t kTextEnd = 0x1A;

struct SequentialSlot {
  char mode = 0;  // 0 closed, 'T' or 'D' text lines, 'F' fixed-length records
  File file;
  uint16_t bufferAddress = 0;
  uint16_t recordLength = 0;
  uint32_t block = 0;   // text mode: current 128-byte block
  uint16_t offset = 0;  // text mode: 0..128 within it
  uint64_t position = 0;  // fixed mode: byte position
  bool written = false;   // a text record was written since the open
  uint64_t writeEnd = 0;       // the end of the text written last
  uint64_t writeBlockEnd = 0;  // the end of the block that text was written in
  std::string name;       // DOS name as given
};

// State of the record statements that lives beside the Database: the suffix option "S",
// the directory search of FNSRCH, the three sequential files.
struct RecordState {
  std::string suffix = "  ";  // of the most recent OPEN or OPENV
  FileFinder finder;
  bool finderActive = false;
  std::array<SequentialSlot, kSequentialSlots> sequential{};
  int currentSequential = 1;
  bool lockTrapOff = false;  // SAVE's own write waits for its lock without trap L

  // The program reset: sequential files closed, file 1 current.
  void programReset();
};

class RecordHost {
 public:
  virtual ~RecordHost() = default;
  virtual ValueStore& recordValues() = 0;
  virtual Database& recordDatabase() = 0;
  virtual RecordState& recordState() = 0;
  // Non-fatal report on the error line (message, line number, a key).
  virtual void reportRecordError(std::string_view message) = 0;
  // Fatal report: the program is abandoned.
  [[noreturn]] virtual void fatalRecordError(std::string_view message) = 0;
  // The screen, for the confirm prompts and the field display after a read or clear.
  virtual ScreenHost& recordScreen() = 0;
  // The trap slot of the letter when it holds a line (not cleared, not disabled).
  virtual std::optional<TrapTarget> recordTrap(RecordTrap which) = 0;
  virtual std::string recordCompanyCode() = 0;
  // 1-based number of the line being executed.
  virtual uint16_t recordLineNumber() = 0;
};

// Statement texts of the record statements.
namespace recmsg {
inline constexpr std::string_view kFileNotActive = "file not active";
inline constexpr std::string_view kMasterNotFound = "master file not found";
inline constexpr std::string_view kKeyNotFound = "key file not found";
inline constexpr std::string_view kRecordNotActive = "record not active";
inline constexpr std::string_view kKeyNotFoundOnDelete = "key not found on delete";
inline constexpr std::string_view kMasterReadError = "master file read error";
inline constexpr std::string_view kMasterWriteError = "master file write error";
inline constexpr std::string_view kBtreeError = "btree error";
inline constexpr std::string_view kNotKeyField = "not key field";
inline constexpr std::string_view kSaveConfirm = "Save record ? Y/N  Y";
inline constexpr std::string_view kDeleteConfirm = "Delete record ? Y/N  Y";
inline constexpr std::string_view kSpecialOpen = "special file open error";
inline constexpr std::string_view kSpecialReadWrite = "special file read/write error";
inline constexpr std::string_view kSpecialField = "special file field specification error";
}  // namespace recmsg

// --- record statements -----------------------------------------------------------------
// This layer's statements for the dispatch table: record and sequential file statements.
HandlerList recordHandlers();
Flow executeOpen(RecordHost& h, OperandCursor& c);      // 1  OPEN
Flow executeOpenV(RecordHost& h, OperandCursor& c);     // 93 OPENV
Flow executeClose(RecordHost& h, OperandCursor& c);     // 43 CLOSE
Flow executeCloseV(RecordHost& h, OperandCursor& c);    // 95 CLOSEV
Flow executeFind(RecordHost& h, OperandCursor& c);      // 22 FIND
Flow executeFindV(RecordHost& h, OperandCursor& c);     // 94 FINDV
Flow executeSave(RecordHost& h, OperandCursor& c);      // 19 SAVE
Flow executeDelete(RecordHost& h, OperandCursor& c);    // 20 DEL
Flow executeClear(RecordHost& h, OperandCursor& c);     // 21 CLR
Flow executeSetAct(RecordHost& h, OperandCursor& c);    // 56 SETACT
Flow executeUnlockAll(RecordHost& h, OperandCursor& c); // 101 ULKALL
Flow executeRecordNumber(RecordHost& h, OperandCursor& c);  // 6 =R
Flow executeHighest(RecordHost& h, OperandCursor& c);       // 8 =T
Flow executeLiveCount(RecordHost& h, OperandCursor& c);     // 9 =N
Flow executeRename(RecordHost& h, OperandCursor& c);    // 80 RENF
Flow executeDeleteFile(RecordHost& h, OperandCursor& c);  // 81 DELF
Flow executeFileSearch(RecordHost& h, OperandCursor& c);  // 100 FNSRCH
// IFNA and IFDUP conditions.
bool recordNotActive(RecordHost& h, int slot);
bool duplicateKey(RecordHost& h, const CurrentField& keyField);

// --- sequential files ------------------------------------------------------------------
Flow executeSelectSequential(RecordHost& h, OperandCursor& c);  // 103 SSPCF
Flow executeOpenSequential(RecordHost& h, OperandCursor& c);    // 29 OPNO
Flow executeReadRecord(RecordHost& h, OperandCursor& c);        // 34 RDREC
Flow executeWriteRecord(RecordHost& h, OperandCursor& c);       // 36 WTREC
Flow executeCloseSequential(RecordHost& h, OperandCursor& c);   // 51 CLSO
Flow executeColumn(RecordHost& h, OperandCursor& c);            // 48 =G
// Closes a sequential slot (the end of its text tidied when it was written).
void closeSequential(SequentialSlot& s);

// --- shared operations -----------------------------------------------------------------
// ReadByNumber: reads record n of the slot (deleted records passed over forwards) and
// shows it; n = 0 does nothing. trapReturn: the line TRAP R returns to.
Flow readByNumber(RecordHost& h, int slot, uint32_t n, uint16_t label, uint16_t trapReturn);
// A numeric assignment to a record-number field.
Flow assignRecordNumber(RecordHost& h, int slot, uint32_t n);
void releaseRecord(RecordHost& h, int slot);
void clearRecord(RecordHost& h, int slot);

// --- the entry editor's search keys ----------------------------------------------------
// Started by the entry editor on the field under entry (after it has stored the typed
// text in the field). Letters:
//   'B', 'E', 'G': search the field's key (first, last, greater or equal) of the slot
//     bound to its schema; a field without key number is refused with "not key field";
//   'N', 'P': continue the search of the file searched last;
//   any letter on a record-number field: its 8 digits are the record number to read.
// Failures are reported here (non-fatal; "file not active" stays fatal for B, E, G).
struct LookupResult {
  bool found = false;     // a record was read and its fields shown
  bool endEntry = false;  // a record-number field was looked up: the ENTER ends
  // A transfer the editor must take: TRAP O, or TRAP R's subroutine, which returns to the
  // ENTER statement (enterLine) so that the entry starts again.
  Flow next;
};
// typedNumber: for a record-number field, the number typed into it (it has no storage).
LookupResult EditorLookup(RecordHost& h, char letter, const CurrentField& field, uint16_t enterLine,
                          uint32_t typedNumber = 0);

}  // namespace kwx::db
