// Code page 437, the character set of every screen cell, data file and compiled program.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kwx {

// The Unicode character that shows code page 437 byte b on a PC screen.
char32_t cp437ToUnicode(uint8_t b);

// The code page 437 byte for a Unicode character, when it has one.
std::optional<uint8_t> unicodeToCp437(char32_t c);

// Appends the UTF-8 form of c.
void appendUtf8(std::string& out, char32_t c);

// Code page 437 bytes as UTF-8 text (each byte as its screen glyph; NUL as a blank).
std::string cp437ToUtf8(std::string_view bytes);

// Decodes one UTF-8 sequence at the start of s. Returns the character and its length in
// bytes, or length 0 when s holds an invalid or incomplete sequence.
struct Utf8Char {
  char32_t ch;
  size_t length;
};
Utf8Char decodeUtf8(std::string_view s);

// True when s is valid UTF-8 and holds at least one byte of 80h or above.
bool isUtf8WithNonAscii(std::string_view s);

// Turns UTF-8 text into code page 437. Characters without a code page 437 form become '?'
// and are counted in *unmapped when it is given.
std::string utf8ToCp437(std::string_view s, size_t* unmapped = nullptr);

}  // namespace kwx
