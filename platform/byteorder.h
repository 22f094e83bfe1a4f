// Little-endian 16-, 24-, 32- and 64-bit numbers inside byte buffers: every number that
// files and the data segment hold goes through these.
#pragma once
#include <cstdint>

namespace kwx {

// Least significant byte first: bytes 34h 12h read as 1234h.
inline uint16_t getLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t getLe24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
}
inline void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putLe24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}

// The fourth byte becomes the top eight bits above the 24-bit value.
inline uint32_t getLe32(const uint8_t* p) { return getLe24(p) | (static_cast<uint32_t>(p[3]) << 24); }
inline void putLe32(uint8_t* p, uint32_t v) {
  putLe24(p, v);
  p[3] = static_cast<uint8_t>(v >> 24);
}
// Two 32-bit halves, with the low half stored first.
inline uint64_t getLe64(const uint8_t* p) { return getLe32(p) | (static_cast<uint64_t>(getLe32(p + 4)) << 32); }
inline void putLe64(uint8_t* p, uint64_t v) {
  putLe32(p, static_cast<uint32_t>(v));
  putLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace kwx
