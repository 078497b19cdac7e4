// Surfaces drawn onto a window (streaming textures in video memory, plain surfaces in system
// memory) and the pixel formats the toolkit knows.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/video_internal.h"

namespace vexo::platform {

// Holds either a streaming texture (kVideo) or an SDL surface over its own store (kSystem); a
// successful SurfaceCreate sets exactly one of texture and plain.
struct Surface {
  VexoWindow* window = nullptr;
  SurfaceMemory memory = SurfaceMemory::kSystem;
  PixelLayout layout{};
  int32_t width = 0, height = 0;
  // Equals width for RGB layouts; for FOURCC layouts it is width rounded up to even.
  int32_t textureWidth = 0;
  SDL_Texture* texture = nullptr;
  SDL_Surface* plain = nullptr;
  // System-memory pixels, or YV12 of an odd height written here and sent to the texture at
  // unlock: the texture's planes would start half a chroma row later than the converters put them.
  std::vector<uint8_t> store;
  int32_t storePitch = 0;
  // Set only for an odd-height YV12 texture. Such a surface hands out store when locked and
  // uploads it at unlock instead of locking the texture.
  bool staged = false;
  // True between SurfaceLock and SurfaceUnlock. While set, a second lock and drawing are both
  // refused.
  bool locked = false;
};

namespace {

// SDL's YUV formats; LayoutOf uses them to give a bit depth to a FOURCC format.
constexpr uint32_t kYuvFormats[] = {
    SDL_PIXELFORMAT_YV12, SDL_PIXELFORMAT_IYUV, SDL_PIXELFORMAT_NV12, SDL_PIXELFORMAT_NV21,
    SDL_PIXELFORMAT_YUY2, SDL_PIXELFORMAT_UYVY, SDL_PIXELFORMAT_YVYU};

// Every format PixelFormats lists, including FOURCC formats that SdlFormatOf cannot map back.
constexpr uint32_t kAllFormats[] = {
    SDL_PIXELFORMAT_INDEX1LSB,   SDL_PIXELFORMAT_INDEX1MSB, SDL_PIXELFORMAT_INDEX4LSB,
    SDL_PIXELFORMAT_INDEX4MSB,   SDL_PIXELFORMAT_INDEX8,    SDL_PIXELFORMAT_RGB332,
    SDL_PIXELFORMAT_XRGB4444,    SDL_PIXELFORMAT_XBGR4444,  SDL_PIXELFORMAT_XRGB1555,
    SDL_PIXELFORMAT_XBGR1555,    SDL_PIXELFORMAT_ARGB4444,  SDL_PIXELFORMAT_RGBA4444,
    SDL_PIXELFORMAT_ABGR4444,    SDL_PIXELFORMAT_BGRA4444,  SDL_PIXELFORMAT_ARGB1555,
    SDL_PIXELFORMAT_RGBA5551,    SDL_PIXELFORMAT_ABGR1555,  SDL_PIXELFORMAT_BGRA5551,
    SDL_PIXELFORMAT_RGB565,      SDL_PIXELFORMAT_BGR565,    SDL_PIXELFORMAT_RGB24,
    SDL_PIXELFORMAT_BGR24,       SDL_PIXELFORMAT_XRGB8888,  SDL_PIXELFORMAT_RGBX8888,
    SDL_PIXELFORMAT_XBGR8888,    SDL_PIXELFORMAT_BGRX8888,  SDL_PIXELFORMAT_ARGB8888,
    SDL_PIXELFORMAT_RGBA8888,    SDL_PIXELFORMAT_ABGR8888,  SDL_PIXELFORMAT_BGRA8888,
    SDL_PIXELFORMAT_ARGB2101010, SDL_PIXELFORMAT_YV12,      SDL_PIXELFORMAT_IYUV,
    SDL_PIXELFORMAT_YUY2,        SDL_PIXELFORMAT_UYVY,      SDL_PIXELFORMAT_YVYU,
    SDL_PIXELFORMAT_NV12,        SDL_PIXELFORMAT_NV21,      SDL_PIXELFORMAT_EXTERNAL_OES,
};

// Of the codes SdlFormatOf accepts, only YV12 is planar; YUY2 and UYVY are packed.
bool IsPlanar(uint32_t fourCC) {
  return fourCC == kFourCCYV12;
}

// Black in the surface's own format: Y 16 with neutral chroma for YUV, zero bytes for RGB.
void FillBlack(const Surface& s, uint8_t* pixels, int32_t pitch) {
  const int32_t rows = s.height;
  if (s.layout.fourCC == 0) {
    for (int32_t y = 0; y < rows; ++y) std::memset(pixels + y * pitch, 0, size_t(pitch));
  } else if (IsPlanar(s.layout.fourCC)) {
    // The luma plane is pitch×rows bytes of 16, followed by two chroma planes of pitch/2 by
    // (rows+1)/2 bytes of 128. For example, pitch 640 and 480 rows give 307200 bytes of 16, then
    // 153600 bytes of 128.
    std::memset(pixels, 16, size_t(pitch) * size_t(rows));
    std::memset(pixels + size_t(pitch) * size_t(rows), 128,
                size_t(pitch / 2) * size_t((rows + 1) / 2) * 2);
  } else {
    // YUY2 stores Y U Y V, with luma first; UYVY stores U Y V Y, with chroma first. An odd last
    // byte of a row is left unwritten.
    const bool lumaFirst = s.layout.fourCC == kFourCCYUY2;
    for (int32_t y = 0; y < rows; ++y) {
      uint8_t* row = pixels + y * pitch;
      for (int32_t i = 0; i + 1 < pitch; i += 2) {
        row[i] = lumaFirst ? 16 : 128;
        row[i + 1] = lumaFirst ? 128 : 16;
      }
    }
  }
}

bool CreateTexture(Surface* s) {
  SDL_Renderer* renderer = EnsureRenderer(s->window);
  uint32_t format = SdlFormatOf(s->layout);
  // Fails with no renderer or with a layout SDL cannot express. The caller's SurfaceDestroy then
  // frees whatever was made.
  if (!renderer || format == SDL_PIXELFORMAT_UNKNOWN) return false;
  // YUV pixels come in pairs: an odd width gets one more column, so chroma rows are exactly half
  // the luma pitch.
  s->textureWidth = s->layout.fourCC ? (s->width + 1) & ~1 : s->width;
  // For example, a YUV width of 321 becomes a texture width of 322.
  s->texture =
      SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING, s->textureWidth, s->height);
  if (!s->texture) return false;
  // Blending is off, so copies replace the window's pixels whatever alpha the source holds.
  SDL_SetTextureBlendMode(s->texture, SDL_BLENDMODE_NONE);
  void* pixels;
  int pitch;
  // The texture is filled with black once, so any columns or rows never written show black.
  if (SDL_LockTexture(s->texture, nullptr, &pixels, &pitch) != 0) return false;
  FillBlack(*s, static_cast<uint8_t*>(pixels), pitch);
  SDL_UnlockTexture(s->texture);
  if (IsPlanar(s->layout.fourCC) && (s->height & 1)) {
    s->staged = true;
    s->storePitch = s->textureWidth;
    // For example, width 320 and height 241 give 77120 luma bytes plus 160×121×2 = 38720 chroma
    // bytes.
    s->store.resize(size_t(s->storePitch) * size_t(s->height) +
                    size_t(s->storePitch / 2) * size_t((s->height + 1) / 2) * 2);
    FillBlack(*s, s->store.data(), s->storePitch);
  }
  return true;
}

bool CreatePlain(Surface* s, int32_t pitch) {
  uint32_t format = SdlFormatOf(s->layout);
  if (s->layout.fourCC || format == SDL_PIXELFORMAT_UNKNOWN) return false;
  int32_t bytes = SDL_BYTESPERPIXEL(format);
  // The default pitch is the row's byte count rounded up to a multiple of 4; for example, width 3
  // at 3 bytes per pixel gives 9, rounded to 12.
  int32_t least = (s->width * bytes + 3) & ~3;
  s->storePitch = pitch ? pitch : least;
  // A given pitch shorter than one row of pixels is refused.
  if (s->storePitch < s->width * bytes) return false;
  s->store.assign(size_t(s->storePitch) * size_t(s->height), 0);
  // The SDL surface points into store and does not own it, so store must keep its size while plain
  // exists.
  s->plain = SDL_CreateRGBSurfaceWithFormatFrom(s->store.data(), s->width, s->height,
                                                SDL_BITSPERPIXEL(format), s->storePitch, format);
  if (!s->plain) return false;
  SDL_SetSurfaceBlendMode(s->plain, SDL_BLENDMODE_NONE);
  return true;
}

}  // namespace

