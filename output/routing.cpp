// The output device, the routing step and the page accounting.
//
// Disk output file: written in 128-byte blocks; the buffer's unused positions hold 1Ah,
// so a closed file is a whole number of blocks whose text is followed by 1Ah (one whole
// block of 1Ah when the text ends on a block boundary).
#include <algorithm>
#include <cctype>

#include "output/output.h"

namespace kwx {
namespace {

// Routes report and compile output to the screen, a printer or a disk file, and counts lines so
// that a page-full trap can interrupt the program at each page end. routeOutput picks the device
// (asking the operator when the letter is A), sets the page geometry and opens the disk file or
// the print job. emitChar and emitText then send each byte to that device, and endLine counts
// lines until topOfForm pads or form-feeds the page and startPage throws a FlowOut that calls the
// trap's line. Printer bytes either go straight to the printer stream or gather in job_ for
// finishPrintJob to pipe to a command. Disk bytes gather in a block buffer that writeDiskByte and
// closeDiskOutput flush.
constexpr std::string_view kAskReport = "Send this report to the Screen, Printer, or Disk file: S";
constexpr std::string_view kAskCompile = "Send the results of the compile to the Screen, Printer, or Disk file: S";
constexpr std::string_view kAskName = "Enter the Disk file name: ";
constexpr std::string_view kOpenFailed = "Error while opening file ";
constexpr std::string_view kPressKey = "Press any key to continue ";
constexpr std::string_view kPrinterProblem = "Please check your printer - there is a problem";
constexpr std::string_view kPrinting = "printing line: ";

// Full-screen coordinates for the system's own lines on the bottom rows.
class FullScreen {
 public:
  // Keeps the mode that was in force so the destructor puts it back, which lets prompts nest
  // inside code that had already changed it.
  explicit FullScreen(Video& v) : v_(v), mode_(v.state().fullScreenMode) {
    v_.state().fullScreenMode = VideoState::kFullScreenOn;
  }
  ~FullScreen() { v_.state().fullScreenMode = mode_; }
  FullScreen(const FullScreen&) = delete;
  FullScreen& operator=(const FullScreen&) = delete;

