// Saved screens: SAVES and REDSP through the slots of the screen save area and through
// images in the memory buffers, and the help screen.
#include <algorithm>

#include "screen/statements.h"

namespace kwx {
namespace {

// 24 rows × 80 columns × 2 bytes gives 3840 bytes; with characters only it is 1920.
constexpr size_t kRowsBytes = 3840;  // rows 1 to 24, characters and attributes
constexpr size_t kRowsChars = 1920;  // rows 1 to 24, characters only

}  // namespace

void saveScreen(ScreenHost& h, uint16_t n) {
  // n is 1-based. Numbers 1–10 use slots 1–10, 21–24 use buffers 1–4 with full cells, and 41–44
  // use buffers 1–4 with characters only. Any other number, including 0 (which masks to 255), does
  // nothing.
  int v = (n - 1) & 0xFF;
  Video& video = h.video();
  if (v <= 9) {
    ScreenSettings cfg = h.settings();
    h.screens().save(video, v + 1, cfg.normal, cfg.high, cfg.reverse);
    return;
  }
  const ScreenImage& img = video.console().video();
  if (v >= 20 && v <= 23) {
    std::span<uint8_t> dst = h.values().memoryBuffer(v - 19, 0, kRowsBytes);
    std::copy(img.begin(), img.begin() + kRowsBytes, dst.begin());
  } else if (v >= 40 && v <= 43) {
    std::span<uint8_t> dst = h.values().memoryBuffer(v - 39, 0, kRowsChars);
    // Even bytes of the image are the characters, and odd bytes the attributes.
    for (size_t i = 0; i < kRowsChars; ++i) dst[i] = img[2 * i];
  }
}

void redisplayScreen(ScreenHost& h, uint16_t n) {
  int v = (n - 1) & 0xFF;
  Video& video = h.video();
  if (v <= 9) {
    h.screens().restore(video, v + 1);
    return;
  }
  if ((v >= 20 && v <= 23) || (v >= 40 && v <= 43)) {
    ScreenImage img;
    // Starts from the current screen, so row 25 is kept, and with characters-only images the
    // attributes are kept too.
    video.copyOut(img);
    if (v <= 23) {
      std::span<uint8_t> src = h.values().memoryBuffer(v - 19, 0, kRowsBytes);
      std::copy(src.begin(), src.end(), img.begin());
    } else {
      std::span<uint8_t> src = h.values().memoryBuffer(v - 39, 0, kRowsChars);
      for (size_t i = 0; i < kRowsChars; ++i) img[2 * i] = src[i];
    }
    video.copyIn(img);
  }
}

void showHelpScreen(ScreenHost& h) {
  Video& video = h.video();
  VideoState& s = video.state();
  ScreenSettings cfg = h.settings();
  h.screens().save(video, ScreenSaveArea::kSystemSlot, cfg.normal, cfg.high, cfg.reverse);
  // A help image shorter than the screen leaves the rest of the cells zero.
  ScreenImage img{};
  std::span<const uint8_t> help = h.helpImage();
  std::copy_n(help.begin(), std::min(help.size(), img.size()), img.begin());
  video.copyIn(img);
  // Full-screen mode lets the prompt go on row 25 whatever the window is; it is switched off
  // before the slot's window comes back.
  s.fullScreenMode = VideoState::kFullScreenOn;
  video.setCursor(1, 25);
  for (char c : std::string_view("Press any key to continue ")) video.putScreenChar(static_cast<uint8_t>(c));
  readKey(video.console());
  s.fullScreenMode = 0;
  h.screens().restore(video, ScreenSaveArea::kSystemSlot);
}

}  // namespace kwx
