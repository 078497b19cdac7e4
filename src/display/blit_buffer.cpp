// Opening a display buffer in one of the ten blit styles (or the first of them that works),
// locking and unlocking it, clearing it to black, and closing it.
#include <cstring>

#include "display/display_state.h"
#include "display/pixels.h"
#include "vexo/convert.h"

using namespace vexo;
using namespace vexo::display;

namespace {

// Indexed by the style number kept in a buffer. Entry 0 is empty because style 0 marks a buffer
// with no open style.
constexpr const char* kStyleNames[] = {
    "",
    "DirectDraw primary surface",
    "DIB Section",
    "DirectDraw YV12 overlay",
    "DirectDraw YUY2 overlay",
    "DirectDraw UYVY overlay",
    "DirectDraw YV12 off-screen surface",
    "DirectDraw YUY2 off-screen surface",
    "DirectDraw UYVY off-screen surface",
    "DirectDraw RGB off-screen video surface",
    "DirectDraw RGB off-screen system surface",
};

constexpr const char* kNoDevice = "DirectDraw is not available";
constexpr const char* kModeNotSupported = "Video mode not supported.";
constexpr const char* kPaletted = "256 color mode not supported.";
constexpr const char* kNoMemorySurface = "Unable to create DIBSection.";
constexpr const char* kNoStyle = "No capable blitting style available.";

// What one open has taken so far and what the chosen style made.
struct Opening {
  // Filled in as styles are tried. Release undoes whatever is set here, whether an open failed
  // partway or the buffer is being closed.
  VexoWindow* window;
  // caps is the scaling part of flags. A style whose scaling mask does not cover it is skipped.
  uint32_t width, height, flags, caps;
  bool deviceHeld = false, modeHeld = false;
  uint32_t style = 0, copyFlags = 0, scalingCaps = 0;
  bool isPrimary = false, isOverlay = false, isOffscreen = false, cursorMustHide = false;
  platform::Surface* surface = nullptr;
  platform::Surface* memory = nullptr;
  uint8_t* memoryBits = nullptr;
  uint32_t memoryPitch = 0;
};

SurfacePixelFormat FormatOf(const platform::PixelLayout& l) {
  return {l.fourCC, l.bitCount, l.redMask, l.greenMask, l.blueMask, l.alphaMask};
}

bool TryPrimary(Opening& o) {
  const DisplayState& s = State();
  // Pixels written in place must fit on the screen.
  if (o.caps || o.width > s.screenWidth || o.height > s.screenHeight) return false;
  platform::PixelLayout layout;
  // A window whose pixel layout cannot be read fails quietly, leaving the walk free to try the
  // next style.
  if (!platform::WindowPixelLayout(o.window, &layout)) return false;
  SurfacePixelFormat format = FormatOf(layout);
  int32_t code = SurfaceFormatCode(&format);
  // kFormatNone is a quiet refusal; any other negative code records the mode error.
  if (code == kFormatNone) return false;
  if (code < 0) {
    SetError(kModeNotSupported);
    return false;
  }
  o.copyFlags = uint32_t(code) | kCopyShownFromBuffer;
  o.isPrimary = true;
  // When the probe reports nonzero, BlitBufferLock hides the cursor over the buffer before each
  // lock.
  o.cursorMustHide = SoftwareCursorProbe(o.window) != 0;
  return true;
}

// Styles 3 to 10: a surface drawn onto the window, cleared to black.
bool TrySurface(Opening& o, uint32_t style) {
  const DisplayState& s = State();
  // Styles up to kBlitUYVYOverlay are overlays checked against overlayCaps; later styles are
  // checked against blitCaps.
  const bool overlay = style <= kBlitUYVYOverlay;
  const uint32_t mask = overlay ? s.overlayCaps : s.blitCaps;
  // Every requested scaling bit must be present in the mask.
  if ((o.caps & mask) != o.caps) return false;
  platform::PixelLayout layout = s.screenLayout;
  if (style < kBlitRgbVideo) {
    static constexpr uint32_t kFourCC[3] = {platform::kFourCCYV12, platform::kFourCCYUY2,
                                            platform::kFourCCUYVY};
    // (style - kBlitYV12Overlay) % 3 maps both the overlay and the off-screen YUV styles onto
    // YV12, YUY2 and UYVY in that order. The RGB styles keep the screen's layout.
    layout = {kFourCC[(style - kBlitYV12Overlay) % 3], 0, 0, 0, 0, 0};
  }
  auto memory =
      style == kBlitRgbSystem ? platform::SurfaceMemory::kSystem : platform::SurfaceMemory::kVideo;
  platform::Surface* surface =
      platform::SurfaceCreate(o.window, layout, int32_t(o.width), int32_t(o.height), memory, 0);
  if (!surface) return false;
  SurfacePixelFormat format = FormatOf(layout);
  int32_t code = SurfaceFormatCode(&format);
  platform::PixelAccess access;
  // A code of zero or below fails, and so does a failed lock. Only a negative code records an
  // error, and the surface is destroyed either way.
  if (code <= 0 || !platform::SurfaceLock(surface, &access)) {
    if (code < 0) SetError(kModeNotSupported);
    platform::SurfaceDestroy(surface);
    return false;
  }
  // Cleared once here, so the surface starts out black rather than holding whatever it had before.
  ClearPixels(access.pixels, access.pitch, o.width, o.height, uint32_t(code));
  platform::SurfaceUnlock(surface);
  o.surface = surface;
  o.copyFlags = uint32_t(code);
  if (overlay) {
    o.copyFlags |= kCopyShownFromBuffer;
  } else if (o.caps) {
    o.copyFlags |= kCopyScaledSurface;
  }
  o.scalingCaps = mask;
  o.isOverlay = overlay;
  o.isOffscreen = !overlay;
  return true;
}

// Style 2: a memory surface in a format close to the screen's, drawn scaled onto the window.
bool TryMemory(Opening& o) {
  DisplayState& s = State();
  // With no device running, the mode change is taken here unless OpenStyles already holds it.
  if (!s.deviceRefs && !o.modeHeld) o.modeHeld = ModeTake(o.window, o.flags);
  const uint32_t bytes = s.screenBytesPerPixel;
  if (bytes < 2) {
    SetError(kPaletted);
    return false;
  }
  // Four bytes per pixel is the default; three keeps the same masks at 24 bits; two picks 565 or
  // 555 from the screen's red mask.
  platform::PixelLayout layout{0, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0};
  uint32_t code = kFormatBGR32;
  if (bytes == 3) {
    layout.bitCount = 24;
    code = kFormatBGR24;
  } else if (bytes == 2) {
    bool is565 = s.screenLayout.redMask == 0xF800;
    layout = is565 ? platform::PixelLayout{0, 16, 0xF800, 0x07E0, 0x001F, 0}
                   : platform::PixelLayout{0, 16, 0x7C00, 0x03E0, 0x001F, 0};
    code = is565 ? kFormat565 : kFormat555;
  }
  uint32_t memoryWidth, memoryPitch;
  // MemoryGeometry gives the surface width and row pitch for this pixel size.
  MemoryGeometry(o.width, layout.bitCount / 8, &memoryWidth, &memoryPitch);
  platform::PixelAccess access;
  o.memory = platform::SurfaceCreate(o.window, layout, int32_t(memoryWidth), int32_t(o.height),
                                     platform::SurfaceMemory::kSystem, int32_t(memoryPitch));
  if (!o.memory || !platform::SurfaceLock(o.memory, &access)) {
    platform::SurfaceDestroy(o.memory);
    o.memory = nullptr;
    SetError(kNoMemorySurface);
    return false;
  }
  // Locked once only to learn the pointer and pitch. BlitBufferLock then hands out memoryBits
  // without locking again.
  platform::SurfaceUnlock(o.memory);
  o.memoryBits = access.pixels;
  o.memoryPitch = uint32_t(access.pitch);
  o.copyFlags = code | (o.caps ? kCopyScaledSurface : 0);
  // Every scaling bit is offered, since this surface is drawn scaled onto the window.
  o.scalingCaps = kScaleMask;
  return true;
}

bool TryStyle(Opening& o, uint32_t style) {
  // Numbers above kBlitRgbSystem match no style and fail. o.style is set only on success, so it
  // stays 0 after a failed open.
  bool made = style == kBlitPrimary     ? TryPrimary(o)
              : style == kBlitMemory    ? TryMemory(o)
              : style <= kBlitRgbSystem ? TrySurface(o, style)
                                        : false;
  if (made) o.style = style;
  return made;
}

bool OpenStyles(Opening& o, uint32_t style) {
  if (style == kBlitMemory) {
    o.modeHeld = ModeTake(o.window, o.flags);
    // The mode change is refused while the device runs; then the memory surface shares it.
    if (!o.modeHeld) o.deviceHeld = DeviceStart(o.window, o.flags);
    return TryStyle(o, kBlitMemory);
  }
  o.deviceHeld = DeviceStart(o.window, o.flags);
  // Without a device, only the automatic choice goes on, falling back to the memory style.
  if (!o.deviceHeld) {
    if (style != kBlitAutomatic) {
      SetError(kNoDevice);
      return false;
    }
    return TryStyle(o, kBlitMemory);
  }
  const uint32_t first = style == kBlitAutomatic ? uint32_t(kBlitPrimary) : style;
  // The automatic choice walks every style from kBlitPrimary up to kBlitRgbSystem and stops at the
  // first that opens. An explicit style is tried only once.
  for (uint32_t next = first; next <= kBlitRgbSystem; ++next) {
    // Clears the previous style's error, so a later failure reports only its own and a success
    // leaves no stale message.
    if (next != first) SetError("");
    if (TryStyle(o, next)) return true;
    if (style != kBlitAutomatic) break;
  }
  return false;
}

// Frees both surfaces first, then stops the device, then releases the mode change; the two flags
// skip anything not held.
void Release(Opening& o) {
  platform::SurfaceDestroy(o.surface);
  platform::SurfaceDestroy(o.memory);
  if (o.deviceHeld) DeviceStop();
  if (o.modeHeld) ModeRelease();
}

platform::LockStatus LockSurface(BlitBuffer* b, platform::PixelAccess* access) {
  // The primary style reports through the window's own status, which has a result besides locked
  // and failed. A surface lock maps only to locked or failed.
  if (b->isPrimary) return platform::WindowPixelsLock(b->window, access);
  auto* surface = static_cast<platform::Surface*>(b->surface);
  return platform::SurfaceLock(surface, access) ? platform::LockStatus::kLocked
                                                : platform::LockStatus::kFailed;
}

uint32_t FailLock(BlitBuffer* b) {
  // Marks the next copy as a whole frame, shows the cursor again once for each hide this lock
  // made, and returns the failure value.
  b->copyFlags |= kCopyWholeFrame;
  ShowCursorTimes(b->cursorHideCount);
  b->cursorHideCount = 0;
  return 0;
}

}  // namespace

