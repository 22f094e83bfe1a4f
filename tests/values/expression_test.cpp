/*
 * Tests expression and condition evaluation over a store of eight typed fields, with expressions
 * built from byte helpers for groups, operators, constants, text, single characters and field
 * references. Each evaluation reads the bytes through an OperandCursor. Afterwards the bytes must
 * be unchanged and, for a full expression, consumed exactly. Results come back as a number or as
 * text, and an alphanumeric operand in a numeric expression raises RunError.
 */
#include <gtest/gtest.h>

#include "tests/values/program.h"

namespace kwx {
namespace {

using namespace kwx::testing;

// Fields: 1 N(5,0), 2 A(10), 3 N(7,2), 4 D, 5 T, 6 A(5), 7 N(9,4), 8 S
class ExpressionTest : public ::testing::Test {
 protected:
  Program p{{{numeric(0), 5}, {kTypeAlpha, 10}, {numeric(2), 7}, {kTypeDate, 10}, {kTypeTime, 8},
             {kTypeAlpha, 5}, {numeric(4), 9}, {kTypeShortDate, 8}}};

  // Evaluates a copy, then checks that the bytes are unchanged and that the cursor ends at the
  // last byte, so every expression here also tests consumption.
  ExpressionResult eval(const Bytes& expr) {
    Bytes line = expr;
    OperandCursor c(line);
    ExpressionResult r = evaluateExpression(p.store, c);
    EXPECT_EQ(line, expr) << "expression bytes must be put back";
    EXPECT_EQ(c.position(), expr.size());
    return r;
  }
  // Requires a numeric result and returns its text form.
  std::string num(const Bytes& expr) {
    ExpressionResult r = eval(expr);
    EXPECT_TRUE(r.numeric);
    return r.number.toString();
  }
  // Requires a text result.
  std::string text(const Bytes& expr) {
    ExpressionResult r = eval(expr);
    EXPECT_FALSE(r.numeric);
    return r.text;
  }
};

// Operators apply strictly left to right; in these cases op codes 1 to 4 act as +, -, * and /.
TEST_F(ExpressionTest, LeftToRightAndGroups) {
  // (2 + 3 * 4) is 20: no precedence.
  EXPECT_EQ(num(open() + enumc("2") + op(1) + enumc("3") + op(3) + enumc("4") + close()), "20");
  // (2 + (3 * 4)) is 14.
  EXPECT_EQ(num(open() + enumc("2") + op(1) + open() + enumc("3") + op(3) + enumc("4") + close() + close()), "14");
  // ((A + 29) * 2) with A = 1: the constant's byte 29h is not a parenthesis.
  p.setNumber(1, "1");
  EXPECT_EQ(num(open() + open() + fld(1) + op(1) + enumc("29") + close() + op(3) + enumc("2") + close()), "60");
  // Several groups, nested and side by side: ((1 - (2 * 3)) * (4 + 4)) / 2
  EXPECT_EQ(num(open() + open() + enumc("1") + op(2) + open() + enumc("2") + op(3) + enumc("3") + close() + close() +
                op(3) + open() + enumc("4") + op(1) + enumc("4") + close() + op(4) + enumc("2") + close()),
            "-20");
  // Power and trim-join leave a number unchanged.
  EXPECT_EQ(num(open() + enumc("7") + op(5) + enumc("3") + op(6) + enumc("9") + close()), "7");
  // Ten groups are allowed.
  Bytes ten = open();
  // The open before the loop plus nine more make ten nested groups.
  for (int i = 0; i < 9; ++i) ten = ten + open();
  ten = ten + enumc("5");
  for (int i = 0; i < 10; ++i) ten = ten + close();
  EXPECT_EQ(num(ten), "5");
}

// Constants keep every decimal until stored. Storing into field 3, with two decimals, rounds half
// away from zero: 1.005 to 1.01 and -1.005 to -1.01.
TEST_F(ExpressionTest, ConstantsAndRoundingAtStore) {
  EXPECT_EQ(num(open() + enumc("12.5") + close()), "12.5");
  EXPECT_EQ(num(open() + enumc("-5") + op(1) + enumc("-12.25") + close()), "-17.25");
  auto store = [&](const Bytes& e) {
    p.store.storeNumber(p.field(3), eval(e).number);
    return p.store.displayText(p.field(3));
  };
  EXPECT_EQ(store(open() + enumc("10") + op(4) + enumc("3") + close()), "    3.33");
  EXPECT_EQ(store(open() + enumc("2") + op(4) + enumc("3") + close()), "    0.67");
  EXPECT_EQ(store(open() + enumc("1.005") + close()), "    1.01");
  EXPECT_EQ(store(open() + enumc("0") + op(2) + enumc("1.005") + close()), "   -1.01");
}

// Dates and times act as numbers: a date plus 1 crosses a leap day, two dates subtract to a day
// count, and a time plus 3600 adds one hour.
TEST_F(ExpressionTest, DatesAndTimesAsNumbers) {
  p.store.storeText(p.field(4), "02/29/2000");
  p.store.storeNumber(p.field(4), eval(open() + fld(4) + op(1) + enumc("1") + close()).number);
  EXPECT_EQ(p.store.displayText(p.field(4)), "03/01/2000");
  p.store.storeText(p.field(8), "12/25/99");
  EXPECT_EQ(num(open() + fld(4) + op(2) + fld(8) + close()), "67");  // days between
  p.store.storeText(p.field(5), "23:30:00");
  p.store.storeNumber(p.field(5), eval(open() + fld(5) + op(1) + enumc("3600") + close()).number);
  EXPECT_EQ(p.store.displayText(p.field(5)), "24:30:00");  // no wrap at midnight
}

// op 6 joins without padding, while op 1 joins the field's full blank-padded width; results are
// capped at 255 characters.
TEST_F(ExpressionTest, TextJoins) {
  p.setText(2, "AB");
  EXPECT_EQ(text(open() + fld(2) + op(6) + etxt("C") + close()), "ABC");
  EXPECT_EQ(text(open() + fld(2) + op(1) + etxt("C") + close()), "AB        C");
  // NUL bytes of a trimmed field are skipped.
  p.setText(6, "AB");
  // Writes NULs over the last three bytes of the field's storage in place.
  auto b = p.store.storage(p.field(6));
  b[2] = b[3] = b[4] = 0;
  EXPECT_EQ(text(open() + fld(6) + op(1) + echr('Z') + close()), "ABZ");
  // Numbers, dates and times join as their display texts; groups have no effect.
  p.setNumber(3, "-4.5");
  p.store.storeText(p.field(4), "01/01/2000");
  p.store.storeText(p.field(5), "01:01:01");
  EXPECT_EQ(text(open() + etxt("N=") + op(1) + open() + fld(3) + close() + op(6) + fld(4) + op(1) + fld(5) + close()),
            "N=   -4.5001/01/200001:01:01");
  // At most 255 characters.
  Bytes longText = open() + etxt(std::string(200, 'x'));
  longText = longText + op(1) + etxt(std::string(200, 'y')) + close();
  EXPECT_EQ(text(longText).size(), 255u);
}

TEST_F(ExpressionTest, AlphaInNumericExpressionIsFatal) {
  p.setNumber(1, "1");
  // A field reference and a text constant each trigger AlphaInExpression when added to a number.
  for (const Bytes& e : {open() + fld(1) + op(1) + fld(2) + close(), open() + fld(1) + op(1) + etxt("X") + close()}) {
    Bytes line = e;
    OperandCursor c(line);
    try {
      evaluateExpression(p.store, c);
      ADD_FAILURE() << "no error";
    } catch (const RunError& err) {
      EXPECT_EQ(err.message(), RunMessage::AlphaInExpression);
    }
    EXPECT_EQ(line, e);  // bytes put back even when evaluation fails
  }
}

TEST_F(ExpressionTest, LineRunsAgainWithTheSameResult) {
  p.setNumber(1, "3");
  // 3 * 3 + 1; evaluating twice must give 10 both times, so evaluation leaves nothing changed in
  // the line.
  Bytes line = open() + open() + fld(1) + op(3) + fld(1) + close() + op(1) + enumc("1") + close();
  for (int i = 0; i < 2; ++i) {
    OperandCursor c(line);
    EXPECT_EQ(evaluateExpression(p.store, c).number.toString(), "10");
  }
}

struct ConditionCase {
  const char* left;
  uint8_t relation;
  const char* right;
  bool want;
};

TEST_F(ExpressionTest, NumericConditions) {
  const ConditionCase cases[] = {
      {"5", kLess, "6", true},       {"5", kLessEqual, "5", true},  {"5", kEqual, "5.00", true},
      {"-5", kGreaterEqual, "-4", false}, {"-5", kLess, "-4", true}, {"-1", kLess, "0", true},
      {"7", kNotEqual, "7", false},  {"0", kGreater, "-0.5", true},
  };
  for (const auto& c : cases) {
    p.setNumber(3, c.left);
    // Field, relation byte, grouped constant, then a trailing byte 1 that the condition must not
    // consume.
    Bytes line = fld(3) + byte(c.relation) + open() + enumc(c.right) + close() + byte(1);
    OperandCursor cur(line);
    EXPECT_EQ(evaluateCondition(p.store, cur), c.want) << c.left << " " << int(c.relation) << " " << c.right;
    EXPECT_EQ(cur.next(), 1);  // cursor left just past the expression
  }
}

// Text comparison pads the shorter side with blanks, compares only the field's length, and
// compares bytes unsigned, so 0xB0 sorts after 'z'.
TEST_F(ExpressionTest, TextConditions) {
  p.setText(6, "AB");
  auto cond = [&](const Bytes& left, uint8_t rel, const std::string& right) {
    Bytes line = left + byte(rel) + open() + etxt(right) + close();
    OperandCursor c(line);
    return evaluateCondition(p.store, c);
  };
  EXPECT_TRUE(cond(fld(6), kEqual, "AB"));     // a shorter text compares as padded with blanks
  EXPECT_TRUE(cond(fld(6), kLess, "AC"));
  EXPECT_TRUE(cond(fld(6), kGreater, "AA"));
  EXPECT_TRUE(cond(fld(6), kEqual, "AB   XYZ"));  // only the field's length is compared
  EXPECT_TRUE(cond(echr('Q'), kEqual, "Q"));
  // A never-assigned alphanumeric field is blank-filled first.
  EXPECT_TRUE(cond(fld(2), kEqual, ""));
  EXPECT_EQ(p.bytesOf(2), std::string(10, ' '));
  // Unsigned byte comparison.
  p.setText(6, "\xB0");
  EXPECT_TRUE(cond(fld(6), kGreater, "z"));
}

TEST_F(ExpressionTest, ForOperands) {
  // Each 'A' byte introduces packed bytes read as a number: 01 23 is 123 and E0 05, with its E
  // sign nibble, is -5; a field reference reads the field's value.
  Bytes line = Bytes{'A', 0x01, 0x23} + Bytes{'A', 0xE0, 0x05} + fld(3);
  p.setNumber(3, "2.5");
  OperandCursor c(line);
  EXPECT_EQ(readBcdOperand(p.store, c).toString(), "123");
  EXPECT_EQ(readBcdOperand(p.store, c).toString(), "-5");
  EXPECT_EQ(readBcdOperand(p.store, c).toString(), "2.5");
}

}  // namespace
}  // namespace kwx
