// The animated title screen: a double-line frame grows from the centre of the screen, two
// lines of large block letters and a notice appear, a key wipes them, the frame shrinks
// back and the display is handed back in the mode and cursor shape it had before.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console.h"

namespace kwx::banner {

// ---- Title font ------------------------------------------------------------------------

// Five rows of five code page 437 characters, top row first, and the width byte W: a glyph
// shows the first W + 1 characters of each row and the next glyph starts W + 1 columns on.
struct Glyph {
  std::array<std::array<uint8_t, 5>, 5> rows{};
  uint8_t width = 0;
};

constexpr int kGlyphCount = 85;

// The 85 glyphs: characters 20h to 5Ah, then 61h to 7Ah.
const std::array<Glyph, kGlyphCount>& titleFont();

// The glyph for c, or nullptr when c is outside the font.
const Glyph* glyphFor(uint8_t c);

// ---- Screen operations (rows and columns from 1) ----------------------------------------

// Writes text at (row, col) in one attribute without moving the cursor; clipped at the
// row's end.
void writeString(Console& con, int row, int col, std::string_view text, uint8_t attr);

// The outline of a rectangle in double lines; the inside is left alone.
void drawFrame(Console& con, int top, int left, int bottom, int right, uint8_t attr);

struct TextPosition {
  int row = 1;
  int col = 1;
  bool operator==(const TextPosition&) const = default;
};

// Draws text in the title font from pos and returns where the next glyph would go. A
// character outside the font draws nothing and moves one column; past column 77 the text
// continues at column 1, five rows lower. Glyphs are drawn only at rows 1 to 21 and
// columns 1 to 77.
TextPosition drawLargeText(Console& con, TextPosition pos, std::string_view text, uint8_t attr);

// The offset of the first occurrence of text in memory[first .. last] (the whole text
// inside that range), or 0 when there is none.
uint32_t searchMemory(std::span<const uint8_t> memory, uint32_t first, uint32_t last,
                      std::string_view text);

// ---- The PC underneath ------------------------------------------------------------------

// The BIOS timer tick count, about 18.2 ticks per second.
class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual uint32_t ticks() = 0;
  // Returns once ticks() has reached target.
  virtual void waitUntil(uint32_t target) = 0;
};

// Ticks of the PC timer (65536 / 1193180 s) counted from construction on the steady clock.
class SteadyTickClock : public TickClock {
 public:
  using Tick = std::chrono::duration<int64_t, std::ratio<65536, 1193180>>;
  SteadyTickClock() : epoch_(std::chrono::steady_clock::now()) {}
  uint32_t ticks() override;
  void waitUntil(uint32_t target) override;

 private:
  std::chrono::steady_clock::time_point epoch_;
};

// The BIOS video state around a console: equipment word, video mode and the ROM image
// (segment F000h; empty where there is no PC BIOS). Setting a mode clears the screen and
// gives the mode's default cursor, as the BIOS does.
class VideoBios {
 public:
  static constexpr uint16_t kColourEquipment = 0x0020;  // 80 x 25 colour adapter
  static constexpr uint16_t kMonoEquipment = 0x0030;    // monochrome adapter

  VideoBios(Console& con, uint16_t equipment, uint8_t mode, std::vector<uint8_t> rom = {})
      : con_(con), equipment_(equipment), mode_(mode), rom_(std::move(rom)) {}

  uint16_t equipmentWord() const { return equipment_; }
  uint8_t videoMode() const { return mode_; }
  void setVideoMode(uint8_t mode);
  std::span<const uint8_t> rom() const { return rom_; }
  // Every mode set so far, oldest first.
  const std::vector<uint8_t>& modeSets() const { return modeSets_; }

 private:
  Console& con_;
  uint16_t equipment_;
  uint8_t mode_;
  std::vector<uint8_t> rom_;
  std::vector<uint8_t> modeSets_;
};

// Monochrome when bits 4 and 5 of the equipment word are both set.
bool isMonochrome(uint16_t equipment);

struct Attributes {
  uint8_t title;
  uint8_t frame;
  uint8_t erase;
  bool operator==(const Attributes&) const = default;
};
Attributes attributesFor(bool monochrome);

// ---- The program ------------------------------------------------------------------------

struct FrameRect {
  int top, left, bottom, right;
  bool operator==(const FrameRect&) const = default;
};
// Frame i (12 the smallest, 1 the whole screen) of the opening and closing.
FrameRect frameRect(int i);

constexpr std::string_view kTitleLine1 = "BRESKALOMINE";
constexpr std::string_view kTitleLine2 = "TAVORINDELSKAMPURE";
constexpr std::string_view kNotice = "Licensed for use on this system";
constexpr std::string_view kPressAnyKey = "  Press any key to continue...  ";
constexpr uint8_t kTextWhiteOnBlack = 0x07;
constexpr uint8_t kTextYellowOnBlue = 0x1E;

class TitleScreen {
 public:
  TitleScreen(Console& con, VideoBios& bios, TickClock& clock)
      : con_(con), bios_(bios), clock_(clock) {}

  // Runs the whole show once; returns after the display has been restored.
  void run();

  // What the start-up found out; valid once run() has begun.
  bool monochrome() const { return mono_; }
  bool romIsCompaq() const { return compaq_; }
  uint8_t textAttribute() const { return textAttr_; }

 private:
  void pause();
  void clearScreen();
  void printAtCursor(std::string_view text);
  void showFrame(int i, bool removeAfter);

  Console& con_;
  VideoBios& bios_;
  TickClock& clock_;
  bool mono_ = false;
  bool compaq_ = false;
  Attributes attrs_{};
  uint8_t textAttr_ = kTextWhiteOnBlack;
};

}  // namespace kwx::banner