BlitBuffer* BlitBufferOpen(VexoWindow* window, uint32_t width, uint32_t height, uint32_t flags) {
  // A zero width or height fails before any error is set.
  if (!width || !height) return nullptr;
  SetError("");
  Opening o{window, width, height, flags, flags & kScaleMask};
  if (!OpenStyles(o, flags & kBlitStyleMask)) {
    // When no step left an error, one is chosen: a screen of 1 to 8 bits per pixel gets the
    // 256-colour message, and any other depth gets the no-style message.
    if (!State().lastError[0]) {
      uint32_t bits = State().screenBitsPerPixel;
      SetError(bits >= 1 && bits <= 8 ? kPaletted : kNoStyle);
    }
    // Frees whatever the failed tries still hold.
    Release(o);
    return nullptr;
  }
  const DisplayState& s = State();
  auto* b = new BlitBuffer{};
  b->width = width;
  b->height = height;
  b->copyFlags = o.copyFlags;
  b->screenWidth = s.screenWidth;
  b->screenHeight = s.screenHeight;
  b->screenBitsPerPixel = s.screenBitsPerPixel;
  b->scalingCaps = o.scalingCaps;
  b->surface = o.surface;
  b->window = window;
  b->isOverlay = o.isOverlay;
  b->isOffscreen = o.isOffscreen;
  b->cursorMustHide = o.cursorMustHide;
  b->style = o.style;
  b->isPrimary = o.isPrimary;
  b->holdsDevice = o.deviceHeld;
  b->holdsModeChange = o.modeHeld;
  b->memorySurface = o.memory;
  b->memoryBits = o.memoryBits;
  b->memoryPitch = o.memoryPitch;
  platform::Rect frame = platform::WindowFrame(window), client = platform::WindowClient(window);
  // The client area's offset and the border totals let the window be sized around the buffer: a
  // frame 16 pixels wider than its client gives windowWidth = width + 16.
  b->clientOffsetX = client.x - frame.x;
  b->clientOffsetY = client.y - frame.y;
  b->frameWidthTotal = uint32_t(frame.w - client.w);
  b->frameHeightTotal = uint32_t(frame.h - client.h);
  b->onScreenWidth = width;
  b->onScreenHeight = height;
  b->windowWidth = width + b->frameWidthTotal;
  b->windowHeight = height + b->frameHeightTotal;
  BlitBufferPlace(b, 0, 0);
  return b;
}

