/*
 * Implements the data segment, memory buffers and field store declared in values/store.h: checked
 * byte ranges, binding a loaded program's field table, and reading, storing and showing field
 * values by their type letter. Buffer numbers 1..4 name the store's own memory buffers, and higher
 * numbers name host record buffers. bindProgram must run after the loader has put the field table
 * in the segment and before any field resolves. Stores take a packed, date, time, record-number or
 * text path depending on the field type. The operand readers decode 'V', 'A' and 'C' operands from
 * a compiled line and leave the cursor past them.
 */
#include "values/store.h"

#include <algorithm>

namespace kwx {

// ---------------------------------------------------------------------------------------
// Descriptors and types

// ---------------------------------------------------------------------------------------
// Cursor

void OperandCursor::pastTheEnd() { throw RunError(RunMessage::DamagedLine); }

// ---------------------------------------------------------------------------------------
// Memory

ValueStore::ValueStore(ValueHost* host)
    : memory_(std::make_unique<Memory>()), host_(host ? host : &defaultHost_), clock_(&ownClock_) {}

std::span<uint8_t> ValueStore::memoryBuffer(int buffer, uint32_t offset, uint32_t length) {
  // The length is checked against the room left after the offset, so offset plus length cannot
  // wrap. An offset equal to the buffer size gives an empty span; for example, offset 23990 allows
  // a length of at most 10.
  if (buffer < 1 || buffer > kMemoryBufferCount || offset > kMemoryBufferSize || length > kMemoryBufferSize - offset)
    throw RunError(RunMessage::AddressOutOfRange);
  return std::span<uint8_t>(memory_->buffers[static_cast<size_t>(buffer - 1)]).subspan(offset, length);
}

// The whole 24000-byte buffer; buffer numbers outside 1..4 throw through the checked overload.
std::span<uint8_t> ValueStore::memoryBuffer(int buffer) { return memoryBuffer(buffer, 0, kMemoryBufferSize); }

std::span<uint8_t> ValueStore::recordBuffer(int slot, uint32_t offset, uint32_t length) {
  // The host supplies the slot's area. Offset and length are checked against that area's length,
  // and bytes() then checks the range against the segment.
  auto area = host_->recordBuffer(slot);
  if (!area) throw RunError(RunMessage::FileNotActive);
  if (offset > area->length || length > area->length - offset) throw RunError(RunMessage::AddressOutOfRange);
  return bytes(area->address + offset, length);
}

std::span<uint8_t> ValueStore::bufferRange(int buffer, uint32_t offset, uint32_t length) {
  // Buffer numbers above 4 map to file slots: buffer 5 is slot 1 and buffer 6 is slot 2. Zero and
  // negative numbers throw.
  if (buffer >= 1 && buffer <= kMemoryBufferCount) return memoryBuffer(buffer, offset, length);
  if (buffer > kMemoryBufferCount) return recordBuffer(buffer - kMemoryBufferCount, offset, length);
  throw RunError(RunMessage::AddressOutOfRange);
}

std::span<uint8_t> ValueStore::wholeBuffer(int buffer) {
  if (buffer >= 1 && buffer <= kMemoryBufferCount) return memoryBuffer(buffer);
  if (buffer > kMemoryBufferCount) {
    // Same slot mapping as bufferRange, but takes the area's full length with no offset check.
    auto area = host_->recordBuffer(buffer - kMemoryBufferCount);
    if (!area) throw RunError(RunMessage::FileNotActive);
    return bytes(area->address, area->length);
  }
  throw RunError(RunMessage::AddressOutOfRange);
}

// ---------------------------------------------------------------------------------------
// Program layout

void ValueStore::resetProgram() {
  // Keeps the count for recallEndedProgram. The test for a positive count means a second reset
  // does not wipe the remembered program.
  if (fieldCount_ > 0) endedFieldCount_ = fieldCount_;
  fieldCount_ = 0;
  dataBase_ = dataEnd_ = allocTop_ = 0;
  lastResolved_ = 0;
  sort_ = SortTable{};
  lastDate_ = CalendarDate{};
}

bool ValueStore::recallEndedProgram() {
  // Only when no program is bound and one has ended. fieldTable_ is not cleared by a reset, so the
  // recalled fields decode from the same table bytes.
  if (fieldCount_ > 0 || endedFieldCount_ == 0) return false;
  fieldCount_ = endedFieldCount_;
  return true;
}

void ValueStore::bindProgram(uint16_t fieldTableAddress, int fieldCount, uint16_t dataBase) {
  if (fieldCount < 0 || fieldCount > kMaxFields) throw RunError(RunMessage::AddressOutOfRange);
  // Checks that the whole table lies in the segment before anything changes; the result is not
  // used.
  bytes(fieldTableAddress, static_cast<uint32_t>(fieldCount) * kDescriptorSize);
  fieldTable_ = fieldTableAddress;
  fieldCount_ = fieldCount;
  dataBase_ = dataEnd_ = dataBase;
  sort_ = SortTable{};
  uint32_t end = dataBase;
  for (int n = 1; n <= fieldCount; ++n) {
    FieldDescriptor d = descriptor(n);
    // Owner 0 marks a memory field. Its stored address is relative to dataBase and is rewritten as
    // absolute. An array bound b holds b-1 elements, matching the 1..b-1 indexes resolveRest
    // accepts; for example, an alpha field of length 10 with bound 4 zeroes 30 bytes.
    if (d.owner == 0) {
      uint32_t address = static_cast<uint32_t>(dataBase) + d.address;
      uint32_t elements = d.arrayBound > 1 ? d.arrayBound - 1u : 1u;
      uint32_t size = static_cast<uint32_t>(storageSize(d.typeCode, d.length)) * elements;
      auto area = bytes(address, size);
      std::fill(area.begin(), area.end(), 0);
      d.address = static_cast<uint16_t>(address);
      end = std::max(end, address + size);
    }
    // Record-number fields have storage size 0, so nothing was zeroed for them; they all point at
    // the fixed placeholder.
    if (d.typeCode == kTypeRecordNumber) d.address = kRecordNumberPlaceholder;
    setDescriptor(n, d);
  }
  // end is 32-bit, so a data area reaching past 0xFFFF is caught here instead of wrapping in the
  // uint16 store below.
  if (end > 0xFFFF) throw RunError(RunMessage::AddressOutOfRange);
  dataEnd_ = allocTop_ = static_cast<uint16_t>(end);
}

uint16_t ValueStore::allocate(uint16_t length) {
  // Bump allocation from the top of the data area with no release. allocTop_ is set again only by
  // bindProgram and resetProgram.
  uint32_t address = allocTop_;
  if (address + length > 0xFFFF) throw RunError(RunMessage::AddressOutOfRange);
  allocTop_ = static_cast<uint16_t>(address + length);
  return static_cast<uint16_t>(address);
}

FieldDescriptor ValueStore::descriptor(int fieldNumber) {
  // The same bounds as view(), but decoded through FieldDescriptor::decode for callers that write
  // the descriptor back.
  if (fieldNumber < 1 || fieldNumber > fieldCount_) throw RunError(RunMessage::DamagedLine);
  uint32_t at = fieldTable_ + static_cast<uint32_t>(fieldNumber - 1) * kDescriptorSize;
  if (at + kDescriptorSize > kDataSegmentSize) throw RunError(RunMessage::AddressOutOfRange);
  return FieldDescriptor::decode(std::span<const uint8_t, kDescriptorSize>(&memory_->segment[at], kDescriptorSize));
}

void ValueStore::setDescriptor(int fieldNumber, const FieldDescriptor& d) {
  if (fieldNumber < 1 || fieldNumber > fieldCount_) throw RunError(RunMessage::DamagedLine);
  auto b = bytes(fieldTable_ + static_cast<uint32_t>(fieldNumber - 1) * kDescriptorSize, kDescriptorSize);
  d.encode(b.first<kDescriptorSize>());
}

// ---------------------------------------------------------------------------------------
// Field store

CurrentField ValueStore::resolveRest(CurrentField f, uint8_t arrayKind, uint8_t index) {
  // A field owned by a schema needs that schema bound to an open file; record-number fields are
  // exempt.
  if (f.descriptor.typeCode != kTypeRecordNumber && f.descriptor.owner != 0 &&
      !host_->schemaActive(f.descriptor.owner))
    throw RunError(RunMessage::FileNotActive);
  // Kind 1 takes the index byte itself. Kind 2 treats it as a field number and uses that field's
  // integer value cut to 8 bits, so a value of 300 selects element 44.
  if (arrayKind != 0) {
    unsigned k = index;
    if (arrayKind == 2) {
      CurrentField idx = resolve(index);
      k = integerValue(idx) & 0xFFu;
    } else if (arrayKind != 1) {
      throw RunError(RunMessage::DamagedLine);
    }
    // Valid elements are 1..bound-1. For example, with bound 4 and storage 5, element 3 lies 10
    // bytes past the field's base address.
    if (k >= f.descriptor.arrayBound) throw RunError(RunMessage::ArrayOutOfLimits);
    if (k == 0) throw RunError(RunMessage::ArrayElementZero);
    uint32_t address = f.address + (k - 1) * static_cast<uint32_t>(f.storage());
    if (address > 0xFFFF) throw RunError(RunMessage::AddressOutOfRange);
    f.address = static_cast<uint16_t>(address);
  }
  // OFFSET reports this address.
  lastResolved_ = f.address;
  return f;
}

// Builds at most five decimal digits from the last three storage bytes: one nibble of the
// third-from-last byte when length > 4, two from the second-from-last when length > 2, and two
// from the last. Nibbles above 9 count as 0. Stored digits 99999 give 99999 % 65536 = 34463.
uint16_t ValueStore::integerValue(const CurrentField& field) {
  if (field.type != 'N') throw RunError(RunMessage::AlphaValue);
  auto b = storage(field);
  int length = field.length();
  auto digit = [](uint8_t nibble) -> uint32_t { return nibble <= 9 ? nibble : 0; };
  uint32_t value = 0;
  size_t n = b.size();
  if (n == 0) return 0;
  if (length > 4 && n >= 3) value = digit(b[n - 3] & 0x0F);
  if (length > 2 && n >= 2) value = value * 100 + digit(b[n - 2] >> 4) * 10 + digit(b[n - 2] & 0x0F);
  value = value * 100 + digit(b[n - 1] >> 4) * 10 + digit(b[n - 1] & 0x0F);
  return static_cast<uint16_t>(value % 65536);
}

WorkRegister ValueStore::loadField(const CurrentField& field) {
  switch (field.type) {
    case 'N': return loadPacked(storage(field), field.length(), field.decimals);
    case 'D':
    // Dates are handled as 8-digit numbers and times as 6-digit numbers with no decimals.
    case 'S': return loadPacked(storage(field), 8, 0);
    case 'T': return loadPacked(storage(field), 6, 0);
    case 'R': return WorkRegister::fromInteger(host_->currentRecordNumber(field.descriptor.owner));
    default: throw RunError(RunMessage::AlphaInExpression);
  }
}

Number ValueStore::loadOtherNumber(const CurrentField& field) {
  switch (field.type) {
    case 'N': return loadPackedNumber(storage(field), field.length(), field.decimals);
    case 'D':
    case 'S': return loadPackedNumber(storage(field), 8, 0);
    case 'T': return loadPackedNumber(storage(field), 6, 0);
    case 'R': return Number::of(host_->currentRecordNumber(field.descriptor.owner), 0);
    default: throw RunError(RunMessage::AlphaInExpression);
  }
}

namespace {

void copyRightAligned(std::span<uint8_t> target, std::string_view text) {
  // Blank-fills the target, then keeps the rightmost characters that fit, so "12345" in a 3-byte
  // field becomes "345".
  std::fill(target.begin(), target.end(), ' ');
  if (text.size() > target.size()) text = text.substr(text.size() - target.size());
  std::copy(text.begin(), text.end(), target.end() - static_cast<std::ptrdiff_t>(text.size()));
}

}  // namespace

void ValueStore::storeNumber(const CurrentField& field, const WorkRegister& value) {
  switch (field.type) {
    case 'N': storePacked(value, storage(field), field.length(), field.decimals); break;
    case 'D':
    case 'S': storePacked(value, storage(field), 8, 0); break;
    case 'T': storePacked(value, storage(field), 6, 0); break;
    case 'R': host_->assignRecordNumber(field.descriptor.owner, static_cast<uint32_t>(value.integerPart())); break;
    // Non-numeric targets receive the plain text of the number, right-aligned.
    default: copyRightAligned(storage(field), registerToPlainText(value, config_.number.decimalPoint)); break;
  }
}

void ValueStore::storeOtherNumber(const CurrentField& field, const Number& value) {
  switch (field.type) {
    case 'N': storePackedNumber(value, storage(field), field.length(), field.decimals); break;
    case 'D':
    case 'S': storePackedNumber(value, storage(field), 8, 0); break;
    case 'T': storePackedNumber(value, storage(field), 6, 0); break;
    case 'R': host_->assignRecordNumber(field.descriptor.owner, static_cast<uint32_t>(numberIntegerPart(value))); break;
    // Alpha targets go through the work-register path, so the text matches storeNumber.
    default: storeNumber(field, value.toRegister()); break;
  }
}

void ValueStore::storeInteger(const CurrentField& field, uint16_t value) {
  storeNumber(field, WorkRegister::fromInteger(value));
}

void ValueStore::storeText(const CurrentField& field, std::string_view text) {
  auto target = storage(field);
  switch (field.type) {
    case 'N': textToNumberAligned(text, target, field.length(), field.decimals, config_.number.decimalPoint); break;
    case 'D':
    case 'S': {
      // Only 10- or 8-character texts are converted; any other length stores day number 0. The
      // flag tells textToDayNumber which of the two forms it has.
      uint32_t n = (text.size() == 10 || text.size() == 8)
                       ? textToDayNumber(text, config_.dateOrder, text.size() == 8)
                       : 0;
      writeDateBytes(target, n);
      break;
    }
    case 'T':
      // Only an 8-character time text is converted; anything else stores 0 seconds.
      writeTimeBytes(target, text.size() == 8 ? textToSeconds(text) : 0);
      break;
    case 'R': {
      uint32_t n = 0;
      // Non-digits are skipped, and the modulo keeps the last 8 digits, so "123456789" assigns
      // record 23456789.
      for (char c : text)
        if (c >= '0' && c <= '9') n = (n * 10 + static_cast<uint32_t>(c - '0')) % 100000000;
      host_->assignRecordNumber(field.descriptor.owner, n);
      break;
    }
    default: {
      // Left-aligned, blank-padded, and truncated at the field's length.
      std::fill(target.begin(), target.end(), ' ');
      size_t n = std::min(target.size(), text.size());
      std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), target.begin());
      break;
    }
  }
}

