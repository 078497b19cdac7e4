// What every display buffer of the process shares (the surface device, the display-mode request
// and change, the screen's metrics, the last error), and the steps that several display files
// use. Internal to the display buffer.
#pragma once

#include <cstdint>
#include <span>

#include "platform/video.h"
#include "vexo/display.h"

namespace vexo::display {

struct ModeRequest {
  uint32_t width, height, depthChoice;
};

struct DisplayState {
  // The surface device: the window's pixels as the primary, and surfaces drawn onto the window.
  bool deviceUnavailable;  // the video subsystem would not start; not tried again
  uint32_t deviceRefs;
  VexoWindow* deviceWindow;
  bool deviceChangedMode;
  ModeRequest request;
  uint32_t screenWidth, screenHeight;
  uint32_t screenBitsPerPixel, screenBytesPerPixel;
  platform::PixelLayout screenLayout;
  uint32_t overlayCaps, blitCaps;
  // The window-system mode change used by memory surfaces when the device is not running.
  bool modeChanged;
  uint32_t modeRefs;
  VexoWindow* modeWindow;
  char lastError[256];
  char styleName[64];
};

DisplayState& State();
void SetError(const char* text);

// Both count references; the device start fails when the window's pixels cannot be had, the
// mode take while the device runs.
bool DeviceStart(VexoWindow* window, uint32_t openFlags);
void DeviceStop();
bool ModeTake(VexoWindow* window, uint32_t openFlags);
void ModeRelease();

// The depths a depth choice tries, in order (empty for an unknown choice).
std::span<const uint32_t> DepthOrder(uint32_t depthChoice);

struct ModeOps {
  void* context;
  bool (*change)(void* context, uint32_t width, uint32_t height, uint32_t bits);  // 0: keep depth
  uint32_t (*screenBits)(void* context);
  void (*undo)(void* context);
};
// Keeps the first change whose screen depth is the one asked, undoing the others; with
// sizeOnlyLast, one more change at the current depth when no depth took. True when a change stays.
bool ChangeModeByChoice(const ModeOps& ops, const ModeRequest& request, bool sizeOnlyLast);

enum class OverlayMode { kKeep, kHide, kShow };
void OverlayUpdate(BlitBuffer* buffer, OverlayMode mode);

}  // namespace vexo::display
