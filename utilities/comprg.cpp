// COMPRG: the compiler run from a program, its listing routed through the output device.
#include "utilities/comprg.h"

#include "compiler/db_dictionary.h"

namespace kwx {
namespace {

// The listing on the current output device, with its line and page accounting.
class DeviceListing : public compiler::Listing {
 public:
  // Each listing callback goes straight to OutputState; endLine and topOfForm also pass the host,
  // so the listing's page breaks follow the device's accounting.
  DeviceListing(OutputHost& h, OutputState& o) : h_(h), o_(o) {}
  void put(uint8_t c) override { o_.emitChar(c); }
  void endLine() override { o_.endLine(h_); }
  bool onScreen() const override { return o_.device() == device::kScreen; }
  void topOfForm() override { o_.topOfForm(h_); }

 private:
  OutputHost& h_;
  OutputState& o_;
};

}  // namespace

// Operands are read in order: the source text, then a letter; only 'D' is followed by a disk name.
void executeCompile(OutputHost& h, OutputState& o, OperandCursor& c) {
  ValueStore& v = h.values();
  std::string source = v.operandText(v.readTextOperand(c));
  uint8_t letter = c.next();
  std::optional<std::string> diskName;
  if (letter == 'D') diskName = v.operandText(v.readTextOperand(c));
  size_t end = 0;
  while (end < source.size() && end < 124 && static_cast<uint8_t>(source[end]) > ' ') ++end;
  // The source is cut at its first blank or control character or at 124 characters: "PROG1 X"
  // becomes "PROG1". When it is empty, nothing is routed or compiled.
  source.resize(end);
  if (source.empty()) return;

  Video& video = h.video();
  VideoState saved = video.state();
  if (diskName) o.setDiskName(*diskName);
  o.setCompileWording(true);
  o.setCompiling(true);
  // Done clears both flags on every way out, including the FlowOut throw below.
  struct Done {
    OutputState& o;
    ~Done() {
      o.setCompileWording(false);
      o.setCompiling(false);
    }
  } done{o};
  o.routeOutput(h, letter);
  // The compile wording is on only while routeOutput runs.
  o.setCompileWording(false);
  if (o.device() == device::kScreen) video.clearWholeWindow();
  // With 'H' the listing goes to no device.
  if (letter == 'H') o.setDevice(device::kNone);

  compiler::DatabaseDictionary dictionary(h.database());
  DeviceListing listing(h, o);
  compiler::Result r = compiler::compileProgram(h.workdir(), source, h.compilerSettings(), dictionary, listing);
  // Only the window bounds saved before routing are put back.
  VideoState& s = video.state();
  s.windowLeft = saved.windowLeft;
  s.windowTop = saved.windowTop;
  s.windowBottom = saved.windowBottom;
  s.windowRight = saved.windowRight;
  o.useScreen();
  // Only a missing dictionary is reported here, and it leaves to the menu; any other status
  // returns normally.
  if (r.status == compiler::Result::Status::NoDictionary) {
    h.reportError(r.message);
    throw FlowOut{Flow::menu()};
  }
}

}  // namespace kwx
