/*
 * Renders a RunFile as UTF-8 text. parseRunFile checks its structure, parseSymbols turns an
 * optional symbol file into field and label names, and a Printer turns decoded lines and operands
 * into keyword-and-operand text. disassemble prints the header and field table, decodes every line
 * while collecting MOUNT format references, walks the blocks before the statement text to find
 * format sections, and prints those formats before the lines. The first fault met anywhere is kept
 * in the Disassembly's ok, fault and faultOffset; later faults only add text.
 */
#include "compiler/disasm.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/cp437.h"
#include "program/runfile.h"

namespace kwx::compiler {

namespace {

using runfile::Operand;

// Strips spaces only; an empty or all-space view gives an empty string.
std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}


// Upper-case hexadecimal with an h suffix; the do-while makes zero print as 0h, and 255 gives F
// then F, so FFh.
std::string hex(size_t v) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), d[v % 16]);
    v /= 16;
  } while (v);
  return s + "h";
}

std::string quoted(std::string_view text) {
  return "\"" + cp437ToUtf8(text) + "\"";
}

// Holds a reference to the Symbols, so they must outlive the Printer; disassemble keeps both as
// locals of the same call.
class Printer {
 public:
  explicit Printer(const Symbols& s) : sym_(s) {}

  std::string field(unsigned n, unsigned kind, unsigned index) const {
    std::string r = fieldName(n);
    if (kind == 1) r += "[" + std::to_string(index) + "]";
    if (kind == 2) r += "[" + fieldName(index) + "]";
    return r;
  }
  std::string fieldName(unsigned n) const {
    auto it = sym_.fields.find(n);
    // A field missing from the symbol file prints as # and its number, e.g. #7.
    return it != sym_.fields.end() ? it->second : "#" + std::to_string(n);
  }

  // A failed decode gives a placeholder rather than a fault, so a bad expression alone does not
  // mark the disassembly damaged.
  std::string expr(const std::vector<uint8_t>& bytes) const {
    auto items = runfile::decodeExpression(bytes);
    if (!items) return "<bad expression>";
    std::string r;
    static const char* ops[] = {"", " + ", " - ", " * ", " / ", " ^ ", " & "};
    for (const runfile::ExprItem& it : *items) {
      switch (it.kind) {
        case runfile::ExprItem::Open: r += "("; break;
        case runfile::ExprItem::Close: r += ")"; break;
        case runfile::ExprItem::Operator: r += ops[it.value]; break;
        case runfile::ExprItem::Field: r += field(it.value, it.arrayKind, it.index); break;
        case runfile::ExprItem::Text: r += quoted(it.text); break;
        case runfile::ExprItem::Char: r += "%" + std::to_string(it.value); break;
        case runfile::ExprItem::Number: r += it.text; break;
        case runfile::ExprItem::Temp: r += "<temp>"; break;
      }
    }
    return r;
  }

  std::string operand(const Operand& op) const {
    // Relation and action codes above 6 fall back to entry 0, printed as "?".
    static const char* rel[] = {"?", "<", "<=", "=", ">=", ">", "<>"};
    static const char* act[] = {"?", "GOTO", "GOSUB", "BLOCK", "REENT", "RET", "THEN"};
    switch (op.kind) {
      case Operand::Field: return field(op.fieldNumber, op.arrayKind, op.index);
      case Operand::KeyField: return fieldName(op.fieldNumber);
      case Operand::Number: return std::to_string(op.value);
      case Operand::Text: return quoted(op.text);
      case Operand::Char: return "%" + std::to_string(op.value);
      case Operand::Expression: return expr(op.expr);
      case Operand::Line: return op.value ? "line " + std::to_string(op.value) + labelOf(op.value) : "-";
      case Operand::File: return "file " + std::to_string(op.value);
      case Operand::Schema: return "schema " + std::to_string(op.value);
      case Operand::Flag: return op.value ? "Y" : "N";
      case Operand::Letter: return std::string(1, static_cast<char>(op.value));
      case Operand::Byte: return std::to_string(op.value);
      case Operand::Relation: return rel[op.value <= 6 ? op.value : 0];
      case Operand::Action: return act[op.value <= 6 ? op.value : 0];
      case Operand::Name8: return quoted(trim(op.text));
      // Cast to a signed 32-bit value so a value with its top bit set prints as a negative number.
      case Operand::Bcd: return std::to_string(static_cast<int32_t>(op.value));
      case Operand::Format:
        // For a format operand, value is the first block and index the block count, as the MOUNT
        // handling in disassemble also reads them.
        return "format at block " + std::to_string(op.value) + " (" + std::to_string(op.index) + " blocks)";
      case Operand::Zero: return "-";
      case Operand::PmsgItems: {
        std::string r;
        for (const Operand::PmsgItem& it : op.items) {
          if (!r.empty()) r += ";";
          switch (it.kind) {
            case Operand::PmsgItem::Text: r += quoted(it.text); break;
            case Operand::PmsgItem::Char: r += "%" + std::to_string(it.value); break;
            case Operand::PmsgItem::Switch: r += std::string("@") + static_cast<char>(it.value); break;
            case Operand::PmsgItem::SwitchCode: r += "@C" + std::to_string(it.value); break;
            case Operand::PmsgItem::Field: r += field(it.fieldNumber, it.arrayKind, it.index); break;
          }
        }
        return r;
      }
    }
    return "?";
  }

