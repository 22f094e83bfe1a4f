/*
 * Holds the installation record and the help screen image, and turns the help screen into an
 * editable text form and back. typical() gives the defaults, and overlay() lays the bytes of the
 * file over them. The accessors read fields at fixed byte offsets. helpScreenFromText checks the
 * encoding, splits the text into lines, turns each line into code page 437 codes, then walks them
 * to fill a 24 by 80 cell image; out is touched only when every line succeeds. helpScreenToText
 * writes an attribute switch only where the attribute changes, and it carries the current
 * attribute across rows just as the parser does.
 */
#include "engine/config.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/cp437.h"
#include "platform/files.h"

namespace kwx {

// Starts from the all-zero array, so the 20 printer codes (bytes 0 to 199) and every byte not set
// below stay zero.
ConfigRecord ConfigRecord::typical() {
  ConfigRecord c;
  auto& b = c.bytes;
  b[kNormalAttr] = 0x07;
  b[kHighAttr] = 0x0F;
  b[kReverseAttr] = 0x70;
  b[kReserved203] = 0x0B;
  b[kReserved203 + 1] = 0x0C;
  b[kDateOrder] = 0;
  b[kReserved206] = 0x01;
  const uint8_t box[8] = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xCD, 0xBA, 0xBA};
  std::memcpy(b.data() + kBoxChars, box, 8);
  const char* name = "RESTRUC.TMP";
  // The name has 11 characters. The twelfth byte of the field is never written and keeps the zero
  // of the value-initialised array.
  std::memcpy(b.data() + kRestructureName, name, std::strlen(name));  // and a NUL
  // Blanks bytes 227 to 251, ending just before the printer flag at 252.
  std::fill_n(b.begin() + kReserved227, 25, ' ');
  b[kPrinterFlag] = 'Y';
  b[kDirectHandleFlag] = 'N';
  b[kMultiUserFlag] = 'N';
  b[kDecimalPoint] = '.';
  b[kSnowFlag] = 'N';
  b[kCurrency] = '$';
  b[kThousands] = ',';
  // converterPath() trims trailing blanks, so the typical path reads as an empty string.
  std::fill_n(b.begin() + kConverterPath, kConverterPathLength, ' ');
  b[kHighlightFlag] = 'N';
  b[kSeparator] = '~';
  return c;
}

void ConfigRecord::overlay(std::span<const uint8_t> fileBytes) {
  // A 200-byte file replaces only the printer codes and keeps the typical attributes; an empty
  // span changes nothing.
  std::copy_n(fileBytes.begin(), std::min(fileBytes.size(), kSize), bytes.begin());
}

std::string ConfigRecord::restructureName() const {
  const char* p = reinterpret_cast<const char*>(bytes.data() + kRestructureName);
  // strnlen stops at 12, so a name that fills all 12 bytes with no NUL still gives 12 characters
  // and is never read past the field.
  return std::string(p, strnlen(p, kRestructureNameLength));
}

