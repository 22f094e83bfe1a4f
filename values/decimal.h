// Packed decimal numbers and the 40-digit work registers. All arithmetic of the system is
// decimal fixed point; nothing here uses floating point.
#pragma once
#include <array>
#include <new>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kwx {

// Number of digits in a work register and how many of them are fraction digits.
inline constexpr int kRegisterDigits = 40;
inline constexpr int kRegisterFraction = 10;
// Size of the register image: a sign byte and 20 bytes of packed digits.
inline constexpr int kRegisterBytes = 21;

// Edit format flag bits (byte 9 of a field descriptor).
enum EditFlag : uint8_t {
  kEditPresent = 0x01,
  kEditThousands = 0x02,
  kEditCurrency = 0x04,
  kEditLeadingMinus = 0x08,   // "L"
  kEditTrailingMinus = 0x10,  // "T"
  kEditParentheses = 0x20,    // "P"
  kEditCredit = 0x40,         // "C": the letters CR
  kEditAngles = 0x80,         // "A"
};

// The characters the configuration chooses for numbers.
struct NumberStyle {
  char decimalPoint = '.';
  char currency = '$';
  char thousands = ',';
};

// A work register: 40 decimal digits, the lowest ten of them the fraction, and a sign.
// Digits are kept one per byte, digit[0] the lowest; the packed 21-byte image of the
// system (sign byte, then 20 digit bytes least significant first) is available through
// image() and fromImage().
class WorkRegister {
 public:
  bool negative = false;
  std::array<uint8_t, kRegisterDigits> digit{};

  void clear() {
    negative = false;
    digit.fill(0);
  }
  bool isZero() const;
  // A zero magnitude is always positive, so that comparisons and stores never see -0.
  void normalize() {
    if (isZero()) negative = false;
  }

  // Integer value: the whole-number digits, truncated toward zero; 0 when it does not fit.
  static WorkRegister fromInteger(uint64_t value, bool negative = false);
  // Integer part of the magnitude, reduced modulo 2^64 (digits above the 19th are ignored).
  uint64_t integerPart() const;

  // Register image: byte 0 sign (0/1), bytes 1..20 packed digits least significant first.
  std::array<uint8_t, kRegisterBytes> image() const;
  static WorkRegister fromImage(std::span<const uint8_t, kRegisterBytes> bytes);
  // Intermediate-result layout: sign byte, then the 20 digit bytes most significant first.
  std::array<uint8_t, kRegisterBytes> temporaryImage() const;
  static WorkRegister fromTemporaryImage(std::span<const uint8_t, kRegisterBytes> bytes);

  // Plain decimal text such as "-12.5" (fraction trailing zeros removed); for tests and
  // diagnostics.
  std::string toString() const;
  // Parses text of the form [-]digits[.digits]; digits beyond the register are dropped.
  static WorkRegister parse(const std::string& text);

  bool operator==(const WorkRegister& other) const = default;
};

// Register arithmetic: a := a op b. Carries beyond the 40th digit are lost silently.
void decimalAdd(WorkRegister& a, const WorkRegister& b);
void decimalSubtract(WorkRegister& a, const WorkRegister& b);
// Exact product cut to ten decimals by truncation.
void decimalMultiply(WorkRegister& a, const WorkRegister& b);
// Quotient with ten decimals, truncated. Division by zero gives zero.
void decimalDivide(WorkRegister& a, const WorkRegister& b);
// -1, 0 or 1 by value (sign first, then magnitude).
int decimalCompare(const WorkRegister& a, const WorkRegister& b);

// Storage size in bytes of a packed number of `length` digits.
inline constexpr int packedSize(int length) { return (length + 1) / 2; }

// Loads a packed number of `length` digits and `decimals` decimals into a register. A high
// nibble Eh of the first byte marks a negative number and Fh a positive one; both count as
// the digit 0. Nibbles above 9 that are not a sign read as 0.
WorkRegister loadPacked(std::span<const uint8_t> bytes, int length, int decimals);

// Stores a register into a packed field: rounds half away from zero at the field's last
// decimal, drops digits above the field, and sets the sign nibble Fh/Eh for odd lengths
// whose top nibble is free. Even lengths keep only the magnitude.
void storePacked(const WorkRegister& value, std::span<uint8_t> bytes, int length, int decimals);

