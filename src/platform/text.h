// One line of text drawn into a window's pixels, in a font from the system's font folders: the
// player's statistics line is measured and drawn with it.
#pragma once

#include <cstdint>

#include "platform/video.h"

namespace vexo::platform {

struct TextFont;

// The sans-serif font of the desktop's basic font set at `pixelHeight` pixels per em; null
// when no font file could be loaded.
TextFont* TextFontOpen(int32_t pixelHeight);
void TextFontClose(TextFont* font);  // null is ignored

// Width and height of `text` in pixels; false (sizes 0) without a font.
bool TextMeasure(TextFont* font, const char* text, int32_t* width, int32_t* height);

// Fills `box` (client coordinates) with `background`, draws `text` with its top edge at `top`
// and its middle at `centreX` in `foreground` on `background` (both 0xRRGGBB), and shows both.
void TextDraw(VexoWindow* window, TextFont* font, const char* text, int32_t centreX, int32_t top,
              const Rect& box, uint32_t foreground, uint32_t background);

}  // namespace vexo::platform
