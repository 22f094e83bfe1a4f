// The memory a program sees and the field store on top of it: the 64 KB data segment with
// the field table and data area, the four memory buffers, field descriptors, the current
// field and the decoders of the operands inside compiled lines.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/clock.h"
#include "program/descriptor.h"
#include "values/datetime.h"
#include "values/decimal.h"
#include "values/errors.h"
#include "values/short_number.h"

namespace kwx {

inline constexpr uint32_t kDataSegmentSize = 65536;
inline constexpr uint32_t kMemoryBufferSize = 24000;
inline constexpr int kMemoryBufferCount = 4;
inline constexpr int kMaxFields = 255;

// Fixed places in the data segment. Record-number fields point at the placeholder (they
// have no storage); the loader puts the line table at kLineTableAddress, the field table
// right after it and the data area after that.
inline constexpr uint16_t kRecordNumberPlaceholder = 0x0008;
inline constexpr uint16_t kLineTableAddress = 0x0010;

// Segment values OFFSET reports for memory buffers 1 to 4: the buffers are taken to lie one
// after another from paragraph 4000h.
inline constexpr uint16_t kMemoryBufferSegment[kMemoryBufferCount] = {0x4000, 0x45DC, 0x4BB8, 0x5194};

// Type codes of FieldDescriptor byte 1.
enum TypeCode : uint8_t {
  kTypeAlpha = 0x0B,
  kTypeDate = 0x0C,
  kTypeTime = 0x0D,
  kTypeRecordNumber = 0x0E,
  kTypeShortDate = 0x0F,
};

// Type letter of a type code: N for 1..10, A, D, T, R, S; other codes keep their own
// character and are treated as text.
inline char typeLetter(uint8_t typeCode) {
  if (typeCode >= 1 && typeCode <= 10) return 'N';
  switch (typeCode) {
    case kTypeAlpha: return 'A';
    case kTypeDate: return 'D';
    case kTypeTime: return 'T';
    case kTypeRecordNumber: return 'R';
    case kTypeShortDate: return 'S';
    default: return static_cast<char>(typeCode);
  }
}
// Storage of one element: 4 for D and S, 3 for T, packed size for N, 0 for R, else length.
inline int storageSize(uint8_t typeCode, uint8_t length) {
  if (typeCode >= 1 && typeCode <= 10) return packedSize(length);
  switch (typeCode) {
    case kTypeDate:
    case kTypeShortDate: return kDateBytes;
    case kTypeTime: return kTimeBytes;
    case kTypeRecordNumber: return 0;
    default: return length;
  }
}

// A resolved field: the descriptor with the element address applied, its type letter and
// decimals.
struct CurrentField {
  uint8_t number = 0;  // field number (1..255)
  FieldDescriptor descriptor;
  uint16_t address = 0;  // address of the selected element
  char type = 'A';
  uint8_t decimals = 0;

  uint8_t length() const { return descriptor.length; }
  int storage() const { return storageSize(descriptor.typeCode, descriptor.length); }
  bool numeric() const { return type == 'N'; }
};

// What the engine, the screen layer and the database layer supply.
class ValueHost {
 public:
  virtual ~ValueHost() = default;
  // Record buffer of file slot 1..32 as a data segment range; nullopt when not open.
  struct Area {
    uint16_t address = 0;
    uint16_t length = 0;
  };
  virtual std::optional<Area> recordBuffer(int slot) { (void)slot; return std::nullopt; }
  // Whether the schema's fields are bound to an open file.
  virtual bool schemaActive(int schema) { (void)schema; return false; }
  // Current record number of a file slot (record-number fields).
  virtual uint32_t currentRecordNumber(int slot) { (void)slot; return 0; }
  // A numeric assignment to a record-number field: read that record.
  virtual void assignRecordNumber(int slot, uint32_t recordNumber) { (void)slot; (void)recordNumber; }
  // Show a changed field at its screen position. Called only for fields with a screen
  // position whose data lies in the program's data area; the screen layer decides about
  // its lock.
  virtual void fieldChanged(const CurrentField& field) { (void)field; }
  // SCRCHR: read or write one character cell at a window-relative 1-based position.
  struct Cell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;
  };
  virtual Cell readScreenCell(int column, int row) { (void)column; (void)row; return {}; }
  virtual void writeScreenCell(int column, int row, uint8_t character, uint8_t attribute) {
    (void)column; (void)row; (void)character; (void)attribute;
  }
};

