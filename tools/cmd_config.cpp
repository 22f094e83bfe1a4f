// kwxtool config: write, show and change the installation configuration KWX.OVL.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/config.h"
#include "platform/cp437.h"
#include "platform/dospath.h"
#include "platform/files.h"
#include "tools/command.h"

namespace {

using namespace kwx;

const char* kHelp =
    "usage: kwxtool config init [--force] [--dir DIR]\n"
    "       kwxtool config show [--dir DIR]\n"
    "       kwxtool config set NAME VALUE [NAME VALUE...] [--from FILE] [--dir DIR]\n"
    "\n"
    "init  writes KWX.OVL with the typical values; an existing one is kept unless --force.\n"
    "show  prints every field of KWX.OVL as a line NAME VALUE ('#' starts a comment).\n"
    "set   changes the named fields and keeps every other byte. --from FILE (- for the\n"
    "      standard input) reads lines as show prints them. Every value is checked first;\n"
    "      on any fault nothing is written. KWX.OVL is replaced as a whole.\n"
    "\n"
    "--dir DIR  the folder holding KWX.OVL (default the current folder)\n"
    "\n"
    "Names and values:\n"
    "  printer-code-1 .. printer-code-20   up to 10 bytes each, sent by PCHR\n"
    "  normal-attribute, high-attribute, reverse-attribute   00 to FF (hexadecimal)\n"
    "  date-order              day-first or month-first\n"
    "  box-characters          8 characters: corners top-left, top-right, bottom-left,\n"
    "                          bottom-right, then edges top, bottom, left, right\n"
    "  restructure-file-name   a file name of up to 12 characters\n"
    "  printer-flag, direct-handle-flag, multi-user-flag, snow-avoidance-flag,\n"
    "  field-highlight-flag    Y or N\n"
    "  decimal-point, currency-symbol, thousands-separator, source-separator\n"
    "                          one character\n"
    "  converter-data-path     up to 29 characters\n"
    "\n"
    "Texts may stand in double quotes (show always quotes them). Characters beyond ASCII\n"
    "are UTF-8 and stored in code page 437. Inside a text \\xHH is the byte HH, \\\\ a\n"
    "backslash and \\\" a double quote; no other backslash escapes exist.\n";

const char* kColours[16] = {"black",      "blue",        "green",      "cyan",       "red",
                            "magenta",    "brown",       "light grey", "dark grey",  "light blue",
                            "light green", "light cyan", "light red",  "light magenta", "yellow",
                            "white"};

enum class Kind { PrinterCode, Attribute, DateOrder, BoxChars, FileName, Flag, Char, Path };
// What a one-character field may hold beyond a single character.
enum class CharRule { Any, NotDigitOrBlank, NotDigit, Punctuation };

struct Field {
  std::string name;
  size_t offset;
  size_t size;
  Kind kind;
  CharRule rule = CharRule::Any;
  const char* about = "";
};

using C = ConfigRecord;

const std::vector<Field>& fields() {
  static const std::vector<Field> table = [] {
    std::vector<Field> t;
    for (size_t n = 1; n <= C::kPrinterCodeCount; ++n)
      t.push_back({"printer-code-" + std::to_string(n), C::kPrinterCodes + (n - 1) * C::kPrinterCodeLength,
                   C::kPrinterCodeLength, Kind::PrinterCode});
    t.push_back({"normal-attribute", C::kNormalAttr, 1, Kind::Attribute});
    t.push_back({"high-attribute", C::kHighAttr, 1, Kind::Attribute});
    t.push_back({"reverse-attribute", C::kReverseAttr, 1, Kind::Attribute});
    t.push_back({"date-order", C::kDateOrder, 1, Kind::DateOrder});
    t.push_back({"box-characters", C::kBoxChars, 8, Kind::BoxChars});
    t.push_back({"restructure-file-name", C::kRestructureName, C::kRestructureNameLength, Kind::FileName,
                 CharRule::Any, "work file of the restructure utility"});
    t.push_back({"printer-flag", C::kPrinterFlag, 1, Kind::Flag, CharRule::Any, "a printer is attached"});
    t.push_back({"direct-handle-flag", C::kDirectHandleFlag, 1, Kind::Flag, CharRule::Any,
                 "data files keep their DOS handles"});
    t.push_back({"multi-user-flag", C::kMultiUserFlag, 1, Kind::Flag, CharRule::Any,
                 "shared files and record locks"});
    t.push_back({"decimal-point", C::kDecimalPoint, 1, Kind::Char, CharRule::NotDigitOrBlank});
    t.push_back({"snow-avoidance-flag", C::kSnowFlag, 1, Kind::Flag, CharRule::Any,
                 "screen copies wait for the vertical retrace"});
    t.push_back({"currency-symbol", C::kCurrency, 1, Kind::Char, CharRule::Any});
    t.push_back({"thousands-separator", C::kThousands, 1, Kind::Char, CharRule::NotDigit});
    t.push_back({"converter-data-path", C::kConverterPath, C::kConverterPathLength, Kind::Path, CharRule::Any,
                 "path written into location records by the dBASE import"});
    t.push_back({"field-highlight-flag", C::kHighlightFlag, 1, Kind::Flag, CharRule::Any,
                 "changed fields show in the reverse attribute"});
    t.push_back({"source-separator", C::kSeparator, 1, Kind::Char, CharRule::Punctuation,
                 "separates the items of source lines"});
    return t;
  }();
  return table;
}

std::string lowerName(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  return s;
}

const Field* findField(const std::string& name) {
  std::string want = lowerName(name);
  for (const Field& f : fields())
    if (f.name == want) return &f;
  return nullptr;
}

// ---- text forms of values ----

// A text in double quotes. Printable ASCII stands as itself; with glyphs the bytes 80h-FEh
// show as their code page 437 characters; every other byte is \xHH.
std::string quoted(const uint8_t* p, size_t n, bool glyphs) {
  std::string s = "\"";
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = p[i];
    if (b == '\\' || b == '"') {
      s += '\\';
      s += static_cast<char>(b);
    } else if (b >= 0x20 && b < 0x7F) {
      s += static_cast<char>(b);
    } else if (glyphs && b >= 0x80 && b < 0xFF) {
      appendUtf8(s, cp437ToUnicode(b));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      s += buf;
    }
  }
  return s + "\"";
}

