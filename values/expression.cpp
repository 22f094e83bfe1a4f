/*
 * Evaluates compiled expressions and the conditions of IF and WHILE, either by walking the line's
 * bytes on every run or through steps decoded once per line. The generic walk finds every group
 * and evaluates the inner groups from the last opened to the first. It rewrites each one in place
 * as a 'P' operand naming its saved intermediate result, and puts the bytes back afterwards.
 * ExpressionPlanner records the same walk as PlanStep sequences, in the same order and with the
 * same failures, and runExpression runs them, first in 64-bit short form and otherwise with Number
 * arithmetic. When a plan cannot cover a case, the try runners decline and the cursor-based
 * generic functions run instead.
 */
#include "values/expression.h"
#include "values/short_number.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "values/statements.h"

namespace kwx {
namespace {

// Most groups one expression may have, the outer group included; it sizes the intermediate
// results, and more groups than this are DamagedLine.
constexpr int kMaxGroups = 10;

// Every read past the line's end becomes DamagedLine instead of an out-of-range access.
uint8_t byteAt(std::span<const uint8_t> line, size_t i) {
  if (i >= line.size()) throw RunError(RunMessage::DamagedLine);
  return line[i];
}

// Length of the expression operand at `pos`, from its encoding.
size_t operandLength(std::span<const uint8_t> line, size_t pos) {
  // Encodings: 'V', a number, an array kind and an index byte only when the kind is nonzero; 'S',
  // a length and the characters; 'C' and one character; 'N', digits, decimals and (digits+1)/2
  // packed bytes, so 5 digits give 3 + 3 = 6; 'P' and a two-byte intermediate index.
  switch (byteAt(line, pos)) {
    case 'V': return byteAt(line, pos + 2) ? 4 : 3;
    case 'S': return 2u + byteAt(line, pos + 1);
    case 'C': return 2;
    case 'N': return 3u + (byteAt(line, pos + 1) + 1u) / 2u;
    case 'P': return 3;
    default: throw RunError(RunMessage::DamagedLine);
  }
}

// The operators occupy the contiguous byte range from plus (1) to trim-join (6).
bool isOperator(uint8_t b) { return b >= kOpPlus && b <= kOpTrimJoin; }

// The parenthesis closing the group that opens at `open`, stepping over operands by their
// encodings so that operand bytes equal to a parenthesis are never taken for one.
size_t findClose(std::span<const uint8_t> line, size_t open, std::vector<size_t>* opens) {
  // The first '(' at `open` raises the depth to 1, so the walk ends at its matching ')'. Every '('
  // met, the outer one included, is appended to opens in order of appearance, and running off the
  // line throws through byteAt.
  int depth = 0;
  size_t i = open;
  for (;;) {
    uint8_t b = byteAt(line, i);
    if (b == kOpenGroup) {
      ++depth;
      if (opens) opens->push_back(i);
      ++i;
    } else if (b == kCloseGroup) {
      if (--depth == 0) return i;
      ++i;
    } else if (isOperator(b) || b == kFiller) {
      ++i;
    } else {
      i += operandLength(line, i);
    }
  }
}

// Holds up to kMaxGroups intermediate results as register images, indexed by group number, for one
// evaluation of one line.
class Evaluator {
 public:
  Evaluator(ValueStore& store, std::span<uint8_t> line) : store_(store), line_(line) {}

  // Advances pos past the operand and returns its numeric value; operandLength already rejects
  // unknown bytes, so only 'S' and 'C' reach the alpha error.
  WorkRegister loadOperand(size_t& pos) {
    size_t len = operandLength(line_, pos);
    switch (line_[pos]) {
      case 'V': {
        OperandCursor c(line_, pos);
        CurrentField f = store_.readField(c);
        pos += len;
        return store_.loadField(f);
      }
      case 'N': {
        int digits = line_[pos + 1], decimals = line_[pos + 2];
        // Checks that the packed constant's last byte lies inside the line before the subspan is
        // taken.
        byteAt(line_, pos + len - 1);
        auto bytes = std::span<const uint8_t>(line_).subspan(pos + 3, len - 3);
        pos += len;
        return loadPacked(bytes, digits, decimals);
      }
      case 'P': {
        // The index is stored low byte first; numeric writes the group number and then 0 here.
        unsigned index = line_[pos + 1] | (byteAt(line_, pos + 2) << 8);
        if (index >= kMaxGroups) throw RunError(RunMessage::DamagedLine);
        pos += len;
        return WorkRegister::fromTemporaryImage(temps_[index]);
      }
      default: throw RunError(RunMessage::AlphaInExpression);
    }
  }