// Configuration values the value layer uses.
struct ValueConfig {
  NumberStyle number;
  uint8_t dateOrder = 0;  // 1: day first
};

// Reads operands from a compiled line in order. Reading past the line's end is an error,
// never a read outside the buffer.
class OperandCursor {
 public:
  OperandCursor(std::span<uint8_t> line, size_t position = 0) : line_(line), pos_(position) {}
  uint8_t next() {
    if (pos_ >= line_.size()) pastTheEnd();
    return line_[pos_++];
  }
  uint8_t peek() const {
    if (pos_ >= line_.size()) pastTheEnd();
    return line_[pos_];
  }
  uint16_t word() {
    uint16_t lo = next();
    uint16_t hi = next();
    return static_cast<uint16_t>(lo | (hi << 8));
  }
  bool atEnd() const { return pos_ >= line_.size(); }
  size_t position() const { return pos_; }
  void seek(size_t position) { pos_ = position; }
  std::span<uint8_t> line() const { return line_; }

 private:
  [[noreturn, gnu::cold]] static void pastTheEnd();

  std::span<uint8_t> line_;
  size_t pos_;
};

// A general operand as the statement reads it.
struct Operand {
  enum class Kind { Field, Text, Number, Character };
  Kind kind = Kind::Text;
  CurrentField field;  // Kind::Field
  std::string text;    // Kind::Text: the characters; Kind::Character: the one character
  uint16_t number = 0;  // Kind::Number; Kind::Character: the code
};

// Sorted table state of SORT.
struct SortTable {
  uint16_t entryAddress = 0;
  uint8_t width = 0;
  uint8_t buffer = 1;
  uint16_t count = 0;
};

// A field a decoded line resolved before, with the descriptor bytes it was resolved from:
// while those bytes and the field table are unchanged it resolves the same way.
struct KeptField {
  uint64_t head = 0;  // descriptor bytes 0..7
  uint16_t tail = 0;  // descriptor bytes 8..9
  uint16_t table = 0;
  bool valid = false;
  CurrentField field;
};
class ValueStore {
 public:
  explicit ValueStore(ValueHost* host = nullptr);
  ValueStore(const ValueStore&) = delete;
  ValueStore& operator=(const ValueStore&) = delete;

  void setHost(ValueHost* host) { host_ = host ? host : &defaultHost_; }
  ValueHost& host() { return *host_; }
  ValueConfig& config() { return config_; }
  const ValueConfig& config() const { return config_; }
  // DATE and TIME use this clock; by default one the store owns.
  void setClock(Clock* clock) { clock_ = clock ? clock : &ownClock_; }
  Clock& clock() { return *clock_; }

  // --- memory -----------------------------------------------------------------------
  std::array<uint8_t, kDataSegmentSize>& segment() { return memory_->segment; }
  // Checked range of the data segment.
  std::span<uint8_t> bytes(uint32_t address, uint32_t length);
  // Checked range of memory buffer 1..4 from a 0-based offset.
  std::span<uint8_t> memoryBuffer(int buffer, uint32_t offset, uint32_t length);
  std::span<uint8_t> memoryBuffer(int buffer);
  // Checked range of the record buffer of a file slot from a 0-based offset; "file not
  // active" when the slot is not open.
  std::span<uint8_t> recordBuffer(int slot, uint32_t offset, uint32_t length);
  // Buffer by number: 1..4 a memory buffer, v > 4 the record buffer of slot v - 4.
  std::span<uint8_t> bufferRange(int buffer, uint32_t offset, uint32_t length);
  // The whole of a buffer by number.
  std::span<uint8_t> wholeBuffer(int buffer);

