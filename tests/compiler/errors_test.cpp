// Error lines: the exact texts, physical line numbers and offending text, and the two
// kinds of report (abandon the line, or report and go on).
#include <gtest/gtest.h>

#include "tests/compiler/fixture.h"

namespace kwxtest {
namespace {

using Status = kwx::compiler::Result::Status;

const std::vector<std::string> kPrelude = {
    "; error test", "DEFINE A~A~10", "DEFINE N~N~5", "DEFINE D~D", "DEFINE T~T", "DEFINE R8~N~8",
};
constexpr int kFirstLine = 7;  // physical line of the first body line

// One dictionary directory is made once for the whole suite and shared by every test in it.
class Errors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    writeDictionary(dir_->path, standardFields(), standardFiles());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static Compiled compileLines(const std::vector<std::string>& body) {
    std::vector<std::string> src = kPrelude;
    src.insert(src.end(), body.begin(), body.end());
    return compileIn(*dir_, "E.SRC", crlf(src));
  }
  static TempDir* dir_;
};
TempDir* Errors::dir_ = nullptr;

std::string errorLine(int line, const std::string& msg, const std::string& offending) {
  std::string n = std::to_string(line);
  n.insert(0, 5 - n.size(), ' ');
  return "Line #:" + n + "       " + msg + "  <" + offending + ">\n";
}

// Error lines of a listing, in order.
std::vector<std::string> errorLines(const std::string& listing) {
  // Each match runs from "Line #:" to its newline, which is kept, so the results compare directly
  // with errorLine output.
  std::vector<std::string> r;
  size_t at = 0;
  while ((at = listing.find("Line #:", at)) != std::string::npos) {
    size_t end = listing.find('\n', at);
    r.push_back(listing.substr(at, end - at + 1));
    at = end;
  }
  return r;
}

struct ErrorCase {
  std::vector<std::string> body;
  std::vector<std::string> expected;  // whole error lines
};

// Each case is compiled alone after the prelude. The listing's error lines must match exactly and
// in order, the error count must agree with the listing's total, and the run header's bad byte
// must be 0xFF.
TEST_F(Errors, MessagesLineNumbersAndOffendingText) {
  const int L = kFirstLine;
  const std::vector<ErrorCase> cases = {
      // Classification errors show in both passes with the same line number.
      {{"FOO A"}, {errorLine(L, "COMMAND FORMAT ERROR", "FOO A"), errorLine(L, "COMMAND FORMAT ERROR", "FOO A")}},
      {{"CLRSCR", "N =Q 5"}, {errorLine(L + 1, "COMMAND FORMAT ERROR", "N =Q"), errorLine(L + 1, "COMMAND FORMAT ERROR", "N =Q")}},
      {{"PMSG \"ABC"},
       {errorLine(L, "unbalanced quote marks in the command line", "PMSG \"ABC"),
        errorLine(L, "unbalanced quote marks in the command line", "PMSG \"ABC")}},
      {{"XYZZY"}, {errorLine(L, "COMMAND FORMAT ERROR", "XYZZY")}},
      {{"GOTO NOWHERE"}, {errorLine(L, "LABEL NOT FOUND", "NOWHERE")}},
      {{"ENTER NOSUCHFIELD"}, {errorLine(L, "FLD NOT FOUND IN DD", "NOSUCHFIELD")}},
      {{"ENTER ABCDEFGHIJKLMNOP"}, {errorLine(L, "FLD NAME OVER 15 CHR", "ABCDEFGHIJKLMNOP")}},
      {{"ENTER MONTHS[255]"}, {errorLine(L, "array number constant over 254", "MONTHS[255]")}},
      {{"N = 2"}, {errorLine(L, "no parentheses around expression", "2")}},
      {{"N = ((1)"}, {errorLine(L, "parentheses are unbalanced in expression", "((1)")}},
      {{"N = (((((((((((1)))))))))))"},
       {errorLine(L, "too many different groups within parens", "(((((((((((1)))))))))))")}},
      {{"N = (CUSTREC)"}, {errorLine(L, "you cannot use a record number type in an expression", "CUSTREC")}},
      {{"TRIM N"}, {errorLine(L, "field must be of alphanumeric type", "N")}},
      {{"TIME D"}, {errorLine(L, "field must be of time type", "D")}},
      {{"DATE T"}, {errorLine(L, "field must be of date type", "T")}},
      {{"FORMAT A"}, {errorLine(L, "field must be of numeric type", "A")}},
      {{"N =R CUSTOMER"}, {errorLine(L, "field must be of numeric type and 8 chrs", "N")}},
      {{"OPEN NOFILE"}, {errorLine(L, "FILE NOT FOUND", "NOFILE"), errorLine(L, "file not in location file", "NOFILE")}},
      {{"FIND M~BALANCE"}, {errorLine(L, "FIELD IS NOT A KEY", "BALANCE")}},
      {{"MOUNT NOSCREEN"}, {errorLine(L, "SCREEN NOT FOUND", "NOSCREEN")}},
      {{"}"}, {errorLine(L, "you have placed a close brace before an open", "}")}},
      {{"SORT 4~A~1"}, {errorLine(L, "COMMAND FORMAT ERROR", "4")}},
      {{"PCHR S~21"}, {errorLine(L, "COMMAND FORMAT ERROR", "21")}},
      {{"FORMAT N~~X"}, {errorLine(L, "COMMAND FORMAT ERROR", "X")}},
      {{"DEFINE Q~X~5"}, {errorLine(L, "field type must be A, N, or D", "X")}},
      {{"L1: CLRSCR", "L1: BELL"}, {errorLine(L + 1, "DUPLICATE LABEL", "L1")}},
      {{"IF N = (1) THEN"}, {errorLine(L, "COMMAND FORMAT ERROR", "THEN")}},
      {{"IF N ? (1) GOTO X"}, {errorLine(L, "COMMAND FORMAT ERROR", "?")}},
      {{"{"}, {errorLine(L, "the braces are unbalanced", "")}},
      {{"N = (A B)"}, {errorLine(L, "parentheses are unbalanced in expression", "(A B)")}},
  };
  for (const ErrorCase& c : cases) {
    Compiled out = compileLines(c.body);
    EXPECT_EQ(out.result.status, Status::Errors) << c.body[0];
    EXPECT_EQ(errorLines(out.listing), c.expected) << c.body[0] << "\n" << out.listing;
    EXPECT_EQ(out.result.errorCount, c.expected.size()) << c.body[0];
    // The total is right-aligned in five places, as for line numbers: 1 becomes "    1".
    std::string count = std::to_string(c.expected.size());
    EXPECT_NE(out.listing.find("NUMBER OF ERRORS - " + std::string(5 - count.size(), ' ') + count + "\n"),
              std::string::npos)
        << out.listing;
    ASSERT_GE(out.run.size(), 128u);
    EXPECT_EQ(out.header().bad, 0xFF) << c.body[0];
  }
}

TEST_F(Errors, LookupErrorsLetTheLineGoOn) {
  Compiled out = compileLines({"ENTER NOSUCH", "CLRSCR"});
  EXPECT_EQ(out.result.errorCount, 1u);
  // The ENTER line is still compiled (with no field number to give), then CLRSCR.
  EXPECT_EQ(out.line(1).size(), 21u);
  EXPECT_EQ(out.line(1)[0], 2);
  EXPECT_EQ(out.line(2), std::vector<uint8_t>{52});
}

TEST_F(Errors, OtherErrorsAbandonTheLine) {
  Compiled out = compileLines({"ENTER A~5", "GOTO NOWHERE", "CLRSCR"});
  EXPECT_EQ(out.result.errorCount, 2u);
  EXPECT_EQ(out.line(1), std::vector<uint8_t>{52});
  EXPECT_EQ(out.line(2), std::vector<uint8_t>{0xFF});
}

TEST_F(Errors, TheThirtyThirdFileIsRefused) {
  TempDir dir;
  std::vector<FileDef> files;
  for (int i = 1; i <= 33; ++i) files.push_back({"F" + std::to_string(i), "CUST"});
  writeDictionary(dir.path, standardFields(), files);
  std::vector<std::string> src = {"; files"};
  for (int i = 1; i <= 33; ++i) src.push_back("CLOSE F" + std::to_string(i));
  Compiled out = compileIn(dir, "F.SRC", crlf(src));
  EXPECT_EQ(errorLines(out.listing),
            std::vector<std::string>{errorLine(34, "TOO MANY DIFFERENT FILES HAVE BEEN SPECIFIED", "F33")});
  EXPECT_EQ(out.line(32), (std::vector<uint8_t>{43, 32}));
}

TEST_F(Errors, LabelOnTheHeadingLineIsNotRegistered) {
  Compiled out = compileIn(*dir_, "H.SRC", crlf({"TOP: ; heading", "GOTO TOP"}));
  EXPECT_EQ(errorLines(out.listing), std::vector<std::string>{errorLine(2, "LABEL NOT FOUND", "TOP")});
}

TEST_F(Errors, TooManyScreensIsCountedFromPassOne) {
  std::vector<std::string> src = {"; screens"};
  for (int i = 0; i < 33; ++i) {
    src.push_back("\\S S" + std::to_string(i));
    src.push_back("X");
    src.push_back("\\");
    src.push_back("\\");
  }
  src.push_back("CLRSCR");
  Compiled out = compileIn(*dir_, "S.SRC", crlf(src));
  auto errors = errorLines(out.listing);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], errorLine(1 + 32 * 4 + 1, "TOO MANY SCREENS", "\\S S32"));
  EXPECT_EQ(out.header().bad, 0xFF);
}

}  // namespace
}  // namespace kwxtest
