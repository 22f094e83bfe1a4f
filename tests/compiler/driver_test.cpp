// The driver: RunHeader fields, line table, symbol file, separators, end of file, UTF-8.
#include <gtest/gtest.h>

#include "tests/compiler/fixture.h"

namespace kwxtest {
namespace {

using Status = kwx::compiler::Result::Status;

// Every test gets a fresh directory holding the standard dictionary, written before the test body
// runs.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override { writeDictionary(dir_.path, standardFields(), standardFiles()); }
  TempDir dir_;
};

// A program with only its heading still gets the two end lines, so textLength and lineCount are
// both 2, and the run file is four 128-byte blocks: header, text, line table and field table.
TEST_F(Driver, HeadingOnlyGivesTheTwoEndLines) {
  Compiled c = compileIn(dir_, "P.SRC", crlf({"; nothing"}));
  ASSERT_EQ(c.result.status, Status::NoErrors);
  EXPECT_EQ(c.listing, "Compiling Program: P.SRC\nPass 1\nPass 2\nNO ERRORS \n              \n ------------ \n              \n");
  auto h = c.header();
  EXPECT_EQ(h.textFirstBlock, 1);
  EXPECT_EQ(h.textLength, 2);
  EXPECT_EQ(h.textBlocks, 1);
  EXPECT_EQ(h.lineTableFirstBlock, 2);
  EXPECT_EQ(h.lineCount, 2);
  EXPECT_EQ(h.lineTableBlocks, 1);
  EXPECT_EQ(h.fieldTableFirstBlock, 3);
  EXPECT_EQ(h.fieldTableBlocks, 1);
  EXPECT_EQ(h.fieldCount, 0);
  EXPECT_EQ(h.bad, 0);
  EXPECT_EQ(c.run.size(), 4u * 128);
  EXPECT_EQ(c.run[128], 0xFF);
  EXPECT_EQ(c.run[129], 0xF0);
  // The line table holds the start offset of each line: 0 for the first end line and, two bytes
  // on, 1 for the second, since each end line is one byte long.
  EXPECT_EQ(c.run[256], 0);
  EXPECT_EQ(c.run[258], 1);
  // Header bytes 18 to 125 must be zero; the bytes before 18 and the last two are not checked
  // here.
  for (size_t i = 18; i < 126; ++i) EXPECT_EQ(c.run[i], 0) << i;
}

TEST_F(Driver, FieldTableAndHeaderOfAProgram) {
  Compiled c = compileIn(dir_, "Q.SRC", crlf({"; q", "DEFINE X~N~5~2", "ENTER CUSTNAME", "X = (BALANCE)"}));
  ASSERT_EQ(c.result.status, Status::NoErrors) << c.listing;
  auto h = c.header();
  // X from the DEFINE, plus CUSTNAME and BALANCE from the dictionary, make three fields.
  EXPECT_EQ(h.fieldCount, 3);
  // The count is 4, the two end lines plus ENTER and the assignment, so the DEFINE line adds no
  // line.
  EXPECT_EQ(h.lineCount, 4);
  size_t ft = size_t{h.fieldTableFirstBlock} * 128;
  // Three 10-byte entries and one end byte make 31 bytes.
  std::vector<uint8_t> table(c.run.begin() + ft, c.run.begin() + ft + 31);
  EXPECT_EQ(table, (std::vector<uint8_t>{0, 3, 5, 0, 0, 0, 1, 0, 0, 0,         // X
                                         1, 11, 30, 5, 0, 2, 1, 0, 0, 0,        // CUSTNAME
                                         1, 3, 10, 35, 0, 0, 1, 0, 0, 0, 0}));  // BALANCE, end byte
}

TEST_F(Driver, SymbolFileOnlyWithBreakOrEnd) {
  // This program has neither BREAK nor END, so it gets no symbol file.
  Compiled none = compileIn(dir_, "A.SRC", crlf({"; a", "ENTER CUSTNO"}));
  EXPECT_TRUE(none.sym.empty());
  // The long label is kept to its first ten characters, so GOTO AVERYLONGL finds it. A label's
  // number is its line: TOP is 1 and AVERYLONGL is 2.
  Compiled c = compileIn(dir_, "B.SRC", crlf({"; b", "TOP: ENTER CUSTNO", "AVERYLONGLABEL: END", "GOTO AVERYLONGL"}));
  ASSERT_EQ(c.result.status, Status::NoErrors) << c.listing;
  std::string expected = "\r\nField name       Number     \r\n"
                         "CUSTNO           " "  1          \r\n"
                         "\r\nLabel name       Number     \r\n"
                         "TOP       " "       " "   1" "         \r\n"
                         "AVERYLONGL" "       " "   2" "         \r\n";
  // The symbol file is CR LF lines, padded with spaces to 256 bytes.
  expected.resize(256, ' ');
  EXPECT_EQ(c.sym, expected);
}

TEST_F(Driver, SecondCharacterBackslashSetsTheSeparator) {
  // The heading ";\|" makes | the separator for this file.
  Compiled c = compileIn(dir_, "S.SRC", crlf({";\\|", "PBOX 1|2|3|4"}));
  ASSERT_EQ(c.result.status, Status::NoErrors) << c.listing;
  EXPECT_EQ(c.line(1), (std::vector<uint8_t>{31, 0x41, 1, 0, 0x41, 2, 0, 0x41, 3, 0, 0x41, 4, 0, 0}));
  kwx::compiler::Settings comma;
  comma.separator = ',';
  // A separator set in Settings gives the same bytes, and the semicolon in "2;3" splits operands
  // just as the separator does.
  Compiled d = compileIn(dir_, "T.SRC", crlf({"; t", "PBOX 1,2;3,4"}), comma);
  EXPECT_EQ(d.line(1), c.line(1));
}

TEST_F(Driver, CtrlZEndsTheFileAndUtf8BecomesCp437) {
  Compiled c = compileIn(dir_, "Z.SRC", "; z\r\nRUN \"\xE2\x95\x94\xC3\xA9\"\r\n\x1A" "GARBAGE\r\n");
  ASSERT_EQ(c.result.status, Status::NoErrors) << c.listing;
  EXPECT_EQ(c.line(1), (std::vector<uint8_t>{33, 0x41, 2, 0xC9, 0x82}));
  EXPECT_EQ(c.line(2), std::vector<uint8_t>{0xFF});
}

// The first case has a dictionary but no source, which gives NoSource and one counted error; the
// second has an empty directory, which gives NoDictionary.
TEST_F(Driver, MissingSourceAndDictionary) {
  StringListing listing;
  kwx::db::DatabaseSettings s;
  s.workdir = dir_.path;
  kwx::db::Database db(s);
  kwx::compiler::DatabaseDictionary dict(db);
  auto r = kwx::compiler::compileProgram(dir_.path, "NONE.SRC", {}, dict, listing);
  EXPECT_EQ(r.status, Status::NoSource);
  EXPECT_NE(listing.text.find("ERROR TYPE - SOURCE CODE FILE NOT FOUND\n"), std::string::npos);
  EXPECT_NE(listing.text.find("NUMBER OF ERRORS -     1"), std::string::npos);
  TempDir empty;
  kwx::db::DatabaseSettings s2;
  s2.workdir = empty.path;
  kwx::db::Database db2(s2);
  kwx::compiler::DatabaseDictionary dict2(db2);
  StringListing l2;
  auto r2 = kwx::compiler::compileProgram(empty.path, "X.SRC", {}, dict2, l2);
  EXPECT_EQ(r2.status, Status::NoDictionary);
  EXPECT_EQ(r2.message, "dictionary mst file not found");
}

TEST_F(Driver, OverLongLineStopsReadingAndCounts) {
  Compiled c = compileIn(dir_, "O.SRC", crlf({"; o", "CLRSCR", std::string(256, 'X'), "BELL"}));
  EXPECT_NE(c.listing.find("OVER LENGTH\n"), std::string::npos);
  EXPECT_EQ(c.result.status, Status::Errors);
  EXPECT_EQ(c.line(2), std::vector<uint8_t>{0xFF});
}

TEST_F(Driver, RunFileNames) {
  EXPECT_EQ(kwx::compiler::runFileName("PROG.SRC"), "PROG.RUN");
  // Only the text after the last dot is replaced, and a dot that sits in a directory part, as in
  // DIR.X, is not taken as an extension.
  EXPECT_EQ(kwx::compiler::runFileName("A.B.C"), "A.B.RUN");
  EXPECT_EQ(kwx::compiler::runFileName("PROG"), "PROG.RUN");
  EXPECT_EQ(kwx::compiler::runFileName("DIR.X\\PROG"), "DIR.X\\PROG.RUN");
}

// 4997 body lines plus the two end lines make 4999 and fit, while 5000 body lines are refused and
// the header's bad byte is set to 0xFF.
TEST_F(Driver, TooManyLinesStopsTheCompile) {
  std::vector<std::string> src = {"; many"};
  for (int i = 0; i < 5000; ++i) src.push_back("BELL");
  Compiled c = compileIn(dir_, "M.SRC", crlf(src));
  EXPECT_NE(c.listing.find("TOO MANY COMMAND LINES"), std::string::npos);
  EXPECT_EQ(c.header().bad, 0xFF);
  std::vector<std::string> fits = {"; fits"};
  for (int i = 0; i < 4997; ++i) fits.push_back("BELL");
  Compiled f = compileIn(dir_, "N.SRC", crlf(fits));
  EXPECT_EQ(f.result.status, Status::NoErrors);
  EXPECT_EQ(f.header().lineCount, 4999);
}

}  // namespace
}  // namespace kwxtest
