/*
 * Carries out the run file's value statements, which edit field bytes, memory buffers, record
 * buffers, the clock and the screen. Each execute function pulls its operands from the
 * OperandCursor through the ValueStore in a fixed order, and reads all of them before it returns
 * early or throws, so the cursor ends where the next statement starts. Most of them finish with
 * fieldChanged on the field they wrote. valueStatement maps an opcode to its function. kHandlers
 * wraps the same functions, except executeAssign, as StatementHandlers that always continue with
 * the next statement; valueHandlers returns that table.
 */
#include "values/statements.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "program/runfile.h"
#include "values/expression.h"

namespace kwx {
namespace {

using Bytes = std::span<uint8_t>;

// Blanks every byte; the alphanumeric statements below use it so bytes not written read as spaces.
void blankFill(Bytes b) { std::fill(b.begin(), b.end(), ' '); }

// Keeps only the rightmost target.size() characters of the text, so "12345" into three bytes gives
// "345" and "7" gives "  7".
void copyRightAligned(Bytes target, std::string_view text) {
  blankFill(target);
  if (text.size() > target.size()) text = text.substr(text.size() - target.size());
  std::copy(text.begin(), text.end(), target.end() - static_cast<std::ptrdiff_t>(text.size()));
}

// Stores a name number (=D, =X): an alphanumeric target gets the name cut to its length,
// any other target is zeroed and its last byte gets the number as two packed digits.
void storeName(ValueStore& store, const CurrentField& target, int number, std::string_view name) {
  Bytes t = store.storage(target);
  if (target.type == 'A') {
    blankFill(t);
    std::copy_n(name.begin(), std::min(name.size(), t.size()), t.begin());
  } else {
    std::fill(t.begin(), t.end(), 0);
    // The number must be 0..99 to fit two packed digits: 7 gives 0x07 and 12 gives 0x12. For the
    // empty date, number 0 leaves the numeric target all zero.
    if (!t.empty()) t.back() = static_cast<uint8_t>(((number / 10) << 4) | (number % 10));
  }
  store.fieldChanged(target);
}

// The first character of the operand's text, or a blank when the text is empty.
uint8_t firstByte(ValueStore& store, const Operand& op) {
  std::string s = store.operandText(op);
  return s.empty() ? ' ' : static_cast<uint8_t>(s[0]);
}

// 1-based position where 0 counts as 1, as a 0-based offset.
uint32_t offsetOf(uint32_t position) { return position == 0 ? 0 : position - 1; }

}  // namespace

// The target is read before the expression because evaluateExpression consumes the rest of the
// operands. A numeric result goes through storeNumber, any other through storeText.
void executeAssign(ValueStore& store, OperandCursor& cursor) {
  CurrentField target = store.readField(cursor);
  ExpressionResult r = evaluateExpression(store, cursor);
  if (r.numeric) {
    store.storeNumber(target, r.number);
  } else {
    store.storeText(target, r.text);
  }
  store.fieldChanged(target);
}

// Operands in order: target, pattern, searched field, start, buffer, length. The result is the
// 1-based position of the first match within the whole area, or 0.
void executeLocate(ValueStore& store, OperandCursor& cursor) {
  CurrentField target = store.readField(cursor);
  Operand patternOp = store.readTextOperand(cursor);
  CurrentField searched = store.readField(cursor);
  uint32_t start = store.readInteger(cursor);
  uint16_t buffer = store.readInteger(cursor);
  uint16_t length = store.readInteger(cursor);

  std::string pattern = store.operandText(patternOp);
  // A field pattern ends at its first zero byte, so bytes zeroed by Trim are not searched for.
  if (patternOp.kind == Operand::Kind::Field) pattern = pattern.substr(0, pattern.find('\0'));
  if (start == 0) start = 1;
  // Length 0 searches the searched field's whole storage.
  uint32_t areaLength = length ? length : static_cast<uint32_t>(searched.storage());
  uint32_t skip = start - 1;
  uint32_t result = 0;
  // A start past the area's end leaves the result 0. For area "ABCABC", start 3 and pattern "AB":
  // skip 2, the area seen is "CABC", the match is at i = 1, and the result is 4.
  if (skip < areaLength) {
    uint32_t remain = areaLength - skip;
    // Buffers 1..kMemoryBufferCount are searched from offset skip; any other number searches the
    // bytes after the searched field's address.
    Bytes area = (buffer >= 1 && buffer <= kMemoryBufferCount) ? store.memoryBuffer(buffer, skip, remain)
                                                               : store.bytes(searched.address + skip, remain);
    if (pattern.size() <= area.size()) {
      // An empty pattern matches at i = 0, so its result is the start position itself.
      for (size_t i = 0; i + pattern.size() <= area.size(); ++i) {
        if (std::equal(pattern.begin(), pattern.end(), area.begin() + static_cast<std::ptrdiff_t>(i),
                       [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })) {
          result = static_cast<uint32_t>(skip + i + 1);
          break;
        }
      }
    }
  }
  // The position is cut to 16 bits to fit the integer store.
  store.storeInteger(target, static_cast<uint16_t>(result));
  store.fieldChanged(target);
}

// Operands: target, source, 1-based start s, count q, buffer.
void executeMove(ValueStore& store, OperandCursor& cursor) {
  CurrentField target = store.readField(cursor);
  CurrentField source = store.readField(cursor);
  uint32_t s = store.readInteger(cursor);
  uint32_t q = store.readInteger(cursor);
  uint16_t buffer = store.readInteger(cursor);

  Bytes t = store.storage(target);
  // An alphanumeric target is blanked even when nothing is copied, so its bytes past the copy read
  // as spaces; other target types keep their old bytes.
  if (target.type == 'A') blankFill(t);
  if (s != 0 && q != 0) {
    if (buffer == 0) {
      std::string src;
      // Date, short-date and time sources are copied as their display text, all others as raw
      // bytes.
      if (source.type == 'D' || source.type == 'S' || source.type == 'T') {
        src = store.displayText(source);
      } else {
        Bytes b = store.storage(source);
        src.assign(b.begin(), b.end());
      }
      size_t n = std::min<size_t>(q, src.size());
      // A start beyond the source copies nothing. For source "HELLO", s 2, q 10 and a three-byte
      // target, n is 3 and the copy is "ELL".
      n = (s - 1 < src.size()) ? std::min<size_t>(n, src.size() - (s - 1)) : 0;
      n = std::min(n, t.size());
      std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(s - 1), n, t.begin());
    } else {
      size_t n = std::min<size_t>(q, t.size());
      // From a buffer, up to q bytes from offset s - 1, never more than the target holds; whatever
      // range bufferRange returns is copied.
      Bytes src = store.bufferRange(buffer, s - 1, static_cast<uint32_t>(n));
      std::copy(src.begin(), src.end(), t.begin());
    }
  }
  store.fieldChanged(target);
}