PixelLayout LayoutOf(uint32_t sdlFormat) {
  PixelLayout layout{};
  if (sdlFormat == SDL_PIXELFORMAT_UNKNOWN) return layout;
  if (SDL_ISPIXELFORMAT_FOURCC(sdlFormat)) {
    // The SDL FOURCC value is stored unchanged as the layout's code.
    layout.fourCC = sdlFormat;  // the toolkit packs its codes first-in-lowest as well
    bool yuv = std::find(std::begin(kYuvFormats), std::end(kYuvFormats), sdlFormat) !=
               std::end(kYuvFormats);
    bool packed = sdlFormat == SDL_PIXELFORMAT_YUY2 || sdlFormat == SDL_PIXELFORMAT_UYVY ||
                  sdlFormat == SDL_PIXELFORMAT_YVYU;
    // A FOURCC format that is not YUV, such as EXTERNAL_OES, gets bitCount 0. Packed YUV gets 16,
    // and planar or semi-planar YUV gets 12.
    layout.bitCount = !yuv ? 0 : packed ? 16 : 12;
    return layout;
  }
  int bits;
  Uint32 r, g, b, a;
  if (!SDL_PixelFormatEnumToMasks(sdlFormat, &bits, &r, &g, &b, &a)) return layout;
  int bytes = SDL_BYTESPERPIXEL(sdlFormat);
  // Formats with whole bytes count their storage, so XRGB8888 gives 32. Sub-byte indexed formats
  // report 0 bytes and fall back to their bit depth.
  layout.bitCount = bytes ? uint32_t(bytes) * 8 : uint32_t(bits);
  layout.redMask = r;
  layout.greenMask = g;
  layout.blueMask = b;
  layout.alphaMask = a;
  return layout;
}

