// Windows, the screen and its modes, a window's own pixels, surfaces drawn onto windows, and the
// counted mouse cursor. The display buffer and the player call these; nothing outside
// src/platform/ sees the toolkit underneath.
//
// Coordinates are screen pixels unless a name says client. A window's pixels are what the screen
// shows in its client area: writes become visible with WindowPresent. Surfaces are drawn into a
// window's pixels with SurfaceDraw and likewise shown with WindowPresent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VexoWindow;

namespace vexo::platform {

struct Rect {
  int32_t x, y, w, h;
};

// A pixel format. fourCC packs its characters first-in-lowest, 0 for RGB; bitCount is the stored
// size (16 for 5-5-5, 32 for 8-8-8 with a spare byte), 0 when the format is unknown.
struct PixelLayout {
  uint32_t fourCC;
  uint32_t bitCount;
  uint32_t redMask, greenMask, blueMask, alphaMask;
};

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}
inline constexpr uint32_t kFourCCYV12 = FourCC('Y', 'V', '1', '2');
inline constexpr uint32_t kFourCCYUY2 = FourCC('Y', 'U', 'Y', '2');
inline constexpr uint32_t kFourCCUYVY = FourCC('U', 'Y', 'V', 'Y');

// Why the last failed platform operation failed, in the toolkit's own words ("" when it gave
// none). For messages on the terminal beside the player's own texts.
const char* PlatformLastError();

// The video subsystem, counted: each successful VideoStart is paired with one VideoStop. Without
// SDL_VIDEODRIVER in the environment the X11 driver is used when DISPLAY is set, Wayland when
// WAYLAND_DISPLAY is, else the windowless dummy driver.
bool VideoStart();
void VideoStop();
// Handles pending window-system events (sizes and positions settle here).
void VideoPumpEvents();

struct ScreenInfo {
  uint32_t width, height;
  uint32_t bitsPerPixel;  // 0 for a format the platform cannot describe
  PixelLayout layout;
};
// The screen showing the window (the first screen for null).
bool ScreenGet(VexoWindow* window, ScreenInfo* info);
// Switches the screen to width x height at that depth (0 = the current depth) with the window
// covering it. Succeeds only when the screen offers the mode and it took; otherwise nothing is
// left changed.
bool ScreenChangeMode(VexoWindow* window, uint32_t width, uint32_t height, uint32_t bitsPerPixel);
// Back to the desktop mode, the window where and as large as it was before.
void ScreenRestoreMode(VexoWindow* window);

enum : uint32_t {
  kWindowHidden = 1,
  kWindowBorderless = 2,
  kWindowTopmost = 4,
  kWindowResizable = 8,
};
// Position and size are of the client area. Destroy every surface drawn onto a window first.
VexoWindow* WindowCreate(const char* title, int32_t x, int32_t y, int32_t clientWidth,
                         int32_t clientHeight, uint32_t flags);
void WindowDestroy(VexoWindow* window);
void WindowShow(VexoWindow* window, bool show);
bool WindowIsVisible(VexoWindow* window);
bool WindowIsFullscreen(VexoWindow* window);
// The outer rectangle (border and caption included) and the client area, on the screen.
Rect WindowFrame(VexoWindow* window);
Rect WindowClient(VexoWindow* window);
// Moves the outer rectangle's top-left corner; sizes the client area.
void WindowMove(VexoWindow* window, int32_t x, int32_t y);
void WindowResize(VexoWindow* window, int32_t clientWidth, int32_t clientHeight);
void WindowSetTitle(VexoWindow* window, const char* title);
void WindowSetResizable(VexoWindow* window, bool resizable);
// Full screen without a mode change: the window loses its frame and covers the whole screen it
// is on (the one holding its centre); off, it gets back its frame, place and size.
bool WindowSetFullscreen(VexoWindow* window, bool on);
bool WindowCoversScreen(VexoWindow* window);
// The part of the screen showing the window (the first screen for null) that windows may use:
// the whole screen less the desktop's panels.
Rect ScreenUsableArea(VexoWindow* window);

struct PixelAccess {
  uint8_t* pixels;
  int32_t pitch;
  int32_t width, height;
  PixelLayout layout;
};

enum class LockStatus {
  kLocked,
  kLost,  // the pixels were made anew (the window changed size): not locked, lock again
  kFailed,
};
// The window's own pixels, in the screen's format.
bool WindowPixelLayout(VexoWindow* window, PixelLayout* layout);
LockStatus WindowPixelsLock(VexoWindow* window, PixelAccess* access);
void WindowPixelsUnlock(VexoWindow* window);
// For tests of the callers' failure paths: the next `count` locks that find the pixels in place
// fail, as a window system refusing access would. Pixels made anew are still reported first.
void WindowFailPixelLocks(VexoWindow* window, uint32_t count);
void WindowFill(VexoWindow* window, const Rect& client, uint32_t rgb);
// Shows what was written or drawn into the window's pixels: the client rectangles, or the whole
// client area when rects is null.
void WindowPresent(VexoWindow* window, const Rect* rects, int count);
// Reads shown pixels as 0xAARRGGBB words, row after row.
bool WindowReadPixels(VexoWindow* window, const Rect& client, uint32_t* argb);

enum class SurfaceMemory { kVideo, kSystem };
struct Surface;
// A surface drawn onto the window: video memory takes RGB layouts and YV12, YUY2, UYVY; system
// memory RGB layouts only. pitch 0 lets the platform choose. The memory is laid out as the pixel
// converters write it: YV12 is luma (height rows at pitch, pitch even), then V, then U, each
// height / 2 rows at pitch / 2; packed YUV pitches cover an even pixel count. Contents start black.
Surface* SurfaceCreate(VexoWindow* window, const PixelLayout& layout, int32_t width, int32_t height,
                       SurfaceMemory memory, int32_t pitch);
void SurfaceDestroy(Surface* surface);
// System-memory pixels stay where the first lock found them, locked or not.
bool SurfaceLock(Surface* surface, PixelAccess* access);
void SurfaceUnlock(Surface* surface);
// Draws source pixels scaled into a client rectangle, limited to clip when given.
void SurfaceDraw(VexoWindow* window, Surface* surface, const Rect& source, const Rect& client,
                 const Rect* clip);

// Every pixel format the platform knows, with its own name.
struct NamedLayout {
  std::string name;
  PixelLayout layout;
};
std::vector<NamedLayout> PixelFormats();

// The cursor's show count starts at 0; the cursor is shown while it is not negative. Returns
// the new count.
int32_t CursorShow(bool show);
bool CursorPosition(int32_t* x, int32_t* y);
void CursorSize(int32_t* width, int32_t* height);
bool MousePresent();
// Whether the cursor is painted into a window's pixels (rather than over them by the window
// system), so that writing those pixels can damage it.
bool CursorDrawnInWindowPixels();

}  // namespace vexo::platform