// True when a stored number reads as zero (all bytes zero, or a lone Fh sign nibble).
bool packedIsZero(std::span<const uint8_t> bytes, int length);
// True when the stored number carries the negative sign nibble.
bool packedIsNegative(std::span<const uint8_t> bytes, int length);

// Display text of a stored number: `length` (+1 when decimals > 0) positions, digits right
// aligned, zero shown as blanks, "-" before the first digit when there is room.
std::string numberToText(std::span<const uint8_t> bytes, int length, int decimals, char decimalPoint);

// Text to number: reads the text left to right (blank 0, "-" 0 and negative, the decimal
// point skipped at a digit-pair boundary, other characters their low four bits when below
// 10, otherwise 0) and packs the digits into `bytes`.
void textToNumber(std::string_view text, std::span<uint8_t> bytes, int length, int decimals,
                  char decimalPoint);

// Text to number with decimal alignment: the text's fraction is lined up with the field's
// decimals (missing decimals become zeros, extra ones are dropped) before converting.
void textToNumberAligned(std::string_view text, std::span<uint8_t> bytes, int length, int decimals,
                         char decimalPoint);

// Applies an edit format to a stored number. The result is the display width, grown by
// the trailer of the negative style (one for T, P and A, two for C), right aligned.
std::string editFormat(std::span<const uint8_t> bytes, int length, int decimals, uint8_t flags,
                       const NumberStyle& style);

// The same starting from a display text (its minus sign, if any, is noted and removed);
// `negative` marks a negative value whose display had no room for the sign.
std::string editFormatText(std::string_view display, int decimals, bool negative, uint8_t flags,
                           const NumberStyle& style);

// Text of a stored number as fields show it: the edit format when flags are set,
// otherwise the display text.
std::string formatNumber(std::span<const uint8_t> bytes, int length, int decimals, uint8_t flags,
                         const NumberStyle& style);

// Register value as text for an alphanumeric target: fraction trailing zeros and a bare
// decimal point removed, "-" in front of a negative value; zero gives the empty text.
std::string registerToPlainText(const WorkRegister& value, char decimalPoint);

// Edit format flags byte built from FORMAT's letters.
uint8_t editFlagsFromLetters(uint8_t thousands, uint8_t currency, uint8_t style);

// A work register value in the form that costs least: a 64-bit mantissa with 0 to 10
// decimals when the value fits one (most business values), otherwise the 40-digit
// register. Every operation gives exactly the register's result; the register is used
// whenever the short form cannot hold an operand or the result.
struct Number {
  int64_t mantissa = 0;  // short form: value * 10^scale; never INT64_MIN
  uint8_t scale = 0;     // short form: 0..10
  bool wide = false;     // the value is in `reg`
  union {
    WorkRegister reg;  // only when wide: the short form neither clears nor copies it
  };

  Number() {}
  Number(const Number& o) : mantissa(o.mantissa), scale(o.scale), wide(o.wide) {
    if (wide) new (&reg) WorkRegister(o.reg);
  }
  Number& operator=(const Number& o) {
    mantissa = o.mantissa;
    scale = o.scale;
    wide = o.wide;
    if (wide) new (&reg) WorkRegister(o.reg);
    return *this;
  }
  ~Number() {}

  static Number of(int64_t mantissa, int scale) {
    Number n;
    n.mantissa = mantissa;
    n.scale = static_cast<uint8_t>(scale);
    return n;
  }
  // The register value, in the short form when it fits one.
  static Number fromRegister(const WorkRegister& r);
  WorkRegister toRegister() const;
  bool isZero() const { return wide ? reg.isZero() : mantissa == 0; }
};

void numberAdd(Number& a, const Number& b);
void numberSubtract(Number& a, const Number& b);
void numberMultiply(Number& a, const Number& b);
void numberDivide(Number& a, const Number& b);
int numberCompare(const Number& a, const Number& b);
// loadPacked and storePacked for Number.
Number loadPackedNumber(std::span<const uint8_t> bytes, int length, int decimals);
void storePackedNumber(const Number& value, std::span<uint8_t> bytes, int length, int decimals);
// Integer part of the magnitude modulo 2^64, as WorkRegister::integerPart.
uint64_t numberIntegerPart(const Number& value);

// Packed decimal digit addition or tens-complement subtraction of two equal-width byte
// strings, from the last byte to the first, signs ignored (memory tables).
void packedAddBytes(std::span<uint8_t> target, std::span<const uint8_t> operand, bool subtract);

}  // namespace kwx