uint32_t SdlFormatOf(const PixelLayout& layout) {
  if (layout.fourCC) {
    // Only YV12, YUY2 and UYVY convert back; any other code gives UNKNOWN, and surfaces of it
    // cannot be created.
    bool known = layout.fourCC == kFourCCYV12 || layout.fourCC == kFourCCYUY2 ||
                 layout.fourCC == kFourCCUYVY;
    return known ? layout.fourCC : uint32_t(SDL_PIXELFORMAT_UNKNOWN);
  }
  // SDL matches the bit count and masks to a format enum, giving UNKNOWN when none matches.
  return SDL_MasksToPixelFormatEnum(int(layout.bitCount), layout.redMask, layout.greenMask,
                                    layout.blueMask, layout.alphaMask);
}

void FlushRenderer(VexoWindow* window) {
  // Pushes queued texture copies to the window before anything is drawn directly on its surface.
  if (window && window->renderer) SDL_RenderFlush(window->renderer);
}

SDL_Renderer* EnsureRenderer(VexoWindow* window) {
  if (!window) return nullptr;
  if (!window->renderer) {
    // A software renderer is made for the window on first need and kept in window->renderer for
    // later calls.
    window->renderer = SDL_CreateRenderer(window->sdl, -1, SDL_RENDERER_SOFTWARE);
  }
  return window->renderer;
}

Surface* SurfaceCreate(VexoWindow* window, const PixelLayout& layout, int32_t width, int32_t height,
                       SurfaceMemory memory, int32_t pitch) {
  // A null window or a non-positive size is refused before anything is allocated.
  if (!window || width <= 0 || height <= 0) return nullptr;
  auto* s = new Surface;
  s->window = window;
  s->memory = memory;
  s->layout = layout;
  s->width = width;
  s->height = height;
  bool made = memory == SurfaceMemory::kVideo ? CreateTexture(s) : CreatePlain(s, pitch);
  if (!made) {
    SurfaceDestroy(s);
    return nullptr;
  }
  return s;
}

