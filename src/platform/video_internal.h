// What the window and surface files of the video platform share; only they include it.
#pragma once

#include <SDL.h>

#include "platform/video.h"

struct VexoWindow {
  SDL_Window* sdl = nullptr;
  SDL_Renderer* renderer = nullptr;  // made with the first video-memory surface
  // Size of the pixels at the last lock: a different size means they were made anew.
  int32_t pixelsWidth = 0, pixelsHeight = 0;
  SDL_Surface* lockedPixels = nullptr;
  uint32_t failPixelLocks = 0;  // locks still to refuse (WindowFailPixelLocks)
  // Where the window was before it covered the screen in a changed mode.
  bool modeChanged = false;
  SDL_Rect windowed{};
  // Covering its screen (WindowSetFullscreen): the client rectangle and frame it had before.
  bool covering = false;
  bool hadFrame = true;
  SDL_Rect beforeCover{};
};

namespace vexo::platform {

PixelLayout LayoutOf(uint32_t sdlFormat);
uint32_t SdlFormatOf(const PixelLayout& layout);
// Runs drawing the renderer has queued, so that direct access to the pixels comes after it.
void FlushRenderer(VexoWindow* window);
SDL_Renderer* EnsureRenderer(VexoWindow* window);

}  // namespace vexo::platform
