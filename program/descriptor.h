// One entry of the field table, as the compiler writes it and the engine keeps it in the
// data segment (10 bytes, address little-endian). The last three bytes (screen column,
// screen row, edit format flags) are zero in the file; the engine fills them at run time.
#pragma once
#include <cstdint>
#include <span>

#include "platform/byteorder.h"

namespace kwx {

inline constexpr int kDescriptorSize = 10;

struct FieldDescriptor {
  uint8_t owner = 0;      // 0 memory field; schema number; file number for record numbers
  uint8_t typeCode = 0;   // 1..10 numeric (code-1 decimals), 11 A, 12 D, 13 T, 14 R, 15 S
  uint8_t length = 0;     // display length
  uint16_t address = 0;   // data-area offset (memory) or 1-based record offset
  uint8_t keyNumber = 0;
  uint8_t arrayBound = 1; // elements + 1; for a screen-made element entry its number
  uint8_t column = 0;
  uint8_t row = 0;
  uint8_t editFlags = 0;

  static FieldDescriptor decode(const uint8_t* b) {
    FieldDescriptor d;
    d.owner = b[0];
    d.typeCode = b[1];
    d.length = b[2];
    d.address = getLe16(&b[3]);
    d.keyNumber = b[5];
    d.arrayBound = b[6];
    d.column = b[7];
    d.row = b[8];
    d.editFlags = b[9];
    return d;
  }
  void encode(uint8_t* b) const {
    b[0] = owner;
    b[1] = typeCode;
    b[2] = length;
    putLe16(&b[3], address);
    b[5] = keyNumber;
    b[6] = arrayBound;
    b[7] = column;
    b[8] = row;
    b[9] = editFlags;
  }
  static FieldDescriptor decode(std::span<const uint8_t, kDescriptorSize> bytes) { return decode(bytes.data()); }
  void encode(std::span<uint8_t, kDescriptorSize> bytes) const { encode(bytes.data()); }
  bool operator==(const FieldDescriptor&) const = default;
};

}  // namespace kwx