  // A flat sequence from just after a group's opening parenthesis, strictly left to right.
  WorkRegister flat(size_t pos) {
    // There is no precedence: a + b * c evaluates as (a + b) * c. The first operand must sit right
    // at pos, because leading filler is not skipped and would throw DamagedLine.
    WorkRegister acc = loadOperand(pos);
    for (;;) {
      uint8_t b = byteAt(line_, pos);
      if (b == kFiller) {
        ++pos;
        continue;
      }
      if (b == kCloseGroup) break;
      if (!isOperator(b)) throw RunError(RunMessage::DamagedLine);
      ++pos;
      while (byteAt(line_, pos) == kFiller) ++pos;
      WorkRegister operand = loadOperand(pos);
      switch (b) {
        case kOpPlus: decimalAdd(acc, operand); break;
        case kOpMinus: decimalSubtract(acc, operand); break;
        case kOpTimes: decimalMultiply(acc, operand); break;
        case kOpDivide: decimalDivide(acc, operand); break;
        default: break;  // power and trim-join leave a number unchanged
      }
    }
    return acc;
  }

  WorkRegister numeric(size_t start, const std::vector<size_t>& opens) {
    // Runs from the last group opened down to index 1, so every group nested in a group is already
    // replaced when that group is evaluated; index 0, the outer group, is left for the final flat
    // pass.
    for (size_t gi = opens.size(); gi-- > 1;) {
      size_t open = opens[gi];
      WorkRegister value = flat(open + 1);
      temps_[gi] = value.temporaryImage();
      // The close is searched on the rewritten bytes, where inner groups are now 'P' operands
      // followed by filler.
      size_t close = findClose(line_, open, nullptr);
      // The 'P' operand takes three bytes, so a group shorter than that, such as "()", cannot hold
      // it.
      if (close - open + 1 < 3) throw RunError(RunMessage::DamagedLine);
      // The group becomes an intermediate-result operand followed by filler.
      line_[open] = 'P';
      line_[open + 1] = static_cast<uint8_t>(gi);
      line_[open + 2] = 0;
      std::fill(line_.begin() + static_cast<std::ptrdiff_t>(open + 3),
                line_.begin() + static_cast<std::ptrdiff_t>(close + 1), kFiller);
    }
    // The outer group, with all its inner groups now replaced, gives the result.
    return flat(start + 1);
  }

  // Joins every operand between start and end in order and ignores the parentheses, so grouping
  // never changes a text result; every operator but trim-join just concatenates.
  std::string text(size_t start, size_t end) {
    std::string acc;
    uint8_t lastOperator = 0;
    size_t pos = start + 1;
    while (pos < end) {
      uint8_t b = line_[pos];
      if (b == kOpenGroup || b == kCloseGroup || b == kFiller) {
        ++pos;
        continue;
      }
      if (isOperator(b)) {
        lastOperator = b;
        ++pos;
        continue;
      }
      size_t len = operandLength(line_, pos);
      byteAt(line_, pos + len - 1);
      // Trim-join first drops trailing blanks and control bytes from what is already accumulated,
      // e.g. "AB  " trim-join "C" gives "ABC".
      if (lastOperator == kOpTrimJoin) {
        while (!acc.empty() && static_cast<uint8_t>(acc.back()) <= 0x20) acc.pop_back();
      }
      lastOperator = 0;
      switch (b) {
        case 'V': {
          OperandCursor c(line_, pos);
          acc += store_.expressionText(store_.readField(c));
          break;
        }
        case 'S': acc.append(reinterpret_cast<const char*>(&line_[pos + 2]), len - 2); break;
        case 'C': acc += static_cast<char>(line_[pos + 1]); break;
        case 'N': {
          auto bytes = std::span<const uint8_t>(line_).subspan(pos + 3, len - 3);
          acc += numberToText(bytes, line_[pos + 1], line_[pos + 2], store_.config().number.decimalPoint);
          break;
        }
        // 'P' is the only encoding left here; its intermediate result is written as plain text.
        default: {
          size_t p = pos;
          acc += registerToPlainText(loadOperand(p), store_.config().number.decimalPoint);
          break;
        }
      }
      // Truncating after each operand keeps the result at 255 characters at most.
      if (acc.size() > kTextAccumulatorLength) acc.resize(kTextAccumulatorLength);
      pos += len;
    }
    return acc;
  }

