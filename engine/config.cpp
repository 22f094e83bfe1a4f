#include "engine/config.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"

namespace kwx {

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
  std::memcpy(b.data() + kRestructureName, name, std::strlen(name));  // and a NUL
  std::fill_n(b.begin() + kReserved227, 25, ' ');
  b[kPrinterFlag] = 'Y';
  b[kDirectHandleFlag] = 'N';
  b[kMultiUserFlag] = 'N';
  b[kDecimalPoint] = '.';
  b[kSnowFlag] = 'N';
  b[kCurrency] = '$';
  b[kThousands] = ',';
  std::fill_n(b.begin() + kConverterPath, kConverterPathLength, ' ');
  b[kHighlightFlag] = 'N';
  b[kSeparator] = '~';
  return c;
}

void ConfigRecord::overlay(std::span<const uint8_t> fileBytes) {
  std::copy_n(fileBytes.begin(), std::min(fileBytes.size(), kSize), bytes.begin());
}

std::string ConfigRecord::restructureName() const {
  const char* p = reinterpret_cast<const char*>(bytes.data() + kRestructureName);
  return std::string(p, strnlen(p, kRestructureNameLength));
}

std::string ConfigRecord::converterPath() const {
  std::string s(reinterpret_cast<const char*>(bytes.data() + kConverterPath), kConverterPathLength);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

bool readInstallationFile(const std::string& hostPath, std::span<uint8_t> dst, size_t* readCount) {
  File f;
  if (f.open(hostPath, Access::ReadWrite, Share::Compatibility) != 0) return false;
  long n = f.readAt(0, dst.data(), dst.size());
  if (n < 0) return false;
  if (readCount) *readCount = static_cast<size_t>(n);
  return true;
}

}  // namespace kwx
