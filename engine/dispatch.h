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

}  // namespace kwx
