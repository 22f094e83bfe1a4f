/*
 * Decimal fixed-point arithmetic on 40-digit work registers held one digit per byte, conversion
 * between registers and packed-decimal fields, display and edit formatting of stored fields, and a
 * Number type that tries a 64-bit short form before the register. The magnitude helpers work on
 * digit arrays lowest digit first and ignore signs. The register operations settle the sign
 * afterwards and end with normalize, so zero is positive. Packed fields are stored most
 * significant byte first; odd lengths carry an Fh/Eh sign nibble in the top of byte 0. Each Number
 * operation calls its shortform routine first; when that reports failure or an operand is wide, it
 * computes in registers and converts back through fromRegister.
 */
#include "values/decimal.h"
#include "values/short_number.h"

#include <algorithm>
#include <cstring>

namespace kwx {
namespace {

using Digits = std::array<uint8_t, kRegisterDigits>;

// Scans from digit 39 down, so the first differing digit decides; signs play no part.
int compareMagnitude(const Digits& a, const Digits& b) {
  for (int i = kRegisterDigits - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// A carry out of digit 39 is dropped, so the sum wraps modulo 10^40.
void addMagnitude(Digits& a, const Digits& b) {
  int carry = 0;
  for (int i = 0; i < kRegisterDigits; ++i) {
    int s = a[i] + b[i] + carry;
    // Each digit is 0..9, so s is at most 19 and one subtraction of 10 is enough.
    carry = s >= 10;
    a[i] = static_cast<uint8_t>(carry ? s - 10 : s);
  }
}

// a := a - b for a >= b.
void subtractMagnitude(Digits& a, const Digits& b) {
  // With a >= b no borrow is left after digit 39; a final borrow would be discarded.
  int borrow = 0;
  for (int i = 0; i < kRegisterDigits; ++i) {
    int s = a[i] - b[i] - borrow;
    borrow = s < 0;
    a[i] = static_cast<uint8_t>(borrow ? s + 10 : s);
  }
}

// a := b - a for b >= a.
void subtractFromMagnitude(Digits& a, const Digits& b) {
  int borrow = 0;
  for (int i = 0; i < kRegisterDigits; ++i) {
    // Each a[i] is read before the same index is overwritten, so the result can be built in place
    // in a.
    int s = b[i] - a[i] - borrow;
    borrow = s < 0;
    a[i] = static_cast<uint8_t>(borrow ? s + 10 : s);
  }
}

// Returns -1 for an all-zero array; callers use that as their zero test.
int topDigit(const Digits& d) {
  for (int i = kRegisterDigits - 1; i >= 0; --i)
    if (d[i] != 0) return i;
  return -1;
}

// Nibbles Ah to Fh, including the sign nibbles Eh and Fh, read as the digit 0.
uint8_t nibbleDigit(uint8_t nibble) { return nibble <= 9 ? nibble : 0; }

// The nibbles of a packed number of `count` bytes, index 0 the lowest digit.
uint8_t packedNibble(std::span<const uint8_t> bytes, int index) {
  int n = static_cast<int>(bytes.size());
  // Byte 0 is the most significant, so nibbles 0 and 1 live in the last byte. With 3 bytes, index
  // 4 gives byteIndex 0 and its low nibble, and index 5 the high nibble of the same byte. Index
  // must stay below 2 * bytes.size().
  int byteIndex = n - 1 - index / 2;
  uint8_t b = bytes[byteIndex];
  return (index % 2 == 0) ? (b & 0x0F) : (b >> 4);
}

}  // namespace

// Only the digits are checked; the sign flag is ignored.
bool WorkRegister::isZero() const {
  for (uint8_t d : digit)
    if (d) return false;
  return true;
}

WorkRegister WorkRegister::fromInteger(uint64_t value, bool negative) {
  WorkRegister r;
  // Integer digits start at position kRegisterFraction, so 123 gives digit[10]=3, digit[11]=2 and
  // digit[12]=1. A uint64_t has at most 20 digits, fewer than the 30 integer positions.
  for (int i = kRegisterFraction; i < kRegisterDigits && value; ++i) {
    r.digit[i] = static_cast<uint8_t>(value % 10);
    value /= 10;
  }
  r.negative = negative;
  r.normalize();
  return r;
}

uint64_t WorkRegister::integerPart() const {
  uint64_t v = 0;
  // Accumulates from digit 39 down to the units digit; unsigned overflow wraps modulo 2^64.
  for (int i = kRegisterDigits - 1; i >= kRegisterFraction; --i) v = v * 10 + digit[i];
  return v;
}

std::array<uint8_t, kRegisterBytes> WorkRegister::image() const {
  std::array<uint8_t, kRegisterBytes> out{};
  out[0] = negative ? 1 : 0;
  // Byte 1+i packs digit 2i in the low nibble and digit 2i+1 in the high nibble, so byte 1 holds
  // the two lowest fraction digits.
  for (int i = 0; i < 20; ++i) out[1 + i] = static_cast<uint8_t>(digit[2 * i] | (digit[2 * i + 1] << 4));
  return out;
}

WorkRegister WorkRegister::fromImage(std::span<const uint8_t, kRegisterBytes> bytes) {
  WorkRegister r;
  // Any nonzero sign byte means negative; normalize then clears the sign of a zero magnitude.
  r.negative = bytes[0] != 0;
  for (int i = 0; i < 20; ++i) {
    r.digit[2 * i] = nibbleDigit(bytes[1 + i] & 0x0F);
    r.digit[2 * i + 1] = nibbleDigit(bytes[1 + i] >> 4);
  }
  r.normalize();
  return r;
}

std::array<uint8_t, kRegisterBytes> WorkRegister::temporaryImage() const {
  auto img = image();
  // Only bytes 1..20 are reversed, so the sign stays first; nibble order within each byte is
  // unchanged.
  std::reverse(img.begin() + 1, img.end());
  return img;
}

WorkRegister WorkRegister::fromTemporaryImage(std::span<const uint8_t, kRegisterBytes> bytes) {
  std::array<uint8_t, kRegisterBytes> img;
  // The input is copied into a local array because reversing needs writable bytes; reversing again
  // restores the image layout for fromImage.
  std::copy(bytes.begin(), bytes.end(), img.begin());
  std::reverse(img.begin() + 1, img.end());
  return fromImage(img);
}

std::string WorkRegister::toString() const {
  std::string intPart, frac;
  int top = topDigit(digit);
  // Starts at the top digit or the units position, whichever is higher, so 0.5 still shows "0".
  // For 12.5: top is 11, the integer part is "12", and the fraction "5000000000" trims to "5".
  for (int i = std::max(top, kRegisterFraction); i >= kRegisterFraction; --i) intPart += char('0' + digit[i]);
  for (int i = kRegisterFraction - 1; i >= 0; --i) frac += char('0' + digit[i]);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  std::string s = (negative ? "-" : "") + intPart;
  if (!frac.empty()) s += "." + frac;
  return s;
}

WorkRegister WorkRegister::parse(const std::string& text) {
  WorkRegister r;
  size_t i = 0;
  bool neg = false;
  // Only a leading '-' counts as a sign.
  if (i < text.size() && text[i] == '-') {
    neg = true;
    ++i;
  }
  std::string intPart, frac;
  while (i < text.size() && text[i] != '.') intPart += text[i++];
  // Without a point frac stays empty; "1." also gives an empty fraction.
  if (i < text.size()) frac = text.substr(i + 1);
  int pos = kRegisterFraction;
  // Integer digits are placed from the one just before the point upward, so any beyond 30 are the
  // leading ones and are dropped.
  for (int k = static_cast<int>(intPart.size()) - 1; k >= 0 && pos < kRegisterDigits; --k, ++pos)
    r.digit[pos] = static_cast<uint8_t>(intPart[k] - '0');
  for (int k = 0; k < static_cast<int>(frac.size()) && k < kRegisterFraction; ++k)
    r.digit[kRegisterFraction - 1 - k] = static_cast<uint8_t>(frac[k] - '0');
  r.negative = neg;
  r.normalize();
  return r;
}

void decimalAdd(WorkRegister& a, const WorkRegister& b) {
  // Same signs add magnitudes and keep a's sign. Otherwise the smaller magnitude is taken from the
  // larger and the larger operand's sign wins: 3 + (-5) gives 5 - 3 = 2 with b's negative sign.
  if (a.negative == b.negative) {
    addMagnitude(a.digit, b.digit);
  } else {
    int c = compareMagnitude(a.digit, b.digit);
    // Equal magnitudes of opposite sign give a cleared, positive zero.
    if (c == 0) {
      a.clear();
      return;
    }
    if (c > 0) {
      subtractMagnitude(a.digit, b.digit);
    } else {
      subtractFromMagnitude(a.digit, b.digit);
      a.negative = b.negative;
    }
  }
  a.normalize();
}

void decimalSubtract(WorkRegister& a, const WorkRegister& b) {
  // b is flipped in a copy, so b stays unchanged and a call with a and b the same object still
  // works.
  WorkRegister nb = b;
  nb.negative = !b.negative;
  decimalAdd(a, nb);
}

// Schoolbook digit product. Both operands carry ten fraction digits, so the product carries
// twenty; shifting down by kRegisterFraction keeps ten, truncating the rest, and product digits
// above the shifted position 39 are lost.
void decimalMultiply(WorkRegister& a, const WorkRegister& b) {
  int ta = topDigit(a.digit), tb = topDigit(b.digit);
  // The sign is taken before a is overwritten; a zero operand returns a cleared, positive a.
  bool neg = a.negative != b.negative;
  if (ta < 0 || tb < 0) {
    a.clear();
    return;
  }
  // A column sums at most 40 products of 81, so 3240 fits easily in uint32_t; the carry pass below
  // turns columns into single digits.
  std::array<uint32_t, 2 * kRegisterDigits + 1> prod{};
  for (int i = 0; i <= ta; ++i) {
    if (!a.digit[i]) continue;
    for (int j = 0; j <= tb; ++j) prod[i + j] += a.digit[i] * b.digit[j];
  }
  uint32_t carry = 0;
  for (auto& p : prod) {
    uint32_t v = p + carry;
    p = v % 10;
    carry = v / 10;
  }
  // 1.5 * 2: a's digits 9 and 10 are 5 and 1, b's digit 10 is 2, so the columns are prod[19]=10
  // and prod[20]=2. After carries prod[20]=3, which lands at digit 10: the result is 3.
  for (int k = 0; k < kRegisterDigits; ++k) a.digit[k] = static_cast<uint8_t>(prod[k + kRegisterFraction]);
  a.negative = neg;
  a.normalize();
}

// Long division. Shifting a's digits up ten more places into a 50-digit dividend makes the integer
// quotient carry ten fraction digits. For 1/3 the dividend digit 20 is 1 and the divisor digit 10
// is 3, giving quotient digits 0..9 all 3, that is 0.3333333333.
void decimalDivide(WorkRegister& a, const WorkRegister& b) {
  int nb = topDigit(b.digit);
  bool neg = a.negative != b.negative;
  if (nb < 0) {
    a.clear();  // division by zero
    return;
  }
  constexpr int kDividendDigits = kRegisterDigits + kRegisterFraction;
  std::array<uint8_t, kDividendDigits> dividend{};
  for (int k = 0; k < kRegisterDigits; ++k) dividend[k + kRegisterFraction] = a.digit[k];
  // A zero dividend returns a positive zero even when the signs differ.
  int topA = topDigit(a.digit);
  if (topA < 0) {
    a.clear();
    return;
  }
  // Leading divisor digits as a 64-bit number for quotient digit estimates.
  int k = std::min(nb + 1, 17);
  uint64_t bt = 0;
  // bt is the top k digits of the divisor, at most 17 of them, so bt + 1 and rt below both fit in
  // 64 bits.
  for (int i = nb; i > nb - k; --i) bt = bt * 10 + b.digit[i];

  std::array<uint8_t, kRegisterDigits + 2> rem{};  // remainder, < 10 * divisor
  std::array<uint8_t, kDividendDigits> quot{};
  // Compares the nb+2 remainder digits with the divisor; a nonzero rem[nb+1] means the remainder
  // is longer and so larger. Equality counts as at least, so an exact multiple is subtracted once
  // more.
  auto remAtLeastDivisor = [&]() {
    if (rem[nb + 1]) return true;
    for (int i = nb; i >= 0; --i)
      if (rem[i] != b.digit[i]) return rem[i] > b.digit[i];
    return true;
  };
  // Only dividend digits from the highest nonzero one down are processed; higher quotient digits
  // stay zero.
  for (int i = topA + kRegisterFraction; i >= 0; --i) {
    // Before the shift the remainder is below the divisor, so rem[nb+1] is zero and multiplying by
    // ten loses nothing.
    for (int j = nb + 1; j > 0; --j) rem[j] = rem[j - 1];
    rem[0] = dividend[i];
    // Under-estimate of the quotient digit from the leading digits, then correct upward.
    uint64_t rt = 0;
    for (int j = nb + 1; j > nb - k; --j) rt = rt * 10 + rem[j];
    // rt is the k+1 remainder digits from rem[nb+1] down, aligned one place above bt. The
    // remainder is at least rt times that power of ten, and the divisor is below bt + 1 times it,
    // so rt / (bt + 1) never exceeds the true quotient digit.
    uint64_t q = rt / (bt + 1);
    if (q > 9) q = 9;
    if (q) {
      int borrow = 0;
      int carry = 0;
      // Subtracts q times the divisor in one pass, with the multiplication carry and the
      // subtraction borrow kept per digit.
      for (int j = 0; j <= nb + 1; ++j) {
        int prod = (j <= nb ? b.digit[j] : 0) * static_cast<int>(q) + carry;
        carry = prod / 10;
        int s = rem[j] - prod % 10 - borrow;
        borrow = s < 0;
        rem[j] = static_cast<uint8_t>(borrow ? s + 10 : s);
      }
    }
    // Each further subtraction adds one to q until the remainder is below the divisor; q ends at
    // most 9 because the remainder was below ten divisors.
    while (remAtLeastDivisor()) {
      int borrow = 0;
      for (int j = 0; j <= nb + 1; ++j) {
        int s = rem[j] - (j <= nb ? b.digit[j] : 0) - borrow;
        borrow = s < 0;
        rem[j] = static_cast<uint8_t>(borrow ? s + 10 : s);
      }
      ++q;
    }
    quot[i] = static_cast<uint8_t>(q);
  }
  // Only the lowest 40 of the 50 quotient digits are kept.
  for (int d = 0; d < kRegisterDigits; ++d) a.digit[d] = quot[d];
  a.negative = neg;
  a.normalize();
}

int decimalCompare(const WorkRegister& a, const WorkRegister& b) {
  // A negative flag on a zero magnitude is ignored, so -0 compares equal to 0.
  bool na = a.negative && !a.isZero();
  bool nbg = b.negative && !b.isZero();
  if (na != nbg) return na ? -1 : 1;
  int c = compareMagnitude(a.digit, b.digit);
  // When both are negative the larger magnitude is the smaller value, so the magnitude result is
  // reversed.
  return na ? -c : c;
}

WorkRegister loadPacked(std::span<const uint8_t> bytes, int length, int decimals) {
  WorkRegister r;
  // The span can shorten the field; an empty field loads as zero.
  int size = std::min<int>(packedSize(length), static_cast<int>(bytes.size()));
  if (size <= 0) return r;
  bytes = bytes.first(size);
  int nibbles = 2 * size;
  // The sign nibble is read from byte 0 whatever the length; as a digit it reads 0 through
  // nibbleDigit.
  uint8_t top = bytes[0] >> 4;
  r.negative = top == 0x0E;
  // The field's lowest nibble goes to register position kRegisterFraction - decimals: with two
  // decimals it lands at digit 8, the hundredths.
  int base = kRegisterFraction - decimals;
  for (int j = 0; j < nibbles; ++j) {
    int pos = base + j;
    // Nibbles beyond either end of the register are skipped, as happens when decimals exceeds 10
    // or the field is very long.
    if (pos < 0 || pos >= kRegisterDigits) continue;
    r.digit[pos] = nibbleDigit(packedNibble(bytes, j));
  }
  r.normalize();
  return r;
}

void storePacked(const WorkRegister& value, std::span<uint8_t> bytes, int length, int decimals) {
  int size = std::min<int>(packedSize(length), static_cast<int>(bytes.size()));
  if (size <= 0) return;
  int nibbles = 2 * size;
  int base = kRegisterFraction - decimals;
  std::array<uint8_t, 2 * 128> field{};
  auto regDigit = [&](int pos) -> uint8_t { return (pos >= 0 && pos < kRegisterDigits) ? value.digit[pos] : 0; };
  // field[j] is the field's j-th nibble from the lowest, taken from register position base + j;
  // positions outside the register read as 0.
  for (int j = 0; j < nibbles; ++j) field[j] = regDigit(base + j);
  // The register digit just below the field's last decimal decides rounding, independent of the
  // sign. 2.345 into two decimals: base is 8, digit 7 is 5, so the field's digits 234 become 235.
  if (regDigit(base - 1) >= 5) {
    for (int j = 0; j < nibbles; ++j) {
      // The carry ripples upward; a carry out of the top nibble is lost, so all nines wrap to
      // zeros.
      if (++field[j] < 10) break;
      field[j] = 0;
    }
  }
  // Checked after rounding, so a value that rounds to zero gets the positive sign nibble.
  bool anyDigit = false;
  for (int j = 0; j < nibbles; ++j) anyDigit |= field[j] != 0;
  for (int k = 0; k < size; ++k) {
    // Byte 0 receives the two highest nibbles, the last byte the two lowest.
    int hi = nibbles - 1 - 2 * k, lo = hi - 1;
    bytes[k] = static_cast<uint8_t>((field[hi] << 4) | field[lo]);
  }
  // Only an odd-length field has a spare top nibble; if rounding or the value left a digit there,
  // it is not replaced by a sign.
  if ((length % 2) == 1 && (bytes[0] >> 4) == 0)
    bytes[0] = static_cast<uint8_t>((value.negative && anyDigit ? 0xE0 : 0xF0) | (bytes[0] & 0x0F));
}

bool packedIsZero(std::span<const uint8_t> bytes, int length) {
  int size = std::min<int>(packedSize(length), static_cast<int>(bytes.size()));
  for (int k = 0; k < size; ++k) {
    uint8_t b = bytes[k];
    // A first byte of exactly F0h, a positive sign over a zero digit, still counts as zero; E0h
    // does not.
    if (k == 0 && (b == 0xF0)) continue;
    if (b) return false;
  }
  return true;
}

bool packedIsNegative(std::span<const uint8_t> bytes, int length) {
  // For even lengths the top nibble is a digit position, which a digit 0..9 never makes Eh.
  if (packedSize(length) <= 0 || bytes.empty()) return false;
  return (bytes[0] >> 4) == 0x0E;
}

std::string numberToText(std::span<const uint8_t> bytes, int length, int decimals, char decimalPoint) {
  int width = length + (decimals > 0 ? 1 : 0);
  std::string out(static_cast<size_t>(std::max(width, 0)), ' ');
  // A zero field, including one whose first byte is F0h, displays as blanks of the full width.
  if (length <= 0 || packedIsZero(bytes, length)) return out;
  int size = std::min<int>(packedSize(length), static_cast<int>(bytes.size()));
  bytes = bytes.first(size);
  std::string text;
  text.reserve(out.size());
  for (int i = 0; i < length; ++i) {
    // The point goes in when the digits still to come equal decimals: with length 5 and two
    // decimals it precedes the fourth digit.
    if (decimals > 0 && length - i == decimals) text += decimalPoint;
    int nibbleIndex = length - 1 - i;  // counted from the lowest digit
    // For odd lengths the length digits cover nibbles 0..length-1, so the sign nibble at index
    // length is never read.
    uint8_t d = nibbleIndex < 2 * size ? nibbleDigit(packedNibble(bytes, nibbleIndex)) : 0;
    text += static_cast<char>('0' + d);
  }
  int intDigits = length - decimals;
  int i = 0;
  for (; i < intDigits && i < static_cast<int>(text.size()) && text[i] == '0'; ++i) text[i] = ' ';
  // With length 5 and two decimals, 0.05 becomes "   .05" after blanking, and the restored zero
  // gives "  0.05".
  if (intDigits > 0 && i == intDigits) {
    // Integer part empty: keep one zero before the decimal point (or as the last digit).
    text[intDigits - 1] = '0';
  }
  if (packedIsNegative(bytes, length)) {
    size_t first = text.find_first_not_of(' ');
    // The minus takes the blank just left of the first digit; when digits fill the width no minus
    // appears, which editFormat allows for.
    if (first != std::string::npos && first > 0) text[first - 1] = '-';
  }
  return text;
}

// Each character of the text becomes one nibble in reading order, so the text must already be
// right aligned to the field; decimals is not used.
void textToNumber(std::string_view text, std::span<uint8_t> bytes, int length, int /*decimals*/,
                  char decimalPoint) {
  int size = std::min<int>(packedSize(length), static_cast<int>(bytes.size()));
  if (size <= 0) return;
  std::fill(bytes.begin(), bytes.begin() + size, 0);
  int nibbles = 2 * size;
  std::array<uint8_t, 2 * 128> seq{};  // in reading order, most significant first
  // For odd lengths nibble 0 is the sign position, so the first character lands at nibble 1.
  int pos = (length % 2 == 1) ? 1 : 0;
  bool negative = false;
  for (char ch : text) {
    uint8_t c = static_cast<uint8_t>(ch);
    // The point is skipped only at the start of a byte; anywhere else it is read like any other
    // character.
    if (c == static_cast<uint8_t>(decimalPoint) && pos % 2 == 0) continue;
    uint8_t d = 0;
    if (c == '-') {
      negative = true;
    } else if (c != ' ') {
      d = nibbleDigit(c & 0x0F);
    }
    // Characters past the field's nibbles are dropped, losing the right end of the text.
    if (pos < nibbles) seq[pos] = d;
    ++pos;
  }
  bool anyDigit = false;
  for (int k = 0; k < size; ++k) {
    bytes[k] = static_cast<uint8_t>((seq[2 * k] << 4) | seq[2 * k + 1]);
    anyDigit |= bytes[k] != 0;
  }
  if (length % 2 == 1 && (bytes[0] >> 4) == 0)
    bytes[0] = static_cast<uint8_t>((negative && anyDigit ? 0xE0 : 0xF0) | (bytes[0] & 0x0F));
}

void textToNumberAligned(std::string_view text, std::span<uint8_t> bytes, int length, int decimals,
                         char decimalPoint) {
  std::string s(text);
  // Trailing blanks move to the front, right-aligning the text in the same width; an all-blank
  // text stays blank.
  size_t end = s.find_last_not_of(' ');
  s = (end == std::string::npos) ? std::string(s.size(), ' ')
                                 : std::string(s.size() - end - 1, ' ') + s.substr(0, end + 1);
  std::string intPart = s, frac;
  size_t point = s.find(decimalPoint);
  if (point != std::string::npos) {
    intPart = s.substr(0, point);
    frac = s.substr(point + 1);
  }
  if (decimals > 0) {
    // Missing decimals are padded with '0' and extra ones cut: "12.5" with two decimals gives
    // "12.50".
    frac.resize(static_cast<size_t>(decimals), '0');
  } else {
    frac.clear();
  }
  std::string t = intPart;
  if (decimals > 0) t += decimalPoint + frac;
  size_t width = static_cast<size_t>(length + (decimals > 0 ? 1 : 0));
  // Keeps the right end when too long, otherwise pads on the left: "12.50" in a width of 6 (length
  // 5, two decimals) becomes " 12.50".
  if (t.size() > width) t = t.substr(t.size() - width);
  else t = std::string(width - t.size(), ' ') + t;
  textToNumber(t, bytes, length, decimals, decimalPoint);
}

std::string editFormatText(std::string_view display, int decimals, bool negative, uint8_t flags,
                           const NumberStyle& style) {
  int width = static_cast<int>(display.size());
  std::string area(display.size(), ' ');
  int pos = width;
  bool stopped = false;
  // Writes right to left. Once the area is full it sets stopped and refuses every later character,
  // so any separators, sign or currency still to come are dropped.
  auto put = [&](char c) {
    if (stopped || pos == 0) {
      stopped = true;
      return false;
    }
    area[static_cast<size_t>(--pos)] = c;
    return true;
  };
  // intWidth counts the positions before the decimal point.
  int intWidth = width - (decimals > 0 ? decimals + 1 : 0);
  std::string intDigits, frac;
  for (int i = 0; i < width; ++i) {
    char c = display[static_cast<size_t>(i)];
    // A '-' anywhere marks the value negative and is never taken as a digit.
    if (c == '-') negative = true;
    else if (i < intWidth && c != ' ') intDigits += c;
  }
  if (decimals > 0 && intWidth >= 0) frac = std::string(display.substr(static_cast<size_t>(intWidth + 1)));
  // Zero when the display holds only blanks, minus signs and zeros, or when its integer part does
  // and every fraction character is '0'.
  bool zero = display.find_first_not_of(" -0") == std::string_view::npos ||
              (decimals > 0 && intWidth >= 0 &&
               display.substr(0, static_cast<size_t>(intWidth)).find_first_not_of(" -0") == std::string_view::npos &&
               frac.find_first_not_of('0') == std::string::npos);
  // Zero prints as 0 with every decimal as '0', and never with a sign.
  if (zero) {
    negative = false;
    if (decimals > 0) {
      for (int i = 0; i < decimals; ++i) put('0');
      put(style.decimalPoint);
    }
    put('0');
  } else {
    for (int i = static_cast<int>(frac.size()) - 1; i >= 0; --i) put(frac[static_cast<size_t>(i)]);
    if (decimals > 0) put(style.decimalPoint);
    int count = 0;
    // Digits go right to left, with a separator before every third one: 1234567 gives 1,234,567.
    for (int i = static_cast<int>(intDigits.size()) - 1; i >= 0 && !stopped; --i, ++count) {
      if (count > 0 && count % 3 == 0 && (flags & kEditThousands)) put(style.thousands);
      put(intDigits[static_cast<size_t>(i)]);
    }
  }
  const char* trailerNeg = "";
  const char* trailerPos = "";
  char prefix = 0;
  // Only the first set style flag in this order is used; with none, a negative value shows no sign
  // at all.
  if (flags & kEditLeadingMinus) {
    prefix = '-';
  } else if (flags & kEditTrailingMinus) {
    trailerNeg = "-";
    trailerPos = " ";
  } else if (flags & kEditParentheses) {
    prefix = '(';
    trailerNeg = ")";
    trailerPos = " ";
  } else if (flags & kEditCredit) {
    trailerNeg = "CR";
    trailerPos = "  ";
  } else if (flags & kEditAngles) {
    prefix = '<';
    trailerNeg = ">";
    trailerPos = " ";
  }
  bool signShown = false;
  // Styles without a prefix count as shown; a prefix dropped for lack of room leaves the positive
  // trailer.
  if (negative && !stopped) signShown = prefix ? put(prefix) : true;
  // Written after the prefix, so the currency sits to its left, as in $(1,234).
  if ((flags & kEditCurrency) && !stopped) put(style.currency);
  // The positive trailer has the same length as the negative one, so positive and negative results
  // keep the same width.
  return area + (signShown ? trailerNeg : trailerPos);
}

std::string editFormat(std::span<const uint8_t> bytes, int length, int decimals, uint8_t flags,
                       const NumberStyle& style) {
  std::string display = numberToText(bytes, length, decimals, style.decimalPoint);
  // A negative number whose digits fill the display has no minus there; the sign still counts.
  bool negative = !packedIsZero(bytes, length) && packedIsNegative(bytes, length);
  return editFormatText(display, decimals, negative, flags, style);
}

std::string formatNumber(std::span<const uint8_t> bytes, int length, int decimals, uint8_t flags,
                         const NumberStyle& style) {
  // Any nonzero flags byte, even kEditPresent alone, selects edit formatting.
  if (flags != 0) return editFormat(bytes, length, decimals, flags, style);
  return numberToText(bytes, length, decimals, style.decimalPoint);
}

std::string registerToPlainText(const WorkRegister& value, char decimalPoint) {
  // The integer part keeps 20 digits, as the 30-digit work number with ten decimals does.
  constexpr int kIntegerTop = kRegisterFraction + 20;
  std::string intPart, frac;
  bool leading = true;
  // Leading zeros are skipped; register digits 30..39 are never shown.
  for (int i = kIntegerTop - 1; i >= kRegisterFraction; --i) {
    if (leading && value.digit[i] == 0) continue;
    leading = false;
    intPart += static_cast<char>('0' + value.digit[i]);
  }
  for (int i = kRegisterFraction - 1; i >= 0; --i) frac += static_cast<char>('0' + value.digit[i]);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  // Zero gives the empty text; a value below one gets "0" before its fraction, as 0.5 does.
  if (intPart.empty() && frac.empty()) return {};
  if (intPart.empty()) intPart = "0";
  std::string s = intPart;
  if (!frac.empty()) s += decimalPoint + frac;
  if (value.negative) s = "-" + s;
  return s;
}

uint8_t editFlagsFromLetters(uint8_t thousands, uint8_t currency, uint8_t style) {
  // kEditPresent is always set, so the result is nonzero and formatNumber always edits; a style
  // letter other than the five leaves no sign style.
  uint8_t f = kEditPresent;
  if (thousands == 'Y') f |= kEditThousands;
  if (currency == 'Y') f |= kEditCurrency;
  switch (style) {
    case 'L': f |= kEditLeadingMinus; break;
    case 'T': f |= kEditTrailingMinus; break;
    case 'P': f |= kEditParentheses; break;
    case 'C': f |= kEditCredit; break;
    case 'A': f |= kEditAngles; break;
    default: break;
  }
  return f;
}

// ---------------------------------------------------------------------------------------
// Number: the short form with a fall-back to the register

namespace {

using Wide = __int128;
using shortform::kPow10;
using shortform::kPow10Wide;
using shortform::kPackedValue;
using shortform::kPackedByte;
using shortform::kPackedPair;

Number wideNumber(const WorkRegister& r) {
  Number n;
  n.wide = true;
  // reg is built in the union storage with placement new; mantissa and scale stay 0.
  new (&n.reg) WorkRegister(r);
  return n;
}

}  // namespace

Number Number::fromRegister(const WorkRegister& r) {
  int top = topDigit(r.digit);
  if (top < 0) return Number{};
  int low = 0;
  while (r.digit[static_cast<size_t>(low)] == 0) ++low;
  // scale is the count of fraction digits up to the lowest nonzero one; whole values get 0.
  int scale = low >= kRegisterFraction ? 0 : kRegisterFraction - low;
  int from = kRegisterFraction - scale;
  // Up to 18 digits from `from` to `top` always fit in int64_t; longer values stay wide.
  if (top - from + 1 > 18) return wideNumber(r);
  int64_t m = 0;
  for (int i = top; i >= from; --i) m = m * 10 + r.digit[static_cast<size_t>(i)];
  // 12.50 has digits 11, 10, 9 equal to 1, 2, 5, so low is 9, scale 1 and m is 125. For 1200 low
  // is 12, scale 0 and m stays 1200.
  return of(r.negative ? -m : m, scale);
}

WorkRegister Number::toRegister() const {
  if (wide) return reg;
  WorkRegister r;
  uint64_t mag = mantissa < 0 ? static_cast<uint64_t>(-mantissa) : static_cast<uint64_t>(mantissa);
  // Digits start at position kRegisterFraction - scale: mantissa 125 with scale 1 fills digits 9,
  // 10 and 11.
  for (int i = kRegisterFraction - scale; mag; ++i) {
    r.digit[static_cast<size_t>(i)] = static_cast<uint8_t>(mag % 10);
    mag /= 10;
  }
  r.negative = mantissa < 0;
  return r;
}

namespace {

void addShortOrWide(Number& a, const Number& b, bool subtract) {
  // Both operands must be short and shortform::add must report success, after which the result is
  // already in a; otherwise the register path runs and fromRegister chooses the form of the
  // result.
  if (!a.wide && !b.wide && shortform::add(a.mantissa, a.scale, b.mantissa, b.scale, subtract)) return;
  WorkRegister r = a.toRegister();
  if (subtract) decimalSubtract(r, b.toRegister());
  else decimalAdd(r, b.toRegister());
  a = Number::fromRegister(r);
}

}  // namespace

void numberAdd(Number& a, const Number& b) { addShortOrWide(a, b, false); }
void numberSubtract(Number& a, const Number& b) { addShortOrWide(a, b, true); }

void numberMultiply(Number& a, const Number& b) {
  // Same scheme as addition: short form first, register on failure or wide operands.
  if (!a.wide && !b.wide && shortform::multiply(a.mantissa, a.scale, b.mantissa, b.scale)) return;
  WorkRegister r = a.toRegister();
  decimalMultiply(r, b.toRegister());
  a = Number::fromRegister(r);
}

void numberDivide(Number& a, const Number& b) {
  if (!a.wide && !b.wide) {
    // A failed short division falls through to the register division, which returns zero for a
    // zero divisor.
    if (shortform::divide(a.mantissa, a.scale, b.mantissa, b.scale)) return;
  }
  WorkRegister r = a.toRegister();
  decimalDivide(r, b.toRegister());
  a = Number::fromRegister(r);
}

int numberCompare(const Number& a, const Number& b) {
  // Mixed or wide operands are compared by value through their registers.
  if (!a.wide && !b.wide) return shortform::compare(a.mantissa, a.scale, b.mantissa, b.scale);
  return decimalCompare(a.toRegister(), b.toRegister());
}

Number loadPackedNumber(std::span<const uint8_t> bytes, int length, int decimals) {
  int size = std::min<int>(packedSize(length), static_cast<int>(bytes.size()));
  if (size <= 0) return Number{};
  // More than nine bytes or decimals outside 0..10 go through the register load.
  if (size > 9 || decimals < 0 || decimals > kRegisterFraction)
    return Number::fromRegister(loadPacked(bytes, length, decimals));
  int64_t m = 0;
  shortform::loadPacked(bytes, length, decimals, m);
  // The scale is the field's decimals even when trailing fraction digits are zero.
  return Number::of(m, decimals);
}

void storePackedNumber(const Number& value, std::span<uint8_t> bytes, int length, int decimals) {
  if (value.wide || decimals < 0 || decimals > kRegisterFraction) {
    storePacked(value.toRegister(), bytes, length, decimals);
    return;
  }
  int size = std::min<int>(packedSize(length), static_cast<int>(bytes.size()));
  if (size <= 0) return;
  uint64_t mag = value.mantissa < 0 ? static_cast<uint64_t>(-value.mantissa) : static_cast<uint64_t>(value.mantissa);
  unsigned __int128 q;
  // With fewer decimals than the field, the magnitude is scaled up by at most 10^10, which the
  // 128-bit product holds; otherwise the shortform routine rounds it to the field's decimals.
  if (value.scale <= decimals) {
    q = static_cast<unsigned __int128>(mag) * static_cast<uint64_t>(kPow10[decimals - value.scale]);
  } else {
    q = shortform::roundToDecimals(mag, value.scale, decimals);
  }
  if (size <= 9 && q <= UINT64_MAX) {
    // Up to 18 digits: two digits a byte from the last byte up.
    uint64_t v = static_cast<uint64_t>(q);
    // Keeps only the lowest 2*size digits, dropping those above the field.
    if (v >= static_cast<uint64_t>(kPow10[2 * size])) v %= static_cast<uint64_t>(kPow10[2 * size]);
    bool anyDigit = v != 0;
    // Below 10^8 with at least four bytes, the last four bytes come from two kPackedPair lookups
    // and the bytes above them are zeroed.
    if (v < 100000000u && size >= 4) {
      // Most values: eight digits from two table reads, the bytes above them zero.
      const uint32_t x = static_cast<uint32_t>(v);
      const uint16_t high = kPackedPair[x / 10000u], low = kPackedPair[x % 10000u];
      uint8_t* b = bytes.data() + (size - 4);
      std::memset(bytes.data(), 0, static_cast<size_t>(size - 4));
      b[0] = static_cast<uint8_t>(high >> 8);
      b[1] = static_cast<uint8_t>(high);
      b[2] = static_cast<uint8_t>(low >> 8);
      b[3] = static_cast<uint8_t>(low);
      if ((length % 2) == 1 && (bytes[0] >> 4) == 0)
        bytes[0] = static_cast<uint8_t>((value.mantissa < 0 && anyDigit ? 0xE0 : 0xF0) | (bytes[0] & 0x0F));
      return;
    }
    int k = size - 1;
    // Each step fills two bytes from four digits, from the last byte up. An odd size leaves k at 0
    // for one last byte from two digits; an even size ends at -1.
    for (; k >= 1; k -= 2) {  // four digits a step
      uint16_t two = kPackedPair[v % 10000];
      v /= 10000;
      bytes[static_cast<size_t>(k)] = static_cast<uint8_t>(two);
      bytes[static_cast<size_t>(k - 1)] = static_cast<uint8_t>(two >> 8);
    }
    if (k == 0) bytes[0] = kPackedByte[v % 100];
    if ((length % 2) == 1 && (bytes[0] >> 4) == 0)
      bytes[0] = static_cast<uint8_t>((value.mantissa < 0 && anyDigit ? 0xE0 : 0xF0) | (bytes[0] & 0x0F));
    return;
  }
  // Digits above the field are dropped. Eight digits at a time, four independent bytes.
  bool anyDigit = false;
  int k = size - 1;
  // Splits q into eight-digit chunks, using 64-bit division once q fits; the loop stops early when
  // q runs out.
  while (k >= 0 && q != 0) {
    uint32_t chunk;
    if (q <= UINT64_MAX) {
      uint64_t v = static_cast<uint64_t>(q);
      chunk = static_cast<uint32_t>(v % 100000000u);
      q = v / 100000000u;
    } else {
      chunk = static_cast<uint32_t>(q % 100000000u);
      q /= 100000000u;
    }
    // Each chunk yields four bytes, lowest two digits first, stored from byte k downward.
    uint8_t four[4] = {kPackedByte[chunk % 100], kPackedByte[chunk / 100 % 100], kPackedByte[chunk / 10000 % 100],
                       kPackedByte[chunk / 1000000]};
    for (int j = 0; j < 4 && k >= 0; ++j, --k) {
      bytes[static_cast<size_t>(k)] = four[j];
      anyDigit |= four[j] != 0;
    }
  }
  // Bytes above the last chunk are zeroed; anyDigit reflects only the stored bytes.
  for (; k >= 0; --k) bytes[static_cast<size_t>(k)] = 0;
  if ((length % 2) == 1 && (bytes[0] >> 4) == 0)
    bytes[0] = static_cast<uint8_t>((value.mantissa < 0 && anyDigit ? 0xE0 : 0xF0) | (bytes[0] & 0x0F));
}

uint64_t numberIntegerPart(const Number& value) {
  if (value.wide) return value.reg.integerPart();
  uint64_t mag = value.mantissa < 0 ? static_cast<uint64_t>(-value.mantissa) : static_cast<uint64_t>(value.mantissa);
  // Dividing by 10^scale truncates the fraction.
  return mag / static_cast<uint64_t>(kPow10[value.scale]);
}

void packedAddBytes(std::span<uint8_t> target, std::span<const uint8_t> operand, bool subtract) {
  // The spans are aligned at their first bytes and only the shorter length is used; the final
  // carry or borrow is dropped.
  size_t n = std::min(target.size(), operand.size());
  int carry = 0;
  for (size_t k = n; k-- > 0;) {
    uint8_t t = target[k], o = operand[k];
    int nib[2];
    for (int h = 0; h < 2; ++h) {
      // Low nibble before high, each read through nibbleDigit, so a sign nibble is treated as 0
      // and replaced by a digit. 05h minus 07h gives 98h, the tens complement of 2 in two digits.
      int a = nibbleDigit(h == 0 ? (t & 0x0F) : (t >> 4));
      int b = nibbleDigit(h == 0 ? (o & 0x0F) : (o >> 4));
      int s = subtract ? a - b - carry : a + b + carry;
      if (subtract) {
        carry = s < 0;
        if (carry) s += 10;
      } else {
        carry = s >= 10;
        if (carry) s -= 10;
      }
      nib[h] = s;
    }
    target[k] = static_cast<uint8_t>((nib[1] << 4) | nib[0]);
  }
}

}  // namespace kwx