// The value of one hexadecimal digit in either case, or -1, which every caller treats as a fault.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a value as typed or as show writes it: optional double quotes, backslash escapes,
// UTF-8 characters turned into code page 437. Returns the bytes, or nullopt with *why set.
std::optional<std::string> parseText(std::string_view v, std::string* why) {
  // Only a leading double quote turns on quoted mode. Without it, a double quote is an ordinary
  // byte and the text runs to its end.
  bool inQuotes = !v.empty() && v[0] == '"';
  size_t i = inQuotes ? 1 : 0;
  bool closed = false;
  std::string out;
  while (i < v.size()) {
    char c = v[i];
    if (c == '\\') {
      if (i + 1 >= v.size()) {
        *why = "a backslash ends the text; write \\\\ for a backslash";
        return std::nullopt;
      }
      char e = v[i + 1];
      if (e == '\\' || e == '"') {
        out += e;
        i += 2;
      } else if (e == 'x' || e == 'X') {
        // Each digit's position is checked against the text's length before it is read, so a "\x4"
        // at the end is refused rather than read past. Example: "\x1B" gives h = 1 and l = 11, so
        // the byte is 27.
        int h = i + 2 < v.size() ? hexValue(v[i + 2]) : -1;
        int l = i + 3 < v.size() ? hexValue(v[i + 3]) : -1;
        if (h < 0 || l < 0) {
          *why = "\\x needs two hexadecimal digits";
          return std::nullopt;
        }
        out += static_cast<char>(h * 16 + l);
        i += 4;
      } else {
        *why = std::string("\\") + e + " is no escape; the escapes are \\xHH, \\\\ and \\\"";
        return std::nullopt;
      }
    } else if (c == '"' && inQuotes) {
      // In quoted mode the closing quote must be the last character, so "\"AB\" x" is refused.
      if (i + 1 != v.size()) {
        *why = "text after the closing double quote";
        return std::nullopt;
      }
      closed = true;
      ++i;
    } else if (static_cast<uint8_t>(c) >= 0x80) {
      Utf8Char u = decodeUtf8(v.substr(i));
      if (u.length == 0) {  // not UTF-8: a code page 437 byte as it stands
        out += c;
        ++i;
        continue;
      }
      // A well-formed UTF-8 character must have a code page 437 byte; if it has none, the whole
      // text is refused and its code point is named.
      auto b = unicodeToCp437(u.ch);
      if (!b) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(u.ch));
        *why = std::string("the character ") + buf + " has no code page 437 form";
        return std::nullopt;
      }
      out += static_cast<char>(*b);
      i += u.length;
    } else {
      out += c;
      ++i;
    }
  }
  if (inQuotes && !closed) {
    *why = "the double quote is not closed";
    return std::nullopt;
  }
  return out;
}

