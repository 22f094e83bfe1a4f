/*
 * Reads and writes the compiled program file in fixed-size blocks and decodes its statement lines.
 * RunHeader maps the header block's fields to fixed byte offsets. parseRunFile checks that header
 * against the file and copies out the statement text, the line start table and the field
 * descriptors. decodeLine finds a statement's layout string by its first byte and lets Decoder
 * match the rest of the line against it, backtracking where a constant may be text or a number;
 * decodeExpression turns an expression's raw bytes into items.
 */
#include "program/runfile.h"

#include <cstring>
#include <functional>

namespace kwx::runfile {

Block RunHeader::encode() const {
  // b{} leaves every byte that is not set below at zero.
  Block b{};
  putU16(&b[0], textFirstBlock);
  putU16(&b[2], textLength);
  putU16(&b[4], textBlocks);
  putU16(&b[6], lineTableFirstBlock);
  putU16(&b[8], lineCount);
  putU16(&b[10], lineTableBlocks);
  putU16(&b[12], fieldTableBlocks);
  b[14] = fieldCount;
  putU16(&b[16], fieldTableFirstBlock);
  b[126] = numberedForm;
  b[127] = bad;
  return b;
}

// Reads the same offsets that encode writes.
RunHeader RunHeader::decode(const Block& b) {
  RunHeader h;
  h.textFirstBlock = getU16(&b[0]);
  h.textLength = getU16(&b[2]);
  h.textBlocks = getU16(&b[4]);
  h.lineTableFirstBlock = getU16(&b[6]);
  h.lineCount = getU16(&b[8]);
  h.lineTableBlocks = getU16(&b[10]);
  h.fieldTableBlocks = getU16(&b[12]);
  h.fieldCount = b[14];
  h.fieldTableFirstBlock = getU16(&b[16]);
  h.numberedForm = b[126];
  h.bad = b[127];
  return h;
}

namespace {

// Backtracking decoder over a layout string. Constants tagged 41h are ambiguous (text or
// number); the layout's reading is tried first and the other one when the rest of the
// line does not fit.
class Decoder {
 public:
  // base_ is added to each operand's offset so that offsets count from the start of the whole
  // line, not from the span; decodeLine passes 1 because the span starts after the statement code.
  Decoder(std::span<const uint8_t> line, size_t base) : line_(line), base_(base) {}