  // --- program layout ---------------------------------------------------------------
  // After the loader has read the field table: relocate memory fields into the data area
  // starting at dataBase, zero their storage, point record-number fields at the
  // placeholder and find the data end.
  void bindProgram(uint16_t fieldTableAddress, int fieldCount, uint16_t dataBase);
  // Forget the program: no fields, sort state cleared.
  void resetProgram();
  // After a reset: the fields of the program that ended last visible again, for listing
  // them (their bytes stay in the segment until the next program loads). False when
  // there is none.
  bool recallEndedProgram();
  uint16_t fieldTableAddress() const { return fieldTable_; }
  int fieldCount() const { return fieldCount_; }
  uint16_t dataBase() const { return dataBase_; }
  uint16_t dataEnd() const { return dataEnd_; }
  // Takes `length` bytes above the data end (record buffers); returns their address.
  uint16_t allocate(uint16_t length);

  FieldDescriptor descriptor(int fieldNumber);
  void setDescriptor(int fieldNumber, const FieldDescriptor& descriptor);

  // --- field store ------------------------------------------------------------------
  // Resolve field number with array kind (0 none, 1 constant, 2 index field) and index.
  CurrentField resolve(int fieldNumber, uint8_t arrayKind = 0, uint8_t index = 0);
  // resolve() for a field without an index or a file, kept in `kept` between calls. The
  // reference stays valid until `kept` resolves again.
  const CurrentField& resolveKept(int fieldNumber, uint8_t arrayKind, uint8_t index, KeptField& kept);
  // Current field of a descriptor without checks (display of all fields).
  CurrentField view(int fieldNumber);
  // The bytes of the selected element.
  std::span<uint8_t> storage(const CurrentField& field);
  // Integer value of a numeric field: its lowest five digits modulo 65536.
  uint16_t integerValue(const CurrentField& field);
  // Loads a field into a work register (N, D, S, T and R fields).
  WorkRegister loadField(const CurrentField& field);
  // Stores a numeric result by the target's type (N with rounding, D and S as 8 digits,
  // T as 6 digits, R reads that record, A as text).
  void storeNumber(const CurrentField& field, const WorkRegister& value);
  // The same with the short number form.
  Number loadNumber(const CurrentField& field);
  void storeNumber(const CurrentField& field, const Number& value);
  // An N field's value in the short form (its scale the field's decimals); false when it
  // needs the 40-digit register.
  bool loadShort(const CurrentField& field, int64_t& mantissa);
  // Their path for the types other than N.
  Number loadOtherNumber(const CurrentField& field);
  void storeOtherNumber(const CurrentField& field, const Number& value);
  // Stores a 16-bit integer as a numeric value with no decimals.
  void storeInteger(const CurrentField& field, uint16_t value);
  // Stores a text result by the target's type (used by the assignment).
  void storeText(const CurrentField& field, std::string_view text);
  // The field's text as it is shown: N with its edit format, D/S/T as their texts, R as
  // 8 digits, A with NUL bytes shown as blanks.
  std::string displayText(const CurrentField& field);
  // The field's text as a text expression joins it (NUL bytes skipped, numbers as their
  // plain display text).
  std::string expressionText(const CurrentField& field);
  // Calls the host's display for a changed field when it has a screen position and its
  // data lies in the program's data area.
  void fieldChanged(const CurrentField& field);
  // Field changed for every field of a schema, or every field when schema is negative.
  void redisplayFields(int schema);