std::string ValueStore::displayText(const CurrentField& field) {
  switch (field.type) {
    case 'N':
      return formatNumber(storage(field), field.length(), field.decimals, field.descriptor.editFlags, config_.number);
    case 'D':
    case 'S': {
      CalendarDate c;
      uint32_t n = readDateBytes(storage(field));
      // D shows 10 characters and S shows 8. Only a non-zero day number updates the date that =X
      // reads.
      std::string s = dayNumberToText(n, field.type == 'D' ? 10 : 8, config_.dateOrder, &c);
      if (n != 0) lastDate_ = c;
      return s;
    }
    case 'T': return secondsToText(readTimeBytes(storage(field)));
    case 'R': {
      std::string s = std::to_string(host_->currentRecordNumber(field.descriptor.owner) % 100000000);
      // Zero-padded to 8 digits, the same width the modulo allows.
      return std::string(8 - s.size(), '0') + s;
    }
    default: {
      auto b = storage(field);
      std::string s(b.begin(), b.end());
      std::replace(s.begin(), s.end(), '\0', ' ');
      return s;
    }
  }
}

std::string ValueStore::expressionText(const CurrentField& field) {
  switch (field.type) {
    case 'N': return numberToText(storage(field), field.length(), field.decimals, config_.number.decimalPoint);
    case 'D':
    case 'S':
    case 'T':
    case 'R': return displayText(field);
    default: {
      std::string s;
      // NUL bytes are dropped here, whereas displayText shows them as blanks.
      for (uint8_t c : storage(field))
        if (c) s += static_cast<char>(c);
      return s;
    }
  }
}

