#include "values/expression.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kwx {
namespace {

constexpr int kMaxGroups = 10;

uint8_t byteAt(std::span<const uint8_t> line, size_t i) {
  if (i >= line.size()) throw RunError(RunMessage::DamagedLine);
  return line[i];
}

// Length of the expression operand at `pos`, from its encoding.
size_t operandLength(std::span<const uint8_t> line, size_t pos) {
  switch (byteAt(line, pos)) {
    case 'V': return byteAt(line, pos + 2) ? 4 : 3;
    case 'S': return 2u + byteAt(line, pos + 1);
    case 'C': return 2;
    case 'N': return 3u + (byteAt(line, pos + 1) + 1u) / 2u;
    case 'P': return 3;
    default: throw RunError(RunMessage::DamagedLine);
  }
}

bool isOperator(uint8_t b) { return b >= kOpPlus && b <= kOpTrimJoin; }

// The parenthesis closing the group that opens at `open`, stepping over operands by their
// encodings so that operand bytes equal to a parenthesis are never taken for one.
size_t findClose(std::span<const uint8_t> line, size_t open, std::vector<size_t>* opens) {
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

class Evaluator {
 public:
  Evaluator(ValueStore& store, std::span<uint8_t> line) : store_(store), line_(line) {}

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
        byteAt(line_, pos + len - 1);
        auto bytes = std::span<const uint8_t>(line_).subspan(pos + 3, len - 3);
        pos += len;
        return loadPacked(bytes, digits, decimals);
      }
      case 'P': {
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
    for (size_t gi = opens.size(); gi-- > 1;) {
      size_t open = opens[gi];
      WorkRegister value = flat(open + 1);
      temps_[gi] = value.temporaryImage();
      size_t close = findClose(line_, open, nullptr);
      if (close - open + 1 < 3) throw RunError(RunMessage::DamagedLine);
      // The group becomes an intermediate-result operand followed by filler.
      line_[open] = 'P';
      line_[open + 1] = static_cast<uint8_t>(gi);
      line_[open + 2] = 0;
      std::fill(line_.begin() + static_cast<std::ptrdiff_t>(open + 3),
                line_.begin() + static_cast<std::ptrdiff_t>(close + 1), kFiller);
    }
    return flat(start + 1);
  }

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
        default: {
          size_t p = pos;
          acc += registerToPlainText(loadOperand(p), store_.config().number.decimalPoint);
          break;
        }
      }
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
  RestoreBytes(std::span<uint8_t> area) : area_(area), saved_(area.begin(), area.end()) {}
  ~RestoreBytes() { std::copy(saved_.begin(), saved_.end(), area_.begin()); }

 private:
  std::span<uint8_t> area_;
  std::vector<uint8_t> saved_;
};

}  // namespace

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

bool relationHolds(uint8_t relation, int c) {
  switch (relation) {
    case kLess: return c < 0;
    case kLessEqual: return c <= 0;
    case kEqual: return c == 0;
    case kGreaterEqual: return c >= 0;
    case kGreater: return c > 0;
    case kNotEqual: return c != 0;
    default: return false;
  }
}

bool evaluateCondition(ValueStore& store, OperandCursor& cursor) {
  Operand first = store.readTextOperand(cursor);
  if (first.kind == Operand::Kind::Field && first.field.type == 'A') {
    auto b = store.storage(first.field);
    if (!b.empty() && b[0] == 0) std::fill(b.begin(), b.end(), ' ');
  }
  uint8_t relation = cursor.next();
  ExpressionResult r = evaluateExpression(store, cursor);
  int c = 0;
  if (r.numeric) {
    if (first.kind != Operand::Kind::Field) throw RunError(RunMessage::AlphaInExpression);
    c = decimalCompare(store.loadField(first.field), r.number);
  } else {
    std::string left = store.operandText(first);
    for (size_t i = 0; i < left.size() && c == 0; ++i) {
      uint8_t a = static_cast<uint8_t>(left[i]);
      uint8_t b = i < r.text.size() ? static_cast<uint8_t>(r.text[i]) : ' ';
      if (a != b) c = a < b ? -1 : 1;
    }
  }
  return relationHolds(relation, c);
}

WorkRegister readBcdOperand(ValueStore& store, OperandCursor& cursor) {
  if (cursor.peek() == 'V') return store.loadField(store.readField(cursor));
  if (cursor.next() != 'A') throw RunError(RunMessage::DamagedLine);
  std::array<uint8_t, 2> bcd{cursor.next(), cursor.next()};
  return loadPacked(bcd, 4, 0);
}

}  // namespace kwx
