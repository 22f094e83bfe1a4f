// The output layer: the current output device (screen, printer, disk output file or none)
// with its page accounting, the routing step that chooses it, the print statements that
// write through it, and report formats loaded by MOUNT. COMPRG, which routes the
// compiler's listing through it, is in utilities/comprg.h.
//
// One OutputState lives in the machine for the whole run. It is also the OutputDevice of
// the console layer, so that Put character reaches the printer or the disk file. The
// statements reach the rest of the machine through OutputHost.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compiler.h"
#include "db/database.h"
#include "platform/files.h"
#include "platform/printer.h"
#include "program/context.h"
#include "screen/entry.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "values/store.h"

namespace kwx {

// What the output layer needs from the machine.
class OutputHost {
 public:
  virtual ~OutputHost() = default;
  virtual Video& video() = 0;
  virtual Console& console() = 0;
  virtual ValueStore& values() = 0;
  virtual TrapTable& traps() = 0;
  virtual db::Database& database() = 0;
  // The configuration's printer flag and printer control string n (1 to 20).
  virtual bool printerAttached() = 0;
  virtual std::array<uint8_t, 10> printerCode(int n) = 0;
  virtual compiler::Settings compilerSettings() = 0;
  virtual std::string workdir() = 0;
  virtual std::string hostPath(std::string_view dosName) = 0;
  // The error line (message, line number, a key).
  virtual void reportError(std::string_view message) = 0;
  // 1-based number of the line being executed (the page-header subroutine returns to it
  // or to the one after).
  virtual uint16_t lineNumber() = 0;
  // The output state of the machine, which the statements work on.
  virtual class OutputState& outputState() = 0;
  // The record buffer of the current sequential file; nullopt when none is open.
  virtual std::optional<std::span<uint8_t>> exportBuffer() = 0;
  // Reads blocks of the running program file; false when they cannot be read.
  virtual bool readProgramBlocks(uint16_t firstBlock, size_t count, uint8_t* out) = 0;
  // The internal entry of the field entry editor, for the system's own prompts; a trap
  // key it meets leaves the statement.
  virtual PromptResult prompt(const PromptRequest& request) = 0;
};

namespace device {
constexpr uint8_t kScreen = 1, kPrinter = 2, kDisk = 3, kNone = 4;
}

// The report format MOUNT loaded for PFMT: the format text with its field items completed
// and the starts of its lines.
struct ReportFormat {
  uint16_t firstBlock = 0;  // 0: none loaded
  uint8_t destination = 0;  // the routing letter of its MOUNT
  std::vector<uint8_t> text;
  std::vector<uint16_t> lineStarts;  // at most 66
};

class OutputState : public OutputDevice {
 public:
  static constexpr size_t kDiskNameLength = 40;
  static constexpr size_t kDiskBlock = 128;
  static constexpr uint8_t kFiller = 0x1A;

  // printerCommand: a command line that receives each print job instead of PRN.
  OutputState(Video& video, std::string workdir, std::optional<std::string> printerCommand);
  ~OutputState() override;
  OutputState(const OutputState&) = delete;
  OutputState& operator=(const OutputState&) = delete;

  // OutputDevice: the device writers behind Put character.
  bool toScreen() const override { return device_ == device::kScreen; }
  void emit(uint8_t c) override;
  void resetLineCounter() override { lineCounter_ = 0; }

  // The program reset: the print job ends, the disk output file is written and closed,
  // the screen becomes the device with its page values, the loaded format is forgotten.
  // The host is needed to report a printer command that failed; without one the failure
  // leaves the job in PRN silently.
  void programReset(OutputHost* host);

  // --- operations ---------------------------------------------------------------------
  void routeOutput(OutputHost& h, uint8_t letter);
  // One byte to the device with the printer's width accounting; NUL is never sent.
  void emitChar(uint8_t c);
  // Text of an item: tabs to the next stop, a carriage return ends it.
  void emitText(std::string_view text);
  // CR LF, line counter and page break. rerun: a page-header subroutine runs the current
  // statement again when it returns.
  void endLine(OutputHost& h, bool rerun = false);
  void topOfForm(OutputHost& h, bool rerun = false);
  void startPage(OutputHost& h, bool rerun = false);
  void showPrintingProgress();
  void closeDiskOutput();
  // Printer ready check; attempts checks before each report, without limit.
  void waitForPrinter(OutputHost& h, int attempts);
  // The screen with its page values.
  void useScreen();

