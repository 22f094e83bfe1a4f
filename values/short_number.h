// The short form's arithmetic on a bare mantissa and scale, kept in registers: the one
// definition behind Number's operations and the expression fast path. Each returns false
// when the result does not fit the short form, leaving its operands as they were; the
// caller then works in the 40-digit register.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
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

}  // namespace kwx::shortform