  // Matches the first layout letter at pos and recurses on the rest of the layout; the match
  // succeeds only when layout and line end together. deepest_ keeps the furthest position any
  // branch reached, and decodeLine reports it as the fault offset.
  bool run(std::string_view layout, size_t pos, std::vector<Operand>& out, std::vector<DecodedLine>& embedded) {
    if (pos > deepest_) deepest_ = pos;
    if (layout.empty()) return pos == line_.size();
    char k = layout[0];
    std::string_view rest = layout.substr(1);
    size_t mark = out.size();
    // Trims out back to its size on entry, so a rejected branch leaves none of its operands
    // behind.
    auto fail = [&] {
      out.resize(mark);
      return false;
    };
    auto then = [&](Operand op, size_t next) {
      out.push_back(std::move(op));
      if (run(rest, next, out, embedded)) return true;
      return fail();
    };
    // Goes on with a layout chosen by the operand's value in place of the rest of this one, which
    // is then dropped.
    auto then2 = [&](Operand op, size_t next, std::string_view more) {
      out.push_back(std::move(op));
      if (run(more, next, out, embedded)) return true;
      return fail();
    };
    switch (k) {
      case 'F': {
        Operand op;
        size_t next;
        if (!field(pos, op, next)) return false;
        return then(std::move(op), next);
      }
      // A key field is two bytes, the field tag and the field number, with no array kind.
      case 'K': {
        if (!have(pos, 2) || line_[pos] != tag::kField) return false;
        Operand op = make(Operand::KeyField, pos);
        op.fieldNumber = line_[pos + 1];
        return then(std::move(op), pos + 2);
      }
      case 'N':
      case 'T':
      case 'z': {
        if (!have(pos, 1)) return false;
        uint8_t t = line_[pos];
        // Only 'z' accepts a zero byte, as a Zero operand.
        if (k == 'z' && t == 0) return then(make(Operand::Zero, pos), pos + 1);
        if (t == tag::kField) {
          Operand op;
          size_t next;
          if (!field(pos, op, next)) return false;
          return then(std::move(op), next);
        }
        if (t == tag::kChar) {
          if (!have(pos, 2)) return false;
          Operand op = make(Operand::Char, pos);
          op.value = line_[pos + 1];
          return then(std::move(op), pos + 2);
        }
        if (t != tag::kConstant) return false;
        // 'N' tries the constant as a number first, while 'T' and 'z' try it as text first; the
        // other reading is tried only when the first leaves the line unmatched. For the bytes tag,
        // 02h, X, Y, a text reading takes all four bytes, but a number reading takes three and
        // reads its word from 02h and X.
        bool textFirst = k != 'N';
        for (int attempt = 0; attempt < 2; ++attempt) {
          bool asText = (attempt == 0) == textFirst;
          Operand op;
          size_t next;
          if (asText ? textConst(pos, op, next) : numberConst(pos, op, next)) {
            if (then(std::move(op), next)) return true;
          }
        }
        return false;
      }
      // The expression runs from its opening group tag to the matching close, and its raw bytes
      // are kept for decodeExpression.
      case 'E': {
        size_t end;
        if (!expressionEnd(pos, end)) return false;
        Operand op = make(Operand::Expression, pos);
        op.expr.assign(line_.begin() + pos, line_.begin() + end);
        return then(std::move(op), end);
      }
      // Both are two-byte words; 'L' marks the word as a line number.
      case 'L':
      case 'w': {
        if (!have(pos, 2)) return false;
        Operand op = make(k == 'L' ? Operand::Line : Operand::Number, pos);
        op.value = getU16(&line_[pos]);
        return then(std::move(op), pos + 2);
      }
      case 'f':
      case 's':
      case 'y':
      case 'c':
      case 'b':
      case 'r': {
        if (!have(pos, 1)) return false;
        Operand::Kind kind = k == 'f' ? Operand::File
                             : k == 's' ? Operand::Schema
                             : k == 'y' ? Operand::Flag
                             : k == 'c' ? Operand::Letter
                             : k == 'b' ? Operand::Byte
                                        : Operand::Relation;
        uint8_t v = line_[pos];
        // Range checks: a flag is 0 or 1, a relation is 1 to 6, and a letter is printable ASCII
        // from 20h to 7Eh.
        if (k == 'y' && v > 1) return false;
        if (k == 'r' && (v < 1 || v > 6)) return false;
        if (k == 'c' && (v < 0x20 || v > 0x7E)) return false;
        Operand op = make(kind, pos);
        op.value = v;
        return then(std::move(op), pos + 1);
      }
      // 'h' is either a field reference or a bare file number byte.
      case 'h': {
        if (!have(pos, 1)) return false;
        if (line_[pos] == tag::kField) {
          Operand op;
          size_t next;
          if (!field(pos, op, next)) return false;
          return then(std::move(op), next);
        }
        Operand op = make(Operand::File, pos);
        op.value = line_[pos];
        return then(std::move(op), pos + 1);
      }
      // A fixed eight-byte name, kept as it is with any padding.
      case '8': {
        if (!have(pos, 8)) return false;
        Operand op = make(Operand::Name8, pos);
        op.text.assign(reinterpret_cast<const char*>(&line_[pos]), 8);
        return then(std::move(op), pos + 8);
      }
      case 'B': {
        if (!have(pos, 1)) return false;
        if (line_[pos] == tag::kField) {
          Operand op;
          size_t next;
          if (!field(pos, op, next)) return false;
          return then(std::move(op), next);
        }
        // A packed constant has three bytes: the tag and two BCD bytes. hi=12h, lo=34h gives 1234.
        // A high nibble of Eh marks a negative value, so hi=E1h, lo=23h gives 0*1000+100+20+3 =
        // 123, stored as -123.
        if (line_[pos] != tag::kConstant || !have(pos, 3)) return false;
        Operand op = make(Operand::Bcd, pos);
        uint8_t hi = line_[pos + 1], lo = line_[pos + 2];
        bool negative = (hi >> 4) == 0xE;
        int d0 = negative ? 0 : (hi >> 4);
        int v = d0 * 1000 + (hi & 15) * 100 + (lo >> 4) * 10 + (lo & 15);
        // v is computed before the digit check, but it is discarded when any nibble is above 9.
        if ((hi & 15) > 9 || (lo >> 4) > 9 || (lo & 15) > 9 || (!negative && d0 > 9)) return false;
        op.value = static_cast<uint32_t>(negative ? -v : v);
        return then(std::move(op), pos + 3);
      }
      case 'I': {
        if (!have(pos, 1)) return false;
        uint8_t a = line_[pos];
        Operand op = make(Operand::Action, pos);
        op.value = a;
        // GOTO and GOSUB take a line number in place of the rest of the layout.
        if (a == action::kGoto || a == action::kGosub) return then2(std::move(op), pos + 1, "L");
        // These actions must close both the layout and the line.
        if (a == action::kBlock || a == action::kReent || a == action::kRet) {
          return rest.empty() && pos + 1 == line_.size() && then(std::move(op), pos + 1);
        }
        // A statement action makes the rest of the line an embedded statement decoded on its own,
        // which ends this match whatever layout remains.
        if (a != action::kStatement) return false;
        size_t fault = 0;
        auto inner = decodeLine(line_.subspan(pos + 1), &fault);
        if (!inner) {
          // Maps the inner fault into this line: the inner line starts at pos + 1.
          deepest_ = std::max(deepest_, pos + 1 + fault);
          return false;
        }
        out.push_back(std::move(op));
        embedded.push_back(std::move(*inner));
        return true;
      }
      case 'D': {
        if (!have(pos, 1)) return false;
        uint8_t l = line_[pos];
        if (l != 'G' && l != 'S' && l != 'D') return false;
        Operand op = make(Operand::Letter, pos);
        op.value = l;
        // G and S are followed by a line number, D by nothing.
        return then2(std::move(op), pos + 1, l == 'D' ? "" : "L");
      }
      // Anything other than C or S is not consumed: the same bytes are read again as a 'T' operand
      // followed by the rest.
      case 'M': {
        if (!have(pos, 1)) return false;
        uint8_t l = line_[pos];
        if (l == 'C' || l == 'S') {
          Operand op = make(Operand::Letter, pos);
          op.value = l;
          return then(std::move(op), pos + 1);
        }
        std::string more = "T" + std::string(rest);
        return run(more, pos, out, embedded) || fail();
      }
      case 'Q': return pmsgItems(pos, rest, out, embedded);
      // A list of n line numbers fills the line, with n in its last byte, so the line must end
      // exactly 2n + 1 bytes after pos. For n = 3 that is six bytes of lines, then the byte 3,
      // which becomes a Byte operand.
      case 'X': {
        if (line_.size() <= pos) return false;
        size_t n = line_.back();
        if (n == 0 || pos + 2 * n + 1 != line_.size()) return false;
        for (size_t i = 0; i < n; ++i) {
          Operand op = make(Operand::Line, pos + 2 * i);
          op.value = getU16(&line_[pos + 2 * i]);
          out.push_back(std::move(op));
        }
        Operand cnt = make(Operand::Byte, line_.size() - 1);
        cnt.value = static_cast<uint32_t>(n);
        out.push_back(std::move(cnt));
        return true;
      }
      case 'Y': {
        if (!have(pos, 1)) return false;
        uint8_t m = line_[pos];
        Operand op = make(Operand::Letter, pos);
        op.value = m;
        // The mode letter picks what follows. N and P take a file and a line, M, G, B and E take a
        // key field and a line, and R takes two key fields and a line.
        switch (m) {
          case 'N': case 'P': return then2(std::move(op), pos + 1, "fL");
          case 'M': case 'G': case 'B': case 'E': return then2(std::move(op), pos + 1, "KL");
          case 'R': return then2(std::move(op), pos + 1, "KKL");
          default: return false;
        }
      }
      case 'P': {
        if (!have(pos, 2)) return false;
        uint8_t slot = line_[pos], a = line_[pos + 1];
        if (slot < 1 || slot > 33) return false;
        if (a != 'D' && a != 'I' && a != 'G' && a != 'S') return false;
        Operand s = make(Operand::Byte, pos);
        s.value = slot;
        Operand l = make(Operand::Letter, pos + 1);
        l.value = a;
        out.push_back(std::move(s));
        out.push_back(std::move(l));
        bool withLine = a == 'G' || a == 'S' || line_.size() == pos + 4;
        if (run(withLine ? "L" : "", pos + 2, out, embedded)) return true;
        return fail();
      }
      // A 16-bit format number, an index byte and a kind letter; kind R also takes a relation
      // byte.
      case 'U': {
        if (!have(pos, 4)) return false;
        Operand f = make(Operand::Format, pos);
        f.value = getU16(&line_[pos]);
        f.index = line_[pos + 2];
        uint8_t kind = line_[pos + 3];
        if (kind != 'S' && kind != 'R' && kind != 'T') return false;
        Operand l = make(Operand::Letter, pos + 3);
        l.value = kind;
        out.push_back(std::move(f));
        out.push_back(std::move(l));
        if (run(kind == 'R' ? "R" : "", pos + 4, out, embedded)) return true;
        return fail();
      }
      case 'R': {
        if (!have(pos, 1)) return false;
        uint8_t l = line_[pos];
        if (l < 0x20 || l > 0x7E) return false;
        Operand op = make(Operand::Letter, pos);
        op.value = l;
        // D is followed by a text operand; every other letter ends the match.
        return then2(std::move(op), pos + 1, l == 'D' ? "T" : "");
      }
      case 'Z': {
        // A line that ends here matches; otherwise a byte and a number must follow.
        if (pos == line_.size()) return true;
        return run("bN", pos, out, embedded) || fail();
      }
      default: return false;
    }
  }

