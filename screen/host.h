// What the display, window, menu and trace statements need from the running machine, and
// the screen state a program owns (screen lock, the open menu, the trace box). Machine
// supplies the host; the statements themselves live in this folder.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "screen/entry.h"
#include "screen/keyboard.h"
#include "screen/slots.h"
#include "screen/video.h"
#include "values/store.h"

namespace kwx {

// The configured colours and characters the screen statements use.
struct ScreenSettings {
  uint8_t normal = 0x07, high = 0x0F, reverse = 0x70;
  // top-left, top-right, bottom-left, bottom-right, top, bottom, left, right
  std::array<uint8_t, 8> box = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xCD, 0xBA, 0xBA};
  bool highlightFields = false;  // field display in the reverse attribute
};

struct MenuItem {
  uint8_t column = 0;  // window-relative place of the item's text
  uint8_t row = 0;
  uint8_t hotKey = ' ';
  std::string text;
};

// The menu between its MENU statement and the selection; kept while its help line runs so
// that the key loop can resume where it was.
struct MenuState {
  uint16_t line = 0;  // 1-based line of the MENU statement
  uint8_t selection = 1;
  std::array<uint8_t, 4> window{};  // left, top, bottom, right while the menu is up
  uint8_t itemAttr = 0x70, barAttr = 0x07;
  std::array<MenuItem, 255> items{};
  int count = 0;
};

struct ScreenState {
  uint8_t screenLock = 0;  // letter of the last SCRN; 'L' suppresses the field display
  MenuState menu;
  bool menuResume = false;  // RET from the menu's help line: go back into its key loop
  bool traceSkipOnce = false;  // the next line runs without the trace check
  bool traceHoldsOutput = false;  // the trace box has taken the output for the screen
  int traceSavedOutput = 0;
};

class ScreenHost {
 public:
  virtual ~ScreenHost() = default;
  virtual Video& video() = 0;
  virtual ScreenSaveArea& screens() = 0;
  virtual ValueStore& values() = 0;
  virtual TrapTable& traps() = 0;
  virtual ScreenState& screenState() = 0;
  virtual ScreenSettings settings() = 0;
  // The help screen: rows 1 to 24 (3840 bytes).
  virtual std::span<const uint8_t> helpImage() = 0;
  // Reads count blocks of the running program's file from block first; false on a failure.
  virtual bool readProgramBlocks(uint16_t first, size_t count, uint8_t* out) = 0;
  // The program was compiled from a numbered-form source or holds an image-mode screen.
  virtual bool numberedForm() = 0;
  // Whether Put character goes to the screen now.
  virtual bool outputOnScreen() = 0;
  // MOUNT of a screen: output to the screen, page length 24, 23 lines, width 80.
  virtual void outputToScreenPage() = 0;
  virtual void setOutputLineCounter(int value) = 0;
  // Sends the text to the printer; false when the printer is not ready.
  virtual bool print(std::string_view bytes) = 0;
  // Field name from the program's symbol file, empty when there is none.
  virtual std::string fieldName(int number) = 0;
  // The trace box takes the screen for the output and gives back the device after.
  virtual int takeScreenForOutput() = 0;
  virtual void restoreOutputDevice(int saved) = 0;
  // 1-based number of the line being executed.
  virtual uint16_t lineNumber() = 0;
  // The menu-help flag that makes RET go back into the open menu.
  virtual void setMenuHelp(bool on) = 0;
  // The trace facility's single-step flag and break line (0-based; FFFFh none).
  virtual void setSingleStep(bool on) = 0;
  virtual void setBreakLine(uint16_t line) = 0;
  // Ends the program with the error line (a fatal run-time error).
  [[noreturn]] virtual void fatal(std::string_view message) = 0;
  // The internal entry of the field entry editor: a prompt of the system's own, and the
  // editor run on a program field at a window place (the trace box's field change).
  virtual PromptResult prompt(const PromptRequest& request) = 0;
  virtual void enterField(const CurrentField& field, int column, int row) = 0;
};

// The entry editor on a field of the running program (ENTER, the trace box's field
// change): images of the stored values and their store through the value layer; F1 shows
// the help screen.
class ProgramFieldEntry final : public EntryHost {
 public:
  ProgramFieldEntry(ScreenHost& host, char decimalPoint) : host_(host), decimalPoint_(decimalPoint) {}
  std::string entryImage(const EntryField& field) override;
  std::optional<std::string> storeEntry(const EntryField& field, std::string_view text) override;
  void showHelpScreen() override;

 private:
  CurrentField fieldOf(const EntryField& e);

  ScreenHost& host_;
  char decimalPoint_;
};

}  // namespace kwx