std::string hex2(uint8_t b) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

// Example: 1Fh gives "white on blue". 9Eh gives "yellow on blue, blinking", because its low nibble
// is 14, bits 4 to 6 hold 1 and bit 7 is set.
std::string colours(uint8_t a) {
  std::string s = std::string(kColours[a & 0x0F]) + " on " + kColours[(a >> 4) & 0x07];
  if (a & 0x80) s += ", blinking";
  return s;
}

// value is the text that show prints and set can read back. comment follows a '#' on the same
// line. Each extra line is printed on its own line with '#' in front of it.
struct Shown {
  std::string value;
  std::string comment;
  std::vector<std::string> extra;  // comment lines after the field
};

// Reads straight from the record bytes at the field's offset; the kind decides the trimming and
// the text form. Each value is written in a form setField accepts, and runShow checks that round
// trip.
Shown showField(const Field& f, const ConfigRecord& c) {
  const uint8_t* p = c.bytes.data() + f.offset;
  Shown s;
  s.comment = f.about;
  switch (f.kind) {
    case Kind::PrinterCode: {
      size_t n = f.size;
      while (n > 0 && p[n - 1] == 0) --n;  // set pads with zero bytes
      s.value = quoted(p, n, false);
      break;
    }
    case Kind::Attribute:
      s.value = hex2(*p);
      s.comment = colours(*p);
      break;
    case Kind::DateOrder:
      // Only the byte 1 means day first. Any byte other than 0 or 1 is printed as a bare number,
      // which setField takes back unchanged.
      if (*p == 1) {
        s.value = "day-first";
        s.comment = "DD/MM/YYYY";
      } else if (*p == 0) {
        s.value = "month-first";
        s.comment = "MM/DD/YYYY";
      } else {
        s.value = std::to_string(*p);
        s.comment = "not 1: month first, MM/DD/YYYY";
      }
      break;
    case Kind::BoxChars: {
      s.value = quoted(p, f.size, true);
      s.comment = "top-left, top-right, bottom-left, bottom-right, top, bottom, left, right";
      // Converts the byte at index i of the field to UTF-8, repeated the given number of times.
      auto glyph = [&](int i, int times = 1) {
        std::string g;
        for (int k = 0; k < times; ++k) g += cp437ToUtf8(std::string(1, static_cast<char>(p[i])));
        return g;
      };
      // Draws a small box from the eight bytes. The top row is the top-left corner, six copies of
      // the top edge, then the top-right corner. The middle row is the left and right edges six
      // blanks apart. The bottom row is built like the top.
      s.extra.push_back("    " + glyph(0) + glyph(4, 6) + glyph(1));
      s.extra.push_back("    " + glyph(6) + "      " + glyph(7));
      s.extra.push_back("    " + glyph(2) + glyph(5, 6) + glyph(3));
      break;
    }
    case Kind::FileName: {
      size_t n = 0;
      while (n < f.size && p[n] != 0) ++n;
      s.value = quoted(p, n, true);
      break;
    }
    case Kind::Flag:
      // Any other byte is quoted so that the odd value shows, and the comment notes it.
      if (*p == 'Y' || *p == 'N') {
        s.value = std::string(1, static_cast<char>(*p));
      } else {
        s.value = quoted(p, 1, true);
        s.comment = "neither Y nor N: read as N";
      }
      break;
    case Kind::Char:
      s.value = quoted(p, 1, true);
      break;
    case Kind::Path: {
      size_t n = f.size;
      while (n > 0 && p[n - 1] == ' ') --n;  // blank padded
      s.value = quoted(p, n, true);
      break;
    }
  }
  return s;
}

