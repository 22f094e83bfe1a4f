// The layer hosts of the machine, and the Machine's own answers to the record and value
// layers (confirm prompt, traps, field display, record-number fields).
#include "engine/hosts.h"

#include <algorithm>

#include "engine/machine.h"
#include "platform/printer.h"
#include "screen/statements.h"

namespace kwx {

// --- screen ------------------------------------------------------------------------------

PromptResult MachineScreen::prompt(const PromptRequest& request) { return m_.prompt(request); }

// Unlike ENTER, the column and row come from the caller, with no fallback to the descriptor's
// place when they are 0. The outcome of runEntry is not passed back to the caller.
void MachineScreen::enterField(const CurrentField& f, int column, int row) {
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
  ProgramFieldEntry fields(*this, m_.config().decimalPoint());
  runEntry(m_.video(), m_.traps(), fields, m_.entrySettings(), e, options);
}

Video& MachineScreen::video() { return m_.video(); }
ScreenSaveArea& MachineScreen::screens() { return m_.screens(); }
ValueStore& MachineScreen::values() { return m_.values(); }
TrapTable& MachineScreen::traps() { return m_.traps(); }
ScreenState& MachineScreen::screenState() { return m_.screenState(); }

// Built from the configuration on each call; the 8 box characters are copied into the settings.
ScreenSettings MachineScreen::settings() {
  const ConfigRecord& c = m_.config();
  ScreenSettings s;
  s.normal = c.normalAttr();
  s.high = c.highAttr();
  s.reverse = c.reverseAttr();
  std::copy(c.boxChars().begin(), c.boxChars().end(), s.box.begin());
  s.highlightFields = c.highlightChanged();
  return s;
}

// A span over the full 3,840 image bytes held by the machine.
std::span<const uint8_t> MachineScreen::helpImage() { return m_.help().bytes; }
bool MachineScreen::readProgramBlocks(uint16_t first, size_t count, uint8_t* out) {
  return m_.readProgramBlocks(first, count, out);
}
bool MachineScreen::numberedForm() { return m_.numberedForm(); }

// A machine with no output device counts as output on the screen.
bool MachineScreen::outputOnScreen() {
  OutputDevice* d = m_.video().outputDevice();
  return d == nullptr || d->toScreen();
}

// Switches to the screen and drops the saved device, so nothing here gives the device back.
void MachineScreen::outputToScreenPage() { takeScreenForOutput(); }
void MachineScreen::setOutputLineCounter(int value) {
  m_.outputState().setLineCounter(static_cast<uint8_t>(value));
}

bool MachineScreen::print(std::string_view bytes) {
  Printer printer(m_.workdir());
  return printer.write(bytes);
}

std::string MachineScreen::fieldName(int number) { return m_.fieldName(number); }

// Returns the previous device for restoreOutputDevice, which sets it back.
int MachineScreen::takeScreenForOutput() {
  int saved = m_.outputState().device();
  m_.outputState().setDevice(device::kScreen);
  return saved;
}

void MachineScreen::restoreOutputDevice(int saved) { m_.outputState().setDevice(static_cast<uint8_t>(saved)); }
uint16_t MachineScreen::lineNumber() { return m_.lineNumber(); }
void MachineScreen::setMenuHelp(bool on) { m_.state().menuHelp = on; }
void MachineScreen::setSingleStep(bool on) { m_.state().singleStep = on; }
void MachineScreen::setBreakLine(uint16_t line) { m_.state().breakLine = line; }
void MachineScreen::fatal(std::string_view message) { m_.fatalError(message); }

// --- output ------------------------------------------------------------------------------

Video& MachineOutput::video() { return m_.video(); }
Console& MachineOutput::console() { return m_.console(); }
ValueStore& MachineOutput::values() { return m_.values(); }
TrapTable& MachineOutput::traps() { return m_.traps(); }
db::Database& MachineOutput::database() { return m_.database(); }
bool MachineOutput::printerAttached() { return m_.config().printerAttached(); }

// Copies the 10 bytes of code n (1 to 20) into an array, so the result does not refer to the
// configuration.
std::array<uint8_t, 10> MachineOutput::printerCode(int n) {
  std::array<uint8_t, 10> out{};
  auto code = m_.config().printerCode(n);
  std::copy(code.begin(), code.end(), out.begin());
  return out;
}

// Passes the whole 290-byte record to the compiler's settings.
compiler::Settings MachineOutput::compilerSettings() { return compiler::settingsFromConfig(m_.config().bytes); }
std::string MachineOutput::workdir() { return m_.workdir(); }
std::string MachineOutput::hostPath(std::string_view dosName) { return m_.hostPath(dosName); }
void MachineOutput::reportError(std::string_view message) { m_.reportError(message); }
uint16_t MachineOutput::lineNumber() { return m_.lineNumber(); }
OutputState& MachineOutput::outputState() { return m_.outputState(); }

std::optional<std::span<uint8_t>> MachineOutput::exportBuffer() {
  const db::RecordState& r = m_.recordState();
  // Only a current slot numbered from 1 to kSequentialSlots counts; 0 or anything out of range
  // gives nullopt.
  if (r.currentSequential < 1 || r.currentSequential > db::kSequentialSlots) return std::nullopt;
  const db::SequentialSlot& s = r.sequential[static_cast<size_t>(r.currentSequential - 1)];
  // A slot with mode 0 has no open file, so there is no buffer.
  if (s.mode == 0) return std::nullopt;
  // The buffer is recordLength bytes of the value store, starting at the slot's buffer address.
  return m_.values().bytes(s.bufferAddress, s.recordLength);
}

PromptResult MachineOutput::prompt(const PromptRequest& request) { return m_.prompt(request); }
bool MachineOutput::readProgramBlocks(uint16_t firstBlock, size_t count, uint8_t* out) {
  return m_.readProgramBlocks(firstBlock, count, out);
}

// --- utilities -----------------------------------------------------------------------------

MachineUtilities::MachineUtilities(Machine& m)
    : m_(m),
      ui_(m.video(), [&m](std::string_view text) { m.reportError(text); },
          [&m](const PromptRequest& request) { return m.prompt(request); }) {}

db::Database& MachineUtilities::database() { return m_.database(); }

// Gathered on each call, with today's date read from the machine's clock.
utilities::UtilitySettings MachineUtilities::settings() {
  utilities::UtilitySettings s;
  s.restructureFile = m_.config().restructureName();
  s.converterPath = m_.config().converterPath();
  s.decimalPoint = m_.config().decimalPoint();
  // Only a date-order byte of 1 gives 1; every other value gives 0.
  s.dateOrder = m_.config().dayFirst() ? 1 : 0;
  s.suffix = m_.companyCode();
  DateTime now = m_.clock().now();
  s.today = CalendarDate{now.year, now.month, now.day};
  return s;
}

// --- the Machine as the record and value layers' host ---------------------------------------

std::optional<db::TrapTarget> Machine::recordTrap(db::RecordTrap which) {
  // RecordShown and LockRefused have their own slots; every other kind uses the record-failed
  // slot.
  int n = which == db::RecordTrap::RecordShown ? trap::kRecordShown
          : which == db::RecordTrap::LockRefused ? trap::kLock
                                                 : trap::kRecordFailed;
  const TrapSlot& s = traps_.slot(n);
  // A slot holding no line gives nullopt, and the record layer then goes on without a trap.
  if (!s.holdsLine()) return std::nullopt;
  return db::TrapTarget{s.line, s.gosub};
}

// Each changed field is shown again through the screen host.
void Machine::fieldChanged(const CurrentField& field) { displayField(screenHost_, field); }

void Machine::assignRecordNumber(int slot, uint32_t recordNumber) {
  // An assignment goes on with its next line; a trap it sets off leaves it.
  Flow flow = db::assignRecordNumber(*this, slot, recordNumber);
  if (!flow.goesOn()) throw FlowOut{std::move(flow)};
}

}  // namespace kwx