  // --- operand decoding -------------------------------------------------------------
  // Field reference: 'V', number, array kind, [index].
  CurrentField readField(OperandCursor& cursor);
  // Key field reference: 'V' and number only.
  CurrentField readKeyField(OperandCursor& cursor);
  // General operand used as a number: constant value, character code, or a numeric
  // field's integer value.
  uint16_t readInteger(OperandCursor& cursor);
  // General operand used as text (text constant, character constant or field).
  Operand readTextOperand(OperandCursor& cursor);
  // Text of an operand: the constant's characters, or the field's stored bytes.
  std::string operandText(const Operand& operand);

  // Address of the field resolved last (OFFSET).
  uint16_t lastResolvedAddress() const { return lastResolved_; }
  // Month, day and year of the last date converted to text (=X).
  const CalendarDate& lastConvertedDate() const { return lastDate_; }
  SortTable& sortTable() { return sort_; }

 private:
  // The first byte of an N field of 1 to 8 bytes that has 8 bytes of the segment from it
  // (read and written a word at a time); nullptr for others.
  uint8_t* wordField(const CurrentField& field);
  // Values of such fields read or stored last, by address, with the bytes they were read
  // from: a field whose bytes are the same again is not decoded again.
  struct KnownValue {
    uint64_t bytes = 0;
    int64_t mantissa = 0;
    uint16_t address = 0;
    uint8_t size = 0;  // 0: none
  };
  std::array<KnownValue, 64> knownValues_{};
  // resolve() past the descriptor: files and array elements.
  CurrentField resolveRest(CurrentField field, uint8_t arrayKind, uint8_t index);

  struct Memory {
    std::array<uint8_t, kDataSegmentSize> segment{};
    std::array<std::array<uint8_t, kMemoryBufferSize>, kMemoryBufferCount> buffers{};
  };
  std::unique_ptr<Memory> memory_;
  ValueHost defaultHost_;
  ValueHost* host_;
  Clock ownClock_;
  Clock* clock_;
  ValueConfig config_;
  uint16_t fieldTable_ = kLineTableAddress;
  int fieldCount_ = 0;
  int endedFieldCount_ = 0;
  uint16_t dataBase_ = 0;
  uint16_t dataEnd_ = 0;
  uint16_t allocTop_ = 0;
  uint16_t lastResolved_ = 0;
  CalendarDate lastDate_;
  SortTable sort_;
};

// The calls every operand makes, kept inline.

inline std::span<uint8_t> ValueStore::bytes(uint32_t address, uint32_t length) {
  if (address > kDataSegmentSize || length > kDataSegmentSize - address) throw RunError(RunMessage::AddressOutOfRange);
  return std::span<uint8_t>(memory_->segment).subspan(address, length);
}

[[gnu::always_inline]] inline CurrentField ValueStore::view(int fieldNumber) {
  if (fieldNumber < 1 || fieldNumber > fieldCount_) throw RunError(RunMessage::DamagedLine);
  uint32_t at = fieldTable_ + static_cast<uint32_t>(fieldNumber - 1) * kDescriptorSize;
  if (at + kDescriptorSize > kDataSegmentSize) throw RunError(RunMessage::AddressOutOfRange);
  // Filled field by field: wide copies of bytes just stored stall the processor.
  const uint8_t* b = &memory_->segment[at];
  CurrentField f;
  f.number = static_cast<uint8_t>(fieldNumber);
  FieldDescriptor& d = f.descriptor;
  d.owner = b[0];
  d.typeCode = b[1];
  d.length = b[2];
  d.address = getLe16(&b[3]);
  d.keyNumber = b[5];
  d.arrayBound = b[6];
  d.column = b[7];
  d.row = b[8];
  d.editFlags = b[9];
  f.address = d.address;
  f.type = typeLetter(d.typeCode);
  f.decimals = f.type == 'N' ? static_cast<uint8_t>(d.typeCode - 1) : 0;
  return f;
}

[[gnu::always_inline]] inline CurrentField ValueStore::resolve(int fieldNumber, uint8_t arrayKind, uint8_t index) {
  CurrentField f = view(fieldNumber);
  if (arrayKind != 0 || (f.descriptor.owner != 0 && f.descriptor.typeCode != kTypeRecordNumber))
    return resolveRest(f, arrayKind, index);
  lastResolved_ = f.address;
  return f;
}

