// Keeping the mouse cursor out of pictures written straight into the window's pixels: the
// counted hide and show around a lock, and the probe that tells whether they are needed.
#include "display/display_state.h"

using namespace vexo;

uint32_t HideCursorIfOver(VexoWindow* window, int32_t x, int32_t y, uint32_t width,
                          uint32_t height) {
  static int32_t cursorWidth = -1, cursorHeight = -1;
  if (cursorWidth < 0) platform::CursorSize(&cursorWidth, &cursorHeight);
  int64_t left = x, top = y;
  if (window) {
    const platform::Rect client = platform::WindowClient(window);
    left += client.x;
    top += client.y;
  }
  int32_t cx, cy;
  if (!platform::CursorPosition(&cx, &cy)) return 0;
  const bool over = cx < left + width && left < int64_t(cx) + cursorWidth && cy < top + height &&
                    top < int64_t(cy) + cursorHeight;
  if (!over) return 0;
  uint32_t calls = 0;
  do {
    ++calls;
  } while (platform::CursorShow(false) >= 0);
  return calls;
}

void ShowCursorTimes(uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) platform::CursorShow(true);
}

uint32_t SoftwareCursorProbe(VexoWindow* window) {
  if (!window || !platform::MousePresent()) return 0;
  return platform::CursorDrawnInWindowPixels() ? 1 : 0;
}