 private:
  ValueStore& store_;
  std::span<uint8_t> line_;
  std::array<std::array<uint8_t, kRegisterBytes>, kMaxGroups> temps_{};
};

// Puts the expression's own bytes back however evaluation ends.
class RestoreBytes {
 public:
  // Copies the area at construction; the destructor copies it back, also when a RunError unwinds
  // the stack.
  RestoreBytes(std::span<uint8_t> area) : area_(area), saved_(area.begin(), area.end()) {}
  ~RestoreBytes() { std::copy(saved_.begin(), saved_.end(), area_.begin()); }

 private:
  std::span<uint8_t> area_;
  std::vector<uint8_t> saved_;
};

}  // namespace

// The first operand after any leading '(' decides whether the whole expression is numeric or text.
ExpressionResult evaluateExpression(ValueStore& store, OperandCursor& cursor) {
  std::span<uint8_t> line = cursor.line();
  size_t start = cursor.position();
  if (byteAt(line, start) != kOpenGroup) throw RunError(RunMessage::DamagedLine);
  std::vector<size_t> opens;
  size_t end = findClose(line, start, &opens);
  if (opens.size() > kMaxGroups) throw RunError(RunMessage::DamagedLine);

  size_t first = start;
  while (byteAt(line, first) == kOpenGroup) ++first;
  bool numeric = false;
  switch (line[first]) {
    case 'V': {
      OperandCursor c(line, first);
      char t = store.readField(c).type;
      // Only field types N, D, S, T and R make a numeric expression; any other field type makes it
      // text.
      numeric = t == 'N' || t == 'D' || t == 'S' || t == 'T' || t == 'R';
      break;
    }
    case 'N':
    case 'P': numeric = true; break;
    case 'S':
    case 'C': numeric = false; break;
    default: throw RunError(RunMessage::DamagedLine);
  }

  ExpressionResult result;
  result.numeric = numeric;
  {
    // Covers the bytes from the opening to the closing parenthesis, which Evaluator::numeric
    // rewrites. The inner scope ends before the cursor moves, so the line is whole again when the
    // caller continues.
    RestoreBytes restore(line.subspan(start, end - start + 1));
    Evaluator ev(store, line);
    if (numeric) {
      result.number = ev.numeric(start, opens);
    } else {
      result.text = ev.text(start, end);
    }
  }
  cursor.seek(end + 1);
  return result;
}

namespace {

// A number constant on the left of IF is 'A' and a 16-bit word, which a text constant
// ('A', its length, its characters) can also be. The bytes that follow tell them apart:
// the relation and the expression's "(" must come next. Where both readings fit (a length
// of 0 or 1) the expression decides: a number compares with a numeric one.
bool leftIsNumberConstant(ValueStore& store, std::span<const uint8_t> line, size_t at) {
  // A relation byte at p counts only when the '(' that opens the expression follows it.
  auto relationAt = [&](size_t p) {
    return p + 1 < line.size() && line[p] >= kLess && line[p] <= kNotEqual && line[p + 1] == kOpenGroup;
  };
  // The number reading needs 'A', two value bytes, and then the relation at at+3.
  if (at + 2 >= line.size() || line[at] != 'A' || !relationAt(at + 3)) return false;
  // This is where the text reading would put its relation; a length of 5, for example, puts it at
  // at+7, and the number reading is kept only if that spot holds no relation. Lengths 0 and 1 both
  // give at+3, the ambiguous case.
  size_t textRelation = at + 2 + std::max<size_t>(line[at + 1], 1);
  if (textRelation != at + 3) return !relationAt(textRelation);
  size_t first = at + 4;
  while (first < line.size() && line[first] == kOpenGroup) ++first;
  if (first >= line.size()) return false;
  switch (line[first]) {
    case 'N':
    case 'P': return true;
    case 'V': {
      OperandCursor c(std::span<uint8_t>(const_cast<uint8_t*>(line.data()), line.size()), first);
      char t = store.readField(c).type;
      return t == 'N' || t == 'D' || t == 'S' || t == 'T' || t == 'R';
    }
    default: return false;
  }
}

}  // namespace

bool evaluateCondition(ValueStore& store, OperandCursor& cursor) {
  if (leftIsNumberConstant(store, cursor.line(), cursor.position())) {
    std::span<uint8_t> line = cursor.line();
    size_t at = cursor.position();
    // The constant's 16-bit value, low byte first.
    unsigned value = line[at + 1] | (line[at + 2] << 8);
    cursor.seek(at + 3);
    uint8_t relation = cursor.next();
    ExpressionResult r = evaluateExpression(store, cursor);
    int c = 0;
    if (r.numeric) {
      c = numberCompare(Number::of(value, 0), Number::fromRegister(r.number));
    } else {
      // The number's decimal digits are compared with the text, padded with blanks, over the
      // digits' length only: 42 against "42AB" compares equal.
      std::string left = std::to_string(value);
      for (size_t i = 0; i < left.size() && c == 0; ++i) {
        uint8_t a = static_cast<uint8_t>(left[i]);
        uint8_t b = i < r.text.size() ? static_cast<uint8_t>(r.text[i]) : ' ';
        if (a != b) c = a < b ? -1 : 1;
      }
    }
    return relationHolds(relation, c);
  }
  // Generic form: the left side is a field or a character constant, read by readTextOperand.
  Operand first = store.readTextOperand(cursor);
  if (first.kind == Operand::Kind::Field && first.field.type == 'A') {
    auto b = store.storage(first.field);
    // An alpha field whose first byte is 0 is filled with blanks in storage before the comparison,
    // and it stays that way.
    if (!b.empty() && b[0] == 0) std::fill(b.begin(), b.end(), ' ');
  }
  uint8_t relation = cursor.next();
  ExpressionResult r = evaluateExpression(store, cursor);
  int c = 0;
  if (r.numeric) {
    // A numeric right side can only be compared with a field, so a constant on the left is an
    // alpha error.
    if (first.kind != Operand::Kind::Field) throw RunError(RunMessage::AlphaInExpression);
    c = decimalCompare(store.loadField(first.field), r.number);
  } else {
    std::string left = store.operandText(first);
    // As above, only the left side's length is compared, and missing right-side characters count
    // as blanks.
    for (size_t i = 0; i < left.size() && c == 0; ++i) {
      uint8_t a = static_cast<uint8_t>(left[i]);
      uint8_t b = i < r.text.size() ? static_cast<uint8_t>(r.text[i]) : ' ';
      if (a != b) c = a < b ? -1 : 1;
    }
  }
  return relationHolds(relation, c);
}

// A field is loaded as it stands; otherwise 'A' and two BCD bytes are read as four digits with no
// decimals.
WorkRegister readBcdOperand(ValueStore& store, OperandCursor& cursor) {
  if (cursor.peek() == 'V') return store.loadField(store.readField(cursor));
  if (cursor.next() != 'A') throw RunError(RunMessage::DamagedLine);
  std::array<uint8_t, 2> bcd{cursor.next(), cursor.next()};
  return loadPacked(bcd, 4, 0);
}

// ---------------------------------------------------------------------------------------
// Lines decoded once

namespace {

// The message travels in a, and runSteps throws it when it reaches this step. A failure found
// while planning therefore surfaces only where the generic evaluation would meet it.
PlanStep failStep(RunMessage m) {
  PlanStep s;
  s.kind = PlanStep::Fail;
  s.a = static_cast<uint8_t>(m);
  return s;
}

PlanStep fieldStep(std::span<const uint8_t> line, size_t pos) {
  // 'V', number, array kind, and an index when the kind is not 0 (checked by the caller).
  PlanStep s;
  s.kind = PlanStep::Field;
  s.a = line[pos + 1];
  s.b = line[pos + 2];
  s.c = s.b != 0 ? line[pos + 3] : 0;
  return s;
}

// Whether a field reference starting at `pos` lies inside the line; its length.
size_t fieldRefLength(std::span<const uint8_t> line, size_t pos) {
  // 0 means there is no valid reference: the byte is not 'V', or the reference runs past the line.
  if (pos + 3 > line.size() || line[pos] != 'V') return 0;
  size_t len = line[pos + 2] != 0 ? 4 : 3;
  return pos + len <= line.size() ? len : 0;
}

// Decodes an expression into steps the way Evaluator::numeric walks it: the inner groups
// from the last one opened to the first, each strictly left to right, an evaluated group
// standing for its intermediate result; then the outer group.
class ExpressionPlanner {
 public:
  ExpressionPlanner(std::span<const uint8_t> line, std::vector<PlanStep>& out) : line_(line), out_(out) {}