  // All labels on one line in multimap order, as " (A, B)", or an empty string when the line has
  // none.
  std::string labelOf(unsigned line) const {
    auto r = sym_.labels.equal_range(line);
    std::string s;
    for (auto it = r.first; it != r.second; ++it) s += (s.empty() ? " (" : ", ") + it->second;
    return s.empty() ? s : s + ")";
  }

  // The end-of-program and trailer codes print as words; a code with no table entry or an empty
  // keyword prints as NOOP. Embedded statements are appended recursively, each after " : ".
  std::string line(const runfile::DecodedLine& d) const {
    std::string r;
    if (d.code == runfile::kEndOfProgram) return "END OF PROGRAM";
    if (d.code == runfile::kTrailer) return "TRAILER";
    const runfile::StatementInfo* info = runfile::statementInfo(d.code);
    std::string kw = info && info->keyword[0] ? info->keyword : "NOOP";
    r = kw;
    std::string ops;
    for (const Operand& op : d.operands) {
      if (!ops.empty()) ops += ", ";
      ops += operand(op);
    }
    if (!ops.empty()) r += " " + ops;
    for (const runfile::DecodedLine& e : d.embedded) r += " : " + line(e);
    return r;
  }

 private:
  const Symbols& sym_;
};

// One format section: its first block and block count; the count fits in a byte, as writeFormat
// requires.
struct FormatRef {
  uint16_t first;
  uint8_t count;
};

// Prints one format section. An image format is shown as a fixed 3840-byte screen image; a text
// layout is decoded with 80h n meaning n blanks, FEh c a @@c switch, and CR LF a row break, up to
// an FFh end mark. After the mark come three-byte field entries (field, column, row) until a zero
// field number. A fault sets d only when no earlier fault is recorded.
void describeFormat(std::string& out, const Printer& pr, std::span<const uint8_t> file, const FormatRef& f,
                    bool image, Disassembly& d) {
  size_t off = size_t{f.first} * runfile::kBlockSize;
  size_t len = size_t{f.count} * runfile::kBlockSize;
  out += "Format at block " + std::to_string(f.first) + ", " + std::to_string(f.count) + " blocks, " +
         (image ? "image" : "text") + "\n";
  // Checked before subspan so a section past the end of the file is reported instead of read.
  if (off + len > file.size()) {
    out += "  damaged: the format runs past the end of the file (offset " + hex(file.size()) + ")\n";
    if (d.ok) {
      d.ok = false;
      d.fault = "format runs past the end of the file";
      d.faultOffset = file.size();
    }
    return;
  }
  std::span<const uint8_t> b = file.subspan(off, len);
  size_t i = 0;
  if (image) {
    out += "  screen image of 3840 bytes\n";
    i = 3840;
  } else {
    std::string row = "  |";
    while (i < b.size() && b[i] != 0xFF) {
      uint8_t c = b[i];
      // An 80h or FEh as the very last byte has no argument, so it falls through and prints as a
      // plain character.
      if (c == 0x80 && i + 1 < b.size()) {
        row.append(b[i + 1], ' ');
        i += 2;
      } else if (c == 0xFE && i + 1 < b.size()) {
        row += "@@" + std::string(1, static_cast<char>(b[i + 1]));
        i += 2;
      } else if (c == 0x0D && i + 1 < b.size() && b[i + 1] == 0x0A) {
        out += row + "\n";
        row = "  |";
        i += 2;
      } else {
        row += cp437ToUtf8(std::string(1, static_cast<char>(c)));
        ++i;
      }
    }
    // A last row with content but no CR LF is still printed.
    if (row != "  |") out += row + "\n";
  }
  if (i >= b.size() || b[i] != 0xFF) {
    out += "  damaged: no end of layout (offset " + hex(off + i) + ")\n";
    if (d.ok) {
      d.ok = false;
      d.fault = "format layout has no end mark";
      d.faultOffset = off + i;
    }
    return;
  }
  ++i;
  // Entries stop at a zero field number or when fewer than three bytes remain; running out is not
  // counted as a fault.
  while (i + 3 <= b.size() && b[i] != 0) {
    out += "  field " + pr.fieldName(b[i]) + " at column " + std::to_string(b[i + 1]) + ", row " +
           std::to_string(b[i + 2]) + "\n";
    i += 3;
  }
}

}  // namespace

