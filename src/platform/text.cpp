/*
 * Draws single lines of text straight onto the window's surface with SDL_ttf. Each font
 * TextFontOpen returns holds one TTF_Init, and TextFontClose releases it along with the font. The
 * first of a fixed list of font files that opens at the requested height is used. TextDraw flushes
 * the renderer, fills the box with the background, blits the shaded text centred on a point, and
 * updates only the changed part of the window.
 */
#include "platform/text.h"

#include <SDL_ttf.h>

#include <algorithm>

#include "platform/video_internal.h"

namespace vexo::platform {

struct TextFont {
  TTF_Font* ttf;
};

namespace {

// From the packages of the basic font set, most common first.
constexpr const char* kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
};

SDL_Color ColourOf(uint32_t rgb) {
  // 0xRRGGBB becomes an opaque colour, and the top byte is ignored. For example, 0xFF8000 gives
  // 255, 128, 0.
  return {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
}

}  // namespace

TextFont* TextFontOpen(int32_t pixelHeight) {
  if (TTF_Init() != 0) return nullptr;
  for (const char* file : kFontFiles) {
    if (TTF_Font* ttf = TTF_OpenFont(file, pixelHeight)) return new TextFont{ttf};
  }
  // Reached when no font file opened; this balances the TTF_Init above.
  TTF_Quit();
  return nullptr;
}

void TextFontClose(TextFont* font) {
  if (!font) return;
  TTF_CloseFont(font->ttf);
  delete font;
  TTF_Quit();
}

bool TextMeasure(TextFont* font, const char* text, int32_t* width, int32_t* height) {
  int w = 0, h = 0;
  // A null font or a failed measurement gives 0×0 and false.
  const bool ok = font && TTF_SizeUTF8(font->ttf, text, &w, &h) == 0;
  *width = ok ? w : 0;
  *height = ok ? h : 0;
  return ok;
}

void TextDraw(VexoWindow* window, TextFont* font, const char* text, int32_t centreX, int32_t top,
              const Rect& box, uint32_t foreground, uint32_t background) {
  if (!window || !font) return;
  FlushRenderer(window);
  SDL_Surface* pixels = SDL_GetWindowSurface(window->sdl);
  if (!pixels) return;
  // Negative box sizes are clamped to 0, and an empty box is not filled.
  SDL_Rect area{box.x, box.y, std::max(box.w, 0), std::max(box.h, 0)};
  const Uint32 fill = SDL_MapRGB(pixels->format, uint8_t(background >> 16),
                                 uint8_t(background >> 8), uint8_t(background));
  if (area.w && area.h) SDL_FillRect(pixels, &area, fill);
  SDL_Surface* drawn =
      TTF_RenderUTF8_Shaded(font->ttf, text, ColourOf(foreground), ColourOf(background));
  if (drawn) {
    // The text is centred on centreX: 101 pixels wide at centreX 200 gives x = 200 − 50 = 150.
    SDL_Rect at{centreX - drawn->w / 2, top, drawn->w, drawn->h};
    // The blit shrinks its destination rectangle to the visible part, so it gets a copy and at
    // keeps the full text rectangle.
    SDL_Rect clipped = at;
    SDL_BlitSurface(drawn, nullptr, pixels, &clipped);
    SDL_FreeSurface(drawn);
    // The updated area grows to cover both the filled box and the text.
    SDL_UnionRect(&area, &at, &area);
  }
  const SDL_Rect bounds{0, 0, pixels->w, pixels->h};
  SDL_Rect shown;
  // Only the part inside the window surface is sent to the screen, and nothing is sent when none
  // of it is inside.
  if (SDL_IntersectRect(&area, &bounds, &shown))
    SDL_UpdateWindowSurfaceRects(window->sdl, &shown, 1);
}

}  // namespace vexo::platform