// Checks a value against its field and stores it into rec; returns the fault or "".
std::string setField(const Field& f, std::string_view text, ConfigRecord& rec) {
  std::string why;
  std::optional<std::string> v = parseText(text, &why);
  if (!v) return why;
  const std::string& b = *v;
  uint8_t* p = rec.bytes.data() + f.offset;
  // 7Fh counts as a control character, together with every byte below a blank.
  auto isControl = [](uint8_t c) { return c < 0x20 || c == 0x7F; };
  switch (f.kind) {
    case Kind::PrinterCode:
      if (b.size() > f.size)
        return "a printer code holds at most 10 bytes, not " + std::to_string(b.size());
      // Filling with zeros first means a shorter code leaves no old bytes behind; showField trims
      // those zeros again.
      std::fill_n(p, f.size, 0);
      std::copy(b.begin(), b.end(), p);
      return "";
    case Kind::Attribute: {
      std::string_view h = b;
      // Accepts "1F", "0x1F" and "1Fh". The 0x prefix is dropped only when something follows it,
      // so "0x" alone is refused as not hexadecimal. Example: "0x1f" leaves "1f", which is read as
      // 31.
      if (h.size() > 2 && h[0] == '0' && (h[1] == 'x' || h[1] == 'X')) h.remove_prefix(2);
      else if (!h.empty() && (h.back() == 'h' || h.back() == 'H')) h.remove_suffix(1);
      // The length first: longer digit strings would not fit the number they are read into.
      if (h.empty() || h.size() > 2) return "\"" + b + "\" is not an attribute; give it in hexadecimal, 00 to FF";
      int value = 0;
      bool ok = true;
      // A bad digit counts as 0 here while ok keeps the fault, so value stays defined until the
      // check that follows.
      for (char c : h) {
        int d = hexValue(c);
        ok = ok && d >= 0;
        value = value * 16 + (d < 0 ? 0 : d);
      }
      if (!ok) return "\"" + b + "\" is not an attribute; give it in hexadecimal, 00 to FF";
      *p = static_cast<uint8_t>(value);
      return "";
    }
    case Kind::DateOrder: {
      // Folding through lowerName means "Day-First" and "DAY_FIRST" both match. A number of up to
      // three digits between 0 and 255 is also taken, because show prints an unusual byte that
      // way. The length test runs before stoi, so "1000" is refused without being converted.
      std::string l = lowerName(b);
      if (l == "day-first") {
        *p = 1;
      } else if (l == "month-first") {
        *p = 0;
      } else if (!l.empty() && l.size() <= 3 && l.find_first_not_of("0123456789") == std::string::npos &&
                 std::stoi(l) <= 255) {
        *p = static_cast<uint8_t>(std::stoi(l));
      } else {
        return "\"" + b + "\" is no date order; say day-first or month-first";
      }
      return "";
    }
    case Kind::BoxChars:
      // The count is in bytes after parsing, so a UTF-8 box-drawing character counts as one.
      if (b.size() != f.size) return "give exactly 8 characters, not " + std::to_string(b.size());
      std::copy(b.begin(), b.end(), p);
      return "";
    case Kind::FileName:
      if (b.empty() || b.size() > f.size)
        return "a file name of 1 to 12 characters, not " + std::to_string(b.size());
      for (char c : b)
        if (isControl(static_cast<uint8_t>(c)) || c == ' ' || std::string_view("\"*?<>|").find(c) != std::string_view::npos)
          return "\"" + cp437ToUtf8(b) + "\" is no file name; blanks, control characters and \"*?<>| cannot be in one";
      std::fill_n(p, f.size, 0);
      std::copy(b.begin(), b.end(), p);
      return "";
    case Kind::Flag:
      // Lower case is accepted, but the byte is always stored as upper case Y or N.
      if (b.size() == 1 && (b[0] == 'Y' || b[0] == 'y' || b[0] == 'N' || b[0] == 'n')) {
        *p = (b[0] == 'Y' || b[0] == 'y') ? 'Y' : 'N';
        return "";
      }
      return "a flag is Y or N, not \"" + cp437ToUtf8(b) + "\"";
    case Kind::Char: {
      if (b.size() != 1) return "give one character, not " + std::to_string(b.size());
      uint8_t c = static_cast<uint8_t>(b[0]);
      bool digit = c >= '0' && c <= '9';
      bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      // The control test applies to every rule, Any included; the rule-specific tests follow it.
      if (isControl(c)) return "a control character cannot stand here";
      if (f.rule == CharRule::NotDigitOrBlank && (digit || c == ' '))
        return "the decimal point cannot be a digit or a blank";
      if (f.rule == CharRule::NotDigit && digit) return "the thousands separator cannot be a digit";
      if (f.rule == CharRule::Punctuation && (digit || alpha || c == ' '))
        return "the source separator cannot be a letter, a digit or a blank";
      *p = c;
      return "";
    }
    case Kind::Path: {
      if (b.size() > f.size) return "a path of at most 29 characters, not " + std::to_string(b.size());
      // Trailing zero bytes, typed as \x00, are not tested for control characters. For an empty
      // value, npos + 1 wraps to 0, so nothing is tested and the field becomes all blanks.
      size_t end = b.find_last_not_of('\0') + 1;  // zero bytes may pad it, as kwx reads it
      for (size_t i = 0; i < end; ++i)
        if (isControl(static_cast<uint8_t>(b[i]))) return "a control character cannot be in a path";
      // Blank padding matches what showField trims, so a path that show printed comes back the
      // same.
      std::fill_n(p, f.size, ' ');
      std::copy(b.begin(), b.end(), p);
      return "";
    }
  }
  // Reached only if kind holds a value that none of the cases lists.
  return "unknown field kind";
}

