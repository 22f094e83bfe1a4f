/*
 * Checks the decimal work register, the short Number form and the packed field routines against an
 * independent reference and against fixed cases. The reference is Big, a base-2^32 integer,
 * holding each magnitude scaled by 10^10. RefValue adds a sign to it. refAdd, refSub, refMul and
 * refDiv model the register's arithmetic, with truncation to ten decimals and 40 kept digits, and
 * refStore models rounding into a packed field. The random tests build each operand twice, as
 * parse text and as a reference value, run every operation through the code under test, and
 * compare digits, sign and stored bytes. The fixed tests pin signs, rounding, text conversion,
 * editing and memory-table addition.
 */
#include "values/decimal.h"
#include "values/short_number.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace kwx {
namespace {

// ---------------------------------------------------------------------------------------
// Reference arithmetic: binary big integers (base 2^32 limbs) with shift-and-subtract
// division. It shares nothing with the decimal digit code under test.
struct Big {
  std::vector<uint32_t> limb;  // least significant first, no leading zero limbs

  // Drops high zero limbs so equal values have equal limb vectors and zero is the empty vector;
  // zero, cmp and bits all depend on this.
  void trim() {
    while (!limb.empty() && limb.back() == 0) limb.pop_back();
  }
  bool zero() const { return limb.empty(); }

