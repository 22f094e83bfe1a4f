// The short form's arithmetic on a bare mantissa and scale, kept in registers: the one
// definition behind Number's operations and the expression fast path. Each returns false
// when the result does not fit the short form, leaving its operands as they were; the
// caller then works in the 40-digit register.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "values/decimal.h"

namespace kwx::shortform {

using Wide = __int128;

inline constexpr std::array<int64_t, 19> kPow10 = [] {
  std::array<int64_t, 19> t{};
  int64_t v = 1;
  for (size_t i = 0; i < t.size(); ++i) {
    t[i] = v;
    if (i + 1 < t.size()) v *= 10;
  }
  return t;
}();

inline constexpr std::array<Wide, 21> kPow10Wide = [] {
  std::array<Wide, 21> t{};
  Wide v = 1;
  for (auto& e : t) {
    e = v;
    v *= 10;
  }
  return t;
}();

// Byte of two packed digits to its value 0..99; nibbles above 9 read as 0.
inline constexpr std::array<uint8_t, 256> kPackedValue = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    int hi = b >> 4, lo = b & 0x0F;
    t[static_cast<size_t>(b)] = static_cast<uint8_t>((hi <= 9 ? hi : 0) * 10 + (lo <= 9 ? lo : 0));
  }
  return t;
}();

// Value 0..99 to its packed byte.
inline constexpr std::array<uint8_t, 100> kPackedByte = [] {
  std::array<uint8_t, 100> t{};
  for (int v = 0; v < 100; ++v) t[static_cast<size_t>(v)] = static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
  return t;
}();

// Value 0..9999 to its two packed bytes, the high byte first in the upper half.
inline constexpr std::array<uint16_t, 10000> kPackedPair = [] {
  std::array<uint16_t, 10000> t{};
  for (int v = 0; v < 10000; ++v)
    t[static_cast<size_t>(v)] = static_cast<uint16_t>((kPackedByte[static_cast<size_t>(v / 100)] << 8) |
                                                      kPackedByte[static_cast<size_t>(v % 100)]);
  return t;
}();

// v / 10^k for k 0..18: a division by a constant is a multiplication, by a variable a
// division that takes tens of cycles.
[[gnu::always_inline]] inline uint64_t divPow10(uint64_t v, int k) {
  switch (k) {
    case 0: return v;
    case 1: return v / 10u;
    case 2: return v / 100u;
    case 3: return v / 1000u;
    case 4: return v / 10000u;
    case 5: return v / 100000u;
    case 6: return v / 1000000u;
    case 7: return v / 10000000u;
    case 8: return v / 100000000u;
    case 9: return v / 1000000000u;
    default: return v / static_cast<uint64_t>(kPow10[static_cast<size_t>(k)]);
  }
}

// A magnitude with `scale` decimals cut to fewer `decimals`, rounded half away from zero:
// only the digit after the last one kept counts.
[[gnu::always_inline]] inline uint64_t roundToDecimals(uint64_t mag, int scale, int decimals) {
  const uint64_t upToNext = divPow10(mag, scale - decimals - 1);
  return upToNext / 10 + (upToNext % 10 >= 5 ? 1 : 0);
}

inline bool fits(Wide v) { return v <= INT64_MAX && v >= -INT64_MAX; }

inline bool add(int64_t& a, uint8_t& as, int64_t b, uint8_t bs, bool subtract) {
  if (as == bs) {
    int64_t r;
    bool over = subtract ? __builtin_sub_overflow(a, b, &r) : __builtin_add_overflow(a, b, &r);
    if (!over && r != INT64_MIN) {
      a = r;
      return true;
    }
  }
  int s = std::max(as, bs);
  Wide x = static_cast<Wide>(a) * kPow10[static_cast<size_t>(s - as)];
  Wide y = static_cast<Wide>(b) * kPow10[static_cast<size_t>(s - bs)];
  Wide r = subtract ? x - y : x + y;
  if (!fits(r)) return false;
  a = static_cast<int64_t>(r);
  as = static_cast<uint8_t>(s);
  return true;
}

inline int compare(int64_t a, uint8_t as, int64_t b, uint8_t bs) {
  if (as == bs) return a < b ? -1 : a > b ? 1 : 0;
  int s = std::max(as, bs);
  Wide x = static_cast<Wide>(a) * kPow10[static_cast<size_t>(s - as)];
  Wide y = static_cast<Wide>(b) * kPow10[static_cast<size_t>(s - bs)];
  return x < y ? -1 : x > y ? 1 : 0;
}

inline bool multiply(int64_t& a, uint8_t& as, int64_t b, uint8_t bs) {
  Wide p = static_cast<Wide>(a) * b;
  int s = as + bs;
  if (s > kRegisterFraction) {
    // Cut to ten decimals toward zero, as the register does with the magnitude.
    int64_t d = kPow10[static_cast<size_t>(s - kRegisterFraction)];
    p = fits(p) ? static_cast<Wide>(static_cast<int64_t>(p) / d) : p / d;
    s = kRegisterFraction;
  }
  if (!fits(p)) return false;
  a = static_cast<int64_t>(p);
  as = static_cast<uint8_t>(s);
  return true;
}

inline bool divide(int64_t& a, uint8_t& as, int64_t b, uint8_t bs) {
  if (b == 0 || a == 0) {  // division by zero gives zero
    a = 0;
    as = 0;
    return true;
  }
  // Ten decimals of the quotient, truncated: a * 10^(10 - sa + sb) / b.
  int e = kRegisterFraction - as + bs;
  if (e < 20 || (a < kPow10[18] && a > -kPow10[18])) {
    Wide q = static_cast<Wide>(a) * kPow10Wide[static_cast<size_t>(e)] / b;
    if (fits(q)) {
      a = static_cast<int64_t>(q);
      as = kRegisterFraction;
      return true;
    }
  }
  return false;
}