// ---- the file ----

int fail(const std::string& why) {
  std::fprintf(stderr, "kwxtool config: %s\n", why.c_str());
  return kwxtool::kExitFailure;
}

int usage(const std::string& why) { return kwxtool::usageError("config", why); }

// raw keeps the whole file so that set can write back any bytes beyond the record; record holds
// the values as the fields are shown and changed.
struct Loaded {
  std::string path;
  std::vector<uint8_t> raw;  // the file as it is
  ConfigRecord record;       // as kwx reads it
};

// Reads KWX.OVL from dir; "" or the reason it cannot.
std::string load(const std::string& dir, Loaded& l) {
  l.path = mapDosPath("KWX.OVL", dir);
  if (!fileExists(l.path)) return "there is no KWX.OVL in " + dir + "; 'kwxtool config init' writes one";
  File f;
  if (int e = f.open(l.path, Access::Read, Share::Compatibility)) return "cannot open " + l.path + ": " + dosErrorText(e);
  // An empty optional means the size could not be read.
  auto size = f.size();
  if (!size) return "cannot read " + l.path + ": " + dosErrorText(f.error());
  l.raw.resize(*size);
  // A short read counts as a failure, just like an error.
  if (f.readAt(0, l.raw.data(), l.raw.size()) != static_cast<long>(l.raw.size()))
    return "cannot read " + l.path + ": " + dosErrorText(f.error());
  // The record starts from the typical values before the file's bytes are laid over it, so the
  // fields beyond a short file keep their typical values, as show's header says.
  l.record = ConfigRecord::typical();
  l.record.overlay(l.raw);
  return "";
}

int runInit(const std::string& dir, bool force) {
  std::string path = mapDosPath("KWX.OVL", dir);
  // An existing file is refused unless --force is given; any reason writeInstallationFile gives
  // comes back in why.
  if (fileExists(path) && !force) return fail(path + " exists; --force replaces it");
  ConfigRecord rec = ConfigRecord::typical();
  std::string why;
  if (!writeInstallationFile(path, rec.bytes, &why)) return fail(why);
  return 0;
}