  // --- state --------------------------------------------------------------------------
  uint8_t device() const { return device_; }
  void setDevice(uint8_t d) { device_ = d; }
  uint8_t lineCounter() const { return lineCounter_; }
  void setLineCounter(uint8_t v) { lineCounter_ = v; }
  uint8_t pageLength() const { return pageLength_; }
  uint8_t printableLines() const { return printable_; }
  uint8_t pageWidth() const { return pageWidth_; }
  void setPage(uint8_t width, uint8_t length, uint8_t printable);
  uint16_t progressCount() const { return progress_; }
  void setDiskName(std::string_view name);
  std::string diskName() const { return std::string(diskName_.begin(), diskName_.end()); }
  bool diskOpen() const { return disk_.isOpen(); }
  void setCompileWording(bool on) { compileWording_ = on; }
  void setCompiling(bool on) { compiling_ = on; }

  // Per-statement state of the print statements.
  uint8_t surplus = 0;
  uint8_t blankRemaining = 0;
  uint16_t exportPosition = 0;
  ReportFormat format;

 private:
  void printerOut(uint8_t c);
  void writeDiskByte(uint8_t c);
  bool printerReady();
  // Ends the print job: a command receives it; when that fails it goes to PRN.
  void finishPrintJob(OutputHost* h);
  void askDevice(OutputHost& h, uint8_t& letter);
  bool askDiskName(OutputHost& h);
  void screenLine(std::string_view text);

  Video& video_;
  Printer printer_;
  std::string workdir_;
  std::optional<std::string> printerCommand_;
  std::string job_;
  bool jobOpen_ = false;

  uint8_t device_ = device::kScreen;
  uint8_t letter_ = 'S';
  uint8_t pageLength_ = 24;
  uint8_t printable_ = 23;
  uint8_t pageWidth_ = 80;
  bool explicitSettings_ = false;
  uint8_t lineCounter_ = 0;
  uint16_t progress_ = 0;
  std::array<char, kDiskNameLength> diskName_{};
  File disk_;
  std::array<uint8_t, kDiskBlock> diskBuffer_{};
  size_t diskPosition_ = 0;
  uint64_t diskOffset_ = 0;
  bool compileWording_ = false;
  bool compiling_ = false;
};

// This layer's statements for the dispatch table: routing, printing and MOUNT (screens
// through the screen layer, report formats here).
HandlerList outputHandlers();

// Statements; the cursor stands after the statement code. Run-time errors are thrown as
// RunError; a page-header subroutine is entered by a FlowOut that calls it.
void executePon(OutputHost& h, OutputState& o, OperandCursor& c);
void executePset(OutputHost& h, OutputState& o, OperandCursor& c);
void executePtof(OutputHost& h, OutputState& o, OperandCursor& c);
void executePchr(OutputHost& h, OutputState& o, OperandCursor& c);
void executeLctr(OutputHost& h, OutputState& o, OperandCursor& c);
void executePwhr(OutputHost& h, OutputState& o, OperandCursor& c);
void executePmsg(OutputHost& h, OutputState& o, OperandCursor& c);
void executePfmt(OutputHost& h, OutputState& o, OperandCursor& c);
void executePblnk(OutputHost& h, OutputState& o, OperandCursor& c);
void executePvert(OutputHost& h, OutputState& o, OperandCursor& c);
void executePfld(OutputHost& h, OutputState& o, OperandCursor& c);
// MOUNT of a report format (kind R or T); the cursor stands after the kind letter.
void mountReportFormat(OutputHost& h, OutputState& o, OperandCursor& c, uint16_t firstBlock, uint8_t blockCount,
                       uint8_t kind);

// The system's own prompts: edits `text` (its length is the width) at the cursor through
// the internal entry, as a field of the type code given; letters in upper case when asked.
// Esc keeps the text as it was left.
void editLine(OutputHost& h, std::string& text, bool upperCase, uint8_t typeCode = 0x0B);

}  // namespace kwx
