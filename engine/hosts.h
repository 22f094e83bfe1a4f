// The machine as the layers see it: one object per layer host, each built once with the
// machine and handed out through the execution context. They only translate; the state
// they reach stays in the Machine.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "output/output.h"
#include "screen/host.h"
#include "utilities/screen_ui.h"
#include "utilities/utilities.h"

namespace kwx {

class Machine;

// Each object keeps only a reference to the machine given at construction, so it must not outlive
// that machine.
class MachineScreen final : public ScreenHost {
 public:
  explicit MachineScreen(Machine& m) : m_(m) {}
  PromptResult prompt(const PromptRequest& request) override;
  void enterField(const CurrentField& f, int column, int row) override;
  Video& video() override;
  ScreenSaveArea& screens() override;
  ValueStore& values() override;
  TrapTable& traps() override;
  ScreenState& screenState() override;
  ScreenSettings settings() override;
  std::span<const uint8_t> helpImage() override;
  bool readProgramBlocks(uint16_t first, size_t count, uint8_t* out) override;
  bool numberedForm() override;
  bool outputOnScreen() override;
  void outputToScreenPage() override;
  void setOutputLineCounter(int value) override;
  bool print(std::string_view bytes) override;
  std::string fieldName(int number) override;
  int takeScreenForOutput() override;
  void restoreOutputDevice(int saved) override;
  uint16_t lineNumber() override;
  void setMenuHelp(bool on) override;
  void setSingleStep(bool on) override;
  void setBreakLine(uint16_t line) override;
  // Declared `[[noreturn]]`, so an override must leave by throwing or ending the process; it can
  // never return to its caller.
  [[noreturn]] void fatal(std::string_view message) override;

 private:
  // As a reference member, this cannot be reseated, so these objects cannot be copy-assigned.
  Machine& m_;
};

class MachineOutput final : public OutputHost {
 public:
  explicit MachineOutput(Machine& m) : m_(m) {}
  Video& video() override;
  Console& console() override;
  ValueStore& values() override;
  TrapTable& traps() override;
  db::Database& database() override;
  bool printerAttached() override;
  std::array<uint8_t, 10> printerCode(int n) override;
  compiler::Settings compilerSettings() override;
  std::string workdir() override;
  std::string hostPath(std::string_view dosName) override;
  void reportError(std::string_view message) override;
  uint16_t lineNumber() override;
  OutputState& outputState() override;
  std::optional<std::span<uint8_t>> exportBuffer() override;
  PromptResult prompt(const PromptRequest& request) override;
  bool readProgramBlocks(uint16_t firstBlock, size_t count, uint8_t* out) override;

 private:
  Machine& m_;
};

class MachineUtilities final : public utilities::UtilityHost {
 public:
  // Defined out of line. Because `m_` is declared before `ui_`, `m_` is already bound when `ui_`
  // is constructed.
  explicit MachineUtilities(Machine& m);
  db::Database& database() override;
  // Returns the same member object on every call, so any state the UI keeps lasts as long as this
  // host.
  utilities::UtilityUi& ui() override { return ui_; }
  utilities::UtilitySettings settings() override;

 private:
  Machine& m_;
  utilities::ScreenUi ui_;
};

}  // namespace kwx