  // Header (and the first field) then the steps; the header's b is the relation.
  void plan(size_t start, uint8_t relation) {
    // These checks throw while planning, because the generic path also throws them before it
    // evaluates anything.
    if (byteAt(line_, start) != kOpenGroup) throw RunError(RunMessage::DamagedLine);
    std::vector<size_t> opens;
    size_t end = findClose(line_, start, &opens);
    if (opens.size() > kMaxGroups) throw RunError(RunMessage::DamagedLine);
    size_t first = start;
    while (byteAt(line_, first) == kOpenGroup) ++first;
    PlanStep header;
    header.kind = PlanStep::Header;
    header.b = relation;
    // planEnd reads this from steps[1], the header that follows the target or left field.
    header.at = static_cast<uint16_t>(end + 1);
    header.c = opens.size() > 1 ? 1 : 0;  // intermediate results needed
    // op 1 leaves the numeric decision to run time, when the field's type is known; op 2 ends the
    // plan, so text expressions always take the generic path.
    switch (line_[first]) {
      case 'V': header.op = 1; break;
      case 'N':
      case 'P': header.op = 0; break;
      case 'S':
      case 'C': header.op = 2; break;
      default: throw RunError(RunMessage::DamagedLine);
    }
    out_.push_back(header);
    // This extra field step lets runExpression test the type; the walk below still plans that
    // field again as an ordinary operand.
    if (header.op == 1) out_.push_back(fieldStep(line_, first));  // findClose read it whole
    if (header.op == 2) return;

    // Matching closes of the groups (the walk of findClose).
    std::vector<size_t> closes(opens.size());
    {
      // The k-th '(' met gets index k, the same numbering as opens, and the stack pairs it with
      // its ')'.
      std::vector<size_t> stack;
      size_t k = 0;
      for (size_t i = start; i <= end;) {
        uint8_t b = line_[i];
        if (b == kOpenGroup) {
          stack.push_back(k++);
          ++i;
        } else if (b == kCloseGroup) {
          closes[stack.back()] = i;
          stack.pop_back();
          ++i;
        } else if (isOperator(b) || b == kFiller) {
          ++i;
        } else {
          i += operandLength(line_, i);
        }
      }
    }
    replaced_.assign(line_.size(), -1);
    // Same order as Evaluator::numeric: plan group gi, save it, check its length, then mark its
    // '(' so that later walks take the group as Temp gi and jump past its ')'.
    for (size_t gi = opens.size(); gi-- > 1;) {
      if (!flat(opens[gi] + 1)) return;
      PlanStep save;
      save.kind = PlanStep::SaveTemp;
      save.a = static_cast<uint8_t>(gi);
      out_.push_back(save);
      // SaveTemp comes before the failure, as the generic path saves the value before it checks
      // the length.
      if (closes[gi] - opens[gi] + 1 < 3) {
        out_.push_back(failStep(RunMessage::DamagedLine));
        return;
      }
      replaced_[opens[gi]] = static_cast<int>(gi);
      closeOf_[gi] = closes[gi];
    }
    if (!flat(start + 1)) return;
    PlanStep endStep;
    endStep.kind = PlanStep::End;
    out_.push_back(endStep);
  }

