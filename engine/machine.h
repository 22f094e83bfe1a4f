// The running system: one Machine holds all run-time state of kwx (screen, keyboard
// traps, memory areas, files, interpreter state), so that tests can build as many as they
// like, each with its own console and working directory.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/records.h"
#include "engine/config.h"
#include "engine/hosts.h"
#include "output/output.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "program/context.h"
#include "program/runfile.h"
#include "screen/host.h"
#include "screen/entry.h"
#include "screen/keyboard.h"
#include "screen/slots.h"
#include "screen/video.h"
#include "values/expression.h"
#include "values/store.h"

namespace kwx {

struct BlockRecord {
  uint8_t state = 0;  // 1 run the block, 0 skip it
  uint8_t kind = 0;   // 1 IF family, 2 WHILE, 3 FOR
  uint16_t line = 0;  // 1-based line of the statement that wrote it
};

constexpr int kGosubLevels = 10;
constexpr int kBlockLevels = 9;
constexpr uint16_t kNoBreakLine = 0xFFFF;

struct InterpreterState {
  uint16_t currentLine = 0;  // 0-based
  std::array<uint16_t, kGosubLevels> returnStack{};
  int gosubDepth = 0;  // entries on the return stack; also the block record area in use
  std::array<uint8_t, kGosubLevels> savedDepth{};
  // One record more than block levels: statements inside the ninth block write at depth 10.
  std::array<std::array<BlockRecord, kBlockLevels + 1>, kGosubLevels + 1> blocks{};
  uint8_t blockDepth = 1;
  uint8_t condition = 0;
  bool forLoopBack = false;
  uint16_t enterRestartLine = 0;  // 0-based line of the last ENTER
  uint8_t enterRestartDepth = 1;
  bool lastEntryByEnter = false;  // IFCR
  bool singleStep = false;
  uint16_t breakLine = kNoBreakLine;
  bool menuHelp = false;
};

// Thrown when a run has executed the statement budget of MachineOptions.
class StatementLimitReached : public std::runtime_error {
 public:
  StatementLimitReached() : std::runtime_error("statement limit reached") {}
};

struct MachineOptions {
  std::string workdir = ".";
  // Scripted runs can bound the statements executed (0: no bound), so that a program that
  // loops without reading keys still ends.
  uint64_t maxStatements = 0;
  std::optional<std::string> comspec;  // the command processor, when the environment names one
  bool monochrome = false;
};

class Machine : public Context, public ValueHost, public db::RecordHost {
 public:
  Machine(Console& console, MachineOptions options);
  ~Machine() override;

  // Runs kwx with a command tail ("", "VER", "PROGRAM ..."): start-up, then programs until
  // the system is left. Returns the exit status: 0 for a normal end, 1 after a start-up
  // failure. A console without keys (InputExhausted) ends it too, by the exception.
  int run(std::string_view commandTail);

  // --- parts other layers use ------------------------------------------------------------
  Console& console() { return console_; }
  Video& video() { return video_; }
  ScreenSaveArea& screens() { return screens_; }
  TrapTable& traps() { return traps_; }
  ValueStore& values() override { return values_; }
  db::Database& database() { return db_; }
  ConfigRecord& config() { return config_; }
  HelpScreen& help() { return help_; }
  InterpreterState& state() { return st_; }
  ScreenState& screenState() { return screenState_; }
  // Blocks of the running program's file (screen and report formats); false when they
  // cannot be read.
  bool readProgramBlocks(uint16_t first, size_t count, uint8_t* out);
  bool numberedForm() const { return numberedForm_; }
  Clock& clock() { return clock_; }
  OutputState& outputState() { return output_; }
  const std::string& workdir() const { return options_.workdir; }
  std::string hostPath(std::string_view dosPath) const;
  const std::string& companyCode() const { return companyCode_; }
  // The program loaded last (without ".RUN"), empty before the first load.
  const std::string& programName() const { return programName_; }
  // A field's name from the running program's symbol file (written when it holds BREAK
  // or END), read once after each load; empty when there is none.
  std::string fieldName(int number);

  // The error line: message and line number on row 23, a key, the screen put back.
  void reportError(std::string_view message);
  // Shows the message, then abandons the program for the menu program.
  [[noreturn]] void fatalError(std::string_view message);
  // Program reset and load of another program (name as typed: ends at a blank).
  [[noreturn]] void runProgram(std::string_view name);
  [[noreturn]] void exitSystem(int code = 0);
  // 1-based numbers of the line being executed.
  uint16_t lineNumber() const { return static_cast<uint16_t>(st_.currentLine + 1); }
  // The program reset that precedes every load.
  void programReset();

  // Internal entry for the system's own prompts (engine/enter.cpp): a trap that slot
  // 33 or Esc's slot take leaves the running statement as a jump or call.
  PromptResult prompt(const PromptRequest& request);
  EntrySettings entrySettings() const;
  // The compiled text of a line (0-based) and its statement code; lines outside the
  // program read as the end line.
  std::span<uint8_t> lineText(uint16_t line) { return textOf(decodedLine(line)); }
  uint8_t statementAt(uint16_t line) { return decodedLine(line).text[0]; }

