// The statements that paint the screen, manage windows and saved screens, and pop up
// menus, plus the operations other parts use: the field display, show all fields, boxes,
// the help screen and the trace box. Each handler reads its operands from the cursor,
// which stands just after the statement code, and says how the program goes on.
#pragma once
#include <cstdint>

#include "program/context.h"
#include "screen/host.h"

namespace kwx {

using ScreenStatement = Flow (*)(ScreenHost& host, OperandCursor& cursor);

// This layer's statements for the dispatch table: display, window, menu and trace
// statements (MOUNT is the output layer's, which mounts screens through mountScreen).
HandlerList screenHandlers();

// --- operations ------------------------------------------------------------------------
// A box with its bottom-left corner at (column, row) of the window; erase writes blanks.
void drawBox(ScreenHost& host, int column, int row, int height, int width, bool erase);
// WINDOW: a boxed window in screen coordinates (column 0: the whole screen).
void openWindow(ScreenHost& host, int column, int row, int height, int width);
// FORCE Y and FORCE N.
void forceFullScreen(Video& video, bool on);
// Shows one field at its screen position (nothing when locked or not placed).
void displayField(ScreenHost& host, const CurrentField& field);
// The field display for every field of the schema (schema < 0: every field), and for the
// record-number fields of file slot `slot` (0: those of every open file when schema < 0).
void showFields(ScreenHost& host, int schema, int slot);
// MOUNT of a screen format: the compiled format's blocks from the program file.
void mountScreen(ScreenHost& host, uint16_t firstBlock, uint8_t blockCount);
// Every field loses its screen position.
void clearFieldPositions(ScreenHost& host);
// SAVES and REDSP with their numbers (slots, memory buffer images).
void saveScreen(ScreenHost& host, uint16_t n);
void redisplayScreen(ScreenHost& host, uint16_t n);
// The help screen until a key; the screen is put back after.
void showHelpScreen(ScreenHost& host);
// MENU; `resume` goes back into the key loop of the menu left for its help line.
Flow menuStatement(ScreenHost& host, OperandCursor& cursor);
// Clears row 23 of the window from column 1, shows the prompt, reads one key and clears
// the row again. Returns the character, or 100h plus the key number of a special key.
int confirmKey(ScreenHost& host, std::string_view prompt);
// The trace box before the 1-based line `nextLine`; returns when the program goes on.
void traceFacility(ScreenHost& host, uint16_t nextLine);

}  // namespace kwx