 private:
  Video& v_;
  uint8_t mode_;
};

}  // namespace

OutputState::OutputState(Video& video, std::string workdir, std::optional<std::string> printerCommand)
    : video_(video), printer_(workdir), workdir_(std::move(workdir)), printerCommand_(std::move(printerCommand)) {
  // A blank name means no disk file has been chosen; routeOutput and askDiskName test whether the
  // first byte is at or below a space.
  diskName_.fill(' ');
  // The buffer starts as filler, so whatever part of a block is never written is already padded.
  diskBuffer_.fill(kFiller);
}

OutputState::~OutputState() {
  // Nothing printed or written may be lost when the machine goes away.
  finishPrintJob(nullptr);
  closeDiskOutput();
}

void OutputState::programReset(OutputHost* host) {
  // The pending job is delivered before the device is switched back to the screen; clearing
  // explicitSettings_ lets the next printer or disk route apply its own defaults again.
  finishPrintJob(host);
  closeDiskOutput();
  explicitSettings_ = false;
  useScreen();
  lineCounter_ = 0;
  surplus = 0;
  blankRemaining = 0;
  exportPosition = 0;
  format = ReportFormat{};
  compileWording_ = false;
  compiling_ = false;
}

void OutputState::useScreen() {
  device_ = device::kScreen;
  // 23 lines are counted per screen page, and topOfForm writes its prompt on row 24.
  pageLength_ = 24;
  printable_ = 23;
  pageWidth_ = 80;
}

void OutputState::setPage(uint8_t width, uint8_t length, uint8_t printable) {
  pageWidth_ = width;
  pageLength_ = length;
  printable_ = printable;
  // Once set, routeOutput no longer replaces these values with its 66/60/132 or 66/60/255
  // defaults.
  explicitSettings_ = true;
}

void OutputState::setDiskName(std::string_view name) {
  diskName_.fill(' ');
  // A longer name is cut to the field; after a shorter one the rest of the field stays blank.
  std::copy_n(name.begin(), std::min(name.size(), diskName_.size()), diskName_.begin());
}

// --- device writers ---------------------------------------------------------------------

void OutputState::emit(uint8_t c) {
  // Raw write: unlike emitChar, a zero byte is sent and the printer column is neither checked nor
  // moved.
  switch (device_) {
    case device::kPrinter: printerOut(c); break;
    case device::kDisk: writeDiskByte(c); break;
    case device::kScreen: video_.putScreenChar(c); break;
    default: break;
  }
}

void OutputState::printerOut(uint8_t c) {
  // With a printer command, bytes gather in job_ until finishPrintJob pipes them; otherwise each
  // byte goes to the printer stream at once. Either way jobOpen_ tells finishPrintJob that there
  // is a job to end.
  if (printerCommand_) {
    job_ += static_cast<char>(c);
    jobOpen_ = true;
    return;
  }
  char b = static_cast<char>(c);
  printer_.write(std::string_view(&b, 1));
  jobOpen_ = true;
}

void OutputState::writeDiskByte(uint8_t c) {
  if (!disk_.isOpen()) return;
  // With the 128-byte buffer, the byte at position 127 makes diskPosition_ 128: the block is
  // written at diskOffset_, the offset grows by 128 and the buffer is refilled with filler.
  diskBuffer_[diskPosition_++] = c;
  if (diskPosition_ == diskBuffer_.size()) {
    disk_.writeAt(diskOffset_, diskBuffer_.data(), diskBuffer_.size());
    diskOffset_ += diskBuffer_.size();
    diskBuffer_.fill(kFiller);
    diskPosition_ = 0;
  }
}

void OutputState::closeDiskOutput() {
  if (!disk_.isOpen()) return;
  // The whole buffer is written even when it is partly used or unused, so the file stays whole
  // blocks; if the text ended on a block boundary, this block is all filler.
  disk_.writeAt(diskOffset_, diskBuffer_.data(), diskBuffer_.size());
  disk_.close();
  // Reset so that the next file starts at offset 0 with a fresh buffer.
  diskBuffer_.fill(kFiller);
  diskPosition_ = 0;
  diskOffset_ = 0;
}

void OutputState::emitChar(uint8_t c) {
  if (c == 0) return;
  VideoState& s = video_.state();
  switch (device_) {
    case device::kScreen: video_.putScreenChar(c); break;
    case device::kPrinter:
      // Beyond the page width characters are lost, but never the line end itself.
      if (s.column > pageWidth_ && c != '\r' && c != '\n') return;
      printerOut(c);
      // The column stops at 0xFF instead of growing further.
      if (s.column < 0xFF) ++s.column;
      // After '\r' the column is 1; the '\n' that follows raises it to 2, which endLine then sets
      // back to 1.
      if (c == '\r') s.column = 1;
      break;
    case device::kDisk: writeDiskByte(c); break;
    default: break;
  }
}

void OutputState::emitText(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<uint8_t>(ch);
    // A carriage return ends the text and nothing after it is written; endLine supplies line ends.
    if (c == '\r') return;
    if (c == '\t') {
      // Pads to the next column of the form 8k+1: from column 5, r is 5 and 4 spaces are written;
      // from column 8, r is 0 and 1 space is written; from column 9, 8 spaces reach column 17.
      int r = video_.state().column % 8;
      int spaces = 9 - (r == 0 ? 8 : r);
      for (int i = 0; i < spaces; ++i) emitChar(' ');
      continue;
    }
    emitChar(c);
  }
}

// --- page accounting ----------------------------------------------------------------------

void OutputState::endLine(OutputHost& h, bool rerun) {
  emitChar('\r');
  emitChar('\n');
  surplus = 0;
  // Forced to 1 on every device, since the printer path leaves it at 2 after the '\n'.
  video_.state().column = 1;
  ++lineCounter_;
  if (lineCounter_ == printable_) {
    // TopOfForm sees the full count; without paging the counter simply starts again.
    if (h.traps().slot(trap::kPageFull).line == TrapSlot::kDisabled) lineCounter_ = 0;
    else topOfForm(h, rerun);
  }
}