 private:
  bool fail(RunMessage m) {
    out_.push_back(failStep(m));
    return false;
  }

  // One operand at pos with the operator to apply; false after a failure step.
  bool operand(size_t& pos, uint8_t op) {
    if (pos >= line_.size()) return fail(RunMessage::DamagedLine);
    // A replaced group stands for its saved result, and pos jumps to just after its ')', where the
    // generic path would find filler.
    if (replaced_[pos] >= 0) {
      PlanStep s;
      s.kind = PlanStep::Temp;
      s.op = op;
      s.a = static_cast<uint8_t>(replaced_[pos]);
      out_.push_back(s);
      pos = closeOf_[static_cast<size_t>(replaced_[pos])] + 1;
      return true;
    }
    size_t len = 0;
    switch (line_[pos]) {
      // Lengths are computed with bounds checks instead of operandLength, so a damaged operand
      // becomes a Fail step rather than a throw during planning.
      case 'V': len = pos + 2 < line_.size() ? (line_[pos + 2] ? 4 : 3) : 0; break;
      case 'S': len = pos + 1 < line_.size() ? 2u + line_[pos + 1] : 0; break;
      case 'C': len = 2; break;
      case 'N': len = pos + 1 < line_.size() ? 3u + (line_[pos + 1] + 1u) / 2u : 0; break;
      case 'P': len = pos + 2 < line_.size() ? 3 : 0; break;
      default: return fail(RunMessage::DamagedLine);
    }
    if (len == 0) return fail(RunMessage::DamagedLine);
    PlanStep s;
    s.op = op;
    switch (line_[pos]) {
      case 'V':
        if (pos + len > line_.size()) return fail(RunMessage::DamagedLine);
        s = fieldStep(line_, pos);
        s.op = op;
        break;
      case 'N': {
        if (pos + len > line_.size()) return fail(RunMessage::DamagedLine);
        auto bytes = line_.subspan(pos + 3, len - 3);
        Number n = loadPackedNumber(bytes, line_[pos + 1], line_[pos + 2]);
        // A constant too wide for the short form stays in the line and is decoded on every run;
        // the others are decoded once, now.
        if (n.wide) {
          s.kind = PlanStep::LineConstant;
          s.at = static_cast<uint16_t>(pos);
        } else {
          s.kind = PlanStep::Constant;
          s.mantissa = n.mantissa;
          s.scale = n.scale;
        }
        break;
      }
      case 'P': {
        unsigned index = line_[pos + 1] | (line_[pos + 2] << 8);
        if (index >= kMaxGroups) return fail(RunMessage::DamagedLine);
        s.kind = PlanStep::Temp;
        s.a = static_cast<uint8_t>(index);
        break;
      }
      // 'S' and 'C' operands reach this in a numeric expression.
      default: return fail(RunMessage::AlphaInExpression);
    }
    out_.push_back(s);
    pos += len;
    return true;
  }