  size_t deepest() const { return deepest_; }

 private:
  bool have(size_t pos, size_t n) const { return pos + n <= line_.size(); }
  Operand make(Operand::Kind k, size_t pos) const {
    Operand op;
    op.kind = k;
    op.offset = base_ + pos;
    return op;
  }

  // A field reference is the tag, a field number and an array kind from 0 to 2; a nonzero kind
  // adds an index byte, making four bytes instead of three.
  bool field(size_t pos, Operand& op, size_t& next) {
    if (!have(pos, 3) || line_[pos] != tag::kField) return false;
    op = make(Operand::Field, pos);
    op.fieldNumber = line_[pos + 1];
    op.arrayKind = line_[pos + 2];
    if (op.arrayKind > 2) return false;
    if (op.arrayKind != 0) {
      if (!have(pos, 4)) return false;
      op.index = line_[pos + 3];
      next = pos + 4;
    } else {
      next = pos + 3;
    }
    return true;
  }
  // A text constant is the tag, a length, then its characters. A zero length is written with one
  // extra zero byte, so three bytes in all.
  bool textConst(size_t pos, Operand& op, size_t& next) {
    if (!have(pos, 2)) return false;
    size_t n = line_[pos + 1];
    op = make(Operand::Text, pos);
    if (n == 0) {
      if (!have(pos, 3) || line_[pos + 2] != 0) return false;
      next = pos + 3;
      return true;
    }
    if (!have(pos, 2 + n)) return false;
    op.text.assign(reinterpret_cast<const char*>(&line_[pos + 2]), n);
    next = pos + 2 + n;
    return true;
  }
  // A number constant is three bytes: the tag and a 16-bit word.
  bool numberConst(size_t pos, Operand& op, size_t& next) {
    if (!have(pos, 3)) return false;
    op = make(Operand::Number, pos);
    op.value = getU16(&line_[pos + 1]);
    next = pos + 3;
    return true;
  }
  // Steps over items with the same sizes that decodeExpression uses, counting group depth, and
  // ends just after the close that brings the depth back to zero. An unknown byte, or a line that
  // ends first, records its position in deepest_.
  bool expressionEnd(size_t pos, size_t& end) {
    if (!have(pos, 1) || line_[pos] != tag::kOpenGroup) return false;
    size_t i = pos;
    int depth = 0;
    while (i < line_.size()) {
      uint8_t b = line_[i];
      if (b == tag::kOpenGroup) {
        ++depth;
        ++i;
      } else if (b == tag::kCloseGroup) {
        --depth;
        ++i;
        if (depth == 0) {
          end = i;
          return true;
        }
      } else if (b >= 1 && b <= 6) {
        ++i;
      } else if (b == tag::kField) {
        if (!have(i, 3)) return false;
        i += line_[i + 2] != 0 ? 4 : 3;
      } else if (b == tag::kExprText) {
        if (!have(i, 2)) return false;
        i += 2 + line_[i + 1];
      } else if (b == tag::kChar) {
        i += 2;
      } else if (b == tag::kExprNumber) {
        if (!have(i, 3)) return false;
        // For example, five digits pack into (5+1)/2 = 3 bytes, which after the three header bytes
        // makes six.
        i += 3 + (line_[i + 1] + 1) / 2;
      } else if (b == tag::kExprTemp) {
        i += 3;
      } else {
        deepest_ = std::max(deepest_, i);
        return false;
      }
    }
    deepest_ = std::max(deepest_, line_.size());
    return false;
  }
  // The items are separated by kPmsgNext and ended by two kPmsgEnd bytes. A text item has a zero
  // after its characters; the switch C takes a code byte, while F, B and R take none. All items go
  // into one PmsgItems operand, which is followed by the rest of the layout.
  bool pmsgItems(size_t pos, std::string_view rest, std::vector<Operand>& out, std::vector<DecodedLine>& embedded) {
    Operand op = make(Operand::PmsgItems, pos);
    size_t i = pos;
    for (;;) {
      if (!have(i, 1)) return false;
      Operand::PmsgItem item{};
      uint8_t t = line_[i];
      if (t == tag::kConstant) {
        if (!have(i, 2)) return false;
        size_t n = line_[i + 1];
        if (!have(i, 3 + n) || line_[i + 2 + n] != 0) return false;
        item.kind = Operand::PmsgItem::Text;
        item.text.assign(reinterpret_cast<const char*>(&line_[i + 2]), n);
        i += 3 + n;
      } else if (t == tag::kChar) {
        if (!have(i, 2)) return false;
        item.kind = Operand::PmsgItem::Char;
        item.value = line_[i + 1];
        i += 2;
      } else if (t == tag::kPmsgSwitch) {
        if (!have(i, 2)) return false;
        uint8_t l = line_[i + 1];
        if (l == 'C') {
          if (!have(i, 3)) return false;
          item.kind = Operand::PmsgItem::SwitchCode;
          item.value = line_[i + 2];
          i += 3;
        } else if (l == 'F' || l == 'B' || l == 'R') {
          item.kind = Operand::PmsgItem::Switch;
          item.value = l;
          i += 2;
        } else {
          return false;
        }
      } else if (t == tag::kField) {
        Operand f;
        size_t next;
        if (!field(i, f, next)) return false;
        item.kind = Operand::PmsgItem::Field;
        item.fieldNumber = f.fieldNumber;
        item.arrayKind = f.arrayKind;
        item.index = f.index;
        i = next;
      } else {
        deepest_ = std::max(deepest_, i);
        return false;
      }
      op.items.push_back(std::move(item));
      if (!have(i, 1)) return false;
      if (line_[i] == tag::kPmsgNext) {
        ++i;
        continue;
      }
      if (!have(i, 2) || line_[i] != tag::kPmsgEnd || line_[i + 1] != tag::kPmsgEnd) {
        deepest_ = std::max(deepest_, i);
        return false;
      }
      i += 2;
      break;
    }
    size_t mark = out.size();
    out.push_back(std::move(op));
    if (run(rest, i, out, embedded)) return true;
    out.resize(mark);
    return false;
  }