[[gnu::always_inline]] inline const CurrentField& ValueStore::resolveKept(int fieldNumber, uint8_t arrayKind,
                                                                          uint8_t index, KeptField& kept) {
  if (kept.valid && fieldNumber <= fieldCount_ && kept.table == fieldTable_) {
    // The field was in range of the table when kept; so it still is.
    const uint8_t* b = &memory_->segment[fieldTable_ + static_cast<uint32_t>(fieldNumber - 1) * kDescriptorSize];
    uint64_t head;
    uint16_t tail;
    std::memcpy(&head, b, sizeof head);
    std::memcpy(&tail, b + 8, sizeof tail);
    if (head == kept.head && tail == kept.tail) {
      lastResolved_ = kept.field.address;
      return kept.field;
    }
  }
  kept.field = resolve(fieldNumber, arrayKind, index);
  const FieldDescriptor& d = kept.field.descriptor;
  kept.valid = arrayKind == 0 && (d.owner == 0 || d.typeCode == kTypeRecordNumber);
  if (kept.valid) {
    const uint8_t* b = &memory_->segment[fieldTable_ + static_cast<uint32_t>(fieldNumber - 1) * kDescriptorSize];
    std::memcpy(&kept.head, b, sizeof kept.head);
    std::memcpy(&kept.tail, b + 8, sizeof kept.tail);
    kept.table = fieldTable_;
  }
  return kept.field;
}
inline std::span<uint8_t> ValueStore::storage(const CurrentField& field) {
  return bytes(field.address, static_cast<uint32_t>(field.storage()));
}

[[gnu::always_inline]] inline uint8_t* ValueStore::wordField(const CurrentField& field) {
  // Decimals past the register's fraction come only from damaged descriptors.
  if (field.type != 'N' || field.address > kDataSegmentSize - 8 || field.length() - 1u >= 16u ||
      field.decimals > kRegisterFraction)
    return nullptr;
  return &memory_->segment[field.address];
}

[[gnu::always_inline]] inline bool ValueStore::loadShort(const CurrentField& field, int64_t& mantissa) {
  if (const uint8_t* p = wordField(field)) {
    const int size = packedSize(field.length());
    const uint64_t bytes = shortform::readFieldWord(p, size);
    KnownValue& known = knownValues_[field.address % knownValues_.size()];
    if (known.address == field.address && known.size == size && known.bytes == bytes) {
      mantissa = known.mantissa;
      return true;
    }
    if (shortform::decodeWord(bytes, size, mantissa)) {
      known = KnownValue{bytes, mantissa, field.address, static_cast<uint8_t>(size)};
      return true;
    }
  }
  return field.type == 'N' && shortform::loadPacked(storage(field), field.length(), field.decimals, mantissa);
}

inline Number ValueStore::loadNumber(const CurrentField& field) {
  if (field.type == 'N') {
    int64_t m;
    if (loadShort(field, m)) return Number::of(m, field.decimals);
    return loadPackedNumber(storage(field), field.length(), field.decimals);
  }
  return loadOtherNumber(field);
}

inline void ValueStore::storeNumber(const CurrentField& field, const Number& value) {
  if (field.type == 'N') {
    if (uint8_t* p = wordField(field); p && !value.wide) {
      const int size = packedSize(field.length());
      uint64_t bytes;
      int64_t readBack;
      if (shortform::storeNumberWord(p, size, field.length(), field.decimals, value.mantissa, value.scale, bytes,
                                     readBack)) {
        knownValues_[field.address % knownValues_.size()] =
            KnownValue{bytes, readBack, field.address, static_cast<uint8_t>(size)};
        return;
      }
    }
    storePackedNumber(value, storage(field), field.length(), field.decimals);
  } else {
    storeOtherNumber(field, value);
  }
}

}  // namespace kwx
