// The statement dispatch table, shared by the files that wire each layer's statements.
// Every layer's statements live in that layer's folder behind a small host interface;
// the wire_*.cpp files here only bind them to statement codes.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "engine/machine.h"
#include "values/store.h"

namespace kwx {

// How a handler goes on: the next line, or continue at a 1-based line.
using Next = std::optional<uint16_t>;
using Handler = Next (*)(Machine&, OperandCursor&);
using HandlerTable = std::array<Handler, 256>;

// Each fills the codes of its layer; entries left alone keep the interpreter's default.
void wireRecordStatements(HandlerTable& table);  // record and sequential file statements
void wireScreenStatements(HandlerTable& table);  // display, window, menu, entry, trace
void wireOutputStatements(HandlerTable& table);  // routing, printing, COMPRG
void wireEntryStatements(HandlerTable& table);   // ENTER

// Control transfers a handler may return: a jump (block depth 1), or a subroutine call
// whose RET continues at the 1-based `returnLine` (pass the line after the statement to
// go on after it, or the statement's own line to run it again).
Next jumpTo(Machine& m, uint16_t line);
Next callSubroutine(Machine& m, uint16_t line, uint16_t returnLine);

// Seams between layers, each defined in the wiring file of the layer that owns it.
// wire_screen.cpp: the field display after a record read or clear, for every field of the
// schema (and the record-number fields of the slot) that has a place on the screen.
void showSchemaFields(Machine& m, int schema, int slot);
// wire_output.cpp: MOUNT of a report format (kind 'R' or 'T'); the cursor stands after the
// kind letter. Returns how the statement goes on.
Next mountReport(Machine& m, OperandCursor& c, uint16_t firstBlock, uint8_t blockCount, uint8_t kind);
// wire_output.cpp: CLRLNE with a row sets the output line counter to row - 1.
void setOutputLineCounter(Machine& m, int value);
// wire_output.cpp: the trace box and the error line write on the screen whatever the
// output device; they take the screen and give the device back after.
int takeScreenForOutput(Machine& m);
void restoreOutputDevice(Machine& m, int saved);
// wire_screen.cpp: the field display of one changed field (ValueHost::fieldChanged).
void displayFieldOnScreen(Machine& m, const CurrentField& field);
// wire_screen.cpp: RET while the help line of a menu runs goes back into that menu.
Next returnToMenu(Machine& m);
// wire_screen.cpp: before each line, the trace box when single-stepping or at the break line.
void traceBeforeLine(Machine& m);
// wire_output.cpp: the output part of the program reset: the print job ends, the disk
// output file is written and closed, and the screen is the output device again.
void resetOutput(Machine& m);
// wire_records.cpp: the record buffer of the current sequential file (the buffer field's
// data and the record length) for PFLD; nullopt when no sequential file is open.
std::optional<ValueHost::Area> currentSequentialBuffer(Machine& m);

// wire_entry.cpp: the record search of a record key during ENTER (letters B, E, G for F5,
// F6, F9; N, P for F8, F7) on the field under entry, and the read of a record-number field
// (letter R, with the number typed). Returns how the ENTER goes on: for a search its own
// line, to enter the field again (after a report, or with the found record shown), or a
// call of the TRAP R subroutine that returns to the ENTER line; for R the next line.
Next editorLookup(Machine& m, uint8_t letter, const CurrentField& field, uint32_t recordNumber = 0);

}  // namespace kwx