  std::span<const uint8_t> line_;
  size_t base_;
  size_t deepest_ = 0;
};

}  // namespace

const StatementInfo* statementInfo(uint8_t code) {
  // The index is built on the first call. The first entry with a given code wins, and entries with
  // code 0 are skipped.
  static const auto byCode = [] {
    std::array<const StatementInfo*, kLastStatementCode + 1> index{};
    for (const StatementInfo& s : kStatements)
      if (s.code != 0 && index[s.code] == nullptr) index[s.code] = &s;
    return index;
  }();
  if (code < 1 || code > kLastStatementCode) return nullptr;
  return byCode[code];
}

const StatementInfo* statementByKeyword(std::string_view keyword) {
  for (const StatementInfo& s : kStatements) {
    // Entries whose keyword is empty or starts with ';' or '=' are never found by keyword.
    if (s.keyword[0] == '\0' || s.keyword[0] == ';' || s.keyword[0] == '=') continue;
    if (keyword == s.keyword) return &s;
  }
  return nullptr;
}

const StatementInfo* statementByNumber(unsigned number) {
  for (const StatementInfo& s : kStatements)
    if (s.number != 0 && s.number == number) return &s;
  return nullptr;
}

std::optional<DecodedLine> decodeLine(std::span<const uint8_t> line, size_t* faultOffset) {
  if (faultOffset) *faultOffset = 0;
  if (line.empty()) return std::nullopt;
  DecodedLine d;
  d.code = line[0];
  // The end and trailer codes must stand alone; a byte after them is reported at offset 1.
  if (d.code == kEndOfProgram || d.code == kTrailer) {
    if (line.size() != 1) {
      if (faultOffset) *faultOffset = 1;
      return std::nullopt;
    }
    return d;
  }
  const StatementInfo* info = statementInfo(d.code);
  // An unknown code fails with a fault offset of 0.
  if (!info) return std::nullopt;
  // A null layout falls back to the irregular one.
  const char* layout = info->layout ? info->layout : info->irregular;
  Decoder dec(line.subspan(1), 1);
  if (!dec.run(layout, 0, d.operands, d.embedded)) {
    // Decoder positions start after the code byte, so 1 is added to give an offset in the line.
    if (faultOffset) *faultOffset = 1 + dec.deepest();
    return std::nullopt;
  }
  return d;
}

// Prints each nibble as a digit, with nib % 10 turning A to F into 0 to 5. An odd digit count
// skips the spare high nibble of the first byte, and a first byte of E0h adds a minus sign without
// printing its two nibbles. With digits 3, decimals 1 and packed bytes 01h 23h, the nibbles 1, 2,
// 3 give "12.3".
std::string exprNumberText(uint8_t digits, uint8_t decimals, std::span<const uint8_t> packed) {
  std::string s;
  size_t n = digits;
  size_t skip = n % 2;  // the spare high nibble of an odd count
  bool negative = !packed.empty() && packed[0] == 0xE0;
  size_t start = 0;
  if (negative) {
    start = 2;  // the E0h byte stands for two positions
  }
  for (size_t i = start; i < packed.size() * 2; ++i) {
    if (i < skip) continue;
    uint8_t b = packed[i / 2];
    uint8_t nib = (i % 2 == 0) ? (b >> 4) : (b & 15);
    s.push_back(static_cast<char>('0' + (nib % 10)));
  }
  // A decimal count larger than the digit string adds no point.
  if (decimals > 0 && decimals <= s.size()) s.insert(s.size() - decimals, ".");
  if (negative) s.insert(0, "-");
  return s;
}

// Uses the same item sizes as expressionEnd. It fails on an unknown tag, a short item, an array
// kind above 2, a close with no open, or unbalanced groups. Temp items keep no value, and their
// two bytes after the tag are skipped.
std::optional<std::vector<ExprItem>> decodeExpression(std::span<const uint8_t> e) {
  std::vector<ExprItem> items;
  size_t i = 0;
  int depth = 0;
  auto have = [&](size_t n) { return i + n <= e.size(); };
  while (i < e.size()) {
    uint8_t b = e[i];
    ExprItem it{};
    if (b == tag::kOpenGroup) {
      it.kind = ExprItem::Open;
      ++depth;
      ++i;
    } else if (b == tag::kCloseGroup) {
      it.kind = ExprItem::Close;
      --depth;
      ++i;
    } else if (b >= 1 && b <= 6) {
      it.kind = ExprItem::Operator;
      it.value = b;
      ++i;
    } else if (b == tag::kField) {
      if (!have(3)) return std::nullopt;
      it.kind = ExprItem::Field;
      it.value = e[i + 1];
      it.arrayKind = e[i + 2];
      if (it.arrayKind > 2) return std::nullopt;
      if (it.arrayKind) {
        if (!have(4)) return std::nullopt;
        it.index = e[i + 3];
        i += 4;
      } else {
        i += 3;
      }
    } else if (b == tag::kExprText) {
      if (!have(2) || !have(2 + e[i + 1])) return std::nullopt;
      it.kind = ExprItem::Text;
      it.text.assign(reinterpret_cast<const char*>(&e[i + 2]), e[i + 1]);
      i += 2 + e[i + 1];
    } else if (b == tag::kChar) {
      if (!have(2)) return std::nullopt;
      it.kind = ExprItem::Char;
      it.value = e[i + 1];
      i += 2;
    } else if (b == tag::kExprNumber) {
      if (!have(3)) return std::nullopt;
      size_t nb = (e[i + 1] + 1) / 2;
      if (!have(3 + nb)) return std::nullopt;
      it.kind = ExprItem::Number;
      it.text = exprNumberText(e[i + 1], e[i + 2], e.subspan(i + 3, nb));
      i += 3 + nb;
    } else if (b == tag::kExprTemp) {
      if (!have(3)) return std::nullopt;
      it.kind = ExprItem::Temp;
      i += 3;
    } else {
      return std::nullopt;
    }
    items.push_back(std::move(it));
    // The depth is checked after each item, so a close with no open fails at once.
    if (depth < 0) return std::nullopt;
  }
  if (depth != 0) return std::nullopt;
  return items;
}

// Copies the whole file into r.bytes, then checks each section named in the header. On failure the
// fault holds a message and either the header offset of the bad field or the file size when a
// section runs past the end.
std::optional<LoadedRunFile> parseRunFile(std::span<const uint8_t> file, RunFileFault* fault) {
  auto failAt = [&](std::string msg, size_t off) -> std::optional<LoadedRunFile> {
    if (fault) {
      fault->message = std::move(msg);
      fault->offset = off;
    }
    return std::nullopt;
  };
  if (file.size() < kBlockSize) return failAt("file shorter than its header block", file.size());
  LoadedRunFile r;
  r.bytes.assign(file.begin(), file.end());
  Block hb;
  std::memcpy(hb.data(), file.data(), kBlockSize);
  r.header = RunHeader::decode(hb);
  const RunHeader& h = r.header;
  // Rounds up to whole blocks: a length one byte over a whole block needs one more block.
  auto blocksOf = [](size_t bytes) { return (bytes + kBlockSize - 1) / kBlockSize; };
  size_t textOff = size_t{h.textFirstBlock} * kBlockSize;
  if (h.textFirstBlock == 0) return failAt("statement text starts in the header block", 0);
  // The stored block count must hold textLength and may not exceed kMaxTextBlocks.
  if (h.textBlocks < blocksOf(h.textLength) || h.textBlocks > kMaxTextBlocks) {
    return failAt("statement text block count does not fit its length", 4);
  }
  if (textOff + h.textLength > file.size()) return failAt("statement text runs past the end of the file", file.size());
  r.text.assign(file.begin() + textOff, file.begin() + textOff + h.textLength);
  size_t ltOff = size_t{h.lineTableFirstBlock} * kBlockSize;
  if (h.lineTableFirstBlock == 0) return failAt("line table starts in the header block", 6);
  if (h.lineCount < 1) return failAt("line table is empty", 8);
  // Only the low byte of the stored block count is compared.
  if ((h.lineTableBlocks & 0xFF) < blocksOf(size_t{h.lineCount} * 2)) {
    return failAt("line table block count does not fit its line count", 10);
  }
  if (ltOff + size_t{h.lineCount} * 2 > file.size()) return failAt("line table runs past the end of the file", file.size());
  uint16_t prev = 0;
  for (size_t k = 0; k < h.lineCount; ++k) {
    uint16_t w = getU16(&file[ltOff + 2 * k]);
    // The first entry must be 0, and each later one must not be less than the one before it and
    // must lie inside the text, so starts 0, 5, 5, 12 pass.
    if ((k == 0 && w != 0) || w < prev || w >= h.textLength) {
      return failAt("line table entry " + std::to_string(k) + " is out of order or outside the text", ltOff + 2 * k);
    }
    prev = w;
    r.lineStarts.push_back(w);
  }
  size_t ftOff = size_t{h.fieldTableFirstBlock} * kBlockSize;
  if (h.fieldTableFirstBlock == 0) return failAt("field table starts in the header block", 16);
  // The blocks must hold one byte beyond the descriptors.
  if ((h.fieldTableBlocks & 0xFF) < blocksOf(size_t{h.fieldCount} * kFieldDescriptorSize + 1)) {
    return failAt("field table block count does not fit its field count", 12);
  }
  if (ftOff + size_t{h.fieldCount} * kFieldDescriptorSize > file.size()) {
    return failAt("field table runs past the end of the file", file.size());
  }
  for (size_t k = 0; k < h.fieldCount; ++k) {
    r.fields.push_back(FieldDescriptor::decode(&file[ftOff + k * kFieldDescriptorSize]));
  }
  return r;
}

bool BlockWriter::writeBlocks(uint16_t first, const uint8_t* data, size_t count) {
  size_t n = count * kBlockSize;
  // The block number times the block size gives the byte offset, and the write counts only when
  // writeAt reports every byte written.
  return file_.writeAt(uint64_t{first} * kBlockSize, data, n) == static_cast<long>(n);
}

// Pads the section with zeros to whole blocks and returns how many blocks were written. An empty
// section still writes one zero block.
std::optional<size_t> BlockWriter::writeSection(uint16_t first, std::span<const uint8_t> bytes) {
  size_t blocks = (bytes.size() + kBlockSize - 1) / kBlockSize;
  if (blocks == 0) blocks = 1;
  std::vector<uint8_t> buf(blocks * kBlockSize, 0);
  std::memcpy(buf.data(), bytes.data(), bytes.size());
  if (!writeBlocks(first, buf.data(), blocks)) return std::nullopt;
  return blocks;
}

bool readBlocks(File& file, uint16_t first, size_t count, uint8_t* out) {
  size_t n = count * kBlockSize;
  // A short read of the count whole blocks counts as a failure.
  return file.readAt(uint64_t{first} * kBlockSize, out, n) == static_cast<long>(n);
}

}  // namespace kwx::runfile