  // Version line shown for "kwx VER".
  static std::string versionLine();

  // ValueHost
  std::optional<Area> recordBuffer(int slot) override;
  bool schemaActive(int schema) override;
  uint32_t currentRecordNumber(int slot) override;
  Cell readScreenCell(int column, int row) override;
  void writeScreenCell(int column, int row, uint8_t character, uint8_t attribute) override;
  void assignRecordNumber(int slot, uint32_t recordNumber) override;

  // RecordHost (engine/hosts.cpp)
  ValueStore& recordValues() override { return values_; }
  db::Database& recordDatabase() override { return db_; }
  db::RecordState& recordState() override { return records_; }
  void reportRecordError(std::string_view message) override { reportError(message); }
  [[noreturn]] void fatalRecordError(std::string_view message) override { fatalError(message); }
  ScreenHost& recordScreen() override { return screenHost_; }
  std::optional<db::TrapTarget> recordTrap(db::RecordTrap which) override;
  std::string recordCompanyCode() override { return companyCode_; }
  uint16_t recordLineNumber() override { return lineNumber(); }
  void fieldChanged(const CurrentField& field) override;

  // Context: what the statement handlers of the layers reach.
  ScreenHost& screen() override { return screenHost_; }
  db::RecordHost& records() override { return *this; }
  OutputHost& output() override { return outputHost_; }
  utilities::UtilityHost& utilities() override { return utilityHost_; }

  // ENTER (engine/enter.cpp): the entry editor on a program field, with the record keys
  // and the way back to the previous ENTER, which walks the program's lines.
  static Flow enter(Context& context, OperandCursor& cursor);

 private:
  friend struct Interpreter;
  bool startUp();
  void load(std::string name);
  // Runs the loaded program until it loads another program, exits or fails.
  Flow interpret();
  // The lines of the running program, decoded once when it starts (engine/interp.cpp):
  // where each line's text lies, its statement code and handler, and the plan of its
  // expressions. A program can write the line table (it lies in the data segment): a line
  // whose table entries changed is decoded again before it runs, and what was decoded from
  // its old text is forgotten.
  struct DecodedLine {
    uint8_t* text = nullptr;  // the statement code, then the operands; outside the program the end line
    Handler run = nullptr;
    const PlanStep* plan = nullptr;
    uint32_t tableBytes = 0;  // the line's line table entry and the next one
    uint16_t length = 0;
    uint16_t blockEnd = 0;  // `{` of a skipped block: the 1-based line after its `}`, once found
  };
  void decodeProgram();
  // Where line `n`'s text lies by the line table as it is now.
  DecodedLine locateLine(uint16_t n);
  void decodeLine(uint16_t n);
  const DecodedLine& decodedLine(uint16_t n);
  static std::span<uint8_t> textOf(const DecodedLine& d) { return {d.text, d.length}; }
  // RUN with a built-in code, after the program reset.
  Flow runBuiltin(int code);
  Flow askProgramName();
  // Before each line: the trace box when single-stepping or at the break line.
  void traceBeforeLine();
  void writeAt(int column, int row, std::string_view text);
  void dbReport(const db::DbReport& r);

  Console& console_;
  MachineOptions options_;
  Video video_;
  ScreenSaveArea screens_;
  TrapTable traps_;
  Clock clock_;
  ValueStore values_;
  db::Database db_;
  db::RecordState records_;
  ConfigRecord config_ = ConfigRecord::typical();
  HelpScreen help_;
  InterpreterState st_;
  ScreenState screenState_;
  std::unique_ptr<std::array<uint8_t, 65536>> programText_;
  File runFile_;
  uint16_t lineCount_ = 0;
  uint16_t textLength_ = 0;
  bool numberedForm_ = false;
  std::string programName_;  // the name being loaded, as the buffer held it
  std::optional<std::map<unsigned, std::string>> fieldNames_;  // from the .SYM file
  std::array<uint8_t, 128> commandLine_{};
  std::string companyCode_ = "  ";
  uint64_t statements_ = 0;
  OutputState output_;
  MachineScreen screenHost_{*this};
  MachineOutput outputHost_{*this};
  MachineUtilities utilityHost_{*this};
  std::vector<DecodedLine> lines_;
  uint32_t decodedCount_ = 0;        // lines_.size()
  const uint8_t* lineTable_ = nullptr;  // in the data segment, which does not move
  LinePlans plans_;            // the steps of the lines' plans
  DecodedLine pastTheLines_;  // a line beyond those of the program
  const DecodedLine* current_ = nullptr;  // the line being run
  std::array<uint8_t, 1> endLine_{runfile::kEndOfProgram};
};

inline const Machine::DecodedLine& Machine::decodedLine(uint16_t n) {
  if (n >= decodedCount_) {
    pastTheLines_ = locateLine(n);
    return pastTheLines_;
  }
  uint32_t tableBytes;
  std::memcpy(&tableBytes, lineTable_ + 2u * n, sizeof tableBytes);
  DecodedLine& d = lines_[n];
  if (d.tableBytes != tableBytes) decodeLine(n);
  return d;
}

}  // namespace kwx
