// Evaluation of compiled expressions (numeric in the work registers, text in the text
// accumulator) and the comparison of IF and WHILE.
#pragma once
#include <string>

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

// Relation bytes of IF and WHILE.
enum Relation : uint8_t { kLess = 1, kLessEqual = 2, kEqual = 3, kGreaterEqual = 4, kGreater = 5, kNotEqual = 6 };
bool relationHolds(uint8_t relation, int comparison);

// Reads the first operand (a field or a character constant), the relation byte and the
// expression, and compares them. The cursor ends just past the expression.
bool evaluateCondition(ValueStore& store, OperandCursor& cursor);

// Loads a FOR start, limit or step: a BCD constant ('A' and two packed bytes holding four
// digits, E in the first half for a negative one) or a field reference.
WorkRegister readBcdOperand(ValueStore& store, OperandCursor& cursor);

}  // namespace kwx