void BlitBufferClose(BlitBuffer* b) {
  // A null buffer or one with style 0 is not open, so nothing is released.
  if (!b || !b->style) return;
  // A primary buffer closed while still locked has its window pixels unlocked first.
  if (b->pixels && b->isPrimary) platform::WindowPixelsUnlock(b->window);
  ShowCursorTimes(b->cursorHideCount);
  OverlayUpdate(b, OverlayMode::kHide);
  // Rebuilt from the buffer, so Release undoes the same things it would after a failed open.
  Opening o{b->window, b->width, b->height, 0, 0};
  o.surface = static_cast<platform::Surface*>(b->surface);
  o.memory = static_cast<platform::Surface*>(b->memorySurface);
  o.deviceHeld = b->holdsDevice;
  o.modeHeld = b->holdsModeChange;
  Release(o);
  *b = {};
  delete b;
}

uint32_t BlitBufferLock(BlitBuffer* b) {
  if (!b) return 0;
  // The memory style needs no lock and no cursor hiding; it is given the pixel address found when
  // it opened.
  if (b->memorySurface) {
    b->pixels = b->memoryBits;
    b->pitch = int32_t(b->memoryPitch);
    return 1;
  }
  if (b->cursorMustHide) {
    // The hide count is kept so that unlock or a failed lock can show the cursor the same number
    // of times.
    b->cursorHideCount = HideCursorIfOver(b->window, b->clientX, b->clientY, b->width, b->height);
  }
  platform::PixelAccess access;
  using platform::LockStatus;
  LockStatus first = LockSurface(b, &access);
  // Any result but locked forces a whole-frame copy.
  if (first != LockStatus::kLocked) {
    b->copyFlags |= kCopyWholeFrame;
    // Only lost pixels come back; a relock that fails again fails the lock.
    if (first == LockStatus::kFailed || LockSurface(b, &access) != LockStatus::kLocked) {
      return FailLock(b);
    }
  }
  b->lockedMemory = access.pixels;
  b->pixels = access.pixels;
  b->pitch = access.pitch;
  if (b->isPrimary) {
    // Written in place, the buffer must lie wholly on the window's pixels.
    const int64_t right = int64_t(b->clientX) + b->width, bottom = int64_t(b->clientY) + b->height;
    if (b->clientX < 0 || b->clientY < 0 || right > access.width || bottom > access.height) {
      platform::WindowPixelsUnlock(b->window);
      b->pixels = nullptr;
      b->pitch = 0;
      return FailLock(b);
    }
    // Moves to the buffer's corner in the window: clientY 10, pitch 4096 and clientX 5 at 32 bits
    // give 10 * 4096 + 5 * 4 = 40980 bytes.
    b->pixels += size_t(b->clientY) * size_t(access.pitch) +
                 size_t(b->clientX) * (access.layout.bitCount / 8);
  }
  return 1;
}

