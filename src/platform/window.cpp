// Video subsystem, screen and modes, windows, a window's pixels and the counted cursor on SDL2.
#include <cstdlib>
#include <cstring>

#include "platform/video_internal.h"

namespace vexo::platform {
namespace {

// One count shared by every CursorShow call in the process. Two hides and then one show leave it
// at -1, so the cursor stays hidden.
int32_t g_cursorCount = 0;

// DISPLAY is tested first, so with both variables set X11 is chosen.
const char* DefaultVideoDriver() {
  if (std::getenv("DISPLAY")) return "x11";
  if (std::getenv("WAYLAND_DISPLAY")) return "wayland";
  return "dummy";
}

// A null window, or an index query that fails and returns a negative value, both fall back to
// display 0.
int DisplayOf(VexoWindow* window) {
  int index = window ? SDL_GetWindowDisplayIndex(window->sdl) : 0;
  return index < 0 ? 0 : index;
}

// When the query fails all four borders read 0. WindowFrame then equals the client rectangle, and
// WindowMove places the client area at the given point.
void Borders(VexoWindow* window, int* top, int* left, int* bottom, int* right) {
  if (SDL_GetWindowBordersSize(window->sdl, top, left, bottom, right) != 0) {
    *top = *left = *bottom = *right = 0;
  }
}

}  // namespace

const char* PlatformLastError() {
  return SDL_GetError();
}

bool VideoStart() {
  // Hints are set before the subsystem starts, so the driver choice takes effect. A user's
  // SDL_VIDEODRIVER is left to the toolkit.
  if (!std::getenv("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, DefaultVideoDriver());
  // The window's pixels stay in the screen's own format, and the software renderer draws into
  // those same pixels, so direct writes, memory surfaces and textures all meet there.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Keeps a full-screen window from being minimized when focus moves to another window.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

void VideoStop() {
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void VideoPumpEvents() {
  SDL_PumpEvents();
}

bool ScreenGet(VexoWindow* window, ScreenInfo* info) {
  *info = {};
  SDL_DisplayMode mode;
  if (SDL_GetCurrentDisplayMode(DisplayOf(window), &mode) != 0) return false;
  info->width = uint32_t(mode.w);
  info->height = uint32_t(mode.h);
  info->layout = LayoutOf(mode.format);
  info->bitsPerPixel = info->layout.bitCount;
  return true;
}

bool ScreenChangeMode(VexoWindow* window, uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
  if (!window) return false;
  int display = DisplayOf(window);
  SDL_DisplayMode current;
  if (SDL_GetCurrentDisplayMode(display, &current) != 0) return false;
  // Depth 0 takes the current depth. On a 32-bit desktop, a request for 640 x 480 x 0 matches only
  // 32-bit 640 x 480 modes.
  uint32_t bits = bitsPerPixel ? bitsPerPixel : LayoutOf(current.format).bitCount;
  // Only a mode the screen lists: asked for anything else, the toolkit would pick the nearest
  // mode and call that a success.
  SDL_DisplayMode chosen{};
  bool found = false;
  // The first listed mode that matches is chosen. Modes whose query fails are skipped.
  for (int i = 0, n = SDL_GetNumDisplayModes(display); i < n && !found; ++i) {
    SDL_DisplayMode m;
    if (SDL_GetDisplayMode(display, i, &m) != 0) continue;
    found =
        uint32_t(m.w) == width && uint32_t(m.h) == height && LayoutOf(m.format).bitCount == bits;
    if (found) chosen = m;
  }
  if (!found) return false;
  // The desktop place is saved only on the first change. A second change while one is already in
  // effect still restores to the original place.
  if (!window->modeChanged) {
    SDL_GetWindowPosition(window->sdl, &window->windowed.x, &window->windowed.y);
    SDL_GetWindowSize(window->sdl, &window->windowed.w, &window->windowed.h);
  }
  // Set before trying, because ScreenRestoreMode does nothing unless the flag is set. Without it a
  // failure below would not be undone.
  window->modeChanged = true;
  SDL_DisplayMode now;
  // A change the toolkit reports as done but that left a different size is also treated as failure
  // and undone.
  if (SDL_SetWindowDisplayMode(window->sdl, &chosen) != 0 ||
      SDL_SetWindowFullscreen(window->sdl, SDL_WINDOW_FULLSCREEN) != 0 ||
      SDL_GetCurrentDisplayMode(display, &now) != 0 || now.w != chosen.w || now.h != chosen.h) {
    ScreenRestoreMode(window);
    return false;
  }
  return true;
}

void ScreenRestoreMode(VexoWindow* window) {
  if (!window || !window->modeChanged) return;
  // Full screen is left before the size and position go back.
  SDL_SetWindowFullscreen(window->sdl, 0);
  SDL_SetWindowSize(window->sdl, window->windowed.w, window->windowed.h);
  SDL_SetWindowPosition(window->sdl, window->windowed.x, window->windowed.y);
  window->modeChanged = false;
}

VexoWindow* WindowCreate(const char* title, int32_t x, int32_t y, int32_t clientWidth,
                         int32_t clientHeight, uint32_t flags) {
  // Every window holds one VideoStart count. It is released on a failed create here, or in
  // WindowDestroy.
  if (!VideoStart()) return nullptr;
  Uint32 sdlFlags = (flags & kWindowHidden) ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
  if (flags & kWindowBorderless) sdlFlags |= SDL_WINDOW_BORDERLESS;
  if (flags & kWindowTopmost) sdlFlags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (flags & kWindowResizable) sdlFlags |= SDL_WINDOW_RESIZABLE;
  // A null title becomes empty, and the given size is used as the client size.
  SDL_Window* sdl = SDL_CreateWindow(title ? title : "", x, y, clientWidth, clientHeight, sdlFlags);
  if (!sdl) {
    VideoStop();
    return nullptr;
  }
  auto* window = new VexoWindow;
  window->sdl = sdl;
  return window;
}

void WindowDestroy(VexoWindow* window) {
  if (!window) return;
  // The mode is restored and the renderer destroyed while the window still exists. The count taken
  // in WindowCreate is released last.
  ScreenRestoreMode(window);
  if (window->renderer) SDL_DestroyRenderer(window->renderer);
  SDL_DestroyWindow(window->sdl);
  delete window;
  VideoStop();
}

void WindowShow(VexoWindow* window, bool show) {
  if (show) {
    SDL_ShowWindow(window->sdl);
  } else {
    SDL_HideWindow(window->sdl);
  }
}

bool WindowIsVisible(VexoWindow* window) {
  Uint32 flags = SDL_GetWindowFlags(window->sdl);
  // A minimized window counts as not visible even when shown.
  return (flags & SDL_WINDOW_SHOWN) && !(flags & SDL_WINDOW_MINIMIZED);
}

bool WindowIsFullscreen(VexoWindow* window) {
  return (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_FULLSCREEN) != 0;
}

Rect WindowClient(VexoWindow* window) {
  Rect r{};
  // The toolkit's position and size are those of the client area.
  SDL_GetWindowPosition(window->sdl, &r.x, &r.y);
  SDL_GetWindowSize(window->sdl, &r.w, &r.h);
  return r;
}

Rect WindowFrame(VexoWindow* window) {
  Rect r = WindowClient(window);
  int top, left, bottom, right;
  Borders(window, &top, &left, &bottom, &right);
  // The client area grows by the borders: a client at (100, 80) of 640 x 480 with borders top 30,
  // left 2, bottom 2 and right 2 gives (98, 50) of 644 x 512.
  return {r.x - left, r.y - top, r.w + left + right, r.h + top + bottom};
}

void WindowMove(VexoWindow* window, int32_t x, int32_t y) {
  int top, left, bottom, right;
  Borders(window, &top, &left, &bottom, &right);
  // The given point is the outer corner, so the borders are added to reach the client position.
  SDL_SetWindowPosition(window->sdl, x + left, y + top);
}

void WindowResize(VexoWindow* window, int32_t clientWidth, int32_t clientHeight) {
  SDL_SetWindowSize(window->sdl, clientWidth, clientHeight);
}

void WindowSetTitle(VexoWindow* window, const char* title) {
  if (window) SDL_SetWindowTitle(window->sdl, title ? title : "");
}

void WindowSetResizable(VexoWindow* window, bool resizable) {
  if (window) SDL_SetWindowResizable(window->sdl, resizable ? SDL_TRUE : SDL_FALSE);
}

// The window is made to cover the screen itself rather than asking the desktop for its full-screen
// state: that works the same with any window manager or none, and changes no mode.
bool WindowSetFullscreen(VexoWindow* window, bool on) {
  // Refused while a mode change is in effect. Asking for the state already in place succeeds
  // without doing anything.
  if (!window || window->modeChanged) return false;
  if (on == window->covering) return true;
  if (on) {
    SDL_Rect screen;
    if (SDL_GetDisplayBounds(DisplayOf(window), &screen) != 0) return false;
    SDL_GetWindowPosition(window->sdl, &window->beforeCover.x, &window->beforeCover.y);
    SDL_GetWindowSize(window->sdl, &window->beforeCover.w, &window->beforeCover.h);
    // The border state is remembered so that leaving the covering state does not give a frame to a
    // window that had none.
    window->hadFrame = !(SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_BORDERLESS);
    SDL_SetWindowBordered(window->sdl, SDL_FALSE);
    SDL_SetWindowPosition(window->sdl, screen.x, screen.y);
    SDL_SetWindowSize(window->sdl, screen.w, screen.h);
    SDL_RaiseWindow(window->sdl);
  } else {
    SDL_SetWindowBordered(window->sdl, window->hadFrame ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowSize(window->sdl, window->beforeCover.w, window->beforeCover.h);
    SDL_SetWindowPosition(window->sdl, window->beforeCover.x, window->beforeCover.y);
  }
  window->covering = on;
  return true;
}

bool WindowCoversScreen(VexoWindow* window) {
  return window && window->covering;
}

Rect ScreenUsableArea(VexoWindow* window) {
  SDL_Rect r{};
  // Falls back to the whole screen when the usable area is unknown, and to an empty rectangle when
  // neither can be read.
  if (SDL_GetDisplayUsableBounds(DisplayOf(window), &r) != 0 &&
      SDL_GetDisplayBounds(DisplayOf(window), &r) != 0) {
    r = {};
  }
  return {r.x, r.y, r.w, r.h};
}

bool WindowPixelLayout(VexoWindow* window, PixelLayout* layout) {
  SDL_Surface* pixels = window ? SDL_GetWindowSurface(window->sdl) : nullptr;
  if (!pixels) return false;
  *layout = LayoutOf(pixels->format->format);
  return true;
}

LockStatus WindowPixelsLock(VexoWindow* window, PixelAccess* access) {
  // A second lock before an unlock fails.
  if (!window || window->lockedPixels) return LockStatus::kFailed;
  // Queued renderer drawing lands in the pixels before direct writes start.
  FlushRenderer(window);
  SDL_Surface* pixels = SDL_GetWindowSurface(window->sdl);
  if (!pixels) return LockStatus::kFailed;
  // On the first lock pixelsWidth is 0, so the size is only recorded. Later, a window grown from
  // 640 x 480 to 800 x 600 returns kLost once with the new size stored, and the next call locks.
  if (pixels->w != window->pixelsWidth || pixels->h != window->pixelsHeight) {
    bool had = window->pixelsWidth != 0;
    window->pixelsWidth = pixels->w;
    window->pixelsHeight = pixels->h;
    if (had) return LockStatus::kLost;
  }
  // Checked after the size test, so pixels made anew are reported before a test failure is used
  // up.
  if (window->failPixelLocks > 0) {
    --window->failPixelLocks;
    return LockStatus::kFailed;
  }
  // The surface is locked only when the toolkit needs it.
  if (SDL_MUSTLOCK(pixels) && SDL_LockSurface(pixels) != 0) return LockStatus::kFailed;
  window->lockedPixels = pixels;
  *access = {static_cast<uint8_t*>(pixels->pixels), pixels->pitch, pixels->w, pixels->h,
             LayoutOf(pixels->format->format)};
  return LockStatus::kLocked;
}

void WindowFailPixelLocks(VexoWindow* window, uint32_t count) {
  if (window) window->failPixelLocks = count;
}

void WindowPixelsUnlock(VexoWindow* window) {
  if (!window || !window->lockedPixels) return;
  // Unlocking is skipped when nothing is locked.
  if (SDL_MUSTLOCK(window->lockedPixels)) SDL_UnlockSurface(window->lockedPixels);
  window->lockedPixels = nullptr;
}

void WindowFill(VexoWindow* window, const Rect& client, uint32_t rgb) {
  FlushRenderer(window);
  SDL_Surface* pixels = SDL_GetWindowSurface(window->sdl);
  if (!pixels) return;
  SDL_Rect r{client.x, client.y, client.w, client.h};
  // 0xRRGGBB is split into bytes and mapped to the window's format: 0x102030 gives red 0x10, green
  // 0x20 and blue 0x30.
  SDL_FillRect(pixels, &r,
               SDL_MapRGB(pixels->format, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)));
}

void WindowPresent(VexoWindow* window, const Rect* rects, int count) {
  FlushRenderer(window);
  SDL_Surface* pixels = SDL_GetWindowSurface(window->sdl);
  if (!pixels) return;
  if (!rects) {
    SDL_UpdateWindowSurface(window->sdl);
    return;
  }
  SDL_Rect bounds{0, 0, pixels->w, pixels->h};
  // Each rectangle is clipped to the pixels, and rectangles that fall fully outside are dropped
  // before being shown.
  for (int i = 0; i < count; ++i) {
    SDL_Rect r{rects[i].x, rects[i].y, rects[i].w, rects[i].h}, shown;
    if (SDL_IntersectRect(&r, &bounds, &shown))
      SDL_UpdateWindowSurfaceRects(window->sdl, &shown, 1);
  }
}

bool WindowReadPixels(VexoWindow* window, const Rect& client, uint32_t* argb) {
  FlushRenderer(window);
  SDL_Surface* pixels = SDL_GetWindowSurface(window->sdl);
  // The rectangle must lie fully inside the pixels and must not be empty.
  if (!pixels || client.x < 0 || client.y < 0 || client.w <= 0 || client.h <= 0 ||
      client.x + client.w > pixels->w || client.y + client.h > pixels->h) {
    return false;
  }
  // Address of the first pixel. For example, at x 10 and y 2 with pitch 2560 and 4 bytes per
  // pixel, the offset is 2 * 2560 + 10 * 4 = 5160.
  const auto* first = static_cast<const uint8_t*>(pixels->pixels) + client.y * pixels->pitch +
                      client.x * pixels->format->BytesPerPixel;
  // The output rows are packed tightly at client.w * 4 bytes each.
  return SDL_ConvertPixels(client.w, client.h, pixels->format->format, first, pixels->pitch,
                           SDL_PIXELFORMAT_ARGB8888, argb, client.w * 4) == 0;
}

int32_t CursorShow(bool show) {
  g_cursorCount += show ? 1 : -1;
  // Only the sign of the count matters for showing or hiding the cursor.
  SDL_ShowCursor(g_cursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return g_cursorCount;
}

bool CursorPosition(int32_t* x, int32_t* y) {
  // Screen coordinates are read from the global mouse state, and the result is true in every case.
  SDL_GetGlobalMouseState(x, y);
  return true;
}

// The toolkit does not report the pointer's image size; pointer images here are at most 32
// pixels square.
void CursorSize(int32_t* width, int32_t* height) {
  *width = *height = 32;
}

bool MousePresent() {
  const char* driver = SDL_GetCurrentVideoDriver();
  // The windowless drivers count as having no mouse, as does a video subsystem that has not
  // started.
  return driver && std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0;
}

// The window system composes the pointer over windows (a cursor plane or sprite); it is never
// painted into the pixels a window writes.
bool CursorDrawnInWindowPixels() {
  return false;
}

}  // namespace vexo::platform