  bool flat(size_t pos) {
    if (!operand(pos, 0)) return false;
    for (;;) {
      if (pos >= line_.size()) return fail(RunMessage::DamagedLine);
      uint8_t b = line_[pos];
      if (b == kFiller) {
        ++pos;
        continue;
      }
      if (b == kCloseGroup) return true;
      if (!isOperator(b)) return fail(RunMessage::DamagedLine);
      ++pos;
      for (;;) {
        if (pos >= line_.size()) return fail(RunMessage::DamagedLine);
        if (line_[pos] != kFiller || replaced_[pos] >= 0) break;
        ++pos;
      }
      if (!operand(pos, b)) return false;
    }
  }

  std::span<const uint8_t> line_;
  std::vector<PlanStep>& out_;
  std::vector<int> replaced_;  // position of an evaluated group's "(": its index
  std::array<size_t, kMaxGroups> closeOf_{};
};

// Temp, like any kind not listed, reads the intermediate results; without them, as in
// runSteps<false>, it yields a default Number.
Number loadStep(ValueStore& store, std::span<const uint8_t> line, const PlanStep& s, const Number* temps) {
  switch (s.kind) {
    case PlanStep::Field: return store.loadNumber(store.resolveKept(s.a, s.b, s.c, s.kept));
    case PlanStep::Constant: return Number::of(s.mantissa, s.scale);
    case PlanStep::LineConstant: {
      size_t len = 3u + (line[s.at + 1u] + 1u) / 2u;
      return loadPackedNumber(line.subspan(s.at + 3u, len - 3u), line[s.at + 1u], line[s.at + 2u]);
    }
    default: return temps ? temps[s.a] : Number{};
  }
}

// Runs the steps after a numeric expression's header (and first field); returns the value.
// Expressions without inner groups need no intermediate results.
template <bool kTemps>
Number runSteps(ValueStore& store, std::span<const uint8_t> line, const PlanStep* s, const Number* start = nullptr) {
  // acc starts from `start` when runExpression has already loaded the first field.
  Number acc;
  if (start) acc = *start;
  // Without inner groups the array has a single slot, and it is never read.
  std::array<Number, kTemps ? kMaxGroups : 1> temps;
  for (;; ++s) {
    switch (s->kind) {
      case PlanStep::Fail: throw RunError(static_cast<RunMessage>(s->a));
      case PlanStep::End: return acc;
      case PlanStep::SaveTemp:
        if constexpr (kTemps) temps[s->a] = acc;
        break;
      default: {
        // op 0 marks a group's first operand, whose value replaces the accumulator.
        if (s->op == 0) {
          acc = loadStep(store, line, *s, kTemps ? temps.data() : nullptr);
          break;
        }
        Number v = loadStep(store, line, *s, kTemps ? temps.data() : nullptr);
        switch (s->op) {
          case kOpPlus: numberAdd(acc, v); break;
          case kOpMinus: numberSubtract(acc, v); break;
          case kOpTimes: numberMultiply(acc, v); break;
          case kOpDivide: numberDivide(acc, v); break;
          default: break;  // power and trim-join leave a number unchanged
        }
        break;
      }
    }
  }
}

// Steps of fields of type N and short constants, run in registers: false (having changed
// nothing) as soon as a value or a result needs more than the short form, for runSteps.
bool runShort(ValueStore& store, const PlanStep* s, int64_t& acc, uint8_t& accScale) {
  // Only Constant and Field steps are handled. Temp, LineConstant, SaveTemp and Fail steps return
  // false, so the Number path runs them, and a Fail step throws there.
  for (;; ++s) {
    int64_t v;
    uint8_t vs;
    switch (s->kind) {
      case PlanStep::End: return true;
      case PlanStep::Constant:
        v = s->mantissa;
        vs = s->scale;
        break;
      case PlanStep::Field: {
        const CurrentField& f = store.resolveKept(s->a, s->b, s->c, s->kept);
        if (!store.loadShort(f, v)) return false;
        vs = f.decimals;
        break;
      }
      default: return false;
    }
    switch (s->op) {
      case 0:
        acc = v;
        accScale = vs;
        break;
      case kOpPlus:
        if (!shortform::add(acc, accScale, v, vs, false)) return false;
        break;
      case kOpMinus:
        if (!shortform::add(acc, accScale, v, vs, true)) return false;
        break;
      case kOpTimes:
        if (!shortform::multiply(acc, accScale, v, vs)) return false;
        break;
      case kOpDivide:
        if (!shortform::divide(acc, accScale, v, vs)) return false;
        break;
      default: break;  // power and trim-join leave a number unchanged
    }
  }
}

// The expression at a header: true with the value when it is numeric; false when it is a
// text expression (the generic path then evaluates it).
bool runExpression(ValueStore& store, std::span<const uint8_t> line, const PlanStep*& s, Number& value) {
  // Moves s past the header and, for op 1, past the field after it, leaving s at the first operand
  // step.
  const PlanStep& header = *s++;
  if (header.op == 2) return false;
  const CurrentField* first = nullptr;
  if (header.op == 1) {
    first = &store.resolveKept(s->a, s->b, s->c, s->kept);
    ++s;
    char t = first->type;
    if (!(t == 'N' || t == 'D' || t == 'S' || t == 'T' || t == 'R')) return false;
  }
  // The short form is tried only without inner groups, because it keeps no intermediate results.
  if (!header.c) {
    int64_t m = 0;
    uint8_t scale = 0;
    if (runShort(store, s, m, scale)) {
      value = Number::of(m, scale);
      return true;
    }
  }
  if (first && !header.c && s->kind == PlanStep::Field && s->op == 0) {
    // Without inner groups the first step reads this same field: once is enough.
    value = store.loadNumber(*first);
    value = runSteps<false>(store, line, s + 1, &value);
    return true;
  }
  value = header.c ? runSteps<true>(store, line, s) : runSteps<false>(store, line, s);
  return true;
}

}  // namespace

// Byte 0 is the statement code, the target field starts at byte 1 and the expression follows it;
// the plan holds the target field, the header and the steps.
bool planAssign(std::span<const uint8_t> line, std::vector<PlanStep>& out) {
  size_t len = fieldRefLength(line, 1);
  if (len == 0) return false;
  out.push_back(fieldStep(line, 1));
  ExpressionPlanner(line, out).plan(1 + len, 0);
  return true;
}

// The target is resolved before the expression runs; on false nothing has been stored.
bool tryAssign(ValueStore& store, std::span<const uint8_t> line, const PlanStep* s) {
  const CurrentField& target = store.resolveKept(s->a, s->b, s->c, s->kept);
  const PlanStep* e = s + 1;
  Number value;
  if (!runExpression(store, line, e, value)) return false;
  store.storeNumber(target, value);
  store.fieldChanged(target);
  return true;
}

// On the generic path, executeAssign reads the whole statement from the cursor.
void runAssign(ValueStore& store, OperandCursor& cursor, const PlanStep* s) {
  if (tryAssign(store, cursor.line(), s)) cursor.seek(planEnd(s));
  else executeAssign(store, cursor);
}

// The left field starts at byte 1, the relation byte follows it and then the expression; the
// relation is kept in the header's b.
bool planCondition(std::span<const uint8_t> line, std::vector<PlanStep>& out) {
  size_t len = fieldRefLength(line, 1);
  if (len == 0 || 1 + len >= line.size()) return false;
  out.push_back(fieldStep(line, 1));
  ExpressionPlanner(line, out).plan(2 + len, line[1 + len]);
  return true;
}

std::optional<bool> tryCondition(ValueStore& store, std::span<const uint8_t> line, const PlanStep* s) {
  const CurrentField& left = store.resolveKept(s->a, s->b, s->c, s->kept);
  const PlanStep* e = s + 1;
  uint8_t relation = e->b;
  char t = left.type;
  // Only numeric left fields are handled here; text comparisons go to evaluateCondition.
  if (!(t == 'N' || t == 'D' || t == 'S' || t == 'T' || t == 'R')) return std::nullopt;
  Number value;
  if (!runExpression(store, line, e, value)) return std::nullopt;
  const Number now = store.loadNumber(left);
  // Most conditions compare two short numbers: that comparison is built in here.
  int c = !now.wide && !value.wide ? shortform::compare(now.mantissa, now.scale, value.mantissa, value.scale)
                                   : numberCompare(now, value);
  return relationHolds(relation, c);
}

bool runCondition(ValueStore& store, OperandCursor& cursor, const PlanStep* s) {
  if (std::optional<bool> holds = tryCondition(store, cursor.line(), s)) {
    cursor.seek(planEnd(s));
    return *holds;
  }
  return evaluateCondition(store, cursor);
}

// Steps: the variable, then start, limit and step, each a field or an 'A' BCD constant decoded
// now; any other byte leaves the statement to the generic path.
bool planFor(std::span<const uint8_t> line, std::vector<PlanStep>& out) {
  size_t pos = 1;
  size_t len = fieldRefLength(line, pos);
  if (len == 0) return false;
  out.push_back(fieldStep(line, pos));
  pos += len;
  for (int k = 0; k < 3; ++k) {
    if (pos < line.size() && line[pos] == 'V') {
      len = fieldRefLength(line, pos);
      if (len == 0) return false;
      out.push_back(fieldStep(line, pos));
      pos += len;
    } else if (pos + 3 <= line.size() && line[pos] == 'A') {
      std::array<uint8_t, 2> bcd{line[pos + 1], line[pos + 2]};
      Number n = loadPackedNumber(bcd, 4, 0);
      PlanStep st;
      st.kind = PlanStep::Constant;
      st.mantissa = n.mantissa;
      st.scale = n.scale;
      out.push_back(st);
      pos += 3;
    } else {
      return false;
    }
  }
  return true;
}

bool forPass(ValueStore& store, const CurrentField& variable, bool loopBack, const Number& start,
             const Number& limit, const Number& step) {
  if (!loopBack) {
    store.storeNumber(variable, start);
    return true;
  }
  Number now = store.loadNumber(variable);
  // Only equality with the limit ends the loop. With start 1, limit 3 and step 1 the block runs
  // with 1, 2 and 3, and the pass after 3 returns false without changing the variable.
  if (numberCompare(now, limit) == 0) return false;
  numberAdd(now, step);
  store.storeNumber(variable, now);
  return true;
}

bool runFor(ValueStore& store, const PlanStep* s, bool loopBack) {
  const CurrentField& variable = store.resolveKept(s[0].a, s[0].b, s[0].c, s[0].kept);
  Number values[3];
  for (int k = 0; k < 3; ++k) {
    const PlanStep& st = s[k + 1];
    // Field operands are loaded on every pass, so a change to the limit or step inside the block
    // takes effect.
    values[k] = st.kind == PlanStep::Field ? store.loadNumber(store.resolveKept(st.a, st.b, st.c, st.kept))
                                           : Number::of(st.mantissa, st.scale);
  }
  return forPass(store, variable, loopBack, values[0], values[1], values[2]);
}

}  // namespace kwx
