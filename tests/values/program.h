// Test helpers: a small program's field table laid out in a ValueStore, a host that
// records what the value layer asks of it, and builders for compiled operand bytes.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "values/expression.h"
#include "values/store.h"

namespace kwx::testing {

struct TestHost : ValueHost {
  std::map<int, Area> records;          // open file slots
  std::map<int, uint32_t> recordNumbers;  // current record of a slot
  std::vector<int> shown;               // field numbers passed to fieldChanged
  std::vector<std::pair<int, uint32_t>> assigned;
  std::map<std::pair<int, int>, Cell> screen;
  std::vector<std::pair<int, int>> written;

  std::optional<Area> recordBuffer(int slot) override {
    auto it = records.find(slot);
    if (it == records.end()) return std::nullopt;
    return it->second;
  }
  bool schemaActive(int schema) override { return records.count(schema) != 0; }
  uint32_t currentRecordNumber(int slot) override { return recordNumbers[slot]; }
  void assignRecordNumber(int slot, uint32_t n) override { assigned.emplace_back(slot, n); }
  void fieldChanged(const CurrentField& f) override { shown.push_back(f.number); }
  Cell readScreenCell(int column, int row) override { return screen[{column, row}]; }
  void writeScreenCell(int column, int row, uint8_t ch, uint8_t attr) override {
    screen[{column, row}] = Cell{ch, attr};
    written.emplace_back(column, row);
  }
};

// Field specifications; codes as in the field table (1..10 numeric with code-1 decimals).
struct FieldSpec {
  uint8_t typeCode;
  uint8_t length;
  uint8_t arrayBound = 1;
  uint8_t owner = 0;
  uint16_t recordOffset = 1;  // 1-based offset in the record for record fields
};

inline uint8_t numeric(int decimals) { return static_cast<uint8_t>(decimals + 1); }

// Lays out a field table at the line table address and binds it like the loader.
class Program {
 public:
  explicit Program(std::vector<FieldSpec> specs) : store(&host) {
    uint16_t table = kLineTableAddress;
    uint16_t offset = 0;
    auto& seg = store.segment();
    for (size_t i = 0; i < specs.size(); ++i) {
      const FieldSpec& s = specs[i];
      FieldDescriptor d;
      d.owner = s.owner;
      d.typeCode = s.typeCode;
      d.length = s.length;
      d.arrayBound = s.arrayBound;
      if (s.owner == 0) {
        d.address = offset;
        int elements = s.arrayBound > 1 ? s.arrayBound - 1 : 1;
        offset = static_cast<uint16_t>(offset + storageSize(s.typeCode, s.length) * elements);
      } else {
        d.address = s.recordOffset;
      }
      d.encode(std::span<uint8_t, kDescriptorSize>(&seg[table + i * kDescriptorSize], kDescriptorSize));
    }
    uint16_t base = static_cast<uint16_t>(table + specs.size() * kDescriptorSize + 1);
    // Something left by an earlier program must be cleared by binding.
    std::fill(seg.begin() + base, seg.begin() + base + offset, 0x5A);
    store.bindProgram(table, static_cast<int>(specs.size()), base);
    // Record fields: a record buffer per schema, bound as OPEN would.
    for (size_t i = 0; i < specs.size(); ++i) {
      const FieldSpec& s = specs[i];
      if (s.owner == 0 || s.typeCode == kTypeRecordNumber) continue;
      if (!host.records.count(s.owner)) {
        uint16_t a = store.allocate(256);
        host.records[s.owner] = ValueHost::Area{a, 256};
      }
      FieldDescriptor d = store.descriptor(static_cast<int>(i + 1));
      d.address = static_cast<uint16_t>(host.records[s.owner].address + s.recordOffset - 1);
      store.setDescriptor(static_cast<int>(i + 1), d);
    }
  }

  CurrentField field(int n, uint8_t kind = 0, uint8_t index = 0) { return store.resolve(n, kind, index); }
  void setText(int n, const std::string& text) {
    auto f = field(n);
    auto b = store.storage(f);
    std::fill(b.begin(), b.end(), ' ');
    std::copy(text.begin(), text.end(), b.begin());
  }
  void setNumber(int n, const std::string& value, uint8_t kind = 0, uint8_t index = 0) {
    store.storeNumber(field(n, kind, index), WorkRegister::parse(value));
  }
  std::string number(int n, uint8_t kind = 0, uint8_t index = 0) {
    return store.loadField(field(n, kind, index)).toString();
  }
  std::string bytesOf(int n) {
    auto b = store.storage(field(n));
    return std::string(b.begin(), b.end());
  }
  std::vector<uint8_t> raw(int n) {
    auto b = store.storage(field(n));
    return std::vector<uint8_t>(b.begin(), b.end());
  }
  void place(int n, uint8_t column, uint8_t row) {
    FieldDescriptor d = store.descriptor(n);
    d.column = column;
    d.row = row;
    store.setDescriptor(n, d);
  }

  TestHost host;
  ValueStore store;
};

// Compiled operand bytes.
using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes fld(uint8_t n, uint8_t kind = 0, uint8_t index = 0) {
  return kind ? Bytes{'V', n, kind, index} : Bytes{'V', n, 0};
}
inline Bytes num16(uint16_t v) { return Bytes{'A', static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)}; }
inline Bytes txt(const std::string& s) {
  Bytes b{'A', static_cast<uint8_t>(s.size())};
  if (s.empty()) b.push_back(0);
  for (char ch : s) b.push_back(static_cast<uint8_t>(ch));
  return b;
}
inline Bytes chr(uint8_t c) { return Bytes{'C', c}; }
inline Bytes omitted() { return Bytes{'A', 0, 0}; }
inline Bytes byte(uint8_t b) { return Bytes{b}; }

// Expression operands as the compiler writes them.
inline Bytes etxt(const std::string& s) {
  Bytes b{'S', static_cast<uint8_t>(s.size())};
  for (char ch : s) b.push_back(static_cast<uint8_t>(ch));
  return b;
}
inline Bytes echr(uint8_t c) { return Bytes{'C', c}; }
// Numeric constant from source text such as "12.5" or "-5".
inline Bytes enumc(const std::string& source) {
  bool neg = !source.empty() && source[0] == '-';
  std::string s = neg ? source.substr(1) : source;
  size_t point = s.find('.');
  std::string intPart = point == std::string::npos ? s : s.substr(0, point);
  std::string frac = point == std::string::npos ? "" : s.substr(point + 1);
  if (frac.size() % 2) frac += '0';
  std::string digits = intPart + frac;
  if (digits.size() % 2) digits = "0" + digits;
  Bytes b{'N', static_cast<uint8_t>(intPart.size() + frac.size() + (neg ? 2 : 0)), static_cast<uint8_t>(frac.size())};
  if (neg) b.push_back(0xE0);
  for (size_t i = 0; i < digits.size(); i += 2)
    b.push_back(static_cast<uint8_t>(((digits[i] - '0') << 4) | (digits[i + 1] - '0')));
  return b;
}
inline Bytes open() { return Bytes{kOpenGroup}; }
inline Bytes close() { return Bytes{kCloseGroup}; }
inline Bytes op(uint8_t o) { return Bytes{o}; }

}  // namespace kwx::testing