void OutputState::topOfForm(OutputHost& h, bool rerun) {
  // With the page-full trap disabled there is no pause, no padding and no trap call.
  if (h.traps().slot(trap::kPageFull).line == TrapSlot::kDisabled) return;
  if (device_ == device::kScreen) {
    {
      FullScreen fs(video_);
      video_.setCursor(1, 24);
      video_.clearToEndOfLine();
      for (char c : kPressKey) video_.putScreenChar(static_cast<uint8_t>(c));
      readKey(h.console());
      video_.clearWindow();
    }
    startPage(h, rerun);
    return;
  }
  // Nothing is padded when the whole page is printable. A 66-line page gets a form feed; any other
  // length is filled with line ends from the current count, e.g. length 30 at count 20 gives 10
  // line ends.
  if (pageLength_ != printable_) {
    if (pageLength_ == 66) {
      emitChar(0x0C);
    } else {
      for (int i = lineCounter_; i < pageLength_; ++i) {
        emitChar('\r');
        emitChar('\n');
        video_.state().column = 1;
      }
    }
  }
  startPage(h, rerun);
}

void OutputState::startPage(OutputHost& h, bool rerun) {
  // Reset before any throw, so the trap's handler starts on a fresh page.
  lineCounter_ = 0;
  const TrapSlot& slot = h.traps().slot(trap::kPageFull);
  // A compile runs to its end: its listing cannot return into the program's code.
  // The header's RET runs the interrupted statement again, or goes on after it.
  if (slot.holdsLine() && !compiling_) {
    uint16_t here = h.lineNumber();
    throw FlowOut{Flow::call(slot.line, rerun ? here : static_cast<uint16_t>(here + 1))};
  }
}

void OutputState::showPrintingProgress() {
  // Only printer or disk output shows a count. device_ is switched to the screen meanwhile, so the
  // count is not written into the report.
  if (device_ == device::kScreen) return;
  ++progress_;
  uint8_t saved = device_;
  device_ = device::kScreen;
  {
    FullScreen fs(video_);
    std::string n = std::to_string(progress_);
    // Right-aligned in five columns: progress 42 gives three spaces and then "42".
    screenLine(std::string(kPrinting) + std::string(5 - std::min<size_t>(5, n.size()), ' ') + n);
  }
  video_.state().column = 1;
  device_ = saved;
}

// Writes text at column 1 of row 23 (the caller chose the coordinates).
void OutputState::screenLine(std::string_view text) {
  video_.setCursor(1, 23);
  for (char c : text) video_.putScreenChar(static_cast<uint8_t>(c));
}

// --- the printer --------------------------------------------------------------------------

bool OutputState::printerReady() { return printerCommand_ || printer_.ready(); }

void OutputState::waitForPrinter(OutputHost& h, int attempts) {
  // Polls up to attempts times per round; after each failed round it beeps and reports the problem
  // on the screen, then tries again, and returns only once the printer is ready.
  for (;;) {
    for (int i = 0; i < attempts; ++i) {
      if (printerReady()) return;
    }
    uint8_t saved = device_;
    device_ = device::kScreen;
    video_.beep();
    h.reportError(kPrinterProblem);
    device_ = saved;
  }
}

void OutputState::finishPrintJob(OutputHost* h) {
  if (!jobOpen_) return;
  // Cleared first, so each job is finished at most once.
  jobOpen_ = false;
  if (!printerCommand_) {
    printer_.close();  // a reader at the far end sees the end of the job
    return;
  }
  std::string job = std::move(job_);
  // Left empty for the next job, whatever state the move left behind.
  job_.clear();
  if (job.empty() || pipeToCommand(*printerCommand_, job, workdir_)) return;
  // The report is kept: it goes to PRN, and the operator hears of it.
  printer_.write(job);
  printer_.close();
  // There is no host when called from the destructor; the text still reaches PRN, but nothing is
  // shown.
  if (h) {
    uint8_t saved = device_;
    device_ = device::kScreen;
    video_.beep();
    h->reportError(kPrinterProblem);
    device_ = saved;
  }
}

// --- the routing step ---------------------------------------------------------------------

void OutputState::askDevice(OutputHost& h, uint8_t& letter) {
  FullScreen fs(video_);
  // Repeats until S, P or D is chosen; any other key beeps and asks again.
  for (;;) {
    video_.setCursor(1, 23);
    video_.clearToEndOfLine();
    for (char c : compileWording_ ? kAskCompile : kAskReport) video_.putScreenChar(static_cast<uint8_t>(c));
    // Puts the cursor on the default S at the end of the prompt.
    video_.setCursor(video_.state().column - 1, 23);
    KeyCode k = readKey(h.console());
    video_.setCursor(1, 23);
    video_.clearToEndOfLine();
    // Lower case is accepted through toupper; Enter takes the default S, and other special keys
    // map to 0 and are refused.
    uint8_t c = k.special ? (k.code == keynum::kEnter ? 'S' : 0) : static_cast<uint8_t>(std::toupper(k.code));
    if (c == 'S' || c == 'P' || c == 'D') {
      letter = c;
      // Choosing D clears the name, so routeOutput asks for a new one.
      if (c == 'D') diskName_.fill(' ');
      return;
    }
    video_.beep();
  }
}

