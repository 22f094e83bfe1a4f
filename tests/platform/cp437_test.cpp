/*
 * Tests the code page 437 conversions. Every byte from 1 to 255 must turn into its own Unicode
 * character and convert back. Chosen bytes must give the expected UTF-8. UTF-8 text must become
 * code page 437, with unmappable characters counted, and malformed UTF-8 must decode to length
 * zero.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace kwx {
namespace {

// The loop starts at 1, and byte 0 is checked in KnownGlyphs, so only bytes 1 to 255 must be
// pairwise distinct. Byte 0x20 is exempt from the round trip but still takes part in the
// uniqueness check.
TEST(Cp437, EveryByteHasItsOwnGlyphAndMapsBack) {
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) {
    char32_t u = cp437ToUnicode(static_cast<uint8_t>(b));
    // insert().second is false when the character was already seen, so the message names the later
    // of two bytes that share a glyph.
    EXPECT_TRUE(seen.insert(u).second) << "byte " << b << " shares its glyph";
    if (b != 0x20) {
      auto back = unicodeToCp437(u);
      // ASSERT ends the test here, so an empty optional is never dereferenced on the next line.
      ASSERT_TRUE(back.has_value()) << b;
      EXPECT_EQ(*back, b);
    }
  }
}

TEST(Cp437, KnownGlyphs) {
  struct Case {
    uint8_t byte;
    const char* utf8;
  } cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x1A, "→"}, {0x1B, "←"}, {0x41, "A"}, {0x7F, "⌂"}, {0x80, "Ç"},
      {0x9E, "₧"}, {0xB0, "░"}, {0xBA, "║"}, {0xC9, "╔"}, {0xCD, "═"}, {0xDB, "█"}, {0xE1, "ß"},
      {0xE3, "π"}, {0xF8, "°"}, {0xFE, "■"}, {0xFF, "\u00a0"},
  };
  for (const auto& c : cases) {
    // Each byte goes through the string converter as a one-character string, not through
    // cp437ToUnicode.
    EXPECT_EQ(cp437ToUtf8(std::string(1, static_cast<char>(c.byte))), c.utf8) << int(c.byte);
  }
}

TEST(Cp437, Utf8SourceTextBecomesCodePage437) {
  // The count starts nonzero, so the zero checked below shows utf8ToCp437 writes the count rather
  // than leaving the variable alone.
  size_t bad = 99;
  EXPECT_EQ(utf8ToCp437("╔══╗ Café", &bad), "\xC9\xCD\xCD\xBB Caf\x82");
  EXPECT_EQ(bad, 0u);
  // The same counter is reused: one character with no code page 437 byte becomes one "?" and a
  // count of 1.
  EXPECT_EQ(utf8ToCp437("€", &bad), "?");
  EXPECT_EQ(bad, 1u);
  // The count pointer is optional, and control characters pass through unchanged.
  EXPECT_EQ(utf8ToCp437("\t\r\n"), "\t\r\n");
  EXPECT_TRUE(isUtf8WithNonAscii("╔"));
  EXPECT_FALSE(isUtf8WithNonAscii("plain"));
  // Non-ASCII bytes that do not form valid UTF-8 do not count, so text already in code page 437 is
  // not taken for UTF-8.
  EXPECT_FALSE(isUtf8WithNonAscii("\xC9\xCD"));  // already code page 437
}

TEST(Cp437, InvalidUtf8IsRejected) {
  // Each string is malformed UTF-8 in a different way; every one must decode to length 0.
  for (const char* s : {"\xC0\x80", "\xED\xA0\x80", "\xE2\x82", "\xF8\x88\x80\x80\x80"}) {
    EXPECT_EQ(decodeUtf8(s).length, 0u) << s;
  }
}

}  // namespace
}  // namespace kwx
