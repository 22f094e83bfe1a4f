// The text screen and keyboard the system runs on: an 80 x 25 array of code page 437
// character and attribute cells (the video memory) plus a BIOS-style keyboard.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace kwx {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenBytes = kScreenCols * kScreenRows * 2;

using ScreenImage = std::array<uint8_t, kScreenBytes>;

// A keystroke as the BIOS keyboard service delivers it: character code and scan code.
// Extended keys (function and cursor keys) have character code 0.
struct BiosKey {
  uint8_t ch = 0;
  uint8_t scan = 0;
  bool operator==(const BiosKey&) const = default;
};

// Thrown by a console that has no more keys to give (a scripted run has ended its input).
class InputExhausted : public std::runtime_error {
 public:
  InputExhausted() : std::runtime_error("no more keys") {}
};

class Console {
 public:
  virtual ~Console() = default;

  // Video memory: cell (col, row), 0-based, is bytes 2 * (row * 80 + col) and the next.
  const ScreenImage& video() const { return video_; }
  uint8_t charAt(int col, int row) const { return video_[2 * (row * kScreenCols + col)]; }
  uint8_t attrAt(int col, int row) const { return video_[2 * (row * kScreenCols + col) + 1]; }
  void putCell(int col, int row, uint8_t ch, uint8_t attr);
  // Writes count copies of a cell from (col, row) onward, clipped at the row's end.
  void fillCells(int col, int row, int count, uint8_t ch, uint8_t attr);
  // Blanks the rectangle (inclusive, 0-based) with attr, as the BIOS scroll service does
  // with a line count of 0; coordinates are clipped to the screen.
  void blankRect(int left, int top, int right, int bottom, uint8_t attr);
  void copyOut(ScreenImage& dst) const { dst = video_; }
  void copyIn(const ScreenImage& src);

  // Hardware cursor, 0-based absolute; positions off the screen hide it.
  void setCursor(int col, int row) {
    cursorCol_ = col;
    cursorRow_ = row;
    dirty_ = true;
  }
  int cursorCol() const { return cursorCol_; }
  int cursorRow() const { return cursorRow_; }
  // Cursor shape as start and end scan lines; start line with bit 5 set turns it off.
  void setCursorShape(uint8_t start, uint8_t end) {
    cursorStart_ = start;
    cursorEnd_ = end;
    dirty_ = true;
  }
  bool cursorVisible() const { return (cursorStart_ & 0x20) == 0; }
  uint8_t cursorStart() const { return cursorStart_; }
  uint8_t cursorEnd() const { return cursorEnd_; }

  virtual void beep() = 0;
  // The next keystroke without removing it; never waits.
  virtual std::optional<BiosKey> peekKey() = 0;
  // Waits for a keystroke and removes it.
  virtual BiosKey readKey() = 0;
  // Makes the terminal show the video memory now.
  virtual void present() {}
  // Hands the terminal to a child process and takes it back afterwards.
  virtual void suspend() {}
  virtual void resume() {}

 protected:
  bool dirty_ = true;

 private:
  ScreenImage video_{};
  int cursorCol_ = 0;
  int cursorRow_ = 0;
  uint8_t cursorStart_ = 11;
  uint8_t cursorEnd_ = 12;
};

// Cells in memory and keys from a queue: tests and scripted runs.
class MemoryConsole : public Console {
 public:
  MemoryConsole();
  void pushKey(BiosKey k) { keys_.push_back(Entry{k, false}); }
  // Queues a printable character or control code as the key that types it.
  void pushChar(uint8_t c);
  // Queues a snapshot mark: when a read reaches it, onSnap runs (the program is then
  // waiting for the next key) and the mark is dropped. Peeks do not see it.
  void pushSnap() { keys_.push_back(Entry{{}, true}); }
  std::function<void(const MemoryConsole&)> onSnap;
  // Keys still queued (snapshot marks not counted).
  size_t pendingKeys() const;
  int beeps() const { return beeps_; }

  void beep() override { ++beeps_; }
  std::optional<BiosKey> peekKey() override;
  // Throws InputExhausted when the queue is empty.
  BiosKey readKey() override;

  // Row r (0-based) as UTF-8 text, 80 glyphs.
  std::string rowText(int r) const;
  // The whole screen as 25 lines of UTF-8 text.
  std::string screenText() const;
  // Row r's attribute bytes as 160 hexadecimal digits.
  std::string rowAttrs(int r) const;

 private:
  struct Entry {
    BiosKey key;
    bool snap;
  };
  std::deque<Entry> keys_;
  int beeps_ = 0;
};

}  // namespace kwx
