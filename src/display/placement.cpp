// Where a display buffer shows and how large: placement in the window, window alignment,
// on-screen scaling, showing written pixels and overlays.
#include <algorithm>
#include <vector>

#include "display/display_state.h"
#include "vexo/convert.h"

using namespace vexo;
using namespace vexo::display;

namespace {

// The scaling ability that going from size to target needs along one axis (0 for none). The
// ability bits of an axis are ordered: stretch whole, stretch any, shrink whole, shrink any.
uint32_t ScaleNeed(uint32_t size, uint32_t target, uint32_t stretchWhole) {
  if (target == size) return 0;
  if (target > size) return target % size == 0 ? stretchWhole : stretchWhole >> 1;
  return target && size % target == 0 ? stretchWhole >> 2 : stretchWhole >> 3;
}

// A buffer rectangle mapped onto the client area at the on-screen size.
platform::Rect OnScreen(const BlitBuffer* b, const MovieRect& r) {
  auto along = [](uint32_t v, uint32_t onScreen, uint32_t size) {
    return int32_t(uint64_t(v) * onScreen / size);
  };
  return {b->clientX + along(r.x, b->onScreenWidth, b->width),
          b->clientY + along(r.y, b->onScreenHeight, b->height),
          along(r.width, b->onScreenWidth, b->width),
          along(r.height, b->onScreenHeight, b->height)};
}

// The overlay's source and client rectangles after clipping to the screen; false when nothing
// of it is on the screen.
bool OverlayPlacement(const BlitBuffer* b, platform::Rect* source, platform::Rect* client) {
  int64_t srcLeft = 0, srcTop = 0, srcRight = b->width, srcBottom = b->height;
  int64_t left = b->screenX, top = b->screenY;
  int64_t right = left + b->onScreenWidth, bottom = top + b->onScreenHeight;
  // The source edge moves by as many buffer pixels as the screen edge cuts off, so that a scaled
  // overlay keeps its geometry.
  if (left <= 0) {
    srcLeft += -left * b->width / b->onScreenWidth;
    left = 0;
  }
  if (top <= 0) {
    srcTop += -top * b->height / b->onScreenHeight;
    top = 0;
  }
  if (right > b->screenWidth) {
    srcRight -= (right - b->screenWidth) * b->width / b->onScreenWidth;
    right = b->screenWidth;
  }
  if (bottom > b->screenHeight) {
    srcBottom -= (bottom - b->screenHeight) * b->height / b->onScreenHeight;
    bottom = b->screenHeight;
  }
  if (left >= right || top >= bottom || srcLeft >= srcRight || srcTop >= srcBottom) return false;
  const int64_t originX = b->screenX - b->clientX, originY = b->screenY - b->clientY;
  *source = {int32_t(srcLeft), int32_t(srcTop), int32_t(srcRight - srcLeft),
             int32_t(srcBottom - srcTop)};
  *client = {int32_t(left - originX), int32_t(top - originY), int32_t(right - left),
             int32_t(bottom - top)};
  return true;
}

}  // namespace

namespace vexo::display {

void OverlayUpdate(BlitBuffer* b, OverlayMode mode) {
  if (!b->isOverlay) return;
  platform::Rect source, client;
  if (!platform::WindowIsVisible(b->window) || !OverlayPlacement(b, &source, &client)) return;
  if (mode == OverlayMode::kHide) b->overlayShown = 0;
  if (mode == OverlayMode::kShow) b->overlayShown = 1;
  if (!b->overlayShown) return;
  platform::SurfaceDraw(b->window, static_cast<platform::Surface*>(b->surface), source, client,
                        nullptr);
  platform::WindowPresent(b->window, &client, 1);
}

}  // namespace vexo::display

uint32_t BlitBufferPlace(BlitBuffer* b, int32_t x, int32_t y) {
  if (!b) return 0;
  const platform::Rect client = platform::WindowClient(b->window);
  b->screenX = client.x + x;
  b->screenY = client.y + y;
  b->clientX = x;
  b->clientY = y;
  b->copyFlags |= kCopyWholeFrame;
  OverlayUpdate(b, OverlayMode::kKeep);
  return 1;
}

void BlitBufferAlignWindow(const BlitBuffer* b, int32_t* windowX, int32_t* windowY) {
  if (!b || !windowX || !windowY) return;
  const uint32_t bytes = b->screenBitsPerPixel / 8;
  const int64_t step = bytes == 4 ? 2 : bytes == 3 ? 8 : 4;
  int64_t x = int64_t(*windowX) + b->clientOffsetX;
  int64_t y = int64_t(*windowY) + b->clientOffsetY;
  const int64_t lastX = int64_t(b->screenWidth) - b->width;
  const int64_t lastY = int64_t(b->screenHeight) - b->height;
  if (b->isPrimary) {
    x = std::max<int64_t>(std::min(x, lastX), 0);
    y = std::max<int64_t>(std::min(y, lastY), 0);
  }
  const int64_t down = x - ((x % step) + step) % step;
  const int64_t up = down == x ? x : down + step;
  // Rounding up must not push a primary buffer past the screen's right edge.
  x = b->isPrimary && up > lastX ? down : up;
  *windowX = int32_t(x - b->clientOffsetX);
  *windowY = int32_t(y - b->clientOffsetY);
}

uint32_t BlitBufferSetScale(BlitBuffer* b, uint32_t width, uint32_t height) {
  if (!b) return 0;
  if (!width) width = b->screenWidth;
  if (!height) height = b->screenHeight;
  const uint32_t needX = ScaleNeed(b->width, width, kScaleStretchXWhole);
  const uint32_t needY = ScaleNeed(b->height, height, kScaleStretchYWhole);
  // A size of 0 (a screen that reported none) is never taken.
  const bool okX = width && (!needX || (b->scalingCaps & needX));
  const bool okY = height && (!needY || (b->scalingCaps & needY));
  if (okX) b->onScreenWidth = width;
  if (okY) b->onScreenHeight = height;
  b->windowWidth = b->onScreenWidth + b->frameWidthTotal;
  b->windowHeight = b->onScreenHeight + b->frameHeightTotal;
  return okX && okY;
}

void BlitBufferBlit(BlitBuffer* b, const MovieRect* rects, uint32_t count) {
  if (!b || !count || b->isPrimary) return;
  const MovieRect whole{0, 0, b->width, b->height};
  if (!rects) count = 1;
  std::vector<platform::Rect> shown;
  shown.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const MovieRect& r = rects ? rects[i] : whole;
    const platform::Rect area = OnScreen(b, r);
    if (b->isOverlay) {
      // Where the screen lets the overlay through, it shows as placed.
      platform::Rect source, client;
      if (!b->overlayShown || !OverlayPlacement(b, &source, &client)) continue;
      platform::SurfaceDraw(b->window, static_cast<platform::Surface*>(b->surface), source, client,
                            &area);
    } else {
      const platform::Rect source{int32_t(r.x), int32_t(r.y), int32_t(r.width), int32_t(r.height)};
      auto* surface =
          static_cast<platform::Surface*>(b->memorySurface ? b->memorySurface : b->surface);
      platform::SurfaceDraw(b->window, surface, source, area, nullptr);
    }
    shown.push_back(area);
  }
  if (!shown.empty()) platform::WindowPresent(b->window, shown.data(), int(shown.size()));
}
