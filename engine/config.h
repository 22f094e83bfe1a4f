// The installation files read at start-up: KWX.OVL (ConfigRecord, 290 bytes) and
// KWXHELP.OVL (HelpScreen, 3,840 bytes).
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kwx {

struct ConfigRecord {
  static constexpr size_t kSize = 290;
  // Byte offsets of the fields.
  static constexpr size_t kPrinterCodes = 0;  // 20 strings of 10 bytes
  static constexpr size_t kPrinterCodeLength = 10;
  static constexpr size_t kPrinterCodeCount = 20;
  static constexpr size_t kNormalAttr = 200;
  static constexpr size_t kHighAttr = 201;
  static constexpr size_t kReverseAttr = 202;
  static constexpr size_t kReserved203 = 203;  // 2 bytes
  static constexpr size_t kDateOrder = 205;
  static constexpr size_t kReserved206 = 206;
  static constexpr size_t kBoxChars = 207;  // 8 bytes
  static constexpr size_t kRestructureName = 215;  // 12 bytes
  static constexpr size_t kRestructureNameLength = 12;
  static constexpr size_t kReserved227 = 227;  // 25 bytes
  static constexpr size_t kPrinterFlag = 252;
  static constexpr size_t kDirectHandleFlag = 253;
  static constexpr size_t kMultiUserFlag = 254;
  static constexpr size_t kDecimalPoint = 255;
  static constexpr size_t kSnowFlag = 256;
  static constexpr size_t kCurrency = 257;
  static constexpr size_t kThousands = 258;
  static constexpr size_t kConverterPath = 259;  // 29 bytes
  static constexpr size_t kConverterPathLength = 29;
  static constexpr size_t kHighlightFlag = 288;
  static constexpr size_t kSeparator = 289;

  std::array<uint8_t, kSize> bytes{};

  // The values held before the file is read.
  static ConfigRecord typical();
  // Reads up to 290 bytes over the typical values: a shorter file keeps the rest, a
  // longer one gives its first 290 bytes.
  void overlay(std::span<const uint8_t> fileBytes);

  uint8_t normalAttr() const { return bytes[kNormalAttr]; }
  uint8_t highAttr() const { return bytes[kHighAttr]; }
  uint8_t reverseAttr() const { return bytes[kReverseAttr]; }
  bool dayFirst() const { return bytes[kDateOrder] == 1; }
  std::span<const uint8_t, 8> boxChars() const {
    return std::span<const uint8_t, 8>(bytes.data() + kBoxChars, 8);
  }
  std::span<const uint8_t, kPrinterCodeLength> printerCode(int n) const {  // 1..20
    return std::span<const uint8_t, kPrinterCodeLength>(bytes.data() + kPrinterCodes + (n - 1) * kPrinterCodeLength,
                                                        kPrinterCodeLength);
  }
  std::string restructureName() const;
  std::string converterPath() const;
  bool flag(size_t offset) const { return bytes[offset] == 'Y'; }
  bool printerAttached() const { return flag(kPrinterFlag); }
  bool directHandles() const { return flag(kDirectHandleFlag); }
  bool multiUser() const { return flag(kMultiUserFlag); }
  bool snowAvoidance() const { return flag(kSnowFlag); }
  bool highlightChanged() const { return flag(kHighlightFlag); }
  char decimalPoint() const { return static_cast<char>(bytes[kDecimalPoint]); }
  char currency() const { return static_cast<char>(bytes[kCurrency]); }
  char thousands() const { return static_cast<char>(bytes[kThousands]); }
  char separator() const { return static_cast<char>(bytes[kSeparator]); }
};

// The help screen: 24 rows of 80 character and attribute pairs. In memory a 25th row of
// zero bytes follows it, so that the two form one screen image.
struct HelpScreen {
  static constexpr size_t kSize = 3840;
  std::array<uint8_t, kSize> bytes{};
};

// The text form of a help screen, so that one can be written in an editor and kept with
// the sources. Up to 24 lines, code page 437 or UTF-8, each at most 80 columns. As in screen
// layouts, "@@" and a letter switch the attribute (N or F normal, H or B high, R reverse,
// taken from the configuration) and "%%" with a decimal number and one blank stands for the
// character with that code; "@@" with a decimal number and one blank gives an attribute byte
// of its own. A switch takes no column and holds until the next one, across lines; the text
// starts in the normal attribute. A tab reaches the next multiple of 8 columns. The rest of
// each row is blank in the normal attribute.
struct HelpTextError {
  int line = 0;  // 1-based
  std::string message;
};
// Builds the image from its text form; false with *error set (nothing else) when the text
// does not fit.
bool helpScreenFromText(std::string_view text, const ConfigRecord& config, HelpScreen& out, HelpTextError* error);
// The text form of an image in UTF-8: what helpScreenFromText turns back into the same bytes.
// Blank rows at the end and blanks in the normal attribute at the end of a row are left out.
std::string helpScreenToText(const HelpScreen& screen, const ConfigRecord& config);

// Reads an installation file into dst (at most dst.size() bytes). Returns false when the
// file cannot be opened or read, with *why naming the file and the system's reason
// ("cannot open KWX.OVL: Permission denied"); *readCount gets the number of bytes read.
bool readInstallationFile(const std::string& hostPath, std::span<uint8_t> dst, size_t* readCount,
                          std::string* why = nullptr);

// Replaces an installation file as a whole: the bytes go to a new file in the same folder,
// which then takes the old file's name (and mode), so that a reader sees either the old file
// or the new one. Returns false with *why set when it cannot; the old file is then untouched.
bool writeInstallationFile(const std::string& hostPath, std::span<const uint8_t> bytes, std::string* why);

}  // namespace kwx
