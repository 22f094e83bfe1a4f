// Sequential text files: lines ended by CR LF in 128-byte blocks whose text ends at 1Ah,
// or fixed-length records; always transferred through one field of the program.
#include <algorithm>
#include <array>
#include <cstring>

#include "db/records.h"
#include "values/errors.h"

namespace kwx::db {
namespace {

using Block = std::array<uint8_t, kSequentialBlock>;

SequentialSlot& current(RecordHost& h) {
  RecordState& st = h.recordState();
  return st.sequential.at(static_cast<size_t>(std::clamp(st.currentSequential, 1, kSequentialSlots) - 1));
}

// Error branch of RDREC and WTREC: the label, else TRAP O, else the report.
Flow failed(RecordHost& h, uint16_t label) {
  if (label != 0) return Flow::jump(label);
  if (auto t = h.recordTrap(RecordTrap::OperationFailed))
    return t->gosub ? Flow::call(t->line, static_cast<uint16_t>(h.recordLineNumber() + 1)) : Flow::jump(t->line);
  h.reportRecordError(recmsg::kSpecialReadWrite);
  return Flow::next();
}

// A block as read: what the file holds of it, the rest 1Ah.
bool readBlock(SequentialSlot& s, Block& b) {
  b.fill(kTextEnd);
  return s.file.readAt(static_cast<uint64_t>(s.block) * kSequentialBlock, b.data(), b.size()) >= 0;
}

bool writeBlock(SequentialSlot& s, const Block& b) {
  return s.file.writeAt(static_cast<uint64_t>(s.block) * kSequentialBlock, b.data(), b.size()) ==
         static_cast<long>(b.size());
}

std::span<uint8_t> buffer(RecordHost& h, const SequentialSlot& s) {
  return h.recordValues().bytes(s.bufferAddress, s.recordLength);
}

bool readText(RecordHost& h, SequentialSlot& s) {
  auto buf = buffer(h, s);
  Block b;
  if (!readBlock(s, b)) return false;
  size_t stored = 0;
  while (stored < buf.size()) {
    if (s.offset >= kSequentialBlock) {
      ++s.block;
      s.offset = 0;
      if (!readBlock(s, b)) return false;
    }
    uint8_t ch = b[s.offset];
    // The end of the text. A last line without its line end still counts as a record,
    // ended as at a line end: the buffer is not cleared, and =G would otherwise run its
    // last column on into what a longer line before left there. The next read fails here.
    if (ch == kTextEnd) {
      if (stored == 0) return false;
      for (uint8_t end : {uint8_t{'\r'}, uint8_t{'\n'}})
        if (stored < buf.size()) buf[stored++] = end;
      return true;
    }
    buf[stored++] = ch;
    ++s.offset;
    if (ch == '\n') break;
  }
  return true;
}

bool writeText(RecordHost& h, SequentialSlot& s) {
  auto buf = buffer(h, s);
  if (std::find(buf.begin(), buf.end(), kTextEnd) != buf.end()) return false;
  Block b;
  if (!readBlock(s, b)) return false;
  auto put = [&](uint8_t ch) {
    if (s.offset >= kSequentialBlock) {
      if (!writeBlock(s, b)) return false;
      ++s.block;
      s.offset = 0;
      b.fill(kTextEnd);
    }
    b[s.offset++] = ch;
    return true;
  };
  bool lineEnded = false;
  for (uint8_t ch : buf) {
    if (!put(ch)) return false;
    if (ch == '\n') {
      lineEnded = true;
      break;
    }
  }
  if (!lineEnded && (!put('\r') || !put('\n'))) return false;
  std::fill(b.begin() + s.offset, b.end(), kTextEnd);
  if (!writeBlock(s, b)) return false;
  s.written = true;
  s.writeEnd = static_cast<uint64_t>(s.block) * kSequentialBlock + s.offset;
  s.writeBlockEnd = static_cast<uint64_t>(s.block + 1) * kSequentialBlock;
  return true;
}

}  // namespace

void closeSequential(SequentialSlot& s) {
  if (s.file.isOpen() && s.mode != 'F' && s.written) {
    // The filler after the last line written goes when it is the end of the file, so
    // that other programs see the lines alone; a longer file keeps its tail.
    auto size = s.file.size();
    if (size && *size == s.writeBlockEnd && *size > s.writeEnd) {
      s.file.truncate(s.writeEnd);
      s.file.flush();
    }
  }
  s.file.close();
  s.mode = 0;
  s.offset = 0;
  s.block = 0;
  s.position = 0;
  s.written = false;
  s.writeEnd = s.writeBlockEnd = 0;
}

Flow executeSelectSequential(RecordHost& h, OperandCursor& c) {
  uint16_t n = h.recordValues().readInteger(c);
  if (n >= 1 && n <= kSequentialSlots) h.recordState().currentSequential = n;
  return Flow::next();
}

Flow executeOpenSequential(RecordHost& h, OperandCursor& c) {
  ValueStore& v = h.recordValues();
  char mode = static_cast<char>(c.next());
  std::string text = v.operandText(v.readTextOperand(c));
  CurrentField field = v.readField(c);
  uint16_t length = c.word();
  SequentialSlot& s = current(h);
  if (s.mode != 0) closeSequential(s);
  std::string name;
  for (char ch : text) {
    if (static_cast<uint8_t>(ch) <= ' ' || name.size() >= 59) break;
    name += ch;
  }
  Database& db = h.recordDatabase();
  Share share = db.settings().multiUser ? Share::DenyAll : Share::Compatibility;
  std::string path = db.hostPath(name);
  // A file that exists but cannot be opened (shared, a folder) is never created afresh,
  // which would empty it.
  if (name.empty() || (s.file.open(path, Access::ReadWrite, share) != 0 && s.file.createNew(path, share) != 0))
    h.fatalRecordError(recmsg::kSpecialOpen);
  s.mode = mode == 'F' ? 'F' : mode == 'D' ? 'D' : 'T';
  s.name = name;
  s.bufferAddress = field.address;
  s.recordLength = length;
  s.block = 0;
  s.offset = 0;
  s.position = 0;
  s.written = false;
  s.writeEnd = s.writeBlockEnd = 0;
  return Flow::next();
}

Flow executeReadRecord(RecordHost& h, OperandCursor& c) {
  uint16_t label = c.word();
  SequentialSlot& s = current(h);
  if (s.mode == 0) return failed(h, label);
  if (s.mode == 'F') {
    auto buf = buffer(h, s);
    if (s.file.readAt(s.position, buf.data(), buf.size()) != static_cast<long>(buf.size())) return failed(h, label);
    s.position += buf.size();
    return Flow::next();
  }
  return readText(h, s) ? Flow::next() : failed(h, label);
}

Flow executeWriteRecord(RecordHost& h, OperandCursor& c) {
  uint16_t label = c.word();
  SequentialSlot& s = current(h);
  if (s.mode == 0) return failed(h, label);
  if (s.mode == 'F') {
    auto buf = buffer(h, s);
    if (s.file.writeAt(s.position, buf.data(), buf.size()) != static_cast<long>(buf.size())) return failed(h, label);
    s.position += buf.size();
    return Flow::next();
  }
  return writeText(h, s) ? Flow::next() : failed(h, label);
}

Flow executeCloseSequential(RecordHost& h, OperandCursor& c) {
  uint8_t remove = c.next();
  SequentialSlot& s = current(h);
  if (s.mode == 0) return Flow::next();
  closeSequential(s);
  if (remove == 1) deleteFile(h.recordDatabase().hostPath(s.name));
  return Flow::next();
}

Flow executeColumn(RecordHost& h, OperandCursor& c) {
  ValueStore& v = h.recordValues();
  CurrentField target = v.readField(c);
  uint16_t n = v.readInteger(c);
  SequentialSlot& s = current(h);
  if (n == 0 || s.recordLength == 0) h.fatalRecordError(recmsg::kSpecialField);
  auto line = buffer(h, s);
  size_t i = 0;
  bool quoted = false;
  auto lineEnd = [&](size_t at) { return at >= line.size() || line[at] == '\r' || line[at] == '\n'; };
  for (uint16_t skipped = 1; skipped < n;) {
    if (lineEnd(i)) h.fatalRecordError(recmsg::kSpecialField);
    if (line[i] == '"') quoted = !quoted;
    else if (line[i] == ',' && !quoted) ++skipped;
    ++i;
  }
  quoted = false;
  if (!lineEnd(i) && line[i] == '"') {
    quoted = true;
    ++i;
  }
  std::string text;
  while (!lineEnd(i) && line[i] != '"' && (quoted || line[i] != ',') && text.size() < 255)
    text += static_cast<char>(line[i++]);
  v.storeText(target, text);
  v.fieldChanged(target);
  return Flow::next();
}

}  // namespace kwx::db
