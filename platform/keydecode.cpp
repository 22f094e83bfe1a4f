#include "platform/keydecode.h"

#include <cctype>
#include <string>

#include "platform/cp437.h"

namespace kwx {
namespace {

// US layout scan codes for the printable ASCII characters 20h..7Eh.
constexpr uint8_t kPrintableScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C,
    0x34, 0x35,                                                                    // sp ! " # $ % & ' ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,                    // 0-9
    0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, 0x03,                                      // : ; < = > ? @
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // A-M
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // N-Z
    0x1A, 0x2B, 0x1B, 0x07, 0x0C, 0x29,                                            // [ \ ] ^ _ `
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // a-m
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // n-z
    0x1A, 0x2B, 0x1B, 0x29,                                                        // { | } ~
};

constexpr uint8_t kAltDigitScan[10] = {0x81, 0x78, 0x79, 0x7A, 0x7B,
                                       0x7C, 0x7D, 0x7E, 0x7F, 0x80};  // Alt 0..9

bool isFinalByte(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

// Modifier parameter of xterm sequences: 2 shift, 3 alt, 5 ctrl (bits of value - 1).
enum Mod { kNone, kShift, kAlt, kCtrl };
Mod modifierOf(int param) {
  if (param <= 1) return kNone;
  int bits = param - 1;
  if (bits & 4) return kCtrl;
  if (bits & 2) return kAlt;
  if (bits & 1) return kShift;
  return kNone;
}

// Function key n (1..12) with a modifier, as the BIOS reports it.
BiosKey functionKey(int n, Mod m) {
  if (n > 10) {
    static constexpr uint8_t base[4] = {0x85, 0x87, 0x8B, 0x89};  // plain, shift, alt, ctrl
    return keys::extended(static_cast<uint8_t>(base[m] + n - 11));
  }
  static constexpr uint8_t base[4] = {0x3B, 0x54, 0x68, 0x5E};
  return keys::extended(static_cast<uint8_t>(base[m] + n - 1));
}

std::optional<BiosKey> cursorKey(char c, Mod m) {
  switch (c) {
    case 'A': return keys::extended(m == kCtrl ? scan::kCtrlUp : scan::kUp);
    case 'B': return keys::extended(m == kCtrl ? scan::kCtrlDown : scan::kDown);
    case 'C': return keys::extended(m == kCtrl ? scan::kCtrlRight : scan::kRight);
    case 'D': return keys::extended(m == kCtrl ? scan::kCtrlLeft : scan::kLeft);
    case 'H': return keys::extended(m == kCtrl ? 0x77 : scan::kHome);
    case 'F': return keys::extended(m == kCtrl ? 0x75 : scan::kEnd);
    case 'P': return functionKey(1, m);
    case 'Q': return functionKey(2, m);
    case 'R': return functionKey(3, m);
    case 'S': return functionKey(4, m);
    case 'Z': return keys::kBackTab;
    default: return std::nullopt;
  }
}

// The numeric keypad in application mode (DECKPAM), as PuTTY, xterm and tmux send it:
// ESC O p..y for 0..9, n for the point, k m j o for + - * /, l for the comma, X for =.
// A PC keypad gives the character with the keypad key's scan code.
std::optional<BiosKey> keypadKey(char c) {
  static constexpr uint8_t kDigitScan[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
  if (c >= 'p' && c <= 'y') return BiosKey{static_cast<uint8_t>('0' + (c - 'p')), kDigitScan[c - 'p']};
  switch (c) {
    case 'n': return BiosKey{'.', 0x53};
    case 'l': return BiosKey{',', 0x53};
    case 'k': return BiosKey{'+', 0x4E};
    case 'm': return BiosKey{'-', 0x4A};
    case 'j': return BiosKey{'*', 0x37};
    case 'o': return BiosKey{'/', 0x35};
    case 'X': return BiosKey{'=', 0x0D};
    default: return std::nullopt;
  }
}

// ESC [ n ~ keys (vt220, xterm, linux console).
std::optional<BiosKey> tildeKey(int n, Mod m) {
  switch (n) {
    case 1: case 7: return keys::extended(m == kCtrl ? 0x77 : scan::kHome);
    case 4: case 8: return keys::extended(m == kCtrl ? 0x75 : scan::kEnd);
    case 2: return keys::extended(scan::kIns);
    case 3: return keys::extended(scan::kDel);
    case 5: return keys::extended(m == kCtrl ? 0x84 : scan::kPgUp);
    case 6: return keys::extended(m == kCtrl ? 0x76 : scan::kPgDn);
    case 11: case 12: case 13: case 14: case 15: return functionKey(n - 10, m);
    case 17: case 18: case 19: case 20: case 21: return functionKey(n - 11, m);
    case 23: case 24: return functionKey(n - 12, m);
    // Shifted F1..F10 as the linux console and rxvt send them (F11.. with shift).
    case 25: case 26: return functionKey(n - 24, kShift);
    case 28: case 29: return functionKey(n - 25, kShift);
    case 31: case 32: case 33: case 34: return functionKey(n - 26, kShift);
    default: return std::nullopt;
  }
}

DecodedKey decodeEscape(std::string_view b, bool final, const KeyDecoderOptions& opt) {
  // b[0] is ESC.
  if (b.size() == 1) return final ? DecodedKey{1, keys::kEsc} : DecodedKey{};
  unsigned char c1 = static_cast<unsigned char>(b[1]);
  if (c1 == '[') {
    if (b.size() == 2) return final ? DecodedKey{1, keys::kEsc} : DecodedKey{};
    // Linux console F1..F5: ESC [ [ A..E
    if (b[2] == '[') {
      if (b.size() == 3) return final ? DecodedKey{1, keys::kEsc} : DecodedKey{};
      char c = b[3];
      if (c >= 'A' && c <= 'E') return {4, functionKey(c - 'A' + 1, kNone)};
      return {4, std::nullopt};
    }
    // Parameters then a final byte.
    size_t i = 2;
    int params[4] = {0, 0, 0, 0};
    int np = 0;
    while (i < b.size() && !isFinalByte(static_cast<unsigned char>(b[i]))) {
      char c = b[i];
      if (c >= '0' && c <= '9') {
        if (np == 0) np = 1;
        if (np <= 4 && params[np - 1] < 10000) params[np - 1] = params[np - 1] * 10 + (c - '0');
      } else if (c == ';') {
        if (np == 0) np = 1;
        ++np;
      } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x3F) {
        // Not part of a control sequence: the ESC stood alone.
        return {1, keys::kEsc};
      }
      ++i;
    }
    if (i >= b.size()) return final ? DecodedKey{1, keys::kEsc} : DecodedKey{};
    char fin = b[i];
    size_t used = i + 1;
    Mod m = np >= 2 ? modifierOf(params[1]) : kNone;
    if (fin == '~') return {used, tildeKey(params[0], m)};
    // rxvt: ESC [ a..d are shifted arrows.
    if (fin >= 'a' && fin <= 'd') return {used, cursorKey(static_cast<char>(fin - 'a' + 'A'), kShift)};
    if (fin == 'E' || fin == 'G') return {used, std::nullopt};  // keypad centre
    return {used, cursorKey(fin, m)};
  }
  if (c1 == 'O') {
    if (b.size() == 2) return final ? DecodedKey{1, keys::kEsc} : DecodedKey{};
    size_t i = 2;
    int mod = 0;
    while (i < b.size() && b[i] >= '0' && b[i] <= '9') mod = mod * 10 + (b[i++] - '0');
    if (i >= b.size()) return final ? DecodedKey{1, keys::kEsc} : DecodedKey{};
    char fin = b[i];
    Mod m = modifierOf(mod);
    // rxvt: ESC O a..d are ctrl arrows.
    if (fin >= 'a' && fin <= 'd') return {i + 1, cursorKey(static_cast<char>(fin - 'a' + 'A'), kCtrl)};
    if (fin == 'M') return {i + 1, keys::kEnter};  // keypad Enter
    if (auto k = keypadKey(fin)) return {i + 1, k};
    if (auto k = cursorKey(fin, m)) return {i + 1, k};
    return {i + 1, std::nullopt};
  }
  if (c1 == 0x1B) return {1, keys::kEsc};
  // Meta prefix: Alt and a letter or digit.
  if (std::isalpha(c1)) {
    return {2, BiosKey{0, letterScan(static_cast<char>(c1))}};
  }
  if (c1 >= '0' && c1 <= '9') return {2, BiosKey{0, kAltDigitScan[c1 - '0']}};
  (void)opt;
  return {1, keys::kEsc};
}

}  // namespace

bool backspaceSendsCtrlH(const char* kbs, std::string_view term) {
  // tmux and screen describe Backspace as ^H but pass on what the outer terminal sends,
  // which nearly always is DEL.
  if (term.substr(0, 6) == "screen" || term.substr(0, 4) == "tmux") return false;
  return kbs != nullptr && std::string_view(kbs) == "\b";
}

uint8_t letterScan(char letter) {
  char u = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (u < 'A' || u > 'Z') return 0;
  return kPrintableScan[u - 0x20];
}

BiosKey keyForByte(uint8_t c) {
  if (c >= 0x20 && c <= 0x7E) return BiosKey{c, kPrintableScan[c - 0x20]};
  switch (c) {
    case 0x0D: return keys::kEnter;
    case 0x09: return keys::kTab;
    case 0x1B: return keys::kEsc;
    case 0x08: return keys::kBackspace;
    case 0x7F: return keys::kCtrlBackspace;
    case 0x0A: return BiosKey{0x0A, scan::kEnter};  // ctrl Enter
    default: break;
  }
  if (c >= 0x01 && c <= 0x1A) return BiosKey{c, letterScan(static_cast<char>('A' + c - 1))};
  return BiosKey{c, 0};  // ctrl \ ] ^ _ and code page 437 characters typed as such
}

DecodedKey decodeKey(std::string_view bytes, bool final, const KeyDecoderOptions& opt) {
  if (bytes.empty()) return {};
  unsigned char c = static_cast<unsigned char>(bytes[0]);
  if (c == 0x1B) return decodeEscape(bytes, final, opt);
  if (c == 0x7F) return {1, opt.backspaceIsCtrlH ? keys::kCtrlBackspace : keys::kBackspace};
  if (c == 0x08) return {1, opt.backspaceIsCtrlH ? keys::kBackspace : keys::kCtrlBackspace};
  if (c == 0x00) return {1, std::nullopt};  // ctrl space: nothing the system knows
  if (c < 0x80) return {1, keyForByte(c)};
  Utf8Char u = decodeUtf8(bytes);
  if (u.length == 0) {
    // Incomplete sequences wait for their remaining bytes; invalid bytes are dropped.
    unsigned char lead = c;
    size_t want = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (!final && want > bytes.size()) {
      bool prefixOk = true;
      for (size_t i = 1; i < bytes.size(); ++i)
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) prefixOk = false;
      if (prefixOk) return {};
    }
    return {1, std::nullopt};
  }
  if (auto b = unicodeToCp437(u.ch); b && *b >= 0x80) return {u.length, BiosKey{*b, 0}};
  return {u.length, std::nullopt};
}

}  // namespace kwx