// Reads the file as 32-byte records, the layout writeSymbols produces, with the headings at column
// 2 switching between the field and label sections. A field record holds its name in columns 0 to
// 14 and its number in 17 to 19; a label record its name in 0 to 9 and its line in 17 to 20.
// Records whose number is blank or not all digits, such as the blank separators and the padding,
// are skipped, and a trailing partial record is ignored.
Symbols parseSymbols(std::string_view sym) {
  Symbols s;
  int section = 0;
  for (size_t at = 0; at + 32 <= sym.size(); at += 32) {
    std::string_view l = sym.substr(at, 32);
    if (l.substr(2, 10) == "Field name") {
      section = 1;
      continue;
    }
    if (l.substr(2, 10) == "Label name") {
      section = 2;
      continue;
    }
    if (section == 1) {
      std::string num = trim(l.substr(17, 3));
      // A repeated field number keeps the last name, while labels keep every name for a line.
      if (!num.empty() && std::all_of(num.begin(), num.end(), ::isdigit)) s.fields[std::stoul(num)] = trim(l.substr(0, 15));
    } else if (section == 2) {
      std::string num = trim(l.substr(17, 4));
      if (!num.empty() && std::all_of(num.begin(), num.end(), ::isdigit)) s.labels.emplace(std::stoul(num), trim(l.substr(0, 10)));
    }
  }
  return s;
}

