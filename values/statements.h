// Statements that change values: assignment and text statements, dates and times, FORMAT
// and the memory buffer statements. Each handler reads its operands from the cursor,
// which stands on the first operand byte (just after the statement code), does its work
// and leaves the cursor after its last operand; every one continues with the next line.
// Errors are thrown as RunError.
#pragma once
#include <cstdint>

#include "program/context.h"
#include "values/store.h"

namespace kwx {

using ValueStatement = void (*)(ValueStore& store, OperandCursor& cursor);

void executeAssign(ValueStore& store, OperandCursor& cursor);       // 3  target = (expression)
void executeLocate(ValueStore& store, OperandCursor& cursor);       // 4  =L
void executeMove(ValueStore& store, OperandCursor& cursor);         // 5  =M
void executeDayName(ValueStore& store, OperandCursor& cursor);      // 7  =D
void executeTrim(ValueStore& store, OperandCursor& cursor);         // 10 TRIM
void executeFill(ValueStore& store, OperandCursor& cursor);         // 11 FILL
void executeJustify(ValueStore& store, OperandCursor& cursor);      // 12 JUST
void executeUpcase(ValueStore& store, OperandCursor& cursor);       // 26 UPCASE
void executeMonthName(ValueStore& store, OperandCursor& cursor);    // 57 =X
void executeClearMemory(ValueStore& store, OperandCursor& cursor);  // 61 CLRMEM
void executeTime(ValueStore& store, OperandCursor& cursor);         // 62 TIME
void executeDate(ValueStore& store, OperandCursor& cursor);         // 63 DATE
void executeInsert(ValueStore& store, OperandCursor& cursor);       // 73 MID
void executeScreenChar(ValueStore& store, OperandCursor& cursor);   // 75 SCRCHR
void executeMemoryAdd(ValueStore& store, OperandCursor& cursor);    // 82 MEMPTR
void executeMemorySpace(ValueStore& store, OperandCursor& cursor);  // 83 MEMSPC
void executeSize(ValueStore& store, OperandCursor& cursor);         // 85 =S
void executeCharCode(ValueStore& store, OperandCursor& cursor);     // 92 BIN
void executeFillMemory(ValueStore& store, OperandCursor& cursor);   // 96 FILLMEM
void executeRedefine(ValueStore& store, OperandCursor& cursor);     // 97 REDEF
void executeTransfer(ValueStore& store, OperandCursor& cursor);     // 99 XFER
void executeFormat(ValueStore& store, OperandCursor& cursor);       // 102 FORMAT
void executeSort(ValueStore& store, OperandCursor& cursor);         // 104 SORT
void executeOffset(ValueStore& store, OperandCursor& cursor);       // 107 OFFSET

// The handler of a statement code that this layer executes, or nullptr.
ValueStatement valueStatement(uint8_t code);
// This layer's statements for the dispatch table; assignment is the engine's, which runs
// it from the line's decoded form.
HandlerList valueHandlers();

}  // namespace kwx
