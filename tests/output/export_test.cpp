// PFLD: export lines built field by field in the current sequential file's record buffer.
// The statement runs against a small program's fields through a host whose sequential
// file buffer is one of those fields.
#include <gtest/gtest.h>

#include "output/output.h"
#include "platform/console.h"
#include "tests/values/program.h"

namespace kwx {
namespace {

using testing::Bytes;
using testing::fld;
using testing::Program;

// An OutputHost backed by a test Program: values come from the program's store, and only
// exportBuffer depends on test state. Every other hook returns a fixed answer.
class ExportHost : public OutputHost {
 public:
  explicit ExportHost(Program& p)
      : program_(p), video_(console_), db_(db::DatabaseSettings{false, false, ".", "  "}) {}
  Video& video() override { return video_; }
  Console& console() override { return console_; }
  ValueStore& values() override { return program_.store; }
  TrapTable& traps() override { return traps_; }
  db::Database& database() override { return db_; }
  bool printerAttached() override { return false; }
  std::array<uint8_t, 10> printerCode(int) override { return {}; }
  compiler::Settings compilerSettings() override { return {}; }
  std::string workdir() override { return "."; }
  std::string hostPath(std::string_view name) override { return std::string(name); }
  void reportError(std::string_view message) override { errors.emplace_back(message); }
  uint16_t lineNumber() override { return 1; }
  OutputState& outputState() override { return *output; }
  // Returns a span over the storage of field bufferField, which serves as the sequential file's
  // record buffer. A bufferField of 0 yields no buffer at all, which is how a test simulates
  // having no sequential file.
  std::optional<std::span<uint8_t>> exportBuffer() override {
    if (bufferField == 0) return std::nullopt;
    return program_.store.storage(program_.field(bufferField));
  }
  bool readProgramBlocks(uint16_t, size_t, uint8_t*) override { return false; }
  // Throwing here makes any PFLD path that unexpectedly asks the user fail the test instead of
  // waiting.
  PromptResult prompt(const PromptRequest&) override { throw std::logic_error("no prompts here"); }

  int bufferField = 1;
  std::vector<std::string> errors;
  OutputState* output = nullptr;

 private:
  Program& program_;
  MemoryConsole console_;
  Video video_;
  TrapTable traps_;
  db::Database db_;
};

class Export : public ::testing::Test {
 protected:
  Export()
      : program({{kTypeAlpha, 60},              // 1 the sequential file's buffer field
                 {kTypeAlpha, 10},              // 2 NAME
                 {testing::numeric(1), 5},      // 3 an amount with one decimal
                 {kTypeDate, 10},               // 4
                 {kTypeTime, 8},                // 5
                 {kTypeShortDate, 8},           // 6
                 {testing::numeric(0), 5}}),    // 7
        host(program),
        output(host.video(), ".", std::nullopt) {
    // Members are built in declaration order, so host exists before output; the pointer can only
    // be filled in here, in the body.
    host.output = &output;
  }

  // Copies the operand into a local buffer so the cursor gets a mutable span, leaving the caller's
  // Bytes untouched.
  void pfld(const Bytes& operand) {
    Bytes line = operand;
    OperandCursor c(std::span<uint8_t>(line.data(), line.size()));
    executePfld(host, output, c);
  }
  // Takes field 1 up to and including the first newline, or the whole field if there is none;
  // bytes after the line end are ignored.
  std::string line() {
    std::string b = program.bytesOf(1);
    return b.substr(0, b.find('\n') == std::string::npos ? b.size() : b.find('\n') + 1);
  }

  Program program;
  ExportHost host;
  OutputState output;
};

TEST_F(Export, NameAndAmount) {
  program.setText(2, "NAME");
  program.setNumber(3, "12.5");
  // An operand of 0 starts a new line; the first byte of the buffer becomes NUL.
  pfld({0});
  EXPECT_EQ(program.bytesOf(1)[0], '\0');
  pfld(fld(2));
  pfld(fld(3));
  EXPECT_EQ(line(), "\"NAME\",12.5\r\n");
  // The name's trailing blanks became NUL bytes in the field itself.
  EXPECT_EQ(program.bytesOf(2), std::string("NAME") + std::string(6, '\0'));
  EXPECT_TRUE(host.errors.empty());
}

TEST_F(Export, EveryTypeAndANewLine) {
  program.store.storeText(program.field(4), "03/15/2024");
  program.store.storeText(program.field(5), "10:30:05");
  program.store.storeText(program.field(6), "12/31/99");
  program.setNumber(7, "-42");
  pfld({0});
  pfld(fld(4));
  pfld(fld(5));
  pfld(fld(6));
  pfld(fld(7));
  pfld(testing::txt("  LIT  "));
  // The literal keeps its leading blanks but loses its trailing ones, just as alpha fields do.
  EXPECT_EQ(line(), "\"03/15/2024\",\"10:30:05\",\"12/31/99\",-42,\"  LIT\"\r\n");
  // A new line starts over at the buffer's start.
  pfld({0});
  pfld(fld(7));
  EXPECT_EQ(line(), "-42\r\n");
}

TEST_F(Export, AnEmptyFieldAndAZero) {
  program.setText(2, "");
  pfld({0});
  pfld(fld(2));
  pfld(fld(7));
  // An empty alpha field exports as two quotes; a zero numeric field exports as nothing after its
  // comma.
  EXPECT_EQ(line(), "\"\",\r\n");
}

// Field 1 is 60 bytes: 53 + 13 = 66 would overflow, so the fifth field is dropped while the line
// still ends with CR LF.
TEST_F(Export, ALineLongerThanTheBufferTakesNoFurtherFields) {
  program.setText(2, "ABCDEFGHIJ");
  pfld({0});
  pfld(fld(2));
  pfld(fld(2));
  pfld(fld(2));
  pfld(fld(2));  // 4 * 12 + 3 + 2 = 53 bytes fit
  pfld(fld(2));  // no room for 13 more
  EXPECT_EQ(line(), "\"ABCDEFGHIJ\",\"ABCDEFGHIJ\",\"ABCDEFGHIJ\",\"ABCDEFGHIJ\"\r\n");
}

TEST_F(Export, WithoutASequentialFileTheErrorIsReported) {
  host.bufferField = 0;
  pfld({0});
  pfld(fld(2));
  // Each of the two PFLD calls, the new-line one included, reports the missing buffer once.
  ASSERT_EQ(host.errors.size(), 2u);
  EXPECT_EQ(host.errors[0], "special file read/write error");
}

}  // namespace
}  // namespace kwx