void ValueStore::fieldChanged(const CurrentField& field) {
  // Record-number fields, fields with no screen position (column and row both 0), and addresses
  // below the data area are not shown; nothing is shown while no program is bound.
  if (field.type == 'R') return;
  if (field.descriptor.column == 0 && field.descriptor.row == 0) return;
  if (field.address < dataBase_ || fieldCount_ == 0) return;
  host_->fieldChanged(field);
}

void ValueStore::redisplayFields(int schema) {
  for (int n = 1; n <= fieldCount_; ++n) {
    CurrentField f = view(n);
    // A negative schema passes every field. Each field goes through the same filters as a single
    // change.
    if (schema < 0 || f.descriptor.owner == schema) fieldChanged(f);
  }
}

// ---------------------------------------------------------------------------------------
// Operand decoding

CurrentField ValueStore::readField(OperandCursor& cursor) {
  // Layout: 'V', field number, array kind, and an index byte only when the kind is non-zero. For
  // example, 'V' 7 2 3 selects field 7 indexed by field 3's value.
  if (cursor.next() != 'V') throw RunError(RunMessage::DamagedLine);
  uint8_t number = cursor.next();
  uint8_t kind = cursor.next();
  uint8_t index = kind != 0 ? cursor.next() : 0;
  return resolve(number, kind, index);
}

