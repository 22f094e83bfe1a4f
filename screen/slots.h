// The screen save area: 12 slots of 4,008 bytes, each a screen image followed by the
// window and the four attributes.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "screen/video.h"

namespace kwx {

class ScreenSaveArea {
 public:
  static constexpr size_t kSize = 65536;
  static constexpr size_t kSlotSize = 4008;
  static constexpr int kSlots = 12;
  static constexpr int kTraceSlot = 11;  // MENU and the trace box
  static constexpr int kSystemSlot = 12; // help screen, error line, SCROLL; MOUNT's place

  ScreenSaveArea() : bytes_(std::make_unique<std::array<uint8_t, kSize>>()) {}

  // Copies the screen, the window and the four attributes into slot n (1..12). Unless
  // keepAttributes, the configured attributes are then reloaded and the normal one made
  // current (MENU's save keeps them).
  void save(Video& video, int n, uint8_t normal, uint8_t high, uint8_t reverse, bool keepAttributes = false);
  // Puts slot n back: screen, window and attributes.
  void restore(Video& video, int n) const;
  uint8_t* slot(int n) { return bytes_->data() + (n - 1) * kSlotSize; }
  std::array<uint8_t, kSize>& bytes() { return *bytes_; }

 private:
  std::unique_ptr<std::array<uint8_t, kSize>> bytes_;
};

}  // namespace kwx
