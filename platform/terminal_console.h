// The console on a real terminal, through ncursesw.
#pragma once
#include <chrono>
#include <string>

#include "platform/console.h"
#include "platform/keydecode.h"

namespace kwx {

class TerminalConsole : public Console {
 public:
  // Takes over the terminal on standard input and output. Throws std::runtime_error when
  // they are not a terminal.
  TerminalConsole();
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void beep() override;
  std::optional<BiosKey> peekKey() override;
  BiosKey readKey() override;
  void present() override;
  void suspend() override;
  void resume() override;

  // Puts the terminal back into its normal mode; safe to call more than once.
  void restore();

 private:
  void draw(bool full);
  void drawTooSmall();
  // Reads what the terminal has sent, waiting at most timeoutMs (-1: forever).
  void fillInput(int timeoutMs);
  std::optional<BiosKey> takeKey(bool wait, bool consume);
  short pairFor(uint8_t attr);
  void handleResize();

  void* screen_ = nullptr;  // the curses SCREEN
  std::string input_;
  std::optional<BiosKey> peeked_;
  KeyDecoderOptions decodeOpt_;
  bool active_ = false;
  bool tooSmall_ = false;
  bool manyColours_ = false;
  short pairs_[256] = {};
  short nextPair_ = 1;
  ScreenImage shown_{};
  bool shownValid_ = false;
  std::chrono::steady_clock::time_point lastPresent_{};
  std::chrono::steady_clock::time_point dirtySince_{};  // first peek that found the screen changed
  bool dirtyTiming_ = false;
};

}  // namespace kwx