CurrentField ValueStore::readKeyField(OperandCursor& cursor) {
  if (cursor.next() != 'V') throw RunError(RunMessage::DamagedLine);
  // Two bytes only: key references carry no array part.
  return resolve(cursor.next());
}

uint16_t ValueStore::readInteger(OperandCursor& cursor) {
  // peek leaves 'V' in place for readField. 'A' is followed by a little-endian 16-bit word, and
  // 'C' by one byte.
  switch (cursor.peek()) {
    case 'A': cursor.next(); return cursor.word();
    case 'C': cursor.next(); return cursor.next();
    case 'V': return integerValue(readField(cursor));
    default: throw RunError(RunMessage::DamagedLine);
  }
}

Operand ValueStore::readTextOperand(OperandCursor& cursor) {
  Operand op;
  switch (cursor.peek()) {
    case 'A': {
      cursor.next();
      uint8_t n = cursor.next();
      op.kind = Operand::Kind::Text;
      // A zero count is still followed by one filler byte, which must be consumed so the cursor
      // ends past the operand.
      if (n == 0) {
        cursor.next();  // filler
      } else {
        for (int i = 0; i < n; ++i) op.text += static_cast<char>(cursor.next());
      }
      return op;
    }
    case 'C':
      cursor.next();
      op.kind = Operand::Kind::Character;
      op.number = cursor.next();
      op.text = std::string(1, static_cast<char>(op.number));
      return op;
    case 'V':
      op.kind = Operand::Kind::Field;
      op.field = readField(cursor);
      return op;
    default: throw RunError(RunMessage::DamagedLine);
  }
}

std::string ValueStore::operandText(const Operand& operand) {
  if (operand.kind == Operand::Kind::Field) {
    // The raw stored bytes, NULs and padding included, unlike expressionText.
    auto b = storage(operand.field);
    return std::string(b.begin(), b.end());
  }
  return operand.text;
}

}  // namespace kwx
