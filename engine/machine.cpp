/*
 * Runs whole programs one after another. The constructor wires the layers together and `run` first
 * checks the command tail. Then `startUp` reads both installation files, passes their settings to
 * the database and value layers and opens the location file. After that it loops: `load` a `.RUN`
 * file, `interpret` it, and act on the flow it ends with. `load` fills the value segment with the
 * line and field tables and `programText_` with the text. `reportError` shows a message on row 23
 * and waits for a key. `fatalError`, `exitSystem`, `runProgram` and a menu-restarting `dbReport`
 * unwind by throwing `FlowOut`, which the loop in `run` catches. `programReset` runs between
 * programs, so each load starts from cleared interpreter, screen, trap, file and output state.
 */
#include "engine/machine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "compiler/disasm.h"
#include "db/dictionary.h"
#include "engine/messages.h"
#include "kwx_version.h"
#include "platform/dospath.h"
#include "platform/process.h"
#include "program/runfile.h"
#include "values/errors.h"

namespace kwx {
namespace {

constexpr std::string_view kVersionWords = "kwx " KWX_VERSION " for Linux";
// The 27 leading spaces plus the words must make exactly 45 characters, so the words must be 18
// long; any other length stops the build.
static_assert(27 + kVersionWords.size() == 45, "the version line is 45 characters");

// A space or any control byte ends a program name, so "MENU    " gives "MENU".
bool isNameEnd(uint8_t c) { return c <= ' '; }

// KWX_PRINTER names a command that receives each print job instead of PRN.
std::optional<std::string> printerCommandFromEnvironment() {
  // A set but empty variable counts as unset, and print jobs go to PRN.
  std::optional<std::string> p = environmentValue("KWX_PRINTER");
  if (!p || p->empty()) return std::nullopt;
  return p;
}

}  // namespace

// The database starts with a two-space company code, and `startUp` later copies `companyCode_`
// into it. The 65536-byte text buffer covers every offset a 16-bit line-table entry can hold.
Machine::Machine(Console& console, MachineOptions options)
    : console_(console),
      options_(std::move(options)),
      video_(console),
      values_(this),
      db_(db::DatabaseSettings{false, false, options_.workdir, "  "}),
      programText_(std::make_unique<std::array<uint8_t, 65536>>()),
      output_(video_, options_.workdir, printerCommandFromEnvironment()) {
  values_.setClock(&clock_);
  // Every database report passes through `dbReport`, which may throw a menu flow out of the
  // database call.
  db_.onReport = [this](const db::DbReport& r) { dbReport(r); };
}

Machine::~Machine() = default;

std::string Machine::versionLine() { return std::string(27, ' ') + std::string(kVersionWords); }

std::string Machine::hostPath(std::string_view dosPath) const { return mapDosPath(dosPath, options_.workdir); }

void Machine::writeAt(int column, int row, std::string_view text) {
  video_.setCursor(column, row);
  for (char c : text) video_.putScreenChar(static_cast<uint8_t>(c));
}

int Machine::run(std::string_view commandTail) {
  // The command tail counts when it is longer than one character.
  bool commandLineGiven = commandTail.size() > 1;
  if (commandLineGiven) {
    commandLine_.fill(0);
    // At most size-1 bytes are copied into the zero-filled buffer, so the last byte always stays
    // zero.
    std::copy_n(commandTail.begin(), std::min(commandTail.size(), commandLine_.size() - 1), commandLine_.begin());
  }
  if (!startUp()) return 1;

  std::string next;
  if (commandLineGiven) {
    // "VER..." only prints the version line at column 1 of the current row and exits with 0; no
    // program is loaded.
    if (commandTail.substr(0, 3) == "VER") {
      video_.state().column = 1;
      video_.setCursor(1, video_.state().row);
      for (char c : versionLine()) video_.putChar(static_cast<uint8_t>(c));
      console_.present();
      return 0;
    }
    next = std::string(commandTail);
  } else {
    next = "MENU    ";
  }

  // The loop returns only on an Exit flow. Every other end loads a program or the menu, and
  // `programReset` clears state before that load.
  for (;;) {
    Flow end;
    try {
      load(next);
      end = interpret();
    } catch (FlowOut& out) {
      // Flows thrown while loading, such as a missing program sending the run back to the menu,
      // are handled here exactly like the flow `interpret` returns.
      end = std::move(out.flow);
    }
    switch (end.kind) {
      case Flow::Kind::Load: next = std::string(end.text()); break;
      case Flow::Kind::Exit: return end.exitCode;
      case Flow::Kind::Fatal:
        reportError(end.text());
        next = "MENU    ";
        break;
      default:
        // Jumps and calls belong to a running program; outside one they end it.
        next = "MENU    ";
        break;
    }
    programReset();
  }
}

bool Machine::startUp() {
  video_.detectAdapter(options_.monochrome);
  std::array<uint8_t, ConfigRecord::kSize> cfg{};
  size_t got = 0;
  if (!readInstallationFile(hostPath("KWX.OVL"), cfg, &got)) {
    video_.clearWindow();
    writeAt(1, 1, " KWX.OVL not found or error while loading");
    return false;
  }
  config_ = ConfigRecord::typical();
  // The typical configuration goes first, so bytes missing from a short KWX.OVL keep their typical
  // values.
  config_.overlay(std::span<const uint8_t>(cfg.data(), got));

  size_t helpGot = 0;
  help_.bytes.fill(0);
  if (!readInstallationFile(hostPath("KWXHELP.OVL"), help_.bytes, &helpGot)) {
    video_.clearWindow();
    writeAt(1, 1, " KWXHELP.OVL not found or error while loading");
    return false;
  }

  // Settings the other layers take from the configuration.
  db_.settings().multiUser = config_.multiUser();
  db_.settings().directHandles = config_.directHandles();
  db_.settings().companyCode = companyCode_;
  values_.config().number = NumberStyle{config_.decimalPoint(), config_.currency(), config_.thousands()};
  values_.config().dateOrder = config_.dayFirst() ? 1 : 0;

  if (!db_.dictionaryState().location.isOpen() && !db::OpenLocationFile(db_)) {
    video_.clearWindow();
    return false;
  }

  video_.state().currentAttr = 0x0F;
  video_.loadAttributes(config_.normalAttr(), config_.highAttr(), config_.reverseAttr());
  video_.showCursor();
  video_.clearWindow();
  programReset();
  return true;
}

void Machine::dbReport(const db::DbReport& r) {
  // A Row23 report shows its text in full-screen mode, waits for a key and restores the mode. It
  // does not save the screen as `reportError` does.
  if (r.where == db::DbReport::Where::Row23) {
    auto& s = video_.state();
    uint8_t mode = s.fullScreenMode;
    s.fullScreenMode = VideoState::kFullScreenOn;
    video_.setCursor(1, 23);
    video_.clearToEndOfLine();
    for (char c : r.text) video_.putScreenChar(static_cast<uint8_t>(c));
    s.fullScreenMode = mode;
    readKey(console_);
  } else {
    reportError(r.text);
  }
  if (r.then != db::DbReport::Then::RestartMenu) return;  // the caller ends the run, or goes on
  throw FlowOut{Flow::menu()};
}

void Machine::programReset() {
  // Clearing `lineCount_` and `textLength_` makes `locateLine` hand out only the end line until
  // the next load.
  runFile_.close();
  db_.CloseAll();
  records_.programReset();
  values_.resetProgram();
  st_ = InterpreterState{};
  screenState_ = ScreenState{};
  traps_.reset();
  video_.programReset(config_.normalAttr(), config_.highAttr(), config_.reverseAttr());
  video_.state().column = 0;
  // The print job ends, the disk output file is written and closed, and the screen is the
  // output device again.
  output_.programReset(&outputHost_);
  // `output_` is reset before it is made the output device again.
  video_.setOutputDevice(&output_);
  numberedForm_ = false;
  lineCount_ = 0;
  textLength_ = 0;
}

[[noreturn]] void Machine::exitSystem(int code) {
  // Program state is cleared before the location file closes, and the thrown Exit flow ends `run`
  // with this code.
  programReset();
  db::CloseLocationFile(db_);
  video_.loadAttributes(0x07, 0x0F, 0x70);
  video_.state().currentAttr = 0x07;
  video_.clearWindow();
  writeAt(20, 25, std::string(44, ' '));
  throw FlowOut{Flow::exit(code)};
}

[[noreturn]] void Machine::runProgram(std::string_view name) {
  // Thrown from inside a running program, this load flow is caught by the loop in `run`, which
  // resets and loads the named program.
  throw FlowOut{Flow::load(std::string(name))};
}

void Machine::load(std::string name) {
  commandLine_.fill(0);
  std::copy_n(name.begin(), std::min(name.size(), commandLine_.size() - 1), commandLine_.begin());
  size_t end = 0;
  while (end < 124 && end < name.size() && !isNameEnd(static_cast<uint8_t>(name[end]))) ++end;
  programName_ = name.substr(0, end);
  // Clearing the cached names makes `fieldName` read the new program's `.SYM` file on first use.
  fieldNames_.reset();
  std::string fileName = programName_ + ".RUN";
  bool isMenu = programName_.size() >= 4 && programName_.compare(0, 4, "MENU") == 0;

  st_.returnStack = {};
  st_.gosubDepth = 0;
  if (runFile_.open(hostPath(fileName), Access::Read, Share::Compatibility) != 0) {
    // Without MENU.RUN there is nothing to fall back to, so the system exits with 1; any other
    // missing program returns to the menu.
    if (isMenu) {
      video_.clearWindow();
      writeAt(1, 1, " MENU.RUN not found");
      throw FlowOut{Flow::exit(1)};
    }
    reportError(msg::kRunProgramMissing);
    throw FlowOut{Flow::menu()};
  }

  runfile::Block header{};
  if (!runfile::readBlocks(runFile_, 0, 1, header.data())) {
    runFile_.close();
    fatalError(msg::kRunError);
  }
  runfile::RunHeader h = runfile::RunHeader::decode(header);
  if (h.bad == 0xFF) {
    runFile_.close();
    reportError(msg::kBadRunProgram);
    // A bad menu program ends the system, because returning to the menu would only load the same
    // file again.
    if (isMenu) exitSystem(1);
    throw FlowOut{Flow::menu()};
  }
  numberedForm_ = h.numberedForm != 0;

  auto& seg = values_.segment();
  size_t lineBlocks = h.lineTableBlocks & 0xFF;
  size_t fieldBlocks = h.fieldTableBlocks & 0xFF;
  // The field table follows the line-table blocks, and the field data follows the field-table
  // blocks. For example, 2 line blocks put the field table two blocks past `kLineTableAddress`.
  size_t fieldTable = kLineTableAddress + lineBlocks * runfile::kBlockSize;
  size_t dataBase = fieldTable + fieldBlocks * runfile::kBlockSize;
  bool fits = dataBase < seg.size() && h.textBlocks <= 512 && h.lineCount >= 1 &&
              h.lineCount * 2u <= lineBlocks * runfile::kBlockSize && h.fieldCount * 10u <= fieldBlocks * 128u &&
              h.textLength <= h.textBlocks * runfile::kBlockSize;
  // None of the three reads happens unless every size check in `fits` holds.
  if (!fits || !runfile::readBlocks(runFile_, h.lineTableFirstBlock, lineBlocks, seg.data() + kLineTableAddress) ||
      !runfile::readBlocks(runFile_, h.textFirstBlock, h.textBlocks, programText_->data()) ||
      !runfile::readBlocks(runFile_, h.fieldTableFirstBlock, fieldBlocks, seg.data() + fieldTable)) {
    runFile_.close();
    fatalError(msg::kRunError);
  }
  lineCount_ = h.lineCount;
  textLength_ = h.textLength;
  values_.bindProgram(static_cast<uint16_t>(fieldTable), h.fieldCount, static_cast<uint16_t>(dataBase));
  // Execution starts at the first line, 0-based.
  st_.currentLine = 0;
}

bool Machine::readProgramBlocks(uint16_t firstBlock, size_t count, uint8_t* out) {
  // Returns false when no run file is open.
  return runFile_.isOpen() && runfile::readBlocks(runFile_, firstBlock, count, out);
}

void Machine::reportError(std::string_view message) {
  // The message is cut to 128 characters, and the current line's number is appended after it on
  // row 23.
  std::string text(message.substr(0, 128));
  screens_.save(video_, ScreenSaveArea::kSystemSlot, config_.normalAttr(), config_.highAttr(), config_.reverseAttr());
  VideoState& s = video_.state();
  uint8_t mode = s.fullScreenMode;
  // The window is widened to the full 80 by 25 screen, so row 23 can be written whatever window
  // the program set.
  s.windowLeft = 0;
  s.windowTop = 0;
  s.windowBottom = 24;
  s.windowRight = 79;
  s.fullScreenMode = VideoState::kFullScreenOn;
  video_.setCursor(1, 23);
  video_.clearToEndOfLine();
  video_.setCursor(1, 23);
  for (char c : text) video_.putScreenChar(static_cast<uint8_t>(c));
  for (char c : msg::lineText(lineNumber())) video_.putScreenChar(static_cast<uint8_t>(c));
  readKey(console_);
  // The saved screen, including the window, comes back after the key, and only then is the earlier
  // full-screen mode restored.
  screens_.restore(video_, ScreenSaveArea::kSystemSlot);
  s.fullScreenMode = mode;
}

[[noreturn]] void Machine::fatalError(std::string_view message) {
  reportError(message);
  throw FlowOut{Flow::menu()};
}

// Slots are 1-based; an out-of-range or inactive slot has no buffer.
std::optional<ValueHost::Area> Machine::recordBuffer(int slot) {
  if (slot < 1 || slot > db::kSlotCount) return std::nullopt;
  db::FileSlot& s = db_.slot(slot);
  if (!s.active) return std::nullopt;
  return Area{s.bufferAddress, s.recordLength};
}

bool Machine::schemaActive(int schema) {
  if (schema < 1 || schema > db::kSchemaCount) return false;
  const db::SchemaBinding& b = db_.binding(schema);
  // A binding to slot 0 means the schema is unbound.
  return b.slot != 0 && db_.slot(b.slot).active;
}

uint32_t Machine::currentRecordNumber(int slot) {
  // Only the range is checked here, not whether the slot is open.
  if (slot < 1 || slot > db::kSlotCount) return 0;
  return db_.slot(slot).currentRecord;
}

ValueHost::Cell Machine::readScreenCell(int column, int row) {
  // The position goes through `video_`, and the console's resulting cursor is what gets read; a
  // cursor off the 80 by 25 screen gives an empty cell.
  video_.setCursor(column, row);
  int c = console_.cursorCol(), r = console_.cursorRow();
  if (c < 0 || c >= kScreenCols || r < 0 || r >= kScreenRows) return {};
  return Cell{console_.charAt(c, r), console_.attrAt(c, r)};
}


void Machine::writeScreenCell(int column, int row, uint8_t character, uint8_t attribute) {
  // The attribute becomes the console's current one; the cursor stays on the cell.
  video_.state().currentAttr = attribute;
  video_.setCursor(column, row);
  console_.putCell(console_.cursorCol(), console_.cursorRow(), character, attribute);
}

std::string Machine::fieldName(int number) {
  if (!fieldNames_) {
    std::string text;
    File f;
    if (f.open(hostPath(programName_ + ".SYM"), Access::Read, Share::Compatibility) == 0) {
      char buf[4096];
      // Chunks are read at the text's growing length as the offset, until a read returns zero or
      // less. A missing file is parsed as empty text, which leaves every name empty.
      for (long n; (n = f.readAt(text.size(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    }
    fieldNames_ = compiler::parseSymbols(text).fields;
  }
  auto it = fieldNames_->find(static_cast<unsigned>(number));
  return it == fieldNames_->end() ? std::string() : it->second;
}

}  // namespace kwx
