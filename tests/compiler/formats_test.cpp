// Screen and report formats in text and image mode, byte by byte.
#include <gtest/gtest.h>

#include "tests/compiler/fixture.h"

namespace kwxtest {
namespace {

// One folder and dictionary serve the whole suite, and each test compiles a source of its own
// name.
class Formats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    writeDictionary(dir_->path, standardFields(), standardFiles());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Copies count 128-byte blocks starting at block first; the RunFile must reach that far.
  static std::vector<uint8_t> blocks(const Compiled& c, size_t first, size_t count) {
    return std::vector<uint8_t>(c.run.begin() + first * 128, c.run.begin() + (first + count) * 128);
  }
  static TempDir* dir_;
};
TempDir* Formats::dir_ = nullptr;

std::vector<uint8_t> padded(std::vector<uint8_t> v, size_t blocks) {
  // Zero bytes fill the rest of the last block, because the expected format blocks are compared
  // whole.
  v.resize(blocks * 128, 0);
  return v;
}

TEST_F(Formats, TextScreenAndReportBytes) {
  std::string src = crlf({"; formats", "MOUNT MAIN", "MOUNT REP~R~S", "\\S MAIN", "ABCDE &      ", "X   Y@@rZ",
                          "\tT%%196 Q", "\\", "CUSTNAME", "", "\\", "\\R REP", "ABCDE &      ",
                          "\\", "BALANCE", "\\"});
  // Per the expectations, the screen format sits in block 1 with one empty block after it, the
  // report in block 3, and the statement text from block 5 on.
  Compiled c = compileIn(*dir_, "F.SRC", src);
  ASSERT_EQ(c.result.status, kwx::compiler::Result::Status::NoErrors) << c.listing;
  // The screen: the mark and trailing blanks vanish; a blank run; a switch; a tab; a code.
  std::vector<uint8_t> screen = {'A', 'B', 'C', 'D', 'E', 0x0D, 0x0A, 'X', 0x80, 3, 'Y', 0xFE, 'R', 'Z', 0x0D, 0x0A,
                                 0x80, 8, 'T', 196, 'Q', 0x0D, 0x0A, 0xFF,
                                 // CUSTNAME at the mark (column 7, row 1)
                                 1, 7, 1};
  EXPECT_EQ(blocks(c, 1, 1), padded(screen, 1));
  EXPECT_EQ(blocks(c, 2, 1), padded({}, 1));  // the extra block of the box list
  std::vector<uint8_t> report = {'A', 'B', 'C', 'D', 'E', 0x20, '&', 0x20, 0x20, 0x20, 0x20, 0x0D, 0x0A, 0xFF, 2, 7, 1};
  EXPECT_EQ(blocks(c, 3, 1), padded(report, 1));
  // Only the two MOUNT lines become compiled lines; the comment line and the format blocks yield
  // none.
  EXPECT_EQ(c.line(1), (std::vector<uint8_t>{41, 1, 0, 1, 'S'}));
  EXPECT_EQ(c.line(2), (std::vector<uint8_t>{41, 3, 0, 1, 'R', 'S'}));
  EXPECT_EQ(c.header().textFirstBlock, 5);
  EXPECT_EQ(c.header().numberedForm, 0);
}

TEST_F(Formats, MoreFieldsThanMarksIsReported) {
  // Three fields are listed for two & marks.
  Compiled c = compileIn(*dir_, "G.SRC", crlf({"; f", "\\S ONE", "& &", "\\", "CUSTNO CUSTNAME BALANCE", "\\"}));
  EXPECT_NE(c.listing.find("BAD SCRN/RPRT FORMAT"), std::string::npos) << c.listing;
}

TEST_F(Formats, ScreenElementsGetEntriesOfTheirOwn) {
  // MONTHS[13] is past the bound and is reported, yet the descriptors are still written: field 1
  // is MONTHS itself and field 2 its third element, which lies two elements of 4 bytes past the
  // base, so 8 bytes on.
  Compiled c = compileIn(*dir_, "H.SRC",
                         crlf({"; f", "\\S ONE", "& & & &", "\\", "MONTHS[1] MONTHS[3] MONTHS[3] MONTHS[13]", "\\",
                               "ENTER MONTHS[3]"}));
  EXPECT_NE(c.listing.find("array specified is out of limits"), std::string::npos) << c.listing;
  auto base = c.field(1);
  auto third = c.field(2);
  EXPECT_EQ(base.arrayBound, 13);
  EXPECT_EQ(third.arrayBound, 3);
  EXPECT_EQ(third.keyNumber, 0);
  EXPECT_EQ(third.address, base.address + 2 * 4);
  EXPECT_EQ(c.header().fieldCount, 2);  // the element entry is reused for the second MONTHS[3]
}

TEST_F(Formats, ImageModeScreen) {
  std::vector<std::string> src = {"; image", "MOUNT PIC", "\\SSPIC"};
  // Twenty rows of 200 characters. The expectations show each row kept as its first 192 characters
  // from block 1 on, so 20 x 192 = 3840 bytes fill exactly 30 blocks and the field list starts at
  // block 31.
  for (int i = 0; i < 20; ++i) src.push_back(std::string(200, static_cast<char>('a' + i)));
  src.push_back("\\ fields");
  src.push_back(std::string("CUSTNAME") + std::string(15, ' ') + "02005");  // column 20, row 5
  src.push_back(std::string("MONTHS") + std::string(9, ' ') + "002" + std::string(5, ' ') + "01107");
  src.push_back("\\");
  Compiled c = compileIn(*dir_, "I.SRC", crlf(src));
  ASSERT_EQ(c.result.status, kwx::compiler::Result::Status::NoErrors) << c.listing;
  EXPECT_EQ(c.header().numberedForm, 1);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(c.run[128 + i * 192], 'a' + i);  // raw, not upper-cased
    EXPECT_EQ(c.run[128 + i * 192 + 191], 'a' + i);
  }
  std::vector<uint8_t> tail = blocks(c, 31, 1);
  EXPECT_EQ(tail, padded({0xFF, 1, 20, 5, 3, 11, 7}, 1));
  EXPECT_EQ(c.line(1), (std::vector<uint8_t>{41, 1, 0, 31, 'S'}));
}

TEST_F(Formats, EndOfFileInsideABlock) {
  // The block is never closed with a backslash line, and the header's bad byte is then expected to
  // be 0xFF.
  Compiled c = compileIn(*dir_, "J.SRC", crlf({"; f", "\\S ONE", "ABC"}));
  EXPECT_NE(c.listing.find("BAD SCRN/RPRT FORMAT"), std::string::npos) << c.listing;
  EXPECT_EQ(c.header().bad, 0xFF);
}

}  // namespace
}  // namespace kwxtest
