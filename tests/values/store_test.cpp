/*
 * Tests ValueStore directly through Program. Covered are descriptor encoding, how binding lays out
 * and clears memory fields, array element resolution and index errors, and integer reads. Also
 * covered are record fields that need an open file, storing by target type, packed number bytes,
 * date order, which fields get redisplayed, range checks on buffers and the segment, general
 * operand decoding and message texts. TestHost records the fieldChanged and record number calls
 * the store makes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/values/program.h"

namespace kwx {
namespace {

using namespace kwx::testing;

// Returns the thrown RunError's message. If nothing throws, the failure is recorded and
// DamagedLine is returned only so the comparison has a value.
RunMessage errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RunError& e) {
    return e.message();
  }
  ADD_FAILURE() << "no run-time error";
  return RunMessage::DamagedLine;
}

// Nine fields fill ten bytes because the address takes two, low byte first: 0x34, then 0x12.
// Decoding gives back an equal descriptor.
TEST(FieldDescriptor, EncodesTenBytesLittleEndian) {
  FieldDescriptor d{3, 0x0B, 20, 0x1234, 2, 6, 10, 5, 0x27};
  std::array<uint8_t, 10> b{};
  d.encode(b);
  EXPECT_EQ(b, (std::array<uint8_t, 10>{3, 0x0B, 20, 0x34, 0x12, 2, 6, 10, 5, 0x27}));
  EXPECT_EQ(FieldDescriptor::decode(b), d);
}

TEST(FieldStore, BindingRelocatesAndClearsMemoryFields) {
  // Binding places memory fields one after another from dataBase. N(5) takes 3 bytes, A(10) takes
  // 10, and the date array with bound 4 holds 3 elements of 4 bytes, so dataEnd is base + 13 + 12.
  // The record-number field gets kRecordNumberPlaceholder as its address.
  Program p({{numeric(0), 5}, {kTypeAlpha, 10}, {kTypeDate, 10, 4}, {kTypeRecordNumber, 8, 1, 3}});
  uint16_t base = p.store.dataBase();
  EXPECT_EQ(p.store.descriptor(1).address, base);
  EXPECT_EQ(p.store.descriptor(2).address, base + 3);
  EXPECT_EQ(p.store.descriptor(3).address, base + 13);
  EXPECT_EQ(p.store.descriptor(4).address, kRecordNumberPlaceholder);
  EXPECT_EQ(p.store.dataEnd(), base + 13 + 3 * 4);
  // Program filled the data area with 0x5A before binding, so zero bytes here show binding cleared
  // it.
  for (int n = 1; n <= 3; ++n)
    for (uint8_t b : p.raw(n)) EXPECT_EQ(b, 0);
  // Never assigned: a numeric field shows blanks, an alphanumeric one spaces.
  EXPECT_EQ(p.store.displayText(p.field(1)), "     ");
  EXPECT_EQ(p.store.displayText(p.field(2)), std::string(10, ' '));
}

TEST(FieldStore, ArrayElements) {
  Program p({{numeric(0), 4, 6}, {numeric(0), 5}, {numeric(2), 5}});
  // Element 1 and the plain field are the same storage.
  EXPECT_EQ(p.field(1, 1, 1).address, p.field(1).address);
  EXPECT_EQ(p.field(1, 1, 5).address, p.field(1).address + 4 * 2);
  EXPECT_EQ(errorOf([&] { p.field(1, 1, 6); }), RunMessage::ArrayOutOfLimits);
  EXPECT_EQ(errorOf([&] { p.field(1, 1, 0); }), RunMessage::ArrayElementZero);
  // An index field holding 261 selects element 5 (low byte).
  p.setNumber(2, "261");
  EXPECT_EQ(p.field(1, 2, 2).address, p.field(1, 1, 5).address);
  // An index field with decimals holding 2.00 is read as 200.
  p.setNumber(3, "2.00");
  EXPECT_EQ(p.store.integerValue(p.field(3)), 200);
  // 200 exceeds the last element, 5.
  EXPECT_EQ(errorOf([&] { p.field(1, 2, 3); }), RunMessage::ArrayOutOfLimits);
  p.setNumber(2, "0");
  EXPECT_EQ(errorOf([&] { p.field(1, 2, 2); }), RunMessage::ArrayElementZero);
}

TEST(FieldStore, IntegerValues) {
  struct Case {
    uint8_t code, length;
    const char* value;
    uint16_t want;
  } cases[] = {
      {numeric(2), 5, "12.50", 1250},     // decimals not taken into account
      {numeric(0), 5, "-42", 42},         // sign ignored
      {numeric(0), 9, "123456789", 56789},  // lowest five digits
      {numeric(0), 7, "99999", 34463},    // reduced modulo 65536
      {numeric(0), 1, "7", 7},
      {numeric(0), 3, "255", 255},
  };
  // 99999 - 65536 = 34463, and 123456789 keeps its lowest five digits, 56789.
  for (const auto& c : cases) {
    Program p({{c.code, c.length}});
    p.setNumber(1, c.value);
    EXPECT_EQ(p.store.integerValue(p.field(1)), c.want) << c.value;
  }
  Program p({{kTypeAlpha, 4}, {kTypeDate, 10}, {kTypeTime, 8}});
  // Alphanumeric, date and time fields all refuse an integer reading.
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(errorOf([&] { p.store.integerValue(p.field(n)); }), RunMessage::AlphaValue);
}

TEST(FieldStore, RecordFieldsNeedAnOpenFile) {
  // Field 1 is a record field of schema 2 at record offset 5, and Program opened a record buffer
  // for schema 2. Once it is removed, resolving the field throws.
  Program p({{kTypeAlpha, 4, 1, 2, 5}, {kTypeRecordNumber, 8, 1, 7}});
  EXPECT_NO_THROW(p.field(1));
  p.host.records.erase(2);
  EXPECT_EQ(errorOf([&] { p.field(1); }), RunMessage::FileNotActive);
  // A record-number field names a file slot, not a schema: no check.
  p.host.recordNumbers[7] = 42;
  // Slot 7's current record number is shown as 8 digits, leading zeros included.
  EXPECT_EQ(p.store.displayText(p.field(2)), "00000042");
  EXPECT_EQ(p.store.loadField(p.field(2)).toString(), "42");
}

TEST(FieldStore, StoreByTargetType) {
  Program p({{numeric(2), 5}, {kTypeAlpha, 6}, {kTypeDate, 10}, {kTypeShortDate, 8}, {kTypeTime, 8},
             {kTypeRecordNumber, 8, 1, 4}});
  auto v = WorkRegister::parse("2.50");
  p.store.storeNumber(p.field(2), v);
  // Number into A(6): "2.5" right-aligned. Zero becomes all blanks, and "-1234567.5" (10
  // characters) keeps its rightmost 6.
  EXPECT_EQ(p.bytesOf(2), "   2.5");
  p.store.storeNumber(p.field(2), WorkRegister::parse("0"));
  EXPECT_EQ(p.bytesOf(2), "      ");
  p.store.storeNumber(p.field(2), WorkRegister::parse("-1234567.5"));
  EXPECT_EQ(p.bytesOf(2), "4567.5");  // longer text: the rightmost characters
  p.store.storeNumber(p.field(3), WorkRegister::parse("2451544.5"));
  // 2451544.5 rounds to day 2451545, shown as 01/01/2000.
  EXPECT_EQ(p.store.displayText(p.field(3)), "01/01/2000");  // rounded day number
  p.store.storeInteger(p.field(1), 7);
  EXPECT_EQ(p.number(1), "7");
  // A record-number field passes the value to the host's assignRecordNumber for its slot, 4,
  // instead of writing storage.
  p.store.storeNumber(p.field(6), WorkRegister::parse("12"));
  ASSERT_EQ(p.host.assigned.size(), 1u);
  EXPECT_EQ(p.host.assigned[0], std::make_pair(4, 12u));

  // Text into N(5,2) is cut after two decimals: 12.567 gives 12.56.
  p.store.storeText(p.field(1), "12.567");
  EXPECT_EQ(p.number(1), "12.56");
  p.store.storeText(p.field(3), "03/02/2000");
  EXPECT_EQ(p.store.displayText(p.field(3)), "03/02/2000");
  p.store.storeText(p.field(3), "3/2/00");  // not 10 or 8 characters: the empty date
  EXPECT_EQ(p.store.displayText(p.field(3)), std::string(10, ' '));
  p.store.storeText(p.field(4), "03/02/05");
  EXPECT_EQ(p.store.displayText(p.field(4)), "03/02/05");
  EXPECT_EQ(readDateBytes(p.raw(4)), static_cast<uint32_t>(dateToDayNumber(1905, 3, 2)));
  p.store.storeText(p.field(5), "01:01:01");
  EXPECT_EQ(p.store.displayText(p.field(5)), "01:01:01");
  p.store.storeText(p.field(5), "1:01");
  EXPECT_EQ(p.store.displayText(p.field(5)), "00:00:00");
  p.store.storeText(p.field(2), "ABCDEFGH");
  EXPECT_EQ(p.bytesOf(2), "ABCDEF");
  p.store.storeText(p.field(2), "AB");
  EXPECT_EQ(p.bytesOf(2), "AB    ");
}

// Numbers are read back from the bytes as they stand, whatever wrote them last, and a
// field at the very end of the segment is read and written inside it.
TEST(FieldStore, NumbersFollowTheirBytes) {
  Program p({{numeric(2), 7}, {numeric(0), 5}, {numeric(0), 4}});
  // A negative value in an odd-length field starts with the sign nibble E: -123.45 over 7 digits
  // becomes E0 01 23 45.
  p.store.storeNumber(p.field(1), Number::of(-12345, 2));
  EXPECT_EQ(p.raw(1), (std::vector<uint8_t>{0xE0, 0x01, 0x23, 0x45}));
  EXPECT_EQ(p.number(1), "-123.45");
  p.store.storeNumber(p.field(2), Number::of(7, 0));
  EXPECT_EQ(p.raw(1), (std::vector<uint8_t>{0xE0, 0x01, 0x23, 0x45}));  // its neighbour untouched
  // Written behind the store's back: the new bytes count, an invalid nibble as 0.
  auto b = p.store.storage(p.field(1));
  b[3] = 0x46;
  EXPECT_EQ(p.number(1), "-123.46");
  // 0x2C holds digits 2 and C, and C reads as 0, so the digits 0 1 2 0 4 6 give -120.46.
  b[2] = 0x2C;
  EXPECT_EQ(p.number(1), "-120.46");
  // Another field put at the same address is read with its own length.
  FieldDescriptor d = p.store.descriptor(3);
  d.address = p.field(1).address;
  p.store.setDescriptor(3, d);
  EXPECT_EQ(p.store.loadNumber(p.field(3)).toRegister().toString(), "-1");  // E0 01: sign nibble, digit 1
  // A damaged type code that reads as N with 77 decimals goes through the register.
  d.typeCode = 'N';
  p.store.setDescriptor(3, d);
  ASSERT_EQ(p.field(3).decimals, 77);
  p.store.storeNumber(p.field(3), Number::of(5, 0));
  EXPECT_TRUE(p.store.loadNumber(p.field(3)).toRegister() == loadPacked(p.raw(3), 4, 77));
  d.typeCode = numeric(0);
  // The last address, 65534, puts the 2-byte field on the segment's final bytes. The comparisons
  // check that only the field's two bytes change and that 0x77 at 65535 survives unless it is part
  // of the field.
  for (uint16_t address : {uint16_t{65528}, uint16_t{65529}, uint16_t{65534}}) {
    d.address = address;
    p.store.setDescriptor(3, d);
    p.store.segment()[65535] = 0x77;
    auto before = p.store.segment();
    p.store.storeNumber(p.field(3), Number::of(-42, 0));
    EXPECT_EQ(p.store.loadNumber(p.field(3)).toRegister().toString(), "42");  // even length: no sign
    auto& after = p.store.segment();
    EXPECT_EQ(after[address], 0x00);
    EXPECT_EQ(after[address + 1u], 0x42);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + address, after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + address + 2, before.end(), after.begin() + address + 2));
  }
}

TEST(FieldStore, DateOrderFromConfiguration) {
  Program p({{kTypeDate, 10}});
  // With dateOrder 1, "02/03/2000" is read day first as 2 March 2000, day 2451606. With order 0
  // the same day displays month first.
  p.store.config().dateOrder = 1;
  p.store.storeText(p.field(1), "02/03/2000");
  EXPECT_EQ(readDateBytes(p.raw(1)), 2451606u);
  EXPECT_EQ(p.store.displayText(p.field(1)), "02/03/2000");
  p.store.config().dateOrder = 0;
  EXPECT_EQ(p.store.displayText(p.field(1)), "03/02/2000");
}

TEST(FieldStore, FieldChangedOnlyForPlacedFieldsInTheDataArea) {
  Program p({{kTypeAlpha, 4}, {kTypeAlpha, 4}, {kTypeRecordNumber, 8, 1, 1}, {kTypeAlpha, 4, 1, 2, 1}});
  p.place(2, 5, 5);
  p.place(3, 5, 6);
  p.place(4, 5, 7);
  // Field 1 is unplaced and field 3 is a placed record-number field; neither reaches the host.
  // Fields 2 and 4 are placed and do.
  p.store.fieldChanged(p.field(1));
  p.store.fieldChanged(p.field(2));
  p.store.fieldChanged(p.field(3));
  p.store.fieldChanged(p.field(4));
  EXPECT_EQ(p.host.shown, (std::vector<int>{2, 4}));
  p.host.shown.clear();
  // redisplayFields(2) shows only fields owned by 2, and -1 shows every placed field that
  // fieldChanged would show.
  p.store.redisplayFields(2);
  EXPECT_EQ(p.host.shown, (std::vector<int>{4}));
  p.host.shown.clear();
  p.store.redisplayFields(-1);
  EXPECT_EQ(p.host.shown, (std::vector<int>{2, 4}));
}

TEST(Memory, AreasAreChecked) {
  Program p({{kTypeAlpha, 4}});
  // Memory buffer 2 holds 24000 bytes: offset 23990 plus 10 fits and 23991 does not. Buffer 5 is
  // not a memory buffer.
  EXPECT_EQ(p.store.memoryBuffer(2, 23990, 10).size(), 10u);
  EXPECT_EQ(errorOf([&] { p.store.memoryBuffer(2, 23991, 10); }), RunMessage::AddressOutOfRange);
  EXPECT_EQ(errorOf([&] { p.store.memoryBuffer(5, 0, 1); }), RunMessage::AddressOutOfRange);
  // The segment ends at 65535, so 6 bytes from 65530 fit and 7 do not.
  EXPECT_EQ(errorOf([&] { p.store.bytes(65530, 7); }), RunMessage::AddressOutOfRange);
  EXPECT_EQ(p.store.bytes(65530, 6).size(), 6u);
  // Buffer 9 reads slot 5's record area, whose 100 bytes allow offset 90 with length 10 but not
  // offset 95.
  EXPECT_EQ(errorOf([&] { p.store.bufferRange(9, 0, 1); }), RunMessage::FileNotActive);
  p.host.records[5] = ValueHost::Area{0x8000, 100};
  EXPECT_EQ(p.store.bufferRange(9, 90, 10).data(), &p.store.segment()[0x8000 + 90]);
  EXPECT_EQ(errorOf([&] { p.store.bufferRange(9, 95, 10); }), RunMessage::AddressOutOfRange);
  // A descriptor pointing past the segment cannot be read outside it.
  FieldDescriptor d = p.store.descriptor(1);
  // A(4) at 0xFFFE would need bytes up to 0x10001.
  d.address = 0xFFFE;
  p.store.setDescriptor(1, d);
  EXPECT_EQ(errorOf([&] { p.store.storage(p.field(1)); }), RunMessage::AddressOutOfRange);
}

TEST(OperandDecoding, GeneralOperands) {
  Program p({{numeric(0), 5}, {kTypeAlpha, 3}, {numeric(0), 3, 4}});
  p.setNumber(1, "1234");
  p.setText(2, "XYZ");
  p.setNumber(3, "9", 1, 3);
  // Integer reads: 513 from a 16-bit constant, 65 from the character 'A', 1234 from field 1 and 0
  // from an omitted operand. Text reads: "HI" as text, field 2, the character 'Q' and an omitted
  // operand as the empty text. The last integer read is element 3 of field 3.
  Bytes line = num16(513) + chr('A') + fld(1) + omitted() + txt("HI") + fld(2) + chr('Q') + omitted() + fld(3, 1, 3);
  OperandCursor c(line);
  EXPECT_EQ(p.store.readInteger(c), 513);
  EXPECT_EQ(p.store.readInteger(c), 65);
  EXPECT_EQ(p.store.readInteger(c), 1234);
  EXPECT_EQ(p.store.readInteger(c), 0);
  Operand t = p.store.readTextOperand(c);
  EXPECT_EQ(t.kind, Operand::Kind::Text);
  EXPECT_EQ(t.text, "HI");
  EXPECT_EQ(p.store.operandText(p.store.readTextOperand(c)), "XYZ");
  EXPECT_EQ(p.store.operandText(p.store.readTextOperand(c)), "Q");
  EXPECT_EQ(p.store.operandText(p.store.readTextOperand(c)), "");
  EXPECT_EQ(p.store.readInteger(c), 9);
  EXPECT_TRUE(c.atEnd());
  // A line that ends inside an operand is reported, never read past.
  Bytes cut{'V', 1};
  OperandCursor c2(cut);
  EXPECT_EQ(errorOf([&] { p.store.readField(c2); }), RunMessage::DamagedLine);
  Bytes bad = fld(9);
  OperandCursor c3(bad);
  EXPECT_EQ(errorOf([&] { p.store.readField(c3); }), RunMessage::DamagedLine);
}

TEST(RunErrors, MessageTexts) {
  // Each message maps to its fixed text, and RunError::what returns that same text.
  EXPECT_EQ(runMessageText(RunMessage::FileNotActive), "file not active");
  EXPECT_EQ(runMessageText(RunMessage::ArrayOutOfLimits), "array element out of limits");
  EXPECT_EQ(runMessageText(RunMessage::ArrayElementZero), "array element 0 not allowed");
  EXPECT_EQ(runMessageText(RunMessage::AlphaValue), "trying to calculate the value of an alpha field");
  EXPECT_EQ(runMessageText(RunMessage::AlphaInExpression), "adding an alpha field in a numeric expression");
  EXPECT_STREQ(RunError(RunMessage::FileNotActive).what(), "file not active");
}

}  // namespace
}  // namespace kwx