int runShow(const std::string& dir) {
  Loaded l;
  if (std::string why = load(dir, l); !why.empty()) return fail(why);
  std::string out;
  // These notes start with '#', so readChanges skips them when show's output is fed back through
  // --from.
  if (l.raw.size() < ConfigRecord::kSize)
    out += "# " + l.path + " holds " + std::to_string(l.raw.size()) +
           " bytes; the fields beyond them show the typical values\n";
  else if (l.raw.size() > ConfigRecord::kSize)
    out += "# " + l.path + " holds " + std::to_string(l.raw.size()) + " bytes; only the first 290 are used\n";
  for (const Field& f : fields()) {
    Shown s = showField(f, l.record);
    // A damaged file can hold values that set refuses: say which, so that a file made
    // from this output is not taken for a faithful copy.
    ConfigRecord trial = l.record;
    // The check runs on a copy, so l.record is never changed by it.
    std::string refused = setField(f, s.value, trial);
    if (!refused.empty())
      std::fprintf(stderr, "kwxtool config: %s holds %s, which set refuses: %s\n", f.name.c_str(), s.value.c_str(),
                   refused.c_str());
    std::string line = f.name;
    // Pads the name to at least 22 characters, with at least one blank. Example: "printer-flag"
    // has 12 characters, so the value starts at character 23.
    line.resize(std::max<size_t>(line.size() + 1, 22), ' ');
    line += s.value;
    if (!s.comment.empty()) {
      size_t width = 0;  // in characters, not UTF-8 bytes
      // Counts every byte that is not a 10xxxxxx continuation byte, so each UTF-8 character counts
      // once.
      for (char ch : line) width += (static_cast<uint8_t>(ch) & 0xC0) != 0x80;
      // Comments line up at character 36. Example: "printer-flag" padded to 22, plus the value Y,
      // is 23 wide, so 13 blanks are added. A line of 34 characters or more gets just two blanks.
      line.append(width + 2 > 36 ? 2 : 36 - width, ' ');
      // Only a flag whose comment is still its about text gets the "Y: " prefix; the comment for a
      // byte that is neither Y nor N differs from about, so it gets none.
      line += "# " + (f.kind == Kind::Flag && s.comment == f.about ? "Y: " + s.comment : s.comment);
    }
    out += line + "\n";
    // Each extra line starts with '#', so the drawn box is skipped when the output is read back.
    for (const std::string& e : s.extra) out += "#" + e + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  // The whole text is built before it is written, and a failed flush is reported as a failure.
  return std::fflush(stdout) == 0 ? 0 : fail("cannot write the output");
}

// where is placed in front of each fault, so every fault names its source.
struct Change {
  std::string where;  // "" for the command line, else FILE:LINE
  std::string name;
  std::string value;
};

// Counting '\r' as a blank lets lines with CRLF endings parse like lines with LF endings.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads NAME VALUE lines as show writes them; "" or the fault, naming the line.
std::string readChanges(const std::string& file, std::vector<Change>& changes) {
  std::string text;
  // All of standard input is read before any line is parsed.
  if (file == "-") {
    std::stringstream ss;
    ss << std::cin.rdbuf();
    text = ss.str();
  } else {
    std::error_code ec;
    std::ifstream in(file, std::ios::binary);
    // A directory is refused in the same way as a file that will not open.
    if (!in || std::filesystem::is_directory(file, ec)) return "cannot read " + file;
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  std::istringstream lines(text);
  std::string line;
  // Line numbers start at 1 and count blank and comment lines too, so FILE:LINE matches the line
  // in the file.
  for (int no = 1; std::getline(lines, line); ++no) {
    std::string where = file + ":" + std::to_string(no);
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i == line.size() || line[i] == '#') continue;
    size_t nameStart = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    std::string name = line.substr(nameStart, i - nameStart);
    while (i < line.size() && isBlank(line[i])) ++i;
    size_t valueStart = i;
    // Inside quotes, a backslash skips the next character, so \" does not end the value. The
    // quotes stay part of the value, and parseText checks the escapes later.
    if (i < line.size() && line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i)
        if (line[i] == '\\') ++i;
      if (i >= line.size()) return where + ": " + name + ": the double quote is not closed";
      ++i;
    } else {
      while (i < line.size() && !isBlank(line[i])) ++i;
    }
    std::string value = line.substr(valueStart, i - valueStart);
    while (i < line.size() && isBlank(line[i])) ++i;
    // Only blanks or a comment may follow the value, so "printer-flag Y N" is refused.
    if (i < line.size() && line[i] != '#') return where + ": " + name + ": more than one value; '#' starts a comment";
    // A line holding only a name is refused.
    if (value.empty()) return where + ": " + name + " has no value";
    changes.push_back({where, name, value});
  }
  return "";
}

