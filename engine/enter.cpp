// ENTER: the field entry editor of screen/entry.cpp on the program's fields, the text
// images of the stored values, going back to the previous ENTER, record keys, and the
// internal entry through which the system's own prompts take typed input.
#include <algorithm>

#include "db/records.h"
#include "engine/machine.h"
#include "engine/messages.h"
#include "program/runfile.h"
#include "values/expression.h"

namespace kwx {

namespace {

// Record number typed into a record-number field.
uint32_t typedNumber(std::string_view text) {
  uint32_t n = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') n = n * 10 + static_cast<uint32_t>(c - '0');
  return n;
}

// Up arrow without a trap: the ENTER before this one, found by walking back over the
// lines. A block wholly before the current line is skipped; leaving the current block
// backwards lowers the block depth; a FOR met on the way whose variable is past its
// start value steps it back and runs the loop body again.
Flow previousEnter(Machine& m) {
  InterpreterState& st = m.state();
  const uint16_t here = st.currentLine;
  const uint8_t depthBefore = st.blockDepth;
  int nesting = 0;
  int depth = st.blockDepth;
  for (int l = here - 1; l >= 1; --l) {
    uint8_t statement = m.statementAt(static_cast<uint16_t>(l));
    if (statement == runfile::kCloseBrace) {
      ++nesting;
      ++depth;
    } else if (statement == runfile::kOpenBrace) {
      --depth;
      if (nesting > 0) --nesting;
    } else if (nesting == 0 && statement == runfile::kEnter) {
      st.blockDepth = static_cast<uint8_t>(std::clamp(depth, 1, kBlockLevels));
      return Flow::resume(static_cast<uint16_t>(l + 1));
    } else if (nesting == 0 && statement == runfile::kFor) {
      ValueStore& v = m.values();
      OperandCursor c(m.lineText(static_cast<uint16_t>(l)), 1);
      CurrentField var = v.readField(c);
      WorkRegister start = readBcdOperand(v, c);
      readBcdOperand(v, c);  // the limit
      WorkRegister step = readBcdOperand(v, c);
      WorkRegister now = v.loadField(var);
      if (decimalCompare(now, start) == 0) continue;
      decimalSubtract(now, step);
      v.storeNumber(var, now);
      int d = std::clamp(depth, 1, kBlockLevels - 1);
      BlockRecord& r = st.blocks[static_cast<size_t>(st.gosubDepth)][static_cast<size_t>(d - 1)];
      r = BlockRecord{1, 3, static_cast<uint16_t>(l + 1)};
      bool brace = m.statementAt(static_cast<uint16_t>(l + 1)) == runfile::kOpenBrace;
      st.blockDepth = static_cast<uint8_t>(brace ? d + 1 : d);
      return Flow::resume(static_cast<uint16_t>(brace ? l + 3 : l + 2));
    }
  }
  st.blockDepth = depthBefore;
  return Flow::again();
}

Flow editorLookup(Machine& m, uint8_t letter, const CurrentField& field, uint32_t recordNumber = 0);

}  // namespace

Flow Machine::enter(Context& context, OperandCursor& c) {
  Machine& m = static_cast<Machine&>(context);
  ValueStore& v = m.values();
  CurrentField f = v.readField(c);
  EntryOptions options;
  std::string list = v.operandText(v.readTextOperand(c));
  if (!list.empty()) options.allowed = list;
  options.helpLine = c.word();
  options.upLine = c.word();
  options.upperCase = c.next() != 0;
  options.autoExit = c.next() != 0;
  options.secret = c.next() != 0;
  uint8_t column = static_cast<uint8_t>(v.readInteger(c) & 0xFF);
  uint8_t row = static_cast<uint8_t>(v.readInteger(c) & 0xFF);
  options.noHighlight = c.next() != 0;

  InterpreterState& st = m.state();
  st.enterRestartLine = st.currentLine;
  st.enterRestartDepth = st.blockDepth;
  st.lastEntryByEnter = false;

  EntryField e;
  e.typeCode = f.descriptor.typeCode;
  e.length = f.descriptor.length;
  e.keyNumber = f.descriptor.keyNumber;
  e.editFlags = f.descriptor.editFlags;
  e.column = column ? column : f.descriptor.column;
  e.row = row ? row : f.descriptor.row;
  e.fieldNumber = f.number;
  e.address = f.address;

  ProgramFieldEntry fields(m.screenHost_, m.config_.decimalPoint());
  EntryOutcome out = runEntry(m.video(), m.traps(), fields, m.entrySettings(), e, options);
  switch (out.kind) {
    case EntryOutcome::Kind::Finished:
      st.lastEntryByEnter = out.byEnter;
      if (f.descriptor.typeCode == kTypeRecordNumber) {
        // The typed number is read as that record of the field's file.
        uint32_t n = typedNumber(out.text);
        if (n != 0) return editorLookup(m, 'R', f, n);
      }
      return Flow::next();
    case EntryOutcome::Kind::Jump: return Flow::jump(out.line);
    case EntryOutcome::Kind::Gosub: return Flow::call(out.line, m.lineNumber());
    case EntryOutcome::Kind::Lookup: return editorLookup(m, out.letter, f);
    case EntryOutcome::Kind::PreviousEnter: return previousEnter(m);
    case EntryOutcome::Kind::Escape: return Flow::menu();
  }
  return Flow::next();
}

namespace {

// The record searches of the editor's record keys (db::EditorLookup does them):
// - the editor has already stored the text being edited into the field;
// - B, E and G (F5, F6, F9) search the file bound to the field's schema on the field's key
//   with the field's content, as FIND does from its search on; a field that is no key
//   field is refused with "not key field";
// - N and P (F8, F7) step on from the record found last in the file searched last
//   ("must do search before next or previous" when there is none);
// - a record found is read and shown; when TRAP R is set its subroutine is called and
//   returns to the ENTER line, so the entry starts again after it;
// - failures are the non-fatal reports of the record statements;
// - afterwards the same field is entered again: the ENTER line is returned;
// - R: a record-number field was finished with a number other than 0: that record of the
//   field's file is read and shown ("file not active" is fatal, a number above the highest
//   record "master file read error"), the file's search position is forgotten, and the
//   ENTER ends (next line).
Flow editorLookup(Machine& m, uint8_t letter, const CurrentField& field, uint32_t recordNumber) {
  if (letter == 'R') return db::assignRecordNumber(m, field.descriptor.owner, recordNumber);
  db::LookupResult r = db::EditorLookup(m, static_cast<char>(letter), field, m.lineNumber());
  if (!r.next.goesOn()) return r.next;
  if (r.endEntry) return Flow::next();
  return Flow::again();
}

}  // namespace

EntrySettings Machine::entrySettings() const {
  EntrySettings s;
  s.decimalPoint = config_.decimalPoint();
  s.fieldHighlight = config_.highlightChanged();
  return s;
}

PromptResult Machine::prompt(const PromptRequest& request) {
  PromptResult r = runPrompt(video_, traps_, entrySettings(), request);
  // The trap keys leave the statement that asked; a subroutine runs it again after.
  if (r.outcome.kind == EntryOutcome::Kind::Jump) throw FlowOut{Flow::jump(r.outcome.line)};
  if (r.outcome.kind == EntryOutcome::Kind::Gosub) throw FlowOut{Flow::call(r.outcome.line, lineNumber())};
  return r;
}

}  // namespace kwx