void executeDayName(ValueStore& store, OperandCursor& cursor) {
  CurrentField target = store.readField(cursor);
  CurrentField date = store.readField(cursor);
  // Day number 0 is the empty date.
  uint32_t n = readDateBytes(store.storage(date));
  if (n == 0) {  // the empty date has no weekday: blank or zero
    storeName(store, target, 0, "");
    return;
  }
  store.displayText(date);  // keeps the converted date for later statements
  // The stored number is one more than dayOfWeek's result; it also picks the name.
  int number = dayOfWeek(dayNumberToDate(n)) + 1;
  storeName(store, target, number, dayName(number));
}

void executeMonthName(ValueStore& store, OperandCursor& cursor) {
  CurrentField target = store.readField(cursor);
  CurrentField date = store.readField(cursor);
  uint32_t n = readDateBytes(store.storage(date));
  if (n == 0) {
    storeName(store, target, 0, "");
    return;
  }
  // Must come before lastConvertedDate, which returns the date this conversion leaves behind.
  store.displayText(date);
  int number = store.lastConvertedDate().month;
  storeName(store, target, number, monthName(number));
}

// Letter 'T' works from the end and any other letter from the start. Each byte up to 0x20 becomes
// zero until the first byte above 0x20.
void executeTrim(ValueStore& store, OperandCursor& cursor) {
  CurrentField field = store.readField(cursor);
  uint8_t letter = cursor.next();
  Bytes b = store.storage(field);
  if (letter == 'T') {
    for (size_t i = b.size(); i-- > 0 && b[i] <= 0x20;) b[i] = 0;
  } else {
    for (size_t i = 0; i < b.size() && b[i] <= 0x20; ++i) b[i] = 0;
  }
  store.fieldChanged(field);
}