void SurfaceDestroy(Surface* surface) {
  if (!surface) return;
  if (surface->texture) SDL_DestroyTexture(surface->texture);
  if (surface->plain) SDL_FreeSurface(surface->plain);
  delete surface;
}

bool SurfaceLock(Surface* surface, PixelAccess* access) {
  if (!surface || surface->locked) return false;
  uint8_t* pixels = surface->store.data();
  int pitch = surface->storePitch;
  // Staged and system-memory surfaces hand out store. Only a directly written texture is locked
  // through SDL, whose pitch may exceed textureWidth.
  if (surface->texture && !surface->staged) {
    void* locked;
    if (SDL_LockTexture(surface->texture, nullptr, &locked, &pitch) != 0) return false;
    pixels = static_cast<uint8_t*>(locked);
  }
  surface->locked = true;
  *access = {pixels, pitch, surface->width, surface->height, surface->layout};
  return true;
}

void SurfaceUnlock(Surface* surface) {
  if (!surface || !surface->locked) return;
  surface->locked = false;
  if (!surface->texture) return;
  if (!surface->staged) {
    SDL_UnlockTexture(surface->texture);
    return;
  }
  // The last luma row of an odd height has no chroma row of its own in the converters' layout;
  // it keeps the black the texture started with.
  const int32_t rows = surface->height - 1;
  // With a height of 1 there are no rows to upload, and the texture keeps its black.
  if (rows <= 0) return;
  const int32_t pitch = surface->storePitch;
  const uint8_t* luma = surface->store.data();
  // Store holds luma, then V, then U, as YV12 orders them. For example, with height 241 and pitch
  // 320, V starts at 77120 and U at 77120 + 160×120 = 96320, and 240 rows are uploaded.
  const uint8_t* v = luma + size_t(pitch) * size_t(surface->height);
  const uint8_t* u = v + size_t(pitch / 2) * size_t(surface->height / 2);
  SDL_Rect r{0, 0, surface->textureWidth, rows};
  // SDL takes the planes in Y, U, V order, so u and v are passed swapped from their order in
  // store.
  SDL_UpdateYUVTexture(surface->texture, &r, luma, pitch, u, pitch / 2, v, pitch / 2);
}

void SurfaceDraw(VexoWindow* window, Surface* surface, const Rect& source, const Rect& client,
                 const Rect* clip) {
  // A locked surface is not drawn.
  if (!window || !surface || surface->locked) return;
  SDL_Rect src{source.x, source.y, source.w, source.h};
  SDL_Rect dst{client.x, client.y, client.w, client.h};
  SDL_Rect limit = clip ? SDL_Rect{clip->x, clip->y, clip->w, clip->h} : SDL_Rect{};
  if (surface->texture) {
    SDL_Renderer* renderer = EnsureRenderer(window);
    if (!renderer) return;
    SDL_RenderSetClipRect(renderer, clip ? &limit : nullptr);
    SDL_RenderCopy(renderer, surface->texture, &src, &dst);
    // The clip is reset so later copies through the shared renderer are not limited by this one.
    SDL_RenderSetClipRect(renderer, nullptr);
    return;
  }
  // Queued renderer work is flushed before blitting into the window surface, so texture copies
  // land first.
  FlushRenderer(window);
  SDL_Surface* pixels = SDL_GetWindowSurface(window->sdl);
  if (!pixels) return;
  SDL_SetClipRect(pixels, clip ? &limit : nullptr);
  // The source rectangle is scaled to fill dst, and only the part inside the clip is written.
  SDL_BlitScaled(surface->plain, &src, pixels, &dst);
  SDL_SetClipRect(pixels, nullptr);
}

std::vector<NamedLayout> PixelFormats() {
  std::vector<NamedLayout> all;
  for (uint32_t format : kAllFormats) {
    // Each entry pairs SDL's name for the format with the layout LayoutOf derives from it.
    all.push_back({SDL_GetPixelFormatName(format), LayoutOf(format)});
  }
  return all;
}

}  // namespace vexo::platform