// A packed field of up to 18 digits read into a mantissa (its scale is the decimals);
// false for longer fields and unusual decimals.
[[gnu::always_inline]] inline bool loadPacked(std::span<const uint8_t> bytes, int length, int decimals, int64_t& m) {
  int size = std::min<int>(packedSize(length), static_cast<int>(bytes.size()));
  if (size <= 0 || size > 9 || decimals < 0 || decimals > kRegisterFraction) return false;
  // Two bytes a step: the chain of multiplications is half as long.
  const uint8_t* b = bytes.data();
  int k = size & 1;
  int64_t v = k ? kPackedValue[b[0]] : 0;
  for (; k < size; k += 2) v = v * 10000 + (kPackedValue[b[k]] * 100 + kPackedValue[b[k + 1]]);
  m = (b[0] >> 4) == 0x0E ? -v : v;
  return true;
}

// --- packed fields a machine word at a time --------------------------------------------
// For fields of 1 to 8 bytes whose first byte has 8 bytes after it that may be read and
// written (the caller checks that); the bytes past the field keep their values.

// The field's bytes as one number, its first byte the highest.
[[gnu::always_inline]] inline uint64_t readFieldWord(const uint8_t* p, int size) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return __builtin_bswap64(w) >> (64 - 8 * size);
}

// loadPacked of such a field from its bytes as readFieldWord gives them; false when a
// digit nibble other than the first is above 9 (loadPacked then reads it as 0).
[[gnu::always_inline]] inline bool decodeWord(uint64_t x, int size, int64_t& m) {
  const int topShift = 8 * size - 4;
  const uint64_t top = x >> topShift;
  if (top > 9) x &= ~(uint64_t{0xF} << topShift);  // a sign nibble reads as digit 0
  // Adding 6 to a nibble above 9 carries into the next one.
  constexpr uint64_t kSixes = 0x6666666666666666ull;
  if (((x + kSixes) ^ x ^ kSixes) & 0x1111111111111110ull) return false;
  x = (x & 0x0F0F0F0F0F0F0F0Full) + ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) * 10;
  x = (x & 0x00FF00FF00FF00FFull) + ((x >> 8) & 0x00FF00FF00FF00FFull) * 100;
  x = (x & 0x0000FFFF0000FFFFull) + ((x >> 16) & 0x0000FFFF0000FFFFull) * 10000;
  x = (x & 0xFFFFFFFFull) + (x >> 32) * 100000000ull;
  m = top == 0xE ? -static_cast<int64_t>(x) : static_cast<int64_t>(x);
  return true;
}

[[gnu::always_inline]] inline bool loadWord(const uint8_t* p, int size, int64_t& m) {
  return decodeWord(readFieldWord(p, size), size, m);
}

// The magnitude v (at the field's decimals) as the packed digits of a field of `length`
// digits in `size` bytes: digits above the field dropped, and for odd lengths the sign
// nibble (E only for a value that is not zero) when the first nibble holds no digit.
// Returns the field's bytes as readFieldWord will read them; `readBack` is what loadWord
// will read from them.
[[gnu::always_inline]] inline uint64_t storeWord(uint8_t* p, int size, int length, uint64_t v, bool negative,
                                                 int64_t& readBack) {
  const uint64_t limit = static_cast<uint64_t>(kPow10[static_cast<size_t>(2 * size)]);
  if (v >= limit) v %= limit;
  uint64_t bcd;
  if (v < 100000000u) {
    const auto x = static_cast<uint32_t>(v);
    bcd = (uint64_t{kPackedPair[x / 10000u]} << 16) | kPackedPair[x % 10000u];
  } else {
    const auto high = static_cast<uint32_t>(v / 100000000u), low = static_cast<uint32_t>(v % 100000000u);
    bcd = (uint64_t{kPackedPair[high / 10000u]} << 48) | (uint64_t{kPackedPair[high % 10000u]} << 32) |
          (uint64_t{kPackedPair[low / 10000u]} << 16) | kPackedPair[low % 10000u];
  }
  readBack = static_cast<int64_t>(v);
  if (length & 1) {
    const int topShift = 8 * size - 4;
    if ((bcd >> topShift) == 0) {
      const bool minus = negative && v != 0;
      bcd |= uint64_t{minus ? 0xEu : 0xFu} << topShift;
      if (minus) readBack = -readBack;
    }
  }
  const uint64_t mask = size == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1;  // the field's bytes
  uint64_t word = __builtin_bswap64(bcd << (64 - 8 * size)), old;
  std::memcpy(&old, p, sizeof old);
  word = (word & mask) | (old & ~mask);
  std::memcpy(p, &word, sizeof word);
  return bcd;
}

// A short value stored into such a field with `decimals` (0..10), rounded half away from
// zero at its last decimal; false (nothing written) when it needs the 40-digit register.
// `bytes` and `readBack` as storeWord gives them.
[[gnu::always_inline]] inline bool storeNumberWord(uint8_t* p, int size, int length, int decimals, int64_t mantissa,
                                                   int scale, uint64_t& bytes, int64_t& readBack) {
  const uint64_t mag = mantissa < 0 ? 0 - static_cast<uint64_t>(mantissa) : static_cast<uint64_t>(mantissa);
  uint64_t q;
  if (scale <= decimals) {
    if (__builtin_mul_overflow(mag, static_cast<uint64_t>(kPow10[static_cast<size_t>(decimals - scale)]), &q))
      return false;
  } else {
    q = roundToDecimals(mag, scale, decimals);
  }
  bytes = storeWord(p, size, length, q, mantissa < 0, readBack);
  return true;
}

}  // namespace kwx::shortform
