/*
 * Copies the screen image and 8 bytes of state (the window edges and the four attributes) into a
 * numbered slot, and copies them back. save and restore use the same offsets: bytes 4000 to 4007
 * follow the image.
 */
#include "screen/slots.h"

#include <algorithm>

namespace kwx {

void ScreenSaveArea::save(Video& video, int n, uint8_t normal, uint8_t high, uint8_t reverse, bool keepAttributes) {
  uint8_t* p = slot(n);
  ScreenImage img;
  video.copyOut(img);
  std::copy(img.begin(), img.end(), p);
  VideoState& s = video.state();
  p[4000] = s.windowLeft;
  p[4001] = s.windowTop;
  p[4002] = s.windowBottom;
  p[4003] = s.windowRight;
  p[4004] = s.currentAttr;
  p[4005] = s.normalAttr;
  p[4006] = s.highAttr;
  p[4007] = s.reverseAttr;
  // Reloading the configured colours after a save means code shown over a saved screen starts in
  // plain colours.
  if (!keepAttributes) {
    video.loadAttributes(normal, high, reverse);
    s.currentAttr = s.normalAttr;
  }
}

void ScreenSaveArea::restore(Video& video, int n) const {
  const uint8_t* p = bytes_->data() + (n - 1) * kSlotSize;
  ScreenImage img;
  std::copy(p, p + kScreenBytes, img.begin());
  video.copyIn(img);
  VideoState& s = video.state();
  s.windowLeft = p[4000];
  s.windowTop = p[4001];
  s.windowBottom = p[4002];
  s.windowRight = p[4003];
  s.currentAttr = p[4004];
  s.normalAttr = p[4005];
  s.highAttr = p[4006];
  s.reverseAttr = p[4007];
}

}  // namespace kwx