// Changes read from the file come before those on the command line. Every change is applied to one
// copy of the record, every fault is collected and printed, and a single fault stops the write
// before KWX.OVL is touched.
int runSet(const std::string& dir, const std::vector<std::string>& words, const std::string& fromFile) {
  std::vector<Change> changes;
  if (!fromFile.empty())
    if (std::string why = readChanges(fromFile, changes); !why.empty()) return fail(why + "; nothing was written");
  // Even after FILE has been read, an odd word count stops here, before KWX.OVL is opened.
  if (words.size() % 2 != 0) return usage(words.back() + " has no value; nothing was written");
  for (size_t i = 0; i < words.size(); i += 2) changes.push_back({"", words[i], words[i + 1]});
  if (changes.empty()) return usage("set needs NAME VALUE pairs or --from FILE");

  Loaded l;
  if (std::string why = load(dir, l); !why.empty()) return fail(why);
  ConfigRecord rec = l.record;
  std::vector<std::string> faults;
  // Keyed by pointers into the fields table, so "printer_flag" and "PRINTER-FLAG" count as the
  // same field. The value is where the field was first named.
  std::map<const Field*, std::string> seen;
  for (const Change& c : changes) {
    std::string at = c.where.empty() ? "" : c.where + ": ";
    const Field* f = findField(c.name);
    if (!f) {
      faults.push_back(at + "no field is named " + c.name + "; 'kwxtool config --help' lists the names");
      continue;
    }
    if (auto it = seen.find(f); it != seen.end()) {
      // When the first naming came from the command line, its where is empty, so no "(first at
      // ...)" is added.
      faults.push_back(at + f->name + ": named twice" + (it->second.empty() ? "" : " (first at " + it->second + ")"));
      continue;
    }
    // The first naming is recorded even when its value is refused, so a later repeat is still
    // reported as named twice.
    seen[f] = c.where;
    if (std::string why = setField(*f, c.value, rec); !why.empty()) faults.push_back(at + f->name + ": " + why);
  }
  if (!faults.empty()) {
    for (const std::string& w : faults) std::fprintf(stderr, "kwxtool config: %s\n", w.c_str());
    return fail("nothing was written");
  }
  // Bytes past the record are not ours to drop.
  std::vector<uint8_t> out(rec.bytes.begin(), rec.bytes.end());
  // Bytes beyond kSize are appended unchanged. A short file grows to the full record, with its
  // missing fields holding the typical values.
  if (l.raw.size() > ConfigRecord::kSize) out.insert(out.end(), l.raw.begin() + ConfigRecord::kSize, l.raw.end());
  std::string why;
  if (!writeInstallationFile(l.path, out, &why)) return fail(why);
  return 0;
}

// Options and words may come in any order. The first word that is not an option is the verb, and
// the words after it go to set as NAME VALUE pairs.
int run(const kwxtool::Args& args) {
  if (kwxtool::wantsHelp(args)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  std::string verb, dir = ".", fromFile;
  bool force = false;
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Once a name is waiting for its value, the next argument is taken as that value even if it
    // looks like an option. Example: "set printer-code-1 -x" stores the two bytes "-x".
    bool valueNext = words.size() % 2 == 1;  // a value may begin with '-'
    if (!valueNext && (a == "--dir" || a == "--from")) {
      if (i + 1 >= args.size()) return usage(a + " needs a value");
      (a == "--dir" ? dir : fromFile) = args[++i];
    } else if (!valueNext && a == "--force") {
      force = true;
    } else if (!valueNext && a.size() > 1 && a[0] == '-') {
      return usage("unknown option " + a);
    } else if (verb.empty()) {
      verb = a;
    } else {
      words.push_back(a);
    }
  }
  // init and show take no NAME VALUE words, and each refuses the options that belong to the other
  // verbs.
  if (verb == "init" || verb == "show") {
    if (!words.empty()) return usage(verb + " takes no arguments");
    if (!fromFile.empty()) return usage("--from belongs to set");
    if (force && verb == "show") return usage("--force belongs to init");
    return verb == "init" ? runInit(dir, force) : runShow(dir);
  }
  if (verb == "set") {
    if (force) return usage("--force belongs to init");
    return runSet(dir, words, fromFile);
  }
  return usage(verb.empty() ? "say init, show or set; --help tells more" : "unknown action " + verb);
}

}  // namespace

KWXTOOL_COMMAND("config", "write, show or change the configuration KWX.OVL", run);