bool OutputState::askDiskName(OutputHost& h) {
  FullScreen fs(video_);
  video_.setCursor(1, 23);
  video_.clearToEndOfLine();
  for (char c : kAskName) video_.putScreenChar(static_cast<uint8_t>(c));
  std::string name(diskName_.begin(), diskName_.end());
  // Column 27 is just after the 26-character prompt; the field starts with the current name,
  // padded with blanks.
  video_.setCursor(27, 23);
  editLine(h, name, false);
  setDiskName(name);
  video_.setCursor(1, 23);
  video_.clearToEndOfLine();
  return static_cast<uint8_t>(diskName_[0]) > ' ';
}

void OutputState::routeOutput(OutputHost& h, uint8_t letter) {
  finishPrintJob(&h);
  for (;;) {
    progress_ = 0;
    lineCounter_ = 0;
    letter_ = letter;
    if (letter == 'A') askDevice(h, letter);
    // With no printer attached, P falls back to the screen. With the page-full trap enabled,
    // topOfForm waits for a key before output starts.
    if (letter == 'S' || (letter == 'P' && !h.printerAttached())) {
      useScreen();
      topOfForm(h);
      return;
    }
    if (letter == 'P') {
      waitForPrinter(h, 1);
      device_ = device::kPrinter;
      if (!explicitSettings_) {
        pageLength_ = 66;
        printable_ = 60;
        pageWidth_ = 132;
      }
      // Set already so that finishPrintJob closes the stream even when nothing is printed.
      jobOpen_ = true;
      video_.state().column = 1;  // a job starts at the paper's first column
      startPage(h);
      return;
    }
    if (letter != 'D') return;  // H and other letters leave the device as it is
    closeDiskOutput();
    bool prompted = false;
    // A blank name is asked for; an empty answer goes back to the device question.
    if (static_cast<uint8_t>(diskName_[0]) <= ' ') {
      prompted = true;
      if (!askDiskName(h)) {
        letter = 'A';
        continue;
      }
    }
    std::string name;
    // The name ends at its first blank or control character.
    for (char c : diskName_) {
      if (static_cast<uint8_t>(c) <= ' ') break;
      name += c;
    }
    // A non-zero result is a failure: the message waits for a key, then the device question is
    // asked again.
    if (disk_.create(h.hostPath(name)) != 0) {
      FullScreen fs(video_);
      if (prompted) video_.setCursor(1, 23);
      for (char c : kOpenFailed) video_.putScreenChar(static_cast<uint8_t>(c));
      readKey(h.console());
      letter = 'A';
      continue;
    }
    diskBuffer_.fill(kFiller);
    diskPosition_ = 0;
    diskOffset_ = 0;
    device_ = device::kDisk;
    if (!explicitSettings_) {
      pageLength_ = 66;
      printable_ = 60;
      pageWidth_ = 255;
    }
    {
      FullScreen fs(video_);
      video_.setCursor(1, 23);
      video_.clearToEndOfLine();
    }
    startPage(h);
    return;
  }
}

// --- prompts ------------------------------------------------------------------------------

void editLine(OutputHost& h, std::string& text, bool upperCase, uint8_t typeCode) {
  VideoState& s = h.video().state();
  PromptRequest request;
  request.column = s.column;
  request.row = s.row;
  // The field's length is the text's length, capped at 255, and the result is cut or blank-padded
  // to it, so an 8-character text always comes back as 8 characters.
  request.length = static_cast<uint8_t>(std::min<size_t>(text.size(), 255));
  request.typeCode = typeCode;
  request.initial = text.substr(0, request.length);
  request.upperCase = upperCase;
  PromptResult r = h.prompt(request);
  text = r.text;
  text.resize(request.length, ' ');
}

}  // namespace kwx
