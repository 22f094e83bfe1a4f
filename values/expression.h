// Evaluation of compiled expressions (numeric in the work registers, text in the text
// accumulator) and the comparison of IF and WHILE.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "program/runfile.h"
#include "values/store.h"

namespace kwx {

// Expression bytes.
inline constexpr uint8_t kOpenGroup = 0x28;
inline constexpr uint8_t kCloseGroup = 0x29;
inline constexpr uint8_t kFiller = 0xFF;
enum ExpressionOperator : uint8_t { kOpPlus = 1, kOpMinus = 2, kOpTimes = 3, kOpDivide = 4, kOpPower = 5, kOpTrimJoin = 6 };
// Longest text result.
inline constexpr size_t kTextAccumulatorLength = 255;

struct ExpressionResult {
  bool numeric = true;
  WorkRegister number;  // numeric result (the accumulator)
  std::string text;     // text result, at most 255 characters; blank beyond it
};

// Evaluates the parenthesised expression at the cursor. On return the cursor is just past
// the closing parenthesis. The line's bytes are the same afterwards as before.
ExpressionResult evaluateExpression(ValueStore& store, OperandCursor& cursor);

// Relation bytes of IF and WHILE (the program file's).
using runfile::relation::kEqual;
using runfile::relation::kGreater;
using runfile::relation::kGreaterEqual;
using runfile::relation::kLess;
using runfile::relation::kLessEqual;
using runfile::relation::kNotEqual;
inline bool relationHolds(uint8_t relation, int c) {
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

// Reads the first operand (a field or a character constant), the relation byte and the
// expression, and compares them. The cursor ends just past the expression.
bool evaluateCondition(ValueStore& store, OperandCursor& cursor);

// Loads a FOR start, limit or step: a BCD constant ('A' and two packed bytes holding four
// digits, E in the first half for a negative one) or a field reference.
WorkRegister readBcdOperand(ValueStore& store, OperandCursor& cursor);

// --- lines decoded once -------------------------------------------------------------
// A program's text never changes while it runs, so the operands of its busiest lines
// (assignments, IF, WHILE, FOR) are decoded the first time a line runs and kept as steps.
// A field without an index or a file is resolved again only when its descriptor bytes
// changed; the others every time, as files and index fields can change.

struct PlanStep {
  enum Kind : uint8_t {
    Field,         // a = field number, b = array kind, c = index
    Constant,      // mantissa / scale
    LineConstant,  // a packed constant too long for the short form, at `at` in the line
    Temp,          // intermediate result a
    Fail,          // throws RunError(a)
    SaveTemp,      // intermediate result a := accumulator
    End,           // the accumulator is the result
    Header,        // expression: op = 0 numeric, 1 numeric when the field after it is,
                   // 2 text; b = relation (conditions); c = 1 with inner groups;
                   // at = position after it
  };
  Kind kind = Fail;
  uint8_t op = 0;  // operands: 0 loads the accumulator, otherwise the operator applied
  uint8_t a = 0, b = 0, c = 0;
  uint16_t at = 0;
  uint8_t scale = 0;
  int64_t mantissa = 0;
  mutable KeptField kept;  // Field: the field as resolved last
};

struct LinePlan {
  enum State : uint8_t { NotBuilt, Built, Generic };
  State state = NotBuilt;
  uint16_t count = 0;
  uint32_t first = 0;  // steps in the pool
};

class LinePlans {
 public:
  // Forgets every plan; `lines` lines can have one.
  void reset(size_t lines) {
    plans_.assign(lines, LinePlan{});
    pool_.clear();
  }
  // The plan of a 0-based line; lines outside the program share one that is never built.
  LinePlan& line(uint16_t n) {
    if (n < plans_.size()) return plans_[n];
    outside_ = LinePlan{};
    outside_.state = LinePlan::Generic;
    return outside_;
  }
  const PlanStep* steps(const LinePlan& p) const { return pool_.data() + p.first; }
  // The steps of a line whose plan was built, else nullptr.
  const PlanStep* built(uint16_t n) const {
    return n < plans_.size() && plans_[n].state == LinePlan::Built ? steps(plans_[n]) : nullptr;
  }
  // Where the steps lie; it moves when the pool grows.
  const PlanStep* pool() const { return pool_.data(); }
  // Builds a plan for the line's bytes with `build` (false: the generic path runs).
  template <typename Build>
  void build(LinePlan& p, Build&& buildSteps) {
    size_t first = pool_.size();
    bool ok = false;
    try {
      ok = buildSteps(pool_);
    } catch (...) {
      pool_.resize(first);
      throw;
    }
    if (!ok || pool_.size() - first > 0xFFFF) {
      pool_.resize(first);
      p.state = LinePlan::Generic;
      return;
    }
    p.first = static_cast<uint32_t>(first);
    p.count = static_cast<uint16_t>(pool_.size() - first);
    p.state = LinePlan::Built;
  }

 private:
  std::vector<LinePlan> plans_;
  std::vector<PlanStep> pool_;
  LinePlan outside_;
};

// Step builders over a whole statement line (byte 0 the statement code). They throw the
// errors the generic path throws before it evaluates anything; false: no plan.
bool planAssign(std::span<const uint8_t> line, std::vector<PlanStep>& out);
bool planCondition(std::span<const uint8_t> line, std::vector<PlanStep>& out);
bool planFor(std::span<const uint8_t> line, std::vector<PlanStep>& out);

// Runners. The try forms take the line's bytes (byte 0 the statement code), change
// nothing and return false (nullopt) when the statement needs the generic path; the
// others take a cursor at byte 1 and leave it where the generic statement does.
bool tryAssign(ValueStore& store, std::span<const uint8_t> line, const PlanStep* steps);
std::optional<bool> tryCondition(ValueStore& store, std::span<const uint8_t> line, const PlanStep* steps);
void runAssign(ValueStore& store, OperandCursor& cursor, const PlanStep* steps);
bool runCondition(ValueStore& store, OperandCursor& cursor, const PlanStep* steps);
// The position in the line after an assignment's or a condition's expression.
inline uint16_t planEnd(const PlanStep* steps) { return steps[1].at; }
// FOR: the variable set to its start, or on the way back from the block compared with the
// limit and stepped; whether the block runs. runFor takes the operands from the steps.
bool forPass(ValueStore& store, const CurrentField& variable, bool loopBack, const Number& start,
             const Number& limit, const Number& step);
bool runFor(ValueStore& store, const PlanStep* steps, bool loopBack);

}  // namespace kwx