std::string ConfigRecord::converterPath() const {
  // Takes all 29 bytes, then drops trailing blanks and NULs; blanks inside the path stay.
  std::string s(reinterpret_cast<const char*>(bytes.data() + kConverterPath), kConverterPathLength);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

namespace {

// 24 rows of 80 cells at 2 bytes each make the 3,840 bytes of HelpScreen::kSize.
constexpr int kHelpRows = 24;
constexpr int kHelpColumns = 80;

// A line of the text form as code page 437 bytes, and kTab for a tab typed as one (the byte
// 09h can also come from its glyph in UTF-8, and is then a character).
constexpr int kTab = -1;
using TextLine = std::vector<int>;

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Reads the decimal number at line[i] (at least one digit) and the one blank that ends it.
// Returns false when there is no digit or the number is above 255.
bool readCode(const TextLine& line, size_t& i, uint8_t& value) {
  if (i >= line.size() || !isDigit(line[i])) return false;
  unsigned v = 0;
  while (i < line.size() && isDigit(line[i])) {
    v = v * 10 + (line[i] - '0');
    // Checked after each digit, so "256" fails at its third digit; leading zeros pass, and "007"
    // gives 7.
    if (v > 255) return false;
    ++i;
  }
  // The ending blank is optional: a number followed directly by another character still succeeds.
  // Only one blank is taken; a second one is text.
  if (i < line.size() && line[i] == ' ') ++i;
  value = static_cast<uint8_t>(v);
  return true;
}

std::string codePoint(char32_t c) {
  char buf[16];
  // At least four hex digits, so 0xE9 gives "U+00E9".
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

}  // namespace

bool helpScreenFromText(std::string_view text, const ConfigRecord& config, HelpScreen& out, HelpTextError* error) {
  auto fail = [&](int line, std::string message) {
    if (error) *error = HelpTextError{line, std::move(message)};
    return false;
  };
  // Plain ASCII reads the same either way; anything else that is valid UTF-8 is taken as
  // UTF-8, the rest as code page 437 bytes.
  bool utf8 = true;
  // One invalid sequence anywhere (length 0) makes the whole text code page 437, even if earlier
  // parts decoded.
  for (size_t i = 0; i < text.size();) {
    Utf8Char u = decodeUtf8(text.substr(i));
    if (u.length == 0) {
      utf8 = false;
      break;
    }
    i += u.length;
  }
  // The byte order mark is dropped only in UTF-8 mode; in code page 437 mode those bytes stay as
  // characters.
  if (utf8 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (!text.empty() && text.back() == '\x1A') text.remove_suffix(1);  // DOS end-of-file mark

  std::vector<std::string_view> lines;
  // A final newline adds no empty line, because the loop stops when start reaches the end. For
  // example "A\r\nB\n" gives ["A", "B"], and an empty text gives no lines and an all-blank image.
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view l = text.substr(start, nl - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back(l);
    start = nl + 1;
  }
  // Trailing empty lines count toward the limit, so 24 lines followed by one extra blank line
  // fail.
  if (lines.size() > static_cast<size_t>(kHelpRows))
    return fail(kHelpRows + 1, "a help screen has at most 24 lines");

  HelpScreen image;
  for (size_t i = 0; i < HelpScreen::kSize; i += 2) {
    image.bytes[i] = ' ';
    image.bytes[i + 1] = config.normalAttr();
  }
  // Declared outside the row loop so that a switch holds into the following lines.
  uint8_t attr = config.normalAttr();
  for (size_t row = 0; row < lines.size(); ++row) {
    const int lineNo = static_cast<int>(row) + 1;
    TextLine line;
    std::string_view l = lines[row];
    for (size_t i = 0; i < l.size();) {
      if (!utf8) {
        uint8_t b = static_cast<uint8_t>(l[i++]);
        line.push_back(b == '\t' ? kTab : b);
        continue;
      }
      // A UTF-8 sequence never contains the byte 0Ah, so splitting at newlines keeps each sequence
      // whole inside its line.
      Utf8Char u = decodeUtf8(l.substr(i));
      i += u.length;
      auto b = unicodeToCp437(u.ch);
      if (!b) return fail(lineNo, "character " + codePoint(u.ch) + " has no code page 437 form");
      // Only a real tab becomes kTab; a glyph that maps to 09h stays a character.
      line.push_back(u.ch == U'\t' ? kTab : *b);
    }
    uint8_t* cells = image.bytes.data() + row * kHelpColumns * 2;
    int col = 0;
    // Cells past column 80 are not written, but col still counts them, so the overflow can be
    // reported after the line.
    auto put = [&](uint8_t c) {
      if (col < kHelpColumns) {
        cells[col * 2] = c;
        cells[col * 2 + 1] = attr;
      }
      ++col;
    };
    for (size_t i = 0; i < line.size();) {
      int c = line[i];
      if (c == '@' && i + 1 < line.size() && line[i + 1] == '@') {
        i += 2;
        if (i >= line.size()) return fail(lineNo, "\"@@\" at the end of the line needs a letter N, H or R");
        int l = line[i];
        // readCode has already moved i past the number and its blank, hence the continue without
        // ++i.
        if (isDigit(l)) {
          if (!readCode(line, i, attr)) return fail(lineNo, "\"@@\" with a number needs an attribute 0 to 255");
          continue;
        }
        if (l >= 'a' && l <= 'z') l = l - 'a' + 'A';
        if (l == 'N' || l == 'F') {
          attr = config.normalAttr();
        } else if (l == 'H' || l == 'B') {
          attr = config.highAttr();
        } else if (l == 'R') {
          attr = config.reverseAttr();
        } else {
          return fail(lineNo, std::string("\"@@") + (l == kTab ? std::string("\\t") : cp437ToUtf8(std::string(1, static_cast<char>(l)))) +
                                  "\" is no attribute switch; the letters are N, H and R");
        }
        // Skips the letter only; a blank after a letter switch is text.
        ++i;
      } else if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') {
        i += 2;
        uint8_t code = 0;
        if (!readCode(line, i, code))
          return fail(lineNo, "\"%%\" needs a character code 0 to 255 and a blank");
        put(code);
      } else if (c == kTab) {
        // Column 0 or 5 goes to 8, and 8 goes to 16. A tab at column 79 puts one blank.
        int next = (col / 8 + 1) * 8;
        while (col < next) put(' ');
        ++i;
      } else {
        put(static_cast<uint8_t>(c));
        ++i;
      }
    }
    // Checked once the whole line is laid out; an 85-character line reports "takes 85 columns".
    if (col > kHelpColumns)
      return fail(lineNo, "the line takes " + std::to_string(col) + " columns; a help screen row holds 80");
  }
  out = image;
  return true;
}

std::string helpScreenToText(const HelpScreen& screen, const ConfigRecord& config) {
  const auto& b = screen.bytes;
  // A space in any other attribute is not blank, so it is kept in the text.
  auto blank = [&](size_t cell) { return b[cell * 2] == ' ' && b[cell * 2 + 1] == config.normalAttr(); };
  int lastRow = -1;
  // If the image is all blank, lastRow stays -1 and the result is an empty string.
  for (int r = 0; r < kHelpRows; ++r)
    for (int c = 0; c < kHelpColumns; ++c)
      if (!blank(r * kHelpColumns + c)) lastRow = r;

  std::string out;
  uint8_t attr = config.normalAttr();
  for (int r = 0; r <= lastRow; ++r) {
    int last = -1;
    // A row with no non-blank cell keeps last at -1 and comes out as an empty line.
    for (int c = 0; c < kHelpColumns; ++c)
      if (!blank(r * kHelpColumns + c)) last = c;
    // Pieces of text, one per switch or character. A literal "@" or "%" that a piece
    // beginning with the same mark follows is written as its code, so that the pair does
    // not read as a switch or a character code; the code itself begins with "%".
    std::vector<std::string> pieces;
    auto append = [&](std::string piece) { pieces.push_back(std::move(piece)); };
    for (int c = 0; c <= last; ++c) {
      uint8_t ch = b[(r * kHelpColumns + c) * 2];
      uint8_t a = b[(r * kHelpColumns + c) * 2 + 1];
      // A named letter is used when the attribute matches one; any other attribute is written as a
      // number with its ending blank.
      if (a != attr) {
        if (a == config.normalAttr()) {
          append("@@N");
        } else if (a == config.highAttr()) {
          append("@@H");
        } else if (a == config.reverseAttr()) {
          append("@@R");
        } else {
          append("@@" + std::to_string(a) + " ");
        }
        attr = a;
      }
      if (ch == 0x00 || ch == 0xFF) {
        append("%%" + std::to_string(ch) + " ");  // blank look-alikes
      } else {
        append(cp437ToUtf8(std::string(1, static_cast<char>(ch))));
      }
    }
    // Blanks at the end of a line in another attribute would be lost to an editor that
    // trims lines; a switch after them keeps them.
    if (last >= 0 && b[(r * kHelpColumns + last) * 2] == ' ') {
      // Reached when the last non-blank cell is a space, which can only be a space in another
      // attribute. The switch back to normal also makes the next row start from the normal
      // attribute.
      append("@@N");
      attr = config.normalAttr();
    }
    // Walks backward because a replacement begins with "%", and the piece before it must be
    // checked against that new first character. Example: the pieces "%", "@", "@" become "%%37 ",
    // "%%64 ", "@". A forward walk would leave "%%%64 ", which the parser rejects.
    for (size_t i = pieces.size(); i-- > 1;) {
      std::string& p = pieces[i - 1];
      if ((p == "@" || p == "%") && pieces[i][0] == p[0]) p = p == "@" ? "%%64 " : "%%37 ";
    }
    std::string row;
    for (const std::string& p : pieces) row += p;
    out += row;
    // Every row, the last included, ends with a newline.
    out += '\n';
  }
  return out;
}

bool readInstallationFile(const std::string& hostPath, std::span<uint8_t> dst, size_t* readCount,
                          std::string* why) {
  auto fail = [&](const char* what, int dosError) {
    std::string_view shown = hostPath;
    // The message shows the path without a leading "./".
    if (shown.substr(0, 2) == "./") shown.remove_prefix(2);
    if (why) *why = std::string(what) + " " + std::string(shown) + ": " + dosErrorText(dosError);
    return false;
  };
  File f;
  if (int e = f.open(hostPath, Access::ReadWrite, Share::Compatibility)) return fail("cannot open", e);
  // Reads from offset 0, up to dst.size() bytes; a shorter file gives a smaller count, not a
  // failure.
  long n = f.readAt(0, dst.data(), dst.size());
  if (n < 0) return fail("cannot read", f.error());
  if (readCount) *readCount = static_cast<size_t>(n);
  return true;
}

bool writeInstallationFile(const std::string& hostPath, std::span<const uint8_t> bytes, std::string* why) {
  // Delegates wholly to replaceFileContents.
  return replaceFileContents(hostPath, bytes, why);
}

}  // namespace kwx
