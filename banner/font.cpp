// The title font, drawn in the double-line box characters of code page 437.
#include <stdexcept>

#include "banner/banner.h"

namespace kwx::banner {
namespace {

// The double-line box characters and their code page 437 bytes.
constexpr uint8_t boxByte(char32_t c) {
  switch (c) {
    case U'═': return 0xCD;
    case U'║': return 0xBA;
    case U'╔': return 0xC9;
    case U'╗': return 0xBB;
    case U'╚': return 0xC8;
    case U'╝': return 0xBC;
    case U'╠': return 0xCC;
    case U'╣': return 0xB9;
    case U'╦': return 0xCB;
    case U'╩': return 0xCA;
    case U'╬': return 0xCE;
    case U'.': return 0x20;  // a blank in the drawings below
    default: throw std::logic_error("title font: not a double-line character");
  }
}

// One row drawn in UTF-8 ("╔═╗."), up to five characters, padded with blanks.
constexpr std::array<uint8_t, 5> row(const char* s) {
  std::array<uint8_t, 5> out{0x20, 0x20, 0x20, 0x20, 0x20};
  size_t n = 0;
  for (size_t i = 0; s[i] != 0;) {
    auto b0 = static_cast<unsigned char>(s[i]);
    char32_t c;
    if (b0 < 0x80) {
      c = b0;
      i += 1;
    } else if ((b0 & 0xF0) == 0xE0) {
      c = (char32_t(b0 & 0x0F) << 12) | (char32_t(static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
          char32_t(static_cast<unsigned char>(s[i + 2]) & 0x3F);
      i += 3;
    } else {
      throw std::logic_error("title font: unexpected UTF-8");
    }
    if (n == out.size()) throw std::logic_error("title font: row longer than five");
    out[n++] = boxByte(c);
  }
  return out;
}

constexpr Glyph g(int width, const char* r0, const char* r1, const char* r2, const char* r3,
                  const char* r4) {
  Glyph gl;
  gl.rows = {row(r0), row(r1), row(r2), row(r3), row(r4)};
  gl.width = static_cast<uint8_t>(width);
  return gl;
}

constexpr std::array<Glyph, kGlyphCount> kFont = {{
    // 20h-2Fh: space ! " # $ % & ' ( ) * + , - . /
    g(2, "..", "..", "..", "..", ""),
    g(1, "╦", "║", "╩", "═", ""),
    g(3, "╦.╦", "╩.╩", "", "", ""),
    g(3, "╦.╦", "╬═╬", "╬═╬", "╩.╩", ""),
    g(3, "╔╬═", "╚╬╗", "═╬╝", ".╩.", ""),
    g(3, "═.╔", ".╔╝", "╔╝.", "╝.═", ""),
    // The ampersand keeps its width of 0: only its first column shows.
    g(0, "╔═╗", "╚╦╝", "╔╩╬", "╚═╝", ""),
    g(1, "╦", "╩", "", "", ""),
    g(1, "╔", "║", "║", "╚", ""),
    g(1, "╗", "║", "║", "╝", ""),
    g(4, "╗..╔", "╚╬╬╝", "╔╬╬╗", "╝..╚", ""),
    g(3, "", ".╦.", "═╬═", ".╩.", ""),
    g(1, "", "", "", "╦", "╝"),
    g(3, "", "", "═══", "", ""),
    g(1, "", "", "", "╩", ""),
    g(4, "...╔", "..╔╝", ".╔╝.", "╔╝..", ""),
    // 30h-39h: digits
    g(3, "╔═╗", "║╔╣", "╠╝║", "╚═╝", ""),
    g(1, "╗", "║", "║", "╩", ""),
    g(3, "╔═╗", "..║", "╔═╝", "╚══", ""),
    g(3, "══╗", ".═╣", "..║", "══╝", ""),
    g(3, "╦.╦", "╚═╣", "..║", "..╩", ""),
    g(3, "╦══", "╚═╗", "..║", "══╝", ""),
    g(3, "╔══", "╠═╗", "║.║", "╚═╝", ""),
    g(3, "══╗", "..║", "..║", "..╩", ""),
    g(3, "╔═╗", "╠═╣", "║.║", "╚═╝", ""),
    g(3, "╔═╗", "╚═╣", "..║", "══╝", ""),
    // 3Ah-40h: : ; < = > ? @
    g(1, "", "╬", "", "╬", ""),
    g(1, "", "╬", "", "╦", "╝"),
    g(2, ".╔", "╔╝", "╚╗", ".╚", ""),
    g(3, "", "═══", "═══", "", ""),
    g(2, "╗.", "╚╗", "╔╝", "╝.", ""),
    g(3, "╔═╗", ".╔╝", ".║.", ".╩.", ""),
    g(3, "╔═╗", "║╔╣", "║╚╝", "╚══", ""),
    // 41h-5Ah: capitals
    g(3, "╔═╗", "║.║", "╠═╣", "╩.╩", ""),      // A
    g(3, "╦═╗", "╠═╣", "║.║", "╩═╝", ""),      // B
    g(3, "╔══", "║..", "║..", "╚══", ""),      // C
    g(3, "╦═╗", "║.║", "║.║", "╩═╝", ""),      // D
    g(3, "╔══", "╠═.", "║..", "╚══", ""),      // E
    g(3, "╔══", "╠═.", "║..", "╩..", ""),      // F
    g(3, "╔══", "║..", "║═╗", "╚═╝", ""),      // G
    g(3, "╦.╦", "╠═╣", "║.║", "╩.╩", ""),      // H
    g(1, "╦", "║", "║", "╩", ""),              // I
    g(3, "..╦", "..║", "╦.║", "╚═╝", ""),      // J
    g(3, "╦.╔", "╠╦╝", "║╚╗", "╩.╩", ""),      // K
    g(3, "╦..", "║..", "║..", "╚══", ""),      // L
    g(4, "╔╗╔╗", "║╚╝║", "║..║", "╩..╩", ""),  // M
    g(3, "╔╗╦", "║║║", "║║║", "╩╚╝", ""),      // N
    g(3, "╔═╗", "║.║", "║.║", "╚═╝", ""),      // O
    g(3, "╔═╗", "╠═╝", "║..", "╩..", ""),      // P
    g(3, "╔═╗", "║.║", "║.║", "╚╬╝", ""),      // Q
    g(3, "╔═╗", "╠╦╝", "║╚╗", "╩.╩", ""),      // R
    g(3, "╔══", "╚═╗", "..║", "══╝", ""),      // S
    g(3, "═╦═", ".║.", ".║.", ".╩.", ""),      // T
    g(3, "╦.╦", "║.║", "║.║", "╚═╝", ""),      // U
    g(4, "╦..╦", "║..║", "╚╗╔╝", ".╚╝.", ""),  // V
    g(4, "╦..╦", "║..║", "║╔╗║", "╚╝╚╝", ""),  // W
    g(3, "╦.╦", "╚╦╝", "╔╩╗", "╩.╩", ""),      // X
    g(3, "╦.╦", "╚╦╝", ".║.", ".╩.", ""),      // Y
    g(3, "══╗", "╔═╝", "║..", "╚══", ""),      // Z
    // 61h-7Ah: small letters, on the lower four rows
    g(3, "", "══╗", "╔═╣", "║.║", "╚═╩"),      // a
    g(3, "", "╦..", "╠═╗", "║.║", "╩═╝"),      // b
    g(3, "", "", "╔══", "║..", "╚══"),         // c
    g(3, "", "..╦", "╔═╣", "║.║", "╚═╩"),      // d
    g(3, "", "╔═╗", "╠═╝", "║..", "╚══"),      // e
    g(3, "", ".╔═", "═╬═", ".║.", ".╩."),      // f
    g(3, "", "╔═╗", "║.║", "╚═╣", "══╝"),      // g
    g(3, "", "╦..", "╠═╗", "║.║", "╩.╩"),      // h
    g(1, "", "═", "╦", "║", "╩"),              // i
    g(1, "", "═", "╗", "║", "╝"),              // j
    g(3, "", "╦..", "║╔╝", "╠╩╗", "╩.╩"),      // k
    g(1, "", "╦", "║", "║", "╚"),              // l
    g(3, "", "", "╔╦╗", "║║║", "╩╩╩"),         // m
    g(3, "", "", "╔═╗", "║.║", "╩.╩"),         // n
    g(3, "", "", "╔═╗", "║.║", "╚═╝"),         // o
    g(3, "", "╔═╗", "║.║", "╠═╝", "╩.."),      // p
    g(3, "", "╔═╗", "║.║", "╚═╣", "..╩"),      // q
    g(3, "", "", "╔══", "║..", "╩.."),         // r
    g(3, "", "", "╔══", "╚═╗", "══╝"),         // s
    g(3, "", ".╦.", "═╬═", ".║.", ".╚═"),      // t
    g(3, "", "", "╦.╦", "║.║", "╚═╝"),         // u
    g(3, "", "", "╦.╦", "║.║", "╚╦╝"),         // v
    g(3, "", "", "╦.╦", "║║║", "╚╩╝"),         // w
    g(3, "", "╗.╔", "╚╦╝", "╔╩╗", "╩.╩"),      // x
    g(3, "", "╦.╦", "║.║", "╚═╣", "══╝"),      // y
    g(3, "", "", "══╗", "╔═╝", "╚══"),         // z
}};

}  // namespace

const std::array<Glyph, kGlyphCount>& titleFont() { return kFont; }

const Glyph* glyphFor(uint8_t c) {
  if (c >= 0x20 && c <= 0x5A) return &kFont[c - 0x20];
  if (c >= 0x61 && c <= 0x7A) return &kFont[59 + (c - 0x61)];
  return nullptr;
}

}  // namespace kwx::banner