// A file that parseRunFile rejects yields only the fault line. Otherwise text is built as header,
// fields, formats and lines; lines are decoded first but printed last, because their MOUNT
// operands are needed to find the formats.
Disassembly disassemble(std::span<const uint8_t> file, std::string_view symbolFile) {
  Disassembly d;
  runfile::RunFileFault fault;
  auto rf = runfile::parseRunFile(file, &fault);
  if (!rf) {
    d.ok = false;
    d.fault = fault.message;
    d.faultOffset = fault.offset;
    d.text = "damaged file at offset " + std::to_string(fault.offset) + " (" + hex(fault.offset) + "): " + fault.message + "\n";
    return d;
  }
  Symbols sym = parseSymbols(symbolFile);
  Printer pr(sym);
  const runfile::RunHeader& h = rf->header;
  std::string& out = d.text;
  out += "Header\n";
  out += "  statement text: block " + std::to_string(h.textFirstBlock) + ", " + std::to_string(h.textBlocks) +
         " blocks, " + std::to_string(h.textLength) + " bytes\n";
  out += "  line table: block " + std::to_string(h.lineTableFirstBlock) + ", " + std::to_string(h.lineTableBlocks) +
         " blocks, " + std::to_string(h.lineCount) + " lines\n";
  out += "  field table: block " + std::to_string(h.fieldTableFirstBlock) + ", " +
         std::to_string(h.fieldTableBlocks) + " blocks, " + std::to_string(h.fieldCount) + " fields\n";
  out += std::string("  numbered form: ") + (h.numberedForm ? "yes" : "no") + "\n";
  out += std::string("  compiled with errors: ") + (h.bad == 0xFF ? "yes" : "no") + "\n";

  out += "Fields\n";
  // Indexed by type code; for codes isNumeric accepts, typeCode - 1 is appended to N, so a numeric
  // code 3 prints as N2.
  static const char* types[] = {"?", "N", "N", "N", "N", "N", "N", "N", "N", "N", "N", "A", "D", "T", "R", "S"};
  for (size_t k = 0; k < rf->fields.size(); ++k) {
    const runfile::FieldDescriptor& f = rf->fields[k];
    std::string t = f.typeCode < 16 ? types[f.typeCode] : "?";
    if (runfile::type::isNumeric(f.typeCode)) t += std::to_string(f.typeCode - 1);
    // Descriptor k is field k + 1, the numbering the symbol file uses; owner 0 prints as memory.
    out += "  " + std::to_string(k + 1) + " " + pr.fieldName(static_cast<unsigned>(k + 1)) + ": type " + t +
           ", length " + std::to_string(f.length) + ", " + (f.owner ? "owner " + std::to_string(f.owner) : "memory") +
           ", address " + std::to_string(f.address) + ", key " + std::to_string(f.keyNumber) + ", bound " +
           std::to_string(f.arrayBound) + "\n";
  }

  // Decode the lines first: MOUNT lines tell where the formats are.
  std::vector<std::string> lineText;
  std::vector<FormatRef> formats;
  std::set<uint16_t> seen;
  size_t textOff = size_t{h.textFirstBlock} * runfile::kBlockSize;
  for (size_t k = 0; k < rf->lineStarts.size(); ++k) {
    size_t start = rf->lineStarts[k];
    // Line k runs from its start to the next line's start, and the last line to the end of the
    // statement text.
    size_t stop = k + 1 < rf->lineStarts.size() ? rf->lineStarts[k + 1] : rf->text.size();
    std::span<const uint8_t> line(rf->text.data() + start, stop - start);
    size_t faultAt = 0;
    auto dl = runfile::decodeLine(line, &faultAt);
    std::string num = std::to_string(k + 1);
    if (num.size() < 5) num.insert(0, 5 - num.size(), ' ');
    std::string labels;
    auto r = sym.labels.equal_range(static_cast<unsigned>(k + 1));
    for (auto it = r.first; it != r.second; ++it) labels += it->second + ": ";
    if (!dl) {
      // The fault offset is made absolute by adding the statement text's file offset and the
      // line's start within the text.
      size_t at = textOff + start + faultAt;
      lineText.push_back(num + "  " + labels + "damaged line at offset " + std::to_string(at) + " (" + hex(at) + ")");
      if (d.ok) {
        d.ok = false;
        d.fault = "damaged line " + std::to_string(k + 1);
        d.faultOffset = at;
      }
      continue;
    }
    ++d.lines;
    // A MOUNT's first operand gives the format's first block and count; the set keeps one entry
    // when several MOUNTs name the same format.
    if (dl->code == runfile::kMount && !dl->operands.empty()) {
      const Operand& f = dl->operands[0];
      if (seen.insert(static_cast<uint16_t>(f.value)).second) {
        formats.push_back({static_cast<uint16_t>(f.value), f.index});
      }
    }
    lineText.push_back(num + "  " + labels + pr.line(*dl));
  }
  // Formats no MOUNT names: walk the blocks between the header and the statement text.
  {
    std::vector<FormatRef> all;
    // Block 0 holds the header, which writeTables writes there, so formats start at block 1 at the
    // earliest.
    size_t block = 1;
    auto known = [&](size_t b) -> const FormatRef* {
      for (const FormatRef& f : formats) {
        if (f.first == b) return &f;
      }
      return nullptr;
    };
    while (block < h.textFirstBlock) {
      if (const FormatRef* f = known(block)) {
        all.push_back(*f);
        // Each format takes its count of blocks plus one spare, matching writeFormat's advance of
        // blocks + 1.
        block += size_t{f->count} + 1;
        continue;
      }
      // A text-mode layout: bytes up to FFh (skipping the arguments of 80h and FEh), then
      // field entries up to a zero field number.
      size_t off = block * runfile::kBlockSize, limit = size_t{h.textFirstBlock} * runfile::kBlockSize;
      size_t i = off;
      while (i < limit && i < file.size() && file[i] != 0xFF) i += (file[i] == 0x80 || file[i] == 0xFE) ? 2 : 1;
      // A layout with no end mark before the statement text ends the walk; the blocks from here on
      // are not listed.
      if (i >= limit || i >= file.size()) break;
      ++i;
      while (i + 3 <= limit && file[i] != 0) i += 3;
      // Whole blocks spanned up to the last field entry, plus one, as writeFormat counts: a layout
      // ending 2.5 blocks in gives 2 + 1 = 3.
      size_t count = (i - off) / runfile::kBlockSize + 1;
      // A count over 255 cannot be a format's one-byte count, so the walk stops.
      if (count > 255) break;
      all.push_back({static_cast<uint16_t>(block), static_cast<uint8_t>(count)});
      block += count + 1;
    }
    // MOUNT-named formats the walk did not reach are appended after those found in block order.
    for (const FormatRef& f : formats) {
      if (std::none_of(all.begin(), all.end(), [&](const FormatRef& a) { return a.first == f.first; })) all.push_back(f);
    }
    formats = all;
  }
  out += "Formats\n";
  for (const FormatRef& f : formats) {
    // Only a numbered-form program's formats of more than 30 blocks are read as screen images; all
    // others are decoded as text layouts.
    bool image = h.numberedForm && f.count > 30;
    describeFormat(out, pr, file, f, image, d);
  }
  out += "Lines\n";
  for (const std::string& l : lineText) out += l + "\n";
  if (!d.ok) {
    out += "damaged file: " + d.fault + " at offset " + std::to_string(d.faultOffset) + " (" + hex(d.faultOffset) + ")\n";
  }
  return d;
}

}  // namespace kwx::compiler
