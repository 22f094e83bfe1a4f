// Display, window, menu and trace statements: the screen layer's handlers bound to their
// codes, with the machine as their host.
#include "engine/dispatch.h"
#include "platform/printer.h"
#include "program/runfile.h"
#include "screen/statements.h"

namespace kwx {
namespace {

// Presents the Machine to the screen layer. Settings, output device and trace controls are read
// from or written to the Machine on each call, so the adapter keeps no state of its own.
class MachineScreen : public ScreenHost {
 public:
  explicit MachineScreen(Machine& m) : m_(m) {}
  PromptResult prompt(const PromptRequest& request) override { return m_.prompt(request); }
  // Copies the field's descriptor and its position into an EntryField, then runs the entry editor
  // on it with the Machine as value host and the internal option set.
  void enterField(const CurrentField& f, int column, int row) override {
    EntryField e;
    e.typeCode = f.descriptor.typeCode;
    e.length = f.descriptor.length;
    e.keyNumber = f.descriptor.keyNumber;
    e.editFlags = f.descriptor.editFlags;
    e.column = static_cast<uint8_t>(column);
    e.row = static_cast<uint8_t>(row);
    e.fieldNumber = f.number;
    e.address = f.address;
    EntryOptions options;
    options.internal = true;
    runEntry(m_.video(), m_.traps(), m_, m_.entrySettings(), e, options);
  }
  Video& video() override { return m_.video(); }
  ScreenSaveArea& screens() override { return m_.screens(); }
  ValueStore& values() override { return m_.values(); }
  TrapTable& traps() override { return m_.traps(); }
  ScreenState& screenState() override { return m_.screenState(); }
  // Attributes, box characters and changed-field highlighting are read afresh from the
  // configuration record on every call.
  ScreenSettings settings() override {
    const ConfigRecord& c = m_.config();
    ScreenSettings s;
    s.normal = c.normalAttr();
    s.high = c.highAttr();
    s.reverse = c.reverseAttr();
    std::copy(c.boxChars().begin(), c.boxChars().end(), s.box.begin());
    s.highlightFields = c.highlightChanged();
    return s;
  }
  std::span<const uint8_t> helpImage() override { return m_.help().bytes; }
  bool readProgramBlocks(uint16_t first, size_t count, uint8_t* out) override {
    return m_.readProgramBlocks(first, count, out);
  }
  bool numberedForm() override { return m_.numberedForm(); }
  // When no output device is attached, output counts as going to the screen.
  bool outputOnScreen() override {
    OutputDevice* d = m_.video().outputDevice();
    return d == nullptr || d->toScreen();
  }
  void outputToScreenPage() override { kwx::takeScreenForOutput(m_); }
  void setOutputLineCounter(int value) override { kwx::setOutputLineCounter(m_, value); }
  // A Printer is constructed on the working directory for each call, and the result tells whether
  // its write succeeded.
  bool print(std::string_view bytes) override {
    Printer printer(m_.workdir());
    return printer.write(bytes);
  }
  std::string fieldName(int number) override { return m_.fieldName(number); }
  int takeScreenForOutput() override { return kwx::takeScreenForOutput(m_); }
  void restoreOutputDevice(int saved) override { kwx::restoreOutputDevice(m_, saved); }
  uint16_t lineNumber() override { return m_.lineNumber(); }
  void setMenuHelp(bool on) override { m_.state().menuHelp = on; }
  void setSingleStep(bool on) override { m_.state().singleStep = on; }
  void setBreakLine(uint16_t line) override { m_.state().breakLine = line; }
  [[noreturn]] void fatal(std::string_view message) override { m_.fatalError(message); }

 private:
  Machine& m_;
};

// Only a Jump flow names a next line; every other kind lets the following line run.
Next toNext(Machine& m, Flow f) {
  if (f.kind == Flow::Kind::Jump) return jumpTo(m, f.line);
  return std::nullopt;
}

// The screen layer's handler for Code is looked up each time the statement runs.
template <uint8_t Code>
Next screenHandler(Machine& m, OperandCursor& c) {
  MachineScreen host(m);
  return toNext(m, screenStatement(Code)(host, c));
}

// S mounts a screen format. Every other kind first clears the field positions and goes to
// mountReport, which stops the program for kinds other than R and T.
Next mount(Machine& m, OperandCursor& c) {
  uint16_t first = c.word();
  uint8_t count = c.next();
  uint8_t kind = c.next();
  MachineScreen host(m);
  if (kind == 'S') {
    mountScreen(host, first, count);
    return std::nullopt;
  }
  clearFieldPositions(host);
  return mountReport(m, c, first, count, kind);
}

Next breakStatement(Machine& m, OperandCursor&) {
  // The box shows the line after BREAK or END as the next one, and that line then runs
  // without a second stop.
  MachineScreen host(m);
  traceFacility(host, static_cast<uint16_t>(m.lineNumber() + 1));
  m.screenState().traceSkipOnce = true;
  return std::nullopt;
}

// The fold expression binds each listed code to its own instantiation of screenHandler.
template <uint8_t... Codes>
void wireCodes(HandlerTable& table) {
  ((table[Codes] = screenHandler<Codes>), ...);
}

}  // namespace

// When this runs before wireOutputStatements, MOUNT no longer shares COMPRG's handler, so the
// output layer leaves this screen-aware MOUNT in place.
void wireScreenStatements(HandlerTable& table) {
  namespace code = runfile;
  wireCodes<code::kPbox, code::kScrn, code::kClrscr, code::kBkg, code::kFrg, code::kBell, code::kClrlne, code::kRev,
            code::kColor, code::kSaves, code::kRedsp, code::kWindow, code::kMenu, code::kCursor, code::kScroll,
            code::kWrap, code::kForce, code::kDispm, code::kDispf, code::kPrtsc>(table);
  table[code::kMount] = mount;
  table[code::kBreak] = breakStatement;
}

void showSchemaFields(Machine& m, int schema, int slot) {
  MachineScreen host(m);
  showFields(host, schema, slot);
}

void displayFieldOnScreen(Machine& m, const CurrentField& field) {
  MachineScreen host(m);
  displayField(host, field);
}

// Clears menu help and marks the menu to resume, then jumps to the line stored for the menu.
Next returnToMenu(Machine& m) {
  m.state().menuHelp = false;
  m.screenState().menuResume = true;
  return jumpTo(m, m.screenState().menu.line);
}

// traceSkipOnce, set by BREAK, lets one line pass untraced and is cleared here.
void traceBeforeLine(Machine& m) {
  ScreenState& st = m.screenState();
  if (st.traceSkipOnce) {
    st.traceSkipOnce = false;
    return;
  }
  InterpreterState& is = m.state();
  if (!is.singleStep && is.currentLine != is.breakLine) return;
  MachineScreen host(m);
  traceFacility(host, m.lineNumber());
}

}  // namespace kwx
