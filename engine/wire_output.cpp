/*
 * Binds the report and printer statement codes to the output layer's handlers, with the Machine
 * adapted as their OutputHost. For each statement, a MachineOutput is built over the Machine and
 * passed to the layer's function with the machine's OutputState and the operand cursor. The
 * handler then returns no next line, so the following program line runs. Other engine files also
 * get free functions over the Machine: MOUNT of report formats, the line counter, the switch of
 * the output device and the program reset.
 */
#include "engine/dispatch.h"
#include "output/output.h"
#include "program/runfile.h"
#include "utilities/comprg.h"

namespace kwx {
namespace {

// The machine as the output layer sees it.
class MachineOutput final : public OutputHost {
 public:
  // Every override forwards to the Machine or one of its parts, and the adapter holds only a
  // reference, so a fresh one is built wherever it is needed.
  explicit MachineOutput(Machine& m) : m_(m) {}
  Video& video() override { return m_.video(); }
  Console& console() override { return m_.console(); }
  ValueStore& values() override { return m_.values(); }
  TrapTable& traps() override { return m_.traps(); }
  db::Database& database() override { return m_.database(); }
  bool printerAttached() override { return m_.config().printerAttached(); }
  // Copies the configured code into a zero-filled ten-byte array, so a shorter code ends in zero
  // bytes.
  std::array<uint8_t, 10> printerCode(int n) override {
    std::array<uint8_t, 10> out{};
    auto code = m_.config().printerCode(n);
    std::copy(code.begin(), code.end(), out.begin());
    return out;
  }
  compiler::Settings compilerSettings() override { return compiler::settingsFromConfig(m_.config().bytes); }
  std::string workdir() override { return m_.workdir(); }
  std::string hostPath(std::string_view dosName) override { return m_.hostPath(dosName); }
  void reportError(std::string_view message) override { m_.reportError(message); }
  // Never returns: it leaves the statement by throwing a Gosub Transfer to the page header's line.
  [[noreturn]] void enterPageHeader(uint16_t line, bool rerun) override {
    // The interrupted statement runs again after RET; otherwise RET goes on after it.
    if (!rerun) ++m_.state().currentLine;
    throw Transfer{Transfer::Kind::Gosub, {}, line};
  }
  // The name is padded with blanks because runProgram takes the name as typed, ending at a blank.
  [[noreturn]] void returnToMenu() override { m_.runProgram("MENU    "); }
  // Gives the bytes of the current sequential file's record buffer, or nothing when no sequential
  // slot is current or its mode is 0.
  std::optional<std::span<uint8_t>> exportBuffer() override {
    std::optional<ValueHost::Area> a = currentSequentialBuffer(m_);
    if (!a) return std::nullopt;
    return m_.values().bytes(a->address, a->length);
  }
  PromptResult prompt(const PromptRequest& request) override { return m_.prompt(request); }
  bool readProgramBlocks(uint16_t firstBlock, size_t count, uint8_t* out) override {
    return m_.readProgramBlocks(firstBlock, count, out);
  }

 private:
  Machine& m_;
};

using OutputStatement = void (*)(OutputHost&, OutputState&, OperandCursor&);

// Builds a fresh adapter for each statement and returns no next line, so the line after any output
// statement runs next.
template <OutputStatement S>
Next run(Machine& m, OperandCursor& c) {
  MachineOutput host(m);
  S(host, m.output(), c);
  return std::nullopt;
}

// MOUNT where no other layer handles it: report formats only.
Next mount(Machine& m, OperandCursor& c) {
  // Operands in order: the first block as a word, the block count, then the kind letter. R and T
  // are report formats; any other kind stops the program with a fatal error.
  uint16_t first = c.word();
  uint8_t count = c.next();
  uint8_t kind = c.next();
  if (kind != 'R' && kind != 'T') m.fatalError("MOUNT of a screen is not available in this version");
  return mountReport(m, c, first, count, kind);
}

}  // namespace

// MOUNT must be tested before COMPRG is bound at the end, because the comparison relies on both
// codes still holding the same default handler.
void wireOutputStatements(HandlerTable& table) {
  // A MOUNT still on the default handler has no screen layer to paint screens.
  if (table[runfile::kMount] == table[runfile::kComprg]) table[runfile::kMount] = mount;
  table[runfile::kPon] = run<executePon>;
  table[runfile::kPset] = run<executePset>;
  table[runfile::kPtof] = run<executePtof>;
  table[runfile::kPchr] = run<executePchr>;
  table[runfile::kLctr] = run<executeLctr>;
  table[runfile::kPwhr] = run<executePwhr>;
  table[runfile::kPmsg] = run<executePmsg>;
  table[runfile::kPfmt] = run<executePfmt>;
  table[runfile::kPblnk] = run<executePblnk>;
  table[runfile::kPvert] = run<executePvert>;
  table[runfile::kPfld] = run<executePfld>;
  table[runfile::kComprg] = run<executeCompile>;
}

// Shared with the screen layer's MOUNT, which reads the same three operands and calls this for
// every kind but S.
Next mountReport(Machine& m, OperandCursor& c, uint16_t firstBlock, uint8_t blockCount, uint8_t kind) {
  MachineOutput host(m);
  mountReportFormat(host, m.output(), c, firstBlock, blockCount, kind);
  return std::nullopt;
}

// The value is cut to eight bits, so 300 becomes 44.
void setOutputLineCounter(Machine& m, int value) { m.output().setLineCounter(static_cast<uint8_t>(value)); }

// Returns the device in use so the caller can put it back with restoreOutputDevice.
int takeScreenForOutput(Machine& m) {
  int saved = m.output().device();
  m.output().setDevice(device::kScreen);
  return saved;
}

void restoreOutputDevice(Machine& m, int saved) { m.output().setDevice(static_cast<uint8_t>(saved)); }

// Resets the output state with an adapter as its host, then points the video at the machine's
// output state again.
void resetOutput(Machine& m) {
  MachineOutput host(m);
  m.output().programReset(&host);
  m.video().setOutputDevice(&m.output());
}

}  // namespace kwx