uint32_t BlitBufferUnlock(BlitBuffer* b) {
  if (!b) return 0;
  if (!b->memorySurface) {
    if (b->isPrimary) {
      platform::WindowPixelsUnlock(b->window);
      platform::Rect shown{b->clientX, b->clientY, int32_t(b->width), int32_t(b->height)};
      // Presents only the buffer's rectangle.
      platform::WindowPresent(b->window, &shown, 1);
    } else {
      platform::SurfaceUnlock(static_cast<platform::Surface*>(b->surface));
    }
    ShowCursorTimes(b->cursorHideCount);
    b->cursorHideCount = 0;
  }
  b->pixels = nullptr;
  b->pitch = 0;
  OverlayUpdate(b, OverlayMode::kShow);
  // A whole-frame mark set at lock time covers the copy made under that lock and ends here.
  b->copyFlags &= ~kCopyWholeFrame;
  return 1;
}

const char* BlitBufferStyleName(const BlitBuffer* b) {
  if (!b) return nullptr;
  // Every call writes the same shared buffer, so the returned name changes with the next call. An
  // out-of-range style leaves the buffer's old contents.
  char* name = State().styleName;
  if (b->style >= kBlitPrimary && b->style <= kBlitRgbSystem) {
    std::strncpy(name, kStyleNames[b->style], sizeof State().styleName - 1);
  }
  return name;
}

const char* BlitBufferLastError(void) {
  return State().lastError;
}

uint32_t BlitBufferClear(BlitBuffer* b) {
  if (!BlitBufferLock(b)) return 0;
  // Clears in the format bits of the copy flags, the code chosen at open.
  ClearPixels(b->pixels, b->pitch, b->width, b->height, b->copyFlags & kCopyFormatMask);
  BlitBufferUnlock(b);
  return 1;
}
