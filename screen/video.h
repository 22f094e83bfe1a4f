// The console layer: every screen output of the system goes through VideoState and the
// operations on it, which keep the cursor relative to a window and apply the clipping,
// wrap and control-character rules of the PC screen.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/console.h"

namespace kwx {

struct VideoState {
  uint16_t videoSegment = 0xB800;
  uint8_t cursorStartLine = 11;
  uint8_t cursorEndLine = 12;
  uint8_t currentAttr = 0x07;
  uint8_t normalAttr = 0x07;
  uint8_t highAttr = 0x0F;
  uint8_t reverseAttr = 0x70;
  uint8_t column = 1;  // 1-based, relative to the window unless full-screen mode is on
  uint8_t row = 1;
  // The window, 0-based absolute and inclusive.
  uint8_t windowLeft = 0;
  uint8_t windowTop = 0;
  uint8_t windowBottom = 24;
  uint8_t windowRight = 79;
  uint8_t savedWindow[4] = {0, 0, 0, 0};  // left, top, bottom, right; FORCE Y keeps it
  uint8_t fullScreenMode = 0;             // FFh: absolute coordinates, no clipping
  uint8_t wrapColumn = 0;
  uint8_t screenWidth = 80;
  uint8_t tabWidth = 8;

  static constexpr uint8_t kFullScreen[4] = {0, 0, 24, 79};  // left, top, bottom, right
  static constexpr uint8_t kFullScreenOn = 0xFF;
  bool fullScreen() const { return fullScreenMode == kFullScreenOn; }
};

enum class AttrKind { Normal, High, Reverse };

// Where Put character sends text when the current device is not the screen, and the page
// line counter that clearing the window resets. The output layer implements it.
class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  virtual bool toScreen() const = 0;
  // Sends one character to the printer or the disk file, or drops it when output is off.
  virtual void emit(uint8_t c) = 0;
  virtual void resetLineCounter() = 0;
};

class Video {
 public:
  explicit Video(Console& console) : console_(console) {}

  VideoState& state() { return st_; }
  const VideoState& state() const { return st_; }
  Console& console() { return console_; }
  void setOutputDevice(OutputDevice* d) { device_ = d; }
  OutputDevice* outputDevice() const { return device_; }

  // Start-up: choose the video segment and cursor shape from the adapter kind.
  void detectAdapter(bool monochrome);
  // Loads the three configured attributes.
  void loadAttributes(uint8_t normal, uint8_t high, uint8_t reverse);
  // Program reset: attributes from the configuration, the current one normal, the whole
  // screen as window, no wrap, windowed mode.
  void programReset(uint8_t normal, uint8_t high, uint8_t reverse);

  void setCursor(int column, int row);
  void setCursorAbsolute(int column, int row);
  // Places the hardware cursor at the stored position.
  void placeCursor();
  void clearWindow() { clear(false); }
  void clearWholeWindow() { clear(true); }
  void clearToEndOfLine();
  void selectAttribute(AttrKind k);
  void beep() { console_.beep(); }
  // Characters sent to the DOS console: a bell beeps, a backspace moves the hardware
  // cursor one place left; others are written at the hardware cursor.
  void consoleOut(uint8_t c);

  void putScreenChar(uint8_t c);
  void putChar(uint8_t c);
  void putChars(const uint8_t* p, size_t count);
  void putChars(std::string_view s) { putChars(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  // Up to the first NUL (or the end of s), with tab and backspace handling.
  void putString(std::string_view s);

  void showCursor();
  void hideCursor();
  void copyOut(ScreenImage& dst) const { console_.copyOut(dst); }
  void copyIn(const ScreenImage& src) { console_.copyIn(src); }

  // Field echo during entry: highlighted text goes out in the reverse attribute, after
  // which the normal attribute is current. A secret field shows nothing.
  void putFieldText(const uint8_t* p, size_t count, bool highlight, bool secret);
  void putFieldChar(uint8_t c, bool highlight);

 private:
  void clear(bool includeRow25);
  int absColumn() const;
  int absRow() const;

  Console& console_;
  VideoState st_;
  OutputDevice* device_ = nullptr;
};

}  // namespace kwx