// Like Trim, but it writes the fill byte instead of zero: "  12" filled at the start with '*'
// gives "**12".
void executeFill(ValueStore& store, OperandCursor& cursor) {
  CurrentField field = store.readField(cursor);
  uint8_t letter = cursor.next();
  uint8_t fill = cursor.next();
  Bytes b = store.storage(field);
  if (letter == 'T') {
    for (size_t i = b.size(); i-- > 0 && b[i] <= 0x20;) b[i] = fill;
  } else {
    for (size_t i = 0; i < b.size() && b[i] <= 0x20; ++i) b[i] = fill;
  }
  store.fieldChanged(field);
}

void executeJustify(ValueStore& store, OperandCursor& cursor) {
  CurrentField field = store.readField(cursor);
  uint8_t letter = cursor.next();
  Bytes b = store.storage(field);
  size_t len = b.size();
  // Only spaces count here, unlike the 0x20 test of Trim and Fill.
  size_t lead = 0, trail = 0;
  while (lead < len && b[lead] == ' ') ++lead;
  while (trail < len && b[len - 1 - trail] == ' ') ++trail;
  auto shiftLeft = [&](size_t k) {
    // The copy runs left to right over an overlapping range, which std::copy allows when the
    // destination starts first.
    std::copy(b.begin() + static_cast<std::ptrdiff_t>(k), b.end(), b.begin());
    std::fill(b.end() - static_cast<std::ptrdiff_t>(k), b.end(), ' ');
  };
  auto shiftRight = [&](size_t k) {
    // copy_backward is needed because the destination starts after the source.
    std::copy_backward(b.begin(), b.end() - static_cast<std::ptrdiff_t>(k), b.end());
    std::fill(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(k), ' ');
  };
  if (lead < len) {  // an all-blank field stays as it is
    if (letter == 'L') {
      shiftLeft(lead);
    } else if (letter == 'R') {
      shiftRight(trail);
    } else if (lead > 0) {
      // Any letter other than L or R moves the text left by half its leading blanks, rounded up:
      // five leading blanks shift by 3 and leave 2.
      shiftLeft(lead - lead / 2);
    } else if (trail > 0) {
      // With no leading blanks, the text moves right by half the trailing blanks, rounded up:
      // three trailing blanks shift by 2 and leave 1.
      shiftRight((trail + 1) / 2);
    }
  }
  store.fieldChanged(field);
}

