// The shared display state: the surface device and the window-system mode change, both counted,
// and the recorded display-mode request with its depth orders.
#include <cstring>

#include "display/display_state.h"

namespace vexo::display {
namespace {

// Depth lists that ChangeModeByChoice tries front to back. The single-entry lists accept only that
// exact depth.
constexpr uint32_t kOnly8[] = {8};
constexpr uint32_t kOnly16[] = {16};
constexpr uint32_t kOnly24[] = {24};
constexpr uint32_t kOnly32[] = {32};
constexpr uint32_t kAtLeastHigh[] = {16, 32, 24};
constexpr uint32_t kTruePreferred[] = {32, 24, 16};
constexpr uint32_t kTrueOnly[] = {32, 24};

// Only a request with nonzero width and height counts. A zero side records nothing that
// DeviceStart or ModeTake will act on.
bool Recorded(const ModeRequest& r) {
  return r.width && r.height;
}

// These three adapters let ChangeModeByChoice drive the window system through ModeOps; the context
// is the window.
bool PlatformChange(void* window, uint32_t width, uint32_t height, uint32_t bits) {
  return platform::ScreenChangeMode(static_cast<VexoWindow*>(window), width, height, bits);
}

// A failed query reads as depth 0. That never equals a listed depth, so the change is undone.
uint32_t PlatformScreenBits(void* window) {
  platform::ScreenInfo screen;
  return platform::ScreenGet(static_cast<VexoWindow*>(window), &screen) ? screen.bitsPerPixel : 0;
}

void PlatformUndo(void* window) {
  platform::ScreenRestoreMode(static_cast<VexoWindow*>(window));
}

ModeOps PlatformOps(VexoWindow* window) {
  return {window, PlatformChange, PlatformScreenBits, PlatformUndo};
}

void RefreshScreen(DisplayState& s, VexoWindow* window) {
  platform::ScreenInfo screen;
  platform::ScreenGet(window, &screen);
  s.screenWidth = screen.width;
  s.screenHeight = screen.height;
  s.screenBitsPerPixel = screen.bitsPerPixel;
  // Whole bytes by integer division: 24 bits gives 3.
  s.screenBytesPerPixel = screen.bitsPerPixel / 8;
  s.screenLayout = screen.layout;
}

}  // namespace

// One zero-initialised state for the process, made on the first call.
DisplayState& State() {
  static DisplayState state{};
  return state;
}

void SetError(const char* text) {
  // Writes at most 255 bytes and never touches the last byte.
  std::strncpy(State().lastError, text, sizeof State().lastError - 1);
}

// Choices 1-3 name orders; 8, 16, 24 and 32 name one exact depth. Any other value, 0 included,
// gives an empty span, so no depth is tried.
std::span<const uint32_t> DepthOrder(uint32_t depthChoice) {
  switch (depthChoice) {
    case 1:
      return kAtLeastHigh;
    case 2:
      return kTruePreferred;
    case 3:
      return kTrueOnly;
    case 8:
      return kOnly8;
    case 16:
      return kOnly16;
    case 24:
      return kOnly24;
    case 32:
      return kOnly32;
    default:
      return {};
  }
}

// For choice 2 at 640x480, it changes to 32 bits. If the screen then reports 24, it undoes that
// and tries 24, which matches and returns true. If no depth takes, sizeOnlyLast tries depth 0,
// which keeps the current depth.
bool ChangeModeByChoice(const ModeOps& ops, const ModeRequest& request, bool sizeOnlyLast) {
  for (uint32_t depth : DepthOrder(request.depthChoice)) {
    if (!ops.change(ops.context, request.width, request.height, depth)) continue;
    if (ops.screenBits(ops.context) == depth) return true;
    ops.undo(ops.context);
  }
  return sizeOnlyLast && ops.change(ops.context, request.width, request.height, 0);
}

bool DeviceStart(VexoWindow* window, uint32_t openFlags) {
  DisplayState& s = State();
  // Later starts only count. After a failed VideoStart, every start fails at once.
  if (s.deviceRefs) {
    ++s.deviceRefs;
    return true;
  }
  if (s.deviceUnavailable) return false;
  if (!platform::VideoStart()) {
    s.deviceUnavailable = true;
    return false;
  }
  bool changed = false;
  if ((openFlags & kBlitFullScreen) && Recorded(s.request)) {
    changed = ChangeModeByChoice(PlatformOps(window), s.request, false);
    // The full-screen request is used up whether or not the change took.
    s.request = {};
  }
  platform::PixelLayout primary;
  if (!platform::WindowPixelLayout(window, &primary)) {
    // Undoes the mode change and stops video, so nothing is left half started.
    if (changed) platform::ScreenRestoreMode(window);
    platform::VideoStop();
    return false;
  }
  s.deviceRefs = 1;
  s.deviceWindow = window;
  s.deviceChangedMode = changed;
  RefreshScreen(s, window);
  // The window's primary layout replaces the depth details that RefreshScreen took from the
  // screen.
  s.screenBytesPerPixel = primary.bitCount / 8;
  s.screenLayout = primary;
  // Surfaces reach the window through a renderer that scales by any factor both ways.
  s.overlayCaps = kScaleMask;
  s.blitCaps = kScaleMask;
  return true;
}

void DeviceStop() {
  DisplayState& s = State();
  // A stop at zero refs does nothing. Only the last stop restores the mode and stops video.
  if (!s.deviceRefs || --s.deviceRefs) return;
  if (s.deviceChangedMode) platform::ScreenRestoreMode(s.deviceWindow);
  s.deviceChangedMode = false;
  s.deviceWindow = nullptr;
  platform::VideoStop();
}

bool ModeTake(VexoWindow* window, uint32_t openFlags) {
  DisplayState& s = State();
  // Each successful take starts video once; each release stops it once.
  if (s.deviceRefs || !platform::VideoStart()) return false;
  // The request is left in place when its depth choice is 0.
  if ((openFlags & kBlitFullScreen) && Recorded(s.request) && s.request.depthChoice) {
    if (ChangeModeByChoice(PlatformOps(window), s.request, true)) {
      s.modeChanged = true;
      s.modeWindow = window;
    }
    s.request = {};
  }
  RefreshScreen(s, window);
  ++s.modeRefs;
  return true;
}

void ModeRelease() {
  DisplayState& s = State();
  if (!s.modeRefs) return;
  if (--s.modeRefs == 0 && s.modeChanged) {
    platform::ScreenRestoreMode(s.modeWindow);
    s.modeChanged = false;
    s.modeWindow = nullptr;
  }
  // Video stops on every release, but the mode is restored only when the count reaches zero.
  platform::VideoStop();
}

}  // namespace vexo::display

using namespace vexo::display;

// Only records the request. It takes effect at the next full-screen DeviceStart or ModeTake.
void BlitBufferSetDisplayMode(uint32_t width, uint32_t height, uint32_t depthChoice) {
  State().request = {width, height, depthChoice};
}