  // Zero yields an empty vector, not a single zero limb, keeping the trim invariant.
  static Big small(uint32_t v) {
    Big b;
    if (v) b.limb.push_back(v);
    return b;
  }
  // Multiplies by m and adds add in one pass, carrying through each limb. A 32-bit by 32-bit
  // product plus a carry below 2^32 fits in 64 bits. fromDigits uses m = 10, so "123" becomes
  // ((1)*10+2)*10+3.
  void mulAdd(uint32_t m, uint32_t add) {
    uint64_t carry = add;
    for (auto& l : limb) {
      uint64_t v = static_cast<uint64_t>(l) * m + carry;
      l = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    if (carry) limb.push_back(static_cast<uint32_t>(carry));
    trim();
  }
  // Divides in place from the top limb down, carrying each remainder into the next limb's high
  // half, and returns the final remainder; d must be nonzero.
  uint32_t divSmall(uint32_t d) {
    uint64_t rem = 0;
    for (size_t i = limb.size(); i-- > 0;) {
      uint64_t cur = (rem << 32) | limb[i];
      limb[i] = static_cast<uint32_t>(cur / d);
      rem = cur % d;
    }
    trim();
    return static_cast<uint32_t>(rem);
  }
  static Big fromDigits(const std::string& digits) {
    Big b;
    for (char c : digits) b.mulAdd(10, static_cast<uint32_t>(c - '0'));
    return b;
  }
  // Peels digits lowest first by dividing by 10, pads with zeros up to width, then reverses. With
  // width 0 a zero value gives the empty string, which fromDigits turns back into zero.
  std::string toDigits(size_t width) const {
    Big t = *this;
    std::string s;
    while (!t.zero()) s += static_cast<char>('0' + t.divSmall(10));
    while (s.size() < width) s += '0';
    std::reverse(s.begin(), s.end());
    return s;
  }
  // A longer limb vector is larger because trim leaves no high zero limbs; equal lengths compare
  // from the top limb down.
  static int cmp(const Big& a, const Big& b) {
    if (a.limb.size() != b.limb.size()) return a.limb.size() < b.limb.size() ? -1 : 1;
    for (size_t i = a.limb.size(); i-- > 0;)
      if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
    return 0;
  }
  // The carry never exceeds 1; a carry out of the last limb adds a new limb.
  static Big add(const Big& a, const Big& b) {
    Big r;
    uint64_t carry = 0;
    for (size_t i = 0; i < std::max(a.limb.size(), b.limb.size()); ++i) {
      uint64_t v = carry + (i < a.limb.size() ? a.limb[i] : 0) + (i < b.limb.size() ? b.limb[i] : 0);
      r.limb.push_back(static_cast<uint32_t>(v));
      carry = v >> 32;
    }
    if (carry) r.limb.push_back(static_cast<uint32_t>(carry));
    r.trim();
    return r;
  }
  // Walks only a's limbs, so b must not have more limbs than a. A negative step is brought back
  // into range by adding 2^32 and borrowing one from the next limb.
  static Big sub(const Big& a, const Big& b) {  // a >= b
    Big r;
    int64_t borrow = 0;
    for (size_t i = 0; i < a.limb.size(); ++i) {
      int64_t v = static_cast<int64_t>(a.limb[i]) - (i < b.limb.size() ? b.limb[i] : 0) - borrow;
      borrow = v < 0;
      if (borrow) v += (int64_t{1} << 32);
      r.limb.push_back(static_cast<uint32_t>(v));
    }
    r.trim();
    return r;
  }
  // Schoolbook product into a zeroed vector one limb wider than a.size() + b.size(). Each row's
  // leftover carry is rippled upward from position i + b.size(), and trim removes unused top
  // limbs.
  static Big mul(const Big& a, const Big& b) {
    Big r;
    r.limb.assign(a.limb.size() + b.limb.size() + 1, 0);
    for (size_t i = 0; i < a.limb.size(); ++i) {
      uint64_t carry = 0;
      for (size_t j = 0; j < b.limb.size(); ++j) {
        uint64_t v = static_cast<uint64_t>(a.limb[i]) * b.limb[j] + r.limb[i + j] + carry;
        r.limb[i + j] = static_cast<uint32_t>(v);
        carry = v >> 32;
      }
      size_t k = i + b.limb.size();
      while (carry) {
        uint64_t v = static_cast<uint64_t>(r.limb[k]) + carry;
        r.limb[k++] = static_cast<uint32_t>(v);
        carry = v >> 32;
      }
    }
    r.trim();
    return r;
  }
  // Bit length: 0 for zero, else the index of the highest set bit plus one, so 5 (binary 101)
  // gives 3.
  size_t bits() const {
    if (zero()) return 0;
    size_t n = (limb.size() - 1) * 32;
    uint32_t top = limb.back();
    while (top) {
      ++n;
      top >>= 1;
    }
    return n;
  }
  // i must be below bits(), or the limb index runs past the vector.
  bool bit(size_t i) const { return (limb[i / 32] >> (i % 32)) & 1u; }
  // Doubles in place; the bit shifted out of the top limb becomes a new limb.
  void shl1() {
    uint32_t carry = 0;
    for (auto& l : limb) {
      uint32_t next = l >> 31;
      l = (l << 1) | carry;
      carry = next;
    }
    if (carry) limb.push_back(carry);
  }
  void subInPlace(const Big& b) {  // *this >= b
    int64_t borrow = 0;
    for (size_t i = 0; i < limb.size(); ++i) {
      int64_t v = static_cast<int64_t>(limb[i]) - (i < b.limb.size() ? b.limb[i] : 0) - borrow;
      borrow = v < 0;
      if (borrow) v += (int64_t{1} << 32);
      limb[i] = static_cast<uint32_t>(v);
    }
    trim();
  }
  // Restoring binary long division. For each bit of a, from the top, r is doubled, takes that bit,
  // and loses b whenever it reaches b, which sets the matching quotient bit. q is presized to a's
  // limb count because the quotient is never wider than a. The remainder is discarded.
  static Big div(const Big& a, const Big& b) {  // b != 0; binary shift and subtract
    Big q, r;
    q.limb.assign(a.limb.size(), 0);
    r.limb.reserve(b.limb.size() + 2);
    for (size_t i = a.bits(); i-- > 0;) {
      r.shl1();
      if (a.bit(i)) {
        // A zero r has no limbs, so one must be added before its low bit can be set.
        if (r.limb.empty()) r.limb.push_back(0);
        r.limb[0] |= 1;
      }
      if (cmp(r, b) >= 0) {
        r.subInPlace(b);
        q.limb[i / 32] |= 1u << (i % 32);
      }
    }
    q.trim();
    return q;
  }
  // Quotient by 10^n through small divisions.
  static Big divPow10(Big a, int n) {
    for (; n >= 9; n -= 9) a.divSmall(1000000000u);
    uint32_t p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    if (p > 1) a.divSmall(p);
    return a;
  }
  // Remainder modulo 10^n: the last n decimal digits.
  static Big modPow10(const Big& a, int n) {
    // Works on the decimal string and keeps its last n characters, so 12345 with n = 3 gives 345;
    // shorter values pass through unchanged.
    std::string d = a.toDigits(0);
    if (d.size() > static_cast<size_t>(n)) d = d.substr(d.size() - static_cast<size_t>(n));
    return fromDigits(d);
  }
  // 10^n built by n multiplications by ten.
  static Big pow10(int n) {
    Big b = small(1);
    for (int i = 0; i < n; ++i) b.mulAdd(10, 0);
    return b;
  }
};

// A signed value scaled by 10^10, as the register holds it.
struct RefValue {
  // Kept false whenever mag is zero, so the reference never holds -0; normalized and the operand
  // builders keep this rule.
  bool negative = false;
  // Magnitude times 10^10: 2.5 is held as 25000000000.
  Big mag;
};

// Built once on first use and shared by every refDiv.
const Big& tenTo10() {
  static const Big v = Big::pow10(10);
  return v;
}

// Reduces the magnitude modulo 10^40, dropping any carry out of the top digit, and clears the sign
// of a zero result. Thirty nines point ten nines plus 0.0000000001 wraps to 0 this way, as the
// fixed arithmetic case expects.
RefValue normalized(RefValue v) {
  v.mag = Big::modPow10(v.mag, 40);
  if (v.mag.zero()) v.negative = false;
  return v;
}

// Same signs add magnitudes. Different signs subtract the smaller magnitude from the larger and
// take the larger one's sign, so -3 + 5 gives +2; equal magnitudes give an unsigned zero.
RefValue refAdd(const RefValue& a, const RefValue& b) {
  if (a.negative == b.negative) return normalized({a.negative, Big::add(a.mag, b.mag)});
  int c = Big::cmp(a.mag, b.mag);
  if (c == 0) return {};
  if (c > 0) return normalized({a.negative, Big::sub(a.mag, b.mag)});
  return normalized({b.negative, Big::sub(b.mag, a.mag)});
}
// Negates b's sign and adds; b is a by-value copy, so the caller's operand keeps its sign.
RefValue refSub(const RefValue& a, RefValue b) {
  b.negative = !b.negative;
  return refAdd(a, b);
}
// Both magnitudes carry a 10^10 scale, so the product carries 10^20 and is divided once by 10^10,
// truncating. For 0.00001 * 0.000001 the magnitudes are 10^5 and 10^4, the product is 10^9 and the
// quotient is 0.
RefValue refMul(const RefValue& a, const RefValue& b) {
  return normalized({a.negative != b.negative, Big::divPow10(Big::mul(a.mag, b.mag), 10)});
}
// Prescales the dividend by 10^10 so the truncated quotient keeps the 10^10 scale. For 10 / 3 this
// is 10^21 / (3*10^10) = 33333333333, which is 3.3333333333. Callers skip a zero divisor.
RefValue refDiv(const RefValue& a, const RefValue& b) {
  return normalized({a.negative != b.negative, Big::div(Big::mul(a.mag, tenTo10()), b.mag)});
}

// Field bytes a store of `v` into a field of L digits and d decimals must produce.
std::vector<uint8_t> refStore(const RefValue& v, int length, int decimals) {
  // Drops the 10 - decimals digits below the field's last decimal. With 2 decimals, 1.005
  // (10050000000) becomes 100.
  Big q = Big::divPow10(v.mag, 10 - decimals);
  // With ten decimals no digit lies below the field's last one.
  uint32_t roundDigit = 0;
  if (decimals < 10) {
    // Dividing by 10^(9 - decimals) leaves the digit just below the field as the lowest digit. For
    // 1.005 into 2 decimals this gives 1005, and its 5 rounds q up to 101.
    Big below = Big::divPow10(v.mag, 9 - decimals);
    roundDigit = below.divSmall(10);
  }
  // Rounds the magnitude half up, so negative values round away from zero.
  if (roundDigit >= 5) q = Big::add(q, Big::small(1));
  // A field of L digits takes (L + 1) / 2 bytes at two digits per byte; L = 5 gives 3 bytes.
  int size = (length + 1) / 2;
  // Keeps only as many digits as the bytes hold, dropping high digits and any rounding carry.
  // 99.995 into L4 d2 rounds to 10000, which leaves 0000.
  q = Big::modPow10(q, 2 * size);
  std::string digits = q.toDigits(static_cast<size_t>(2 * size));
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  for (int k = 0; k < size; ++k)
    bytes[k] = static_cast<uint8_t>(((digits[2 * k] - '0') << 4) | (digits[2 * k + 1] - '0'));
  // For odd lengths the spare first nibble takes the sign: E for a nonzero negative after
  // rounding, F otherwise. When a digit already fills it, as 12345 into L3 giving 23 45, no sign
  // is added. Even lengths carry no sign.
  if (length % 2 == 1 && (bytes[0] >> 4) == 0)
    bytes[0] |= (v.negative && !q.zero()) ? 0xE0 : 0xF0;
  return bytes;
}

std::string registerDigits(const WorkRegister& r) {
  std::string s;
  // Writes all kRegisterDigits digits most significant first, so the string lines up with the
  // reference's zero-padded toDigits(40).
  for (int i = kRegisterDigits - 1; i >= 0; --i) s += static_cast<char>('0' + r.digit[i]);
  return s;
}

struct Operand {
  std::string text;  // for WorkRegister::parse
  // The same value as a reference, scaled by 10^10.
  RefValue ref;
};

// Draws 0 to 30 integer digits and 0 to 10 decimals, so every operand fits the register exactly.
// Style 0 gives all nines, style 1 only nines and zeros, and the other styles uniform digits.
Operand randomOperand(std::mt19937_64& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  int intLen = pick(31);
  int fracLen = pick(11);
  int style = pick(8);  // some runs of nines and zeros to stress carries and borrows
  std::string intDigits, frac;
  auto digit = [&]() -> char {
    if (style == 0) return '9';
    if (style == 1) return pick(2) ? '9' : '0';
    return static_cast<char>('0' + pick(10));
  };
  for (int i = 0; i < intLen; ++i) intDigits += digit();
  for (int i = 0; i < fracLen; ++i) frac += digit();
  bool neg = pick(2) == 1;
  Operand op;
  // An empty integer part is written as 0, and no point appears without decimals; leading zeros in
  // the integer part are kept.
  op.text = (neg ? "-" : "") + (intDigits.empty() ? std::string("0") : intDigits) + (frac.empty() ? "" : "." + frac);
  // Pads the fraction to ten places so the digit string is the value times 10^10; 12.5 gives
  // 125000000000.
  std::string scaled = intDigits + frac + std::string(static_cast<size_t>(10 - fracLen), '0');
  op.ref.mag = Big::fromDigits(scaled);
  // A negative draw whose digits are all zero gets no sign, matching the reference's no -0 rule.
  op.ref.negative = neg && !op.ref.mag.zero();
  return op;
}

// Runs add, subtract, multiply and divide on random pairs and compares digits and sign with the
// reference. Each matching result is then stored into a random packed field and compared byte for
// byte. The loop stops after ten failures to bound the report.
TEST(DecimalRandom, ArithmeticAndStoreMatchReferenceOn100000Pairs) {
  // A fixed seed draws the same pairs on every run, so a failure repeats.
  std::mt19937_64 rng(20240611);
  int failures = 0;
  for (int n = 0; n < 100000 && failures < 10; ++n) {
    Operand a = randomOperand(rng), b = randomOperand(rng);
    WorkRegister ra = WorkRegister::parse(a.text), rb = WorkRegister::parse(b.text);
    // Parsing must already match the reference before any operation result is judged.
    ASSERT_EQ(registerDigits(ra), a.ref.mag.toDigits(40)) << a.text;
    for (int op = 0; op < 4; ++op) {
      // refDiv cannot divide by zero, so zero divisors are skipped here; the register's
      // zero-divisor rule is pinned in the fixed cases.
      if (op == 3 && b.ref.mag.zero()) continue;
      // Each operation starts from a fresh copy because the decimal operations write their result
      // into the first operand.
      WorkRegister r = ra;
      RefValue want;
      switch (op) {
        case 0: decimalAdd(r, rb); want = refAdd(a.ref, b.ref); break;
        case 1: decimalSubtract(r, rb); want = refSub(a.ref, b.ref); break;
        case 2: decimalMultiply(r, rb); want = refMul(a.ref, b.ref); break;
        default: decimalDivide(r, rb); want = refDiv(a.ref, b.ref); break;
      }
      std::string got = registerDigits(r), expect = want.mag.toDigits(40);
      if (got != expect || r.negative != want.negative) {
        ++failures;
        ADD_FAILURE() << "op " << op << " " << a.text << " , " << b.text << " got " << (r.negative ? "-" : "")
                      << got << " want " << (want.negative ? "-" : "") << expect;
        // A wrong result skips the store check, so one error is reported once.
        continue;
      }
      // Store the result into a random field: rounding, dropped digits and sign nibble.
      int length = 1 + static_cast<int>(rng() % 31);
      // Even decimal counts 0 to 8, lowered to the largest even count not above length; L3 with d4
      // becomes d2.
      int decimals = 2 * static_cast<int>(rng() % 5);
      if (decimals > length) decimals = length - length % 2;
      // The field starts as 0xAA, so a byte the store leaves unwritten shows up as a mismatch.
      std::vector<uint8_t> field(static_cast<size_t>((length + 1) / 2), 0xAA);
      storePacked(r, field, length, decimals);
      std::vector<uint8_t> expectBytes = refStore(want, length, decimals);
      if (field != expectBytes) {
        ++failures;
        ADD_FAILURE() << "store of " << r.toString() << " into L" << length << " d" << decimals;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// The short number form against the same reference: operands that fit 64 bits, operands
// that do not, and operands at the edge (18 and 19 digit mantissas, 2^63 - 1 and its
// neighbours, trailing zeros kept in the scale).
Operand operandFromDigits(bool negative, std::string digits, int scale) {
  while (digits.size() < static_cast<size_t>(scale) + 1) digits.insert(digits.begin(), '0');
  // Left-pads with zeros until at least one integer digit sits above the scale decimals, then
  // splits there. Digits 5 with scale 2 become 005, which reads 0.05.
  std::string intDigits = digits.substr(0, digits.size() - static_cast<size_t>(scale));
  std::string frac = digits.substr(digits.size() - static_cast<size_t>(scale));
  Operand op;
  op.text = (negative ? "-" : "") + intDigits + (frac.empty() ? "" : "." + frac);
  // scale is at most 10, so the padding puts the digit string on the 10^10 scale.
  op.ref.mag = Big::fromDigits(intDigits + frac + std::string(static_cast<size_t>(10 - scale), '0'));
  op.ref.negative = negative && !op.ref.mag.zero();
  return op;
}

struct NumberOperand {
  // The value as parse text plus reference, and as the Number under test.
  Operand op;
  Number value;
};

// Picks one of four kinds: mantissas of up to 18 random digits made with Number::of; edge
// mantissas minus 0 to 2 made with Number::of; values just above 9223372036854775807 made through
// the register; and any register operand.
NumberOperand randomNumberOperand(std::mt19937_64& rng) {
  auto pick = [&](uint64_t n) { return rng() % n; };
  bool neg = pick(2) == 1;
  int scale = static_cast<int>(pick(11));
  switch (pick(4)) {
    case 0: {  // fits 64 bits
      std::string digits;
      for (int i = 0, n = 1 + static_cast<int>(pick(18)); i < n; ++i) digits += static_cast<char>('0' + pick(10));
      // Strips leading zeros but always leaves one digit, so an all-zero draw stays "0" for stoll.
      digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
      Operand op = operandFromDigits(neg, digits, scale);
      // At most 18 digits, so the mantissa fits int64_t.
      int64_t m = std::stoll(digits);
      return {op, Number::of(neg ? -m : m, scale)};
    }
    case 1: {  // at the edge, built in the short form where it fits
      static const uint64_t kEdges[] = {9223372036854775807u, 999999999999999999u, 1000000000000000000u,
                                        4611686018427387904u, 3037000499u, 9999999999u};
      // Subtracting 0, 1 or 2 reaches each edge and the two values below it.
      uint64_t m = kEdges[pick(std::size(kEdges))] - pick(3);
      std::string digits = std::to_string(m);
      Operand op = operandFromDigits(neg, digits, scale);
      // No edge exceeds 9223372036854775807, so the cast is exact and its negation fits.
      return {op, Number::of(neg ? -static_cast<int64_t>(m) : static_cast<int64_t>(m), scale)};
    }
    case 2: {  // just past 64 bits: through the register
      // Starts just past the int64_t maximum and sometimes appends a digit, so the mantissa cannot
      // be held in 64 bits and the Number must come from the parsed register.
      std::string digits = std::to_string(9223372036854775807u + 1u + pick(1000000));
      if (pick(2)) digits += std::to_string(pick(10));
      Operand op = operandFromDigits(neg, digits, scale);
      return {op, Number::fromRegister(WorkRegister::parse(op.text))};
    }
    default: {  // anything the register holds
      Operand op = randomOperand(rng);
      return {op, Number::fromRegister(WorkRegister::parse(op.text))};
    }
  }
}

// Applies add, subtract, multiply, divide and compare to random Number pairs and checks each
// result through toRegister against the reference. It then checks the packed store, the
// word-at-a-time store and load, and reloading the field. sawShort and sawWide require both
// representations to appear among results.
TEST(DecimalRandom, ShortFormMatchesReferenceOn100000Pairs) {
  std::mt19937_64 rng(20261212);
  int failures = 0;
  bool sawShort = false, sawWide = false;
  for (int n = 0; n < 100000 && failures < 10; ++n) {
    NumberOperand a = randomNumberOperand(rng), b = randomNumberOperand(rng);
    // A Number must convert to exactly the reference's digits and sign before its arithmetic is
    // judged.
    ASSERT_EQ(registerDigits(a.value.toRegister()), a.op.ref.mag.toDigits(40)) << a.op.text;
    ASSERT_EQ(a.value.toRegister().negative, a.op.ref.negative) << a.op.text;
    for (int op = 0; op < 5; ++op) {
      if (op == 3 && b.op.ref.mag.zero()) continue;
      Number r = a.value;
      RefValue want;
      switch (op) {
        case 0: numberAdd(r, b.value); want = refAdd(a.op.ref, b.op.ref); break;
        case 1: numberSubtract(r, b.value); want = refSub(a.op.ref, b.op.ref); break;
        case 2: numberMultiply(r, b.value); want = refMul(a.op.ref, b.op.ref); break;
        case 3: numberDivide(r, b.value); want = refDiv(a.op.ref, b.op.ref); break;
        default: {
          int c = numberCompare(a.value, b.value);
          RefValue d = refSub(a.op.ref, b.op.ref);
          int expect = d.mag.zero() ? 0 : d.negative ? -1 : 1;
          // The difference can lose its top digit in 40 digits; compare signs then magnitudes.
          if (a.op.ref.negative != b.op.ref.negative) {
            expect = a.op.ref.negative ? -1 : 1;
          } else {
            int m = Big::cmp(a.op.ref.mag, b.op.ref.mag);
            expect = a.op.ref.negative ? -m : m;
          }
          if (c != expect) {
            ++failures;
            ADD_FAILURE() << "compare " << a.op.text << " , " << b.op.text << " got " << c;
          }
          // Compare yields no Number, so the result and store checks below are skipped.
          continue;
        }
      }
      (r.wide ? sawWide : sawShort) = true;
      WorkRegister rr = r.toRegister();
      std::string got = registerDigits(rr), expect = want.mag.toDigits(40);
      if (got != expect || rr.negative != want.negative) {
        ++failures;
        ADD_FAILURE() << "op " << op << " " << a.op.text << " , " << b.op.text << " got " << (rr.negative ? "-" : "")
                      << got << " want " << (want.negative ? "-" : "") << expect;
        continue;
      }
      int length = 1 + static_cast<int>(rng() % 31);
      // Any count from 0 to 10 decimals, clamped only to length, unlike the even counts of the
      // register test.
      int decimals = static_cast<int>(rng() % 11);
      if (decimals > length) decimals = length;
      std::vector<uint8_t> field(static_cast<size_t>((length + 1) / 2), 0xAA);
      storePackedNumber(r, field, length, decimals);
      if (field != refStore(want, length, decimals)) {
        ++failures;
        ADD_FAILURE() << "store of " << rr.toString() << " into L" << length << " d" << decimals;
        continue;
      }
      // The word path is tried only for short results whose field fits in eight bytes.
      if (!r.wide && field.size() <= 8) {
        // A word at a time: the same bytes, the bytes after the field untouched, and the
        // value it reports the one a load reads back.
        std::array<uint8_t, 8> word;
        // Random contents, so a write past the field's size shows up against before.
        for (auto& b : word) b = static_cast<uint8_t>(rng());
        const std::array<uint8_t, 8> before = word;
        const int size = static_cast<int>(field.size());
        uint64_t bytes = 0;
        int64_t readBack = 0, loaded = 0;
        // On success the first size bytes must equal the bytewise store and the rest must be
        // unchanged. bytes must match readFieldWord, and readBack must match loadWord. That loaded
        // value, taken with the field's decimals, must equal loadPacked.
        if (shortform::storeNumberWord(word.data(), size, length, decimals, r.mantissa, r.scale, bytes, readBack)) {
          bool same = std::equal(field.begin(), field.end(), word.begin()) &&
                      std::equal(word.begin() + size, word.end(), before.begin() + size) &&
                      bytes == shortform::readFieldWord(word.data(), size) &&
                      shortform::loadWord(word.data(), size, loaded) && loaded == readBack &&
                      Number::of(loaded, decimals).toRegister() == loadPacked(field, length, decimals);
          if (!same) {
            ++failures;
            ADD_FAILURE() << "word store of " << rr.toString() << " into L" << length << " d" << decimals;
          }
        } else if (word != before) {
          ++failures;
          ADD_FAILURE() << "a refused word store wrote, L" << length << " d" << decimals;
        }
      }
      // The Number load must agree with the register load of the same stored field.
      Number back = loadPackedNumber(field, length, decimals);
      if (!(back.toRegister() == loadPacked(field, length, decimals))) {
        ++failures;
        ADD_FAILURE() << "load of L" << length << " d" << decimals << " after storing " << rr.toString();
      }
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(sawShort);
  EXPECT_TRUE(sawWide);
}

// ---------------------------------------------------------------------------------------
std::string calc(const std::string& a, char op, const std::string& b) {
  // Parses both operands, applies op into ra and returns its text; an unknown op returns a
  // unchanged.
  WorkRegister ra = WorkRegister::parse(a), rb = WorkRegister::parse(b);
  switch (op) {
    case '+': decimalAdd(ra, rb); break;
    case '-': decimalSubtract(ra, rb); break;
    case '*': decimalMultiply(ra, rb); break;
    case '/': decimalDivide(ra, rb); break;
  }
  return ra.toString();
}

struct ArithCase {
  const char* a;
  char op;
  const char* b;
  const char* want;
};

// The expected texts show that toString drops trailing decimal zeros and the point, and writes
// zero without a sign.
TEST(DecimalArithmetic, SignsCarriesAndTruncation) {
  const ArithCase cases[] = {
      {"5", '-', "5", "0"},                   // equal magnitudes give +0
      {"-5", '+', "5", "0"},
      {"-3", '+', "5", "2"},                  // sign of the larger magnitude
      {"3", '+', "-5", "-2"},
      {"-3", '-', "-5", "2"},
      {"0.0000000001", '+', "99.9999999999", "100"},
      {"999999999999999999999999999999.9999999999", '+', "0.0000000001", "0"},  // carry lost
      {"10", '/', "3", "3.3333333333"},       // truncated to ten decimals
      {"2", '/', "3", "0.6666666666"},
      {"-7", '/', "2", "-3.5"},
      {"7", '/', "0", "0"},                   // division by zero gives zero
      {"0.00001", '*', "0.00001", "0.0000000001"},
      {"0.00001", '*', "0.000001", "0"},      // below ten decimals: truncated away
      {"-0.00001", '*', "0.000001", "0"},     // and never -0
      {"-2", '*', "-4", "8"},
      {"-2", '*', "4.5", "-9"},
      {"123456789", '*', "1000000000000000000000", "123456789000000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(calc(c.a, c.op, c.b), c.want) << c.a << c.op << c.b;
}

// 2.5 and 2.50 compare equal because both parse to the same scaled digits.
TEST(DecimalArithmetic, CompareBySignThenMagnitude) {
  auto cmp = [](const char* a, const char* b) {
    return decimalCompare(WorkRegister::parse(a), WorkRegister::parse(b));
  };
  EXPECT_EQ(cmp("-1", "0"), -1);
  EXPECT_EQ(cmp("-1", "-2"), 1);
  EXPECT_EQ(cmp("2.5", "2.50"), 0);
  EXPECT_EQ(cmp("100", "99.9999999999"), 1);
}

// Returns the bytes left by storing value into a fresh zeroed field of packedSize(length) bytes.
std::vector<uint8_t> store(const char* value, int length, int decimals) {
  std::vector<uint8_t> f(static_cast<size_t>(packedSize(length)), 0);
  storePacked(WorkRegister::parse(value), f, length, decimals);
  return f;
}

// Odd lengths get a sign nibble and even lengths hold the magnitude only. Rounding uses the digit
// below the field, half away from zero, so 0.6666666666 into two decimals becomes 0.67.
TEST(DecimalStore, SignNibbleEvenLengthsAndRounding) {
  EXPECT_EQ(store("-42", 5, 0), (std::vector<uint8_t>{0xE0, 0x00, 0x42}));
  EXPECT_EQ(store("42", 5, 0), (std::vector<uint8_t>{0xF0, 0x00, 0x42}));
  EXPECT_EQ(store("-42", 4, 0), (std::vector<uint8_t>{0x00, 0x42}));  // even: magnitude only
  EXPECT_EQ(store("3.3333333333", 4, 2), (std::vector<uint8_t>{0x03, 0x33}));
  EXPECT_EQ(store("0.6666666666", 4, 2), (std::vector<uint8_t>{0x00, 0x67}));
  EXPECT_EQ(store("1.005", 4, 2), (std::vector<uint8_t>{0x01, 0x01}));
  EXPECT_EQ(store("-1.005", 5, 2), (std::vector<uint8_t>{0xE0, 0x01, 0x01}));  // half away from zero
  EXPECT_EQ(store("12345", 3, 0), (std::vector<uint8_t>{0x23, 0x45}));  // high digits dropped
  EXPECT_EQ(store("99.995", 4, 2), (std::vector<uint8_t>{0x00, 0x00}));   // carry off the top
  EXPECT_EQ(store("-0.001", 3, 2), (std::vector<uint8_t>{0xF0, 0x00}));   // rounds to +0
}

// A first nibble of E reads as minus, the field's decimals place the point, and an all-zero field
// loads as 0 with no sign.
TEST(DecimalLoad, FieldsAndConstants) {
  const uint8_t neg42[] = {0xE0, 0x00, 0x42};
  EXPECT_EQ(loadPacked(neg42, 5, 0).toString(), "-42");
  const uint8_t cents[] = {0x12, 0x50};
  EXPECT_EQ(loadPacked(cents, 4, 2).toString(), "12.5");
  const uint8_t negConst[] = {0xE0, 0x12, 0x50};  // constant -12.5: L counts the E0 byte
  EXPECT_EQ(loadPacked(negConst, 6, 2).toString(), "-12.5");
  const uint8_t zero[] = {0, 0};
  EXPECT_EQ(loadPacked(zero, 3, 0).toString(), "0");
}

struct TextCase {
  std::vector<uint8_t> bytes;
  int length, decimals;
  const char* text;
};

// Width is length plus one for the point when there are decimals. The minus takes a leading blank
// only when one is free, and a zero value shows all blanks.
TEST(DecimalText, NumberToText) {
  const TextCase cases[] = {
      {{0xF0, 0x00, 0x42}, 5, 0, "   42"},
      {{0xE0, 0x00, 0x42}, 5, 0, "  -42"},
      {{0xE9, 0x99, 0x99}, 5, 0, "99999"},  // no room for the minus sign
      {{0x00, 0x00}, 4, 2, "     "},         // zero shows as blanks
      {{0xF0, 0x00}, 3, 0, "   "},           // a lone sign nibble is zero too
      {{0x00, 0x05}, 4, 2, " 0.05"},
      {{0xE0, 0x05}, 3, 2, "0.05"},          // no room for the minus sign
      {{0xE0, 0x00, 0x05}, 5, 2, " -0.05"},
      {{0x12, 0x50}, 4, 2, "12.50"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberToText(c.bytes, c.length, c.decimals, '.'), c.text) << c.text;
  const uint8_t comma[] = {0x12, 0x50};
  EXPECT_EQ(numberToText(comma, 4, 2, ','), "12,50");
}

// Parsing display text must rebuild the exact bytes, sign nibble included; an all-blank text gives
// zero with an F sign.
TEST(DecimalText, TextToNumberRoundTripsDisplayText) {
  const TextCase cases[] = {
      {{0xF0, 0x00, 0x42}, 5, 0, "   42"},
      {{0xE0, 0x00, 0x42}, 5, 0, "  -42"},
      {{0x12, 0x50}, 4, 2, "12.50"},
      {{0xE0, 0x23, 0x45}, 5, 2, "-23.45"},
      {{0xF0, 0x00}, 3, 0, "   "},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> f(c.bytes.size(), 0xAA);
    textToNumber(c.text, f, c.length, c.decimals, '.');
    EXPECT_EQ(f, c.bytes) << c.text;
  }
}

// Places the text's point at the field's decimals: missing decimals become zeros and extra ones
// are cut without rounding. Leading digits beyond the field are dropped, so 123456 into L3 keeps
// 456, with the 4 in the low nibble beside the sign.
TEST(DecimalText, AlignedTextLinesUpDecimals) {
  struct Case {
    const char* text;
    int length, decimals;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"12.5", 5, 2, {0xF0, 0x12, 0x50}},     // missing decimal becomes zero
      {"12.567", 5, 2, {0xF0, 0x12, 0x56}},   // extra decimals dropped, not rounded
      {"12  ", 5, 2, {0xF0, 0x12, 0x00}},     // integer text, trailing blanks moved
      {"-3", 5, 2, {0xE0, 0x03, 0x00}},
      {"7.9", 3, 0, {0xF0, 0x07}},
      {"123456", 3, 0, {0xF4, 0x56}},          // rightmost positions kept
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> f(c.bytes.size(), 0xAA);
    textToNumberAligned(c.text, f, c.length, c.decimals, '.');
    EXPECT_EQ(f, c.bytes) << c.text;
  }
}

// Plain text drops trailing decimal zeros, drops the point when nothing follows it, and gives an
// empty string for zero.
TEST(DecimalText, RegisterToPlainText) {
  EXPECT_EQ(registerToPlainText(WorkRegister::parse("2.50"), '.'), "2.5");
  EXPECT_EQ(registerToPlainText(WorkRegister::parse("3.00"), '.'), "3");
  EXPECT_EQ(registerToPlainText(WorkRegister::parse("0"), '.'), "");
  EXPECT_EQ(registerToPlainText(WorkRegister::parse("0.25"), ','), "0,25");
  EXPECT_EQ(registerToPlainText(WorkRegister::parse("-2.5"), '.'), "-2.5");
}

struct EditCase {
  const char* value;
  int length, decimals;
  uint8_t thousands, currency, style;
  const char* want;
};

TEST(DecimalEdit, FormatStylesFromDisplayText) {
  // Display texts as a field of length 10 (and 8) with 2 decimals shows -1234.50.
  NumberStyle style;
  // Negatives are parenthesised and a positive keeps a trailing blank where the closing mark would
  // go. When the text has too few leading blanks, the currency sign is left out, as the second
  // case shows.
  uint8_t flags = editFlagsFromLetters('Y', 'Y', 'P');
  EXPECT_EQ(editFormatText("   -1234.50", 2, false, flags, style), " $(1,234.50)");
  EXPECT_EQ(editFormatText(" -1234.50", 2, false, flags, style), "(1,234.50)");  // width used up
  EXPECT_EQ(editFormatText("    1234.50", 2, false, flags, style), "  $1,234.50 ");
}

// Each case stores the value into a zeroed field, except 0, and edits it with the thousands,
// currency and sign-style letters. The outputs show styles L, T, P, C and A marking a negative
// with a leading minus, a trailing minus, parentheses, CR and angle brackets. T, C and P leave
// blanks in that place for positives.
TEST(DecimalEdit, FormatStylesOfStoredNumbers) {
  const EditCase cases[] = {
      {"0", 4, 2, 'N', 'N', 'L', " 0.00"},
      {"0", 5, 0, 'N', 'N', 'L', "    0"},
      {"0", 5, 2, 'N', 'Y', 'T', " $0.00 "},
      {"-42", 7, 0, 'N', 'N', 'L', "    -42"},
      {"-42", 7, 0, 'N', 'N', 'T', "     42-"},
      {"42", 7, 0, 'N', 'N', 'T', "     42 "},
      {"-42", 7, 0, 'N', 'N', 'P', "    (42)"},
      {"-42", 7, 0, 'N', 'N', 'C', "     42CR"},
      {"42", 7, 0, 'N', 'N', 'C', "     42  "},
      {"-42", 7, 0, 'N', 'N', 'A', "    <42>"},
      {"-42", 6, 0, 'N', 'N', 'T', "    42 "},     // even length: the sign was never stored
      {"1234567", 9, 0, 'Y', 'N', 'L', "1,234,567"},
      {"123456", 6, 0, 'Y', 'N', 'L', "23,456"},     // digits stop at the width
      {"-1234567", 7, 0, 'N', 'N', 'T', "1234567-"},  // no room for "-" in the display
      {"-1234567", 7, 0, 'N', 'N', 'L', "1234567"},   // nor for a leading one
      {"1000", 7, 0, 'Y', 'Y', 'L', " $1,000"},
      {"-0.5", 5, 2, 'N', 'N', 'L', " -0.50"},
  };
  NumberStyle style;
  for (const auto& c : cases) {
    std::vector<uint8_t> f(static_cast<size_t>(packedSize(c.length)), 0);
    // Zero stays the all-zero field, with no sign nibble.
    if (std::string(c.value) != "0") storePacked(WorkRegister::parse(c.value), f, c.length, c.decimals);
    uint8_t flags = editFlagsFromLetters(c.thousands, c.currency, c.style);
    EXPECT_EQ(editFormat(f, c.length, c.decimals, flags, style), c.want) << c.value << " L" << c.length;
  }
}

TEST(DecimalEdit, ConfiguredCharacters) {
  // The output shows the first character used as the decimal point, the second as the currency
  // sign and the third as the thousands separator.
  NumberStyle style{',', 'L', '.'};
  // Seven bytes hold 13 digits, the first byte's high nibble taking the sign.
  std::vector<uint8_t> f(7, 0);
  storePacked(WorkRegister::parse("1234567.8"), f, 13, 2);
  EXPECT_EQ(editFormat(f, 13, 2, editFlagsFromLetters('Y', 'Y', 'L'), style), " L1.234.567,80");
  // Without flags a field shows its plain display text.
  EXPECT_EQ(formatNumber(f, 13, 2, 0, style), "    1234567,80");
}

// The three letters combine into one flag byte; these values pin that encoding.
TEST(DecimalEdit, FlagsFromLetters) {
  EXPECT_EQ(editFlagsFromLetters('Y', 'Y', 'P'), 0x27);
  EXPECT_EQ(editFlagsFromLetters('N', 'N', 'A'), 0x81);
  EXPECT_EQ(editFlagsFromLetters('N', 'Y', 'C'), 0x45);
}

// Adds packed fields digit by digit and ignores sign nibbles, so F0 05 adds as 5. A carry runs
// across bytes (0999 + 1 = 1000), and subtracting below zero leaves the tens complement within the
// field, so 3 - 5 gives 9998.
TEST(DecimalMemoryTables, PackedByteAdditionIgnoresSigns) {
  std::vector<uint8_t> t{0x00, 0x00};
  const uint8_t five[] = {0xF0, 0x05};
  packedAddBytes(t, five, false);
  EXPECT_EQ(t, (std::vector<uint8_t>{0x00, 0x05}));
  std::vector<uint8_t> u{0x00, 0x03};
  packedAddBytes(u, five, true);  // below zero: tens complement
  EXPECT_EQ(u, (std::vector<uint8_t>{0x99, 0x98}));
  std::vector<uint8_t> v{0x09, 0x99};
  const uint8_t one[] = {0x00, 0x01};
  packedAddBytes(v, one, false);
  EXPECT_EQ(v, (std::vector<uint8_t>{0x10, 0x00}));
}

// Packed bytes of every kind, read a word at a time: either the value the bytewise load
// reads, or a refusal, which only a nibble above 9 after the first may cause.
TEST(DecimalRandom, WordLoadMatchesBytewiseLoad) {
  std::mt19937_64 rng(20261213);
  for (int n = 0; n < 200000; ++n) {
    // Field sizes are 1 to 8 bytes. Three quarters of the fields hold only decimal digits after
    // the first nibble; the rest allow any nibble.
    const int size = 1 + static_cast<int>(rng() % 8);
    std::array<uint8_t, 8> word{};
    bool digitsOnly = rng() % 4 != 0;
    for (int k = 0; k < size; ++k) {
      uint8_t hi = static_cast<uint8_t>(rng() % 16), lo = static_cast<uint8_t>(rng() % 16);
      if (digitsOnly || rng() % 2) lo = lo % 10;
      if (digitsOnly && k > 0) hi = hi % 10;
      // A third of fields get an E or F sign nibble first.
      if (k == 0 && rng() % 3 == 0) hi = rng() % 2 ? 0xE : 0xF;
      word[static_cast<size_t>(k)] = static_cast<uint8_t>(hi << 4 | lo);
    }
    // Bytes past the field are random, so a word load that reads them must not let them change the
    // value.
    for (int k = size; k < 8; ++k) word[static_cast<size_t>(k)] = static_cast<uint8_t>(rng());
    int64_t fast = 0, bytewise = 0;
    // The bytewise load must accept every field, reading 2 * size digits with no decimals.
    ASSERT_TRUE(shortform::loadPacked(std::span<const uint8_t>(word.data(), static_cast<size_t>(size)), 2 * size, 0,
                                      bytewise));
    bool ok = shortform::loadWord(word.data(), size, fast);
    // Digit-only fields must load by word; other fields may be refused, but a loaded value must
    // never differ.
    if (digitsOnly) {
      ASSERT_TRUE(ok) << "size " << size;
    }
    if (ok) {
      ASSERT_EQ(fast, bytewise) << "size " << size;
    }
  }
}

}  // namespace
}  // namespace kwx