// Only ASCII a to z change. With letter 'Q', each double quote toggles a quoted stretch whose
// letters stay as they are, so ab"cd"ef becomes AB"cd"EF.
void executeUpcase(ValueStore& store, OperandCursor& cursor) {
  CurrentField field = store.readField(cursor);
  uint8_t letter = cursor.next();
  bool quoted = false;
  for (uint8_t& c : store.storage(field)) {
    if (letter == 'Q' && c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
  }
  store.fieldChanged(field);
}

// Zeroes count back-to-back copies of the field's storage size from its address; a count of 0
// clears nothing.
void executeClearMemory(ValueStore& store, OperandCursor& cursor) {
  CurrentField field = store.readField(cursor);
  uint8_t count = cursor.next();
  Bytes b = store.bytes(field.address, static_cast<uint32_t>(field.storage()) * count);
  std::fill(b.begin(), b.end(), 0);
}

void executeTime(ValueStore& store, OperandCursor& cursor) {
  CurrentField field = store.readField(cursor);
  uint8_t letter = cursor.next();
  // 'G' stores the current time as seconds since midnight; 'S' sets the clock from the stored
  // seconds; other letters do nothing.
  if (letter == 'G') {
    DateTime now = store.clock().now();
    writeTimeBytes(store.storage(field), static_cast<uint32_t>(3600 * now.hour + 60 * now.minute + now.second));
    store.fieldChanged(field);
  } else if (letter == 'S') {
    uint32_t t = readTimeBytes(store.storage(field));
    // For 45296 seconds this gives 12, 34 and 56.
    int h = static_cast<int>(t / 3600), m = static_cast<int>((t % 3600) / 60), s = static_cast<int>(t % 60);
    store.clock().setTime(h, m, s, 0);  // a time the clock cannot take leaves it as it was
  }
}

void executeDate(ValueStore& store, OperandCursor& cursor) {
  CurrentField field = store.readField(cursor);
  uint8_t letter = cursor.next();
  bool shortDate = field.type == 'S';
  // Date order 1 puts the day first; any other order puts the month first.
  uint8_t order = store.config().dateOrder;
  if (letter == 'G') {
    DateTime now = store.clock().now();
    // Built as the date text and read back, so a short date keeps only the year's last
    // two digits and lands in the 1900s.
    auto two = [](int v) {
      std::string s(2, '0');
      s[0] = static_cast<char>('0' + (v / 10) % 10);
      s[1] = static_cast<char>('0' + v % 10);
      return s;
    };
    // On the fifth of March 2024, order 1 builds "05/03/2024", or "05/03/24" for a short date.
    std::string first = order == 1 ? two(now.day) : two(now.month);
    std::string second = order == 1 ? two(now.month) : two(now.day);
    std::string year = shortDate ? two(now.year % 100) : two(now.year / 100) + two(now.year % 100);
    std::string text = first + "/" + second + "/" + year;
    writeDateBytes(store.storage(field), textToDayNumber(text, order, shortDate));
    store.fieldChanged(field);
  } else if (letter == 'S') {
    uint32_t n = readDateBytes(store.storage(field));
    if (n == 0) return;  // the empty date sets nothing
    CalendarDate d = dayNumberToDate(n);
    // A short date sets 1900 plus its year's last two digits; the + 100 keeps a negative year's
    // remainder in 0..99.
    int64_t year = shortDate ? 1900 + ((d.year % 100) + 100) % 100 : d.year;
    store.clock().setDate(static_cast<int>(year), d.month, d.day);
  }
}

// Operands: target, 1-based start s, count q, source, source buffer sb, target buffer tb. All are
// read before a zero s or q returns.
void executeInsert(ValueStore& store, OperandCursor& cursor) {
  CurrentField target = store.readField(cursor);
  uint32_t s = store.readInteger(cursor);
  uint32_t q = store.readInteger(cursor);
  Operand sourceOp = store.readTextOperand(cursor);
  uint16_t sb = store.readInteger(cursor);
  uint16_t tb = store.readInteger(cursor);
  if (s == 0 || q == 0) return;

  std::string constant;
  Bytes src;
  if (sb == 0) {
    if (sourceOp.kind == Operand::Kind::Field) {
      src = store.storage(sourceOp.field);
    } else {
      // The constant is copied into a local string so the span has bytes that live until the copy
      // below.
      constant = sourceOp.text;
      src = Bytes(reinterpret_cast<uint8_t*>(constant.data()), constant.size());
    }
  } else {
    src = store.wholeBuffer(sb);
  }
  Bytes dst;
  if (tb == 0) {
    Bytes t = store.storage(target);
    // A start of exactly one past the end gives an empty range; a start beyond that writes
    // nothing.
    if (s - 1 > t.size()) return;
    size_t n = std::min<size_t>(q, t.size() - (s - 1));
    dst = t.subspan(s - 1, n);
  } else {
    dst = store.bufferRange(tb, s - 1, q);
  }
  // Never more than the source holds.
  size_t n = std::min(dst.size(), src.size());
  // memmove because the source and target may be the same bytes, for example the same field.
  std::memmove(dst.data(), src.data(), n);
  store.fieldChanged(target);
}

// Operands: column, row, character field, attribute field, letter. Only the first byte of each
// field is used.
void executeScreenChar(ValueStore& store, OperandCursor& cursor) {
  int column = store.readInteger(cursor);
  int row = store.readInteger(cursor);
  CurrentField character = store.readField(cursor);
  CurrentField attribute = store.readField(cursor);
  uint8_t letter = cursor.next();
  Bytes c = store.storage(character);
  Bytes a = store.storage(attribute);
  if (letter == 'G') {
    ValueHost::Cell cell = store.host().readScreenCell(column, row);
    if (!a.empty()) a[0] = cell.attribute;
    if (!c.empty()) c[0] = cell.character;
    store.fieldChanged(character);
  } else if (letter == 'S') {
    // An empty field writes a blank character or attribute 0x07.
    store.host().writeScreenCell(column, row, c.empty() ? ' ' : c[0], a.empty() ? 0x07 : a[0]);
  }
}

// Operands: width, position, buffer, field, stride, count, letter. Adds the field's first width
// bytes as a packed number to count numbers in the buffer, or subtracts them for 'S'.
void executeMemoryAdd(ValueStore& store, OperandCursor& cursor) {
  uint32_t width = store.readInteger(cursor);
  uint32_t position = store.readInteger(cursor);
  uint16_t buffer = store.readInteger(cursor);
  Operand fieldOp = store.readTextOperand(cursor);
  uint32_t stride = store.readInteger(cursor);
  uint32_t count = store.readInteger(cursor);
  uint8_t letter = cursor.next();
  // Throws after every operand has been read, so the cursor is already past the statement.
  if (fieldOp.kind != Operand::Kind::Field) throw RunError(RunMessage::AlphaValue);
  if (width == 0) return;
  std::vector<uint8_t> operand;
  {
    // Copied once, so every addition in the loop uses the same operand bytes.
    Bytes f = store.bytes(fieldOp.field.address, width);
    operand.assign(f.begin(), f.end());
  }
  for (uint32_t k = 0; k < count; ++k) {
    // Numbers are stride bytes apart from the 1-based position: position 1, stride 4 and count 3
    // give offsets 0, 4 and 8.
    Bytes number = store.memoryBuffer(buffer, offsetOf(position) + k * stride, width);
    packedAddBytes(number, operand, letter == 'S');
    // The first byte's high nibble is set to F, whatever packedAddBytes left there.
    number[0] = static_cast<uint8_t>(0xF0 | (number[0] & 0x0F));
  }
}

// Operands: buffer, n, s, e, letter, with positions 1-based. 'A' opens n bytes at s by moving
// bytes toward e; 'D' closes n bytes by moving bytes from s + n down to s..e.
void executeMemorySpace(ValueStore& store, OperandCursor& cursor) {
  uint16_t buffer = store.readInteger(cursor);
  int64_t n = store.readInteger(cursor);
  int64_t s = store.readInteger(cursor);
  int64_t e = store.readInteger(cursor);
  uint8_t letter = cursor.next();
  Bytes b = store.memoryBuffer(buffer);
  if (n == 0) return;
  auto check = [](int64_t first, int64_t last) {
    if (first < 1 || last > static_cast<int64_t>(kMemoryBufferSize)) throw RunError(RunMessage::AddressOutOfRange);
  };
  if (letter == 'A') {
    // The range is checked only when a move takes place.
    if (e - n < s) return;
    check(s, e);
    // The loop runs from the top so no byte is overwritten before it is moved. With n 2, s 1 and e
    // 5, positions 5, 4 and 3 take the bytes of 3, 2 and 1, and positions 1 and 2 keep their old
    // bytes.
    for (int64_t pos = e; pos >= s + n; --pos) b[static_cast<size_t>(pos - 1)] = b[static_cast<size_t>(pos - 1 - n)];
  } else if (letter == 'D') {
    if (e < s) return;
    // The check covers e + n because bytes are read up to there.
    check(s, e + n);
    for (int64_t pos = s; pos <= e; ++pos) b[static_cast<size_t>(pos - 1)] = b[static_cast<size_t>(pos - 1 + n)];
  }
}

void executeSize(ValueStore& store, OperandCursor& cursor) {
  CurrentField target = store.readField(cursor);
  uint8_t letter = cursor.next();
  CurrentField source = store.readField(cursor);
  int size = source.length();
  // For an alphanumeric field with any letter but 'D', the size leaves out trailing bytes up to
  // 0x20: "AB  " gives 2. Other cases give the declared length.
  if (source.type == 'A' && letter != 'D') {
    Bytes b = store.storage(source);
    size_t n = b.size();
    while (n > 0 && b[n - 1] <= 0x20) --n;
    size = static_cast<int>(n);
  }
  store.storeInteger(target, static_cast<uint16_t>(size));
  store.fieldChanged(target);
}

void executeCharCode(ValueStore& store, OperandCursor& cursor) {
  CurrentField character = store.readField(cursor);
  CurrentField number = store.readField(cursor);
  uint8_t letter = cursor.next();
  Bytes c = store.storage(character);
  if (letter == 'A') {
    uint8_t code = c.empty() ? 0 : c[0];
    Bytes nb = store.bytes(number.address, 2);
    // 'A' writes the first character's code as three packed digits in the number's first two
    // bytes, with F in the leading nibble: code 65 gives 0xF0 0x65, code 200 gives 0xF2 0x00.
    nb[0] = static_cast<uint8_t>(0xF0 | (code / 100));
    nb[1] = static_cast<uint8_t>((((code / 10) % 10) << 4) | (code % 10));
    store.fieldChanged(number);
  } else if (letter == 'N') {
    uint16_t v = store.integerValue(number);
    // 'N' stores only the integer value's low byte.
    if (!c.empty()) c[0] = static_cast<uint8_t>(v & 0xFF);
    store.fieldChanged(character);
  }
}

void executeFillMemory(ValueStore& store, OperandCursor& cursor) {
  uint16_t buffer = store.readInteger(cursor);
  uint32_t position = store.readInteger(cursor);
  uint32_t count = store.readInteger(cursor);
  Operand fillOp = store.readTextOperand(cursor);
  uint8_t fill = firstByte(store, fillOp);
  // count bytes from the 1-based position, all set to the fill operand's first byte.
  Bytes area = store.bufferRange(buffer, offsetOf(position), count);
  std::fill(area.begin(), area.end(), fill);
}

// Operands: field, type letter, length, decimals, buffer, position, key. The field's descriptor is
// rewritten from these.
void executeRedefine(ValueStore& store, OperandCursor& cursor) {
  CurrentField field = store.readField(cursor);
  Operand letterOp = store.readTextOperand(cursor);
  uint16_t length = store.readInteger(cursor);
  uint16_t decimals = store.readInteger(cursor);
  uint16_t buffer = store.readInteger(cursor);
  uint16_t position = store.readInteger(cursor);
  uint16_t key = store.readInteger(cursor);

  FieldDescriptor d = store.descriptor(field.number);
  // Memory buffers cannot own a field; numbers above kMemoryBufferCount name record buffers,
  // stored less kMemoryBufferCount, and 0 means no owner.
  if (buffer >= 1 && buffer <= kMemoryBufferCount) throw RunError(RunMessage::FileNotActive);
  d.owner = buffer ? static_cast<uint8_t>(buffer - kMemoryBufferCount) : 0;
  switch (firstByte(store, letterOp)) {
    // Decimals are capped at 9 and stored plus one: 2 decimals give type code 3. Any letter not
    // listed gives an alphanumeric field.
    case 'N': d.typeCode = static_cast<uint8_t>(std::min<int>(decimals, 9) + 1); break;
    case 'D': d.typeCode = kTypeDate; break;
    case 'S': d.typeCode = kTypeShortDate; break;
    case 'T': d.typeCode = kTypeTime; break;
    case 'R': d.typeCode = kTypeRecordNumber; break;
    default: d.typeCode = kTypeAlpha; break;
  }
  d.length = static_cast<uint8_t>(length);
  // The address changes only when a buffer and a position are both given; it is the record area's
  // address plus position - 1 and must fit 16 bits.
  if (buffer && position) {
    auto area = store.host().recordBuffer(buffer - kMemoryBufferCount);
    if (!area) throw RunError(RunMessage::FileNotActive);
    uint32_t address = area->address + position - 1u;
    if (address > 0xFFFF) throw RunError(RunMessage::AddressOutOfRange);
    d.address = static_cast<uint16_t>(address);
  }
  d.keyNumber = static_cast<uint8_t>(key);
  store.setDescriptor(field.number, d);
}

void executeTransfer(ValueStore& store, OperandCursor& cursor) {
  struct Place {
    uint16_t buffer;
    uint32_t value;
  };
  // A place is a buffer number followed, for buffer 0, by a field whose address is used, or by an
  // integer for any other buffer.
  auto readPlace = [&]() {
    Place p{store.readInteger(cursor), 0};
    if (p.buffer == 0) {
      p.value = store.readField(cursor).address;
    } else {
      p.value = store.readInteger(cursor);
    }
    return p;
  };
  Place from = readPlace();
  Place to = readPlace();
  uint32_t count = store.readInteger(cursor);
  auto area = [&](const Place& p) -> Bytes {
    // Buffer 0 or 5 takes the value as an address in the main bytes, a memory buffer takes it as a
    // 1-based position, and a record buffer is used from its start with the value ignored.
    if (p.buffer == 0 || p.buffer == 5) return store.bytes(p.value, count);
    if (p.buffer <= kMemoryBufferCount) return store.memoryBuffer(p.buffer, offsetOf(p.value), count);
    return store.recordBuffer(p.buffer - kMemoryBufferCount, 0, count);
  };
  Bytes src = area(from);
  Bytes dst = area(to);
  // Lowest address first, byte by byte, as the program expects of overlapping moves.
  for (uint32_t i = 0; i < count; ++i) dst[i] = src[i];
}

void executeFormat(ValueStore& store, OperandCursor& cursor) {
  CurrentField number = store.readField(cursor);
  std::optional<CurrentField> text;
  // A 'V' introduces a text field; any other byte there is skipped.
  if (cursor.peek() == 'V') {
    text = store.readField(cursor);
  } else {
    cursor.next();
  }
  uint8_t thousands = cursor.next();
  uint8_t currency = cursor.next();
  uint8_t style = cursor.next();
  uint8_t flags = editFlagsFromLetters(thousands, currency, style);
  // The type is checked only after every operand has been read.
  if (number.type != 'N') throw RunError(RunMessage::AlphaValue);
  if (text) {
    // With a text field, the edited number is written right-aligned into it. Without one, the
    // flags are kept in the number's descriptor instead.
    std::string s = editFormat(store.storage(number), number.length(), number.decimals, flags, store.config().number);
    copyRightAligned(store.storage(*text), s);
    store.fieldChanged(*text);
  } else {
    FieldDescriptor d = store.descriptor(number.number);
    d.editFlags = flags;
    store.setDescriptor(number.number, d);
  }
}

// Operands: mode byte, field, width, then an optional buffer byte and count. Mode 0 sets up the
// table; mode 1 inserts the entry at the table's address into the sorted buffer; other modes do
// nothing.
void executeSort(ValueStore& store, OperandCursor& cursor) {
  uint8_t mode = cursor.next();
  CurrentField field = store.readField(cursor);
  uint16_t width = store.readInteger(cursor);
  std::optional<uint8_t> buffer;
  uint16_t count = 0;
  if (!cursor.atEnd()) {
    buffer = cursor.next();
    count = store.readInteger(cursor);
  }
  SortTable& table = store.sortTable();
  if (mode == 0) {
    table.entryAddress = field.address;
    table.width = static_cast<uint8_t>(width);
    // A missing or out-of-range buffer falls back to buffer 1.
    table.buffer = (buffer && *buffer >= 1 && *buffer <= kMemoryBufferCount) ? *buffer : 1;
    table.count = count;
    return;
  }
  if (mode != 1 || table.width == 0) return;
  const size_t w = table.width;
  std::vector<uint8_t> entry;
  {
    // The entry is copied before the buffer moves, so the bytes inserted are the ones read here.
    Bytes e = store.bytes(table.entryAddress, static_cast<uint32_t>(w));
    entry.assign(e.begin(), e.end());
  }
  Bytes buf = store.memoryBuffer(table.buffer);
  size_t n = table.count;
  // Throws when one more entry would not fit in the buffer.
  if ((n + 1) * w > buf.size()) throw RunError(RunMessage::AddressOutOfRange);
  auto lessEqual = [&](size_t k) {  // entry k <= new entry
    // memcmp compares unsigned bytes over the whole width.
    return std::memcmp(buf.data() + k * w, entry.data(), w) <= 0;
  };
  // After every entry that compares less or equal: first, last, then halving.
  size_t pos;
  // Putting the new entry after equal ones keeps equal entries in the order they were added. For
  // 10, 20, 20, 30 and a new 20, lo moves to 1 then 2, and pos ends at 3.
  if (n == 0 || !lessEqual(0)) {
    pos = 0;
  } else if (lessEqual(n - 1)) {
    pos = n;
  } else {
    size_t lo = 0, hi = n - 1;  // lessEqual(lo), !lessEqual(hi)
    while (hi - lo > 1) {
      size_t mid = lo + (hi - lo) / 2;
      if (lessEqual(mid)) lo = mid;
      else hi = mid;
    }
    pos = hi;
  }
  // Shifts everything from pos to the buffer's end up one entry; the buffer's last w bytes are
  // dropped.
  std::memmove(buf.data() + (pos + 1) * w, buf.data() + pos * w, buf.size() - (pos + 1) * w);
  std::memcpy(buf.data() + pos * w, entry.data(), w);
  ++table.count;
}

void executeOffset(ValueStore& store, OperandCursor& cursor) {
  // Taken before the target is read. It is stored when an integer operand is outside
  // 1..kMemoryBufferCount.
  uint16_t before = store.lastResolvedAddress();
  CurrentField target = store.readField(cursor);
  uint16_t value = before;
  switch (cursor.peek()) {
    case 'V': value = store.readField(cursor).address; break;
    default: {
      uint16_t k = store.readInteger(cursor);
      // Buffer k gives its entry in kMemoryBufferSegment.
      if (k >= 1 && k <= kMemoryBufferCount) value = kMemoryBufferSegment[k - 1];
      break;
    }
  }
  store.storeInteger(target, value);
  store.fieldChanged(target);
}

// Gives nullptr for any code not listed.
ValueStatement valueStatement(uint8_t code) {
  switch (code) {
    case runfile::kAssign: return executeAssign;
    case runfile::kAssignL: return executeLocate;
    case runfile::kAssignM: return executeMove;
    case runfile::kAssignD: return executeDayName;
    case runfile::kTrim: return executeTrim;
    case runfile::kFill: return executeFill;
    case runfile::kJust: return executeJustify;
    case runfile::kUpcase: return executeUpcase;
    case runfile::kAssignX: return executeMonthName;
    case runfile::kClrmem: return executeClearMemory;
    case runfile::kTime: return executeTime;
    case runfile::kDate: return executeDate;
    case runfile::kMid: return executeInsert;
    case runfile::kScrchr: return executeScreenChar;
    case runfile::kMemptr: return executeMemoryAdd;
    case runfile::kMemspc: return executeMemorySpace;
    case runfile::kAssignS: return executeSize;
    case runfile::kBin: return executeCharCode;
    case runfile::kFillmem: return executeFillMemory;
    case runfile::kRedef: return executeRedefine;
    case runfile::kXfer: return executeTransfer;
    case runfile::kFormat: return executeFormat;
    case runfile::kSort: return executeSort;
    case runfile::kOffset: return executeOffset;
    default: return nullptr;
  }
}

namespace {

// Runs the statement on the context's value store and always continues with the next statement.
template <ValueStatement S>
Flow run(Context& context, OperandCursor& cursor) {
  S(context.values(), cursor);
  return Flow::next();
}

// The same statements as valueStatement, except kAssign.
constexpr StatementHandler kHandlers[] = {
    {runfile::kAssignL, run<executeLocate>},       {runfile::kAssignM, run<executeMove>},
    {runfile::kAssignD, run<executeDayName>},      {runfile::kTrim, run<executeTrim>},
    {runfile::kFill, run<executeFill>},            {runfile::kJust, run<executeJustify>},
    {runfile::kUpcase, run<executeUpcase>},        {runfile::kAssignX, run<executeMonthName>},
    {runfile::kClrmem, run<executeClearMemory>},   {runfile::kTime, run<executeTime>},
    {runfile::kDate, run<executeDate>},            {runfile::kMid, run<executeInsert>},
    {runfile::kScrchr, run<executeScreenChar>},    {runfile::kMemptr, run<executeMemoryAdd>},
    {runfile::kMemspc, run<executeMemorySpace>},   {runfile::kAssignS, run<executeSize>},
    {runfile::kBin, run<executeCharCode>},         {runfile::kFillmem, run<executeFillMemory>},
    {runfile::kRedef, run<executeRedefine>},       {runfile::kXfer, run<executeTransfer>},
    {runfile::kFormat, run<executeFormat>},        {runfile::kSort, run<executeSort>},
    {runfile::kOffset, run<executeOffset>},
};

}  // namespace

HandlerList valueHandlers() { return kHandlers; }

}  // namespace kwx
