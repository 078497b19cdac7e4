// A straightforward per-pixel model of the conversion: the colour arithmetic written out
// from its definitions (no tables), and the walk that decides which destination bytes a
// copy touches and which pixels carry the vector arithmetic (the middles of row pairs, and
// whole changed blocks). Tests compare CopyToBuffer's bytes with it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "movie_fixture.h"

namespace vexo::test::model {

enum class Head { kDestAligned, kSourceAligned };

struct Options {
  uint32_t format = 3;
  uint32_t option = 0;
  bool vector = false;  // the block routines in use are the vector ones
  bool gray = false;
  bool swap = false;
  Head head = Head::kDestAligned;
};

inline int Clamp255(int v) {
  return std::clamp(v, 0, 255);
}
inline int LumaPlain(int y) {
  return (std::clamp(y, 16, 235) - 16) * 38154 / 32768;
}
inline int LumaVector(int y) {
  return (4 * std::max(y - 16, 0) * 19077) >> 16;
}
inline int Chroma(int factor, int sample) {
  return factor * (sample - 128) / 32768;
}
inline int GrayLevel(int y) {
  return y <= 16 ? 0 : y >= 235 ? 255 : 255 * (y - 16) / 219;
}

inline uint32_t BytesPerPixel(uint32_t format) {
  if (format == 1 || format == 2) return 3;
  if (format >= 3 && format <= 6) return 4;
  return 2;
}

struct Fields16 {
  uint32_t bits[3], pos[3];
  uint32_t factor, top, replication;
};

inline Fields16 Layout16(uint32_t format) {
  switch (format) {
    case 7:
      return {{4, 4, 4}, {8, 4, 0}, 4769, 15, 0x0111};
    case 8:
    case 9:
      return {{5, 5, 5}, {10, 5, 0}, 9538, 31, 0x0421};
    case 10:
      return {{5, 6, 5}, {11, 5, 0}, 9538, 31, 0x0841};
    case 11:
      return {{5, 5, 6}, {11, 6, 0}, 9538, 31, 0x0842};
    default:
      return {{4, 6, 6}, {12, 6, 0}, 4769, 15, 0x1104};
  }
}

inline uint32_t Pack(const Fields16& l, int r, int g, int b) {
  int c[3] = {r, g, b};
  uint32_t p = 0;
  for (int f = 0; f < 3; ++f) p |= (static_cast<uint32_t>(c[f]) >> (8 - l.bits[f])) << l.pos[f];
  return p;
}

// The bytes of one destination pixel. `wide` rows write no alpha, nor does grayscale.
inline void Pixel(const Options& o, bool hasAlpha, bool wide, bool vectorPixel, int y, int v, int u,
                  int a, uint32_t parity, uint8_t* out) {
  const uint32_t f = o.format;
  const bool alpha = hasAlpha && !o.gray && !wide && f >= 5 && f <= 8;
  if (f == 13 || f == 14) {
    if (o.swap) std::swap(u, v);
    uint8_t c = o.gray ? 128 : static_cast<uint8_t>(parity ? v : u);
    out[f == 13 ? 0 : 1] = static_cast<uint8_t>(y);
    out[f == 13 ? 1 : 0] = c;
    return;
  }
  int r, g, b;
  if (o.gray) {
    if (f >= 7) {
      const Fields16 l = Layout16(f);
      uint32_t px;
      if (vectorPixel) {
        uint32_t level = std::min<uint32_t>(
            (static_cast<uint32_t>(std::max(y - 16, 0)) * l.factor) >> 16, l.top);
        px = (level * l.replication) & 0xFFFF;
      } else {
        int level = GrayLevel(y);
        px = Pack(l, level, level, level);
      }
      out[0] = static_cast<uint8_t>(px), out[1] = static_cast<uint8_t>(px >> 8);
      return;
    }
    r = g = b = GrayLevel(y);
  } else {
    int l = vectorPixel ? LumaVector(y) : LumaPlain(y);
    r = Clamp255(l + Chroma(52299, v));
    g = Clamp255(l + Chroma(-26639, v) + Chroma(-12837, u));
    b = Clamp255(l + Chroma(66101, u));
    if (o.swap) std::swap(r, b);
  }
  switch (f) {
    case 1:
      out[0] = b, out[1] = g, out[2] = r;
      break;
    case 2:
      out[0] = r, out[1] = g, out[2] = b;
      break;
    case 3:
    case 5:
      out[0] = b, out[1] = g, out[2] = r, out[3] = alpha ? a : 0;
      break;
    case 4:
    case 6:
      out[0] = r, out[1] = g, out[2] = b, out[3] = alpha ? a : 0;
      break;
    default: {
      uint32_t px = Pack(Layout16(f), r, g, b);
      if (alpha && f == 7) px |= static_cast<uint32_t>(a >> 4) << 12;
      if (alpha && f == 8) px |= static_cast<uint32_t>(a >> 7) << 15;
      out[0] = static_cast<uint8_t>(px), out[1] = static_cast<uint8_t>(px >> 8);
    }
  }
}

// Writes the model's bytes of a copy into `dest` (laid out like the real destination; the
// planar format's chroma planes follow `destHeight` rows of luma).
class Writer {
 public:
  Writer(TestMovie& m, const Options& o, uint8_t* dest, ptrdiff_t pitch, uint32_t destHeight = 0)
      : m_(m), o_(o), dest_(dest), pitch_(pitch), destHeight_(destHeight) {
    opt_ = o.option;
    wide_ = opt_ == 3 || opt_ == 4 || opt_ == 5;
    tall_ = opt_ == 1 || opt_ == 4;
    rowFactor_ = (opt_ == 0 || opt_ == 3 || opt_ == 7) ? 1 : 2;
    bpp_ = BytesPerPixel(o.format);
    yuv_ = o.format == 13 || o.format == 14;
    hasAlpha_ = m.alpha() != nullptr;
  }

  // The whole picture at (x, y): front-end adjustments, then the frame walk or the blocks.
  void Copy(uint32_t x, uint32_t y, bool changed) {
    uint32_t width = m_.movie()->pictureWidth;
    uint32_t height = m_.movie()->pictureHeight;
    if (o_.format == 15) return Planar(x, y, width, height);
    if (yuv_) {
      uint32_t shift = (reinterpret_cast<uintptr_t>(dest_) & 3) == 2 ? 1 : 0;
      uint32_t xa = x + shift;
      if (xa & 1) ++xa, --width;
      width &= ~1u;
      x = xa - shift;
    }
    // A mask without an unchanged block takes the whole-frame path.
    const Movie* mv = m_.movie();
    if (changed && std::memchr(mv->changedBlockMask, 0, mv->blockCount)) {
      Blocks(x, y, width, height);
    } else {
      Frame(x, y, 0, 0, width, height);
    }
  }

  // Rectangle (srcX, srcY, width, height) of the picture with its corner at (x, y).
  void Frame(uint32_t x, uint32_t y, uint32_t srcX, uint32_t srcY, uint32_t width,
             uint32_t height) {
    if (opt_ == 6) height /= 2, srcY /= 2;
    uint32_t mis = reinterpret_cast<uintptr_t>(dest_) & 3;
    uint32_t shift = bpp_ == 2 ? (mis == 2 ? 1 : 0) : bpp_ == 3 ? (mis ? 4 - mis : 0) : 0;
    uint32_t toFour = (0u - (x + shift)) & 3;
    uint32_t head = o_.head == Head::kDestAligned ? (wide_ ? toFour >> 1 : toFour) : (srcX & 1);
    head = std::min(head, width);
    uint32_t step = !o_.vector ? 4 : (yuv_ != o_.gray) ? 8 : 4;
    uint32_t middle = (width - head) / step * step;
    for (uint32_t k = srcY; k < srcY + height; ++k) {
      // Rows convert in pairs from an even row; an odd first row and a last lone row are
      // converted alone, by the plain edge code.
      uint32_t pairStart = k & ~1u;
      bool inPair = pairStart >= srcY && pairStart + 1 < srcY + height;
      for (uint32_t c = srcX; c < srcX + width; ++c) {
        bool vec = o_.vector && inPair && c >= srcX + head && c < srcX + head + middle;
        Put(k, c, x + (c - srcX) * (wide_ ? 2 : 1), y + (k - srcY) * rowFactor_, vec,
            (c - srcX) & 1);
      }
    }
  }

  void Blocks(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    const Movie* mv = m_.movie();
    bool halved = opt_ == 6;
    uint32_t rows = (halved ? height / 2 : height) / 16;
    uint32_t across = width / 16;
    for (uint32_t br = 0; br < rows; ++br) {
      for (uint32_t b = 0; b < across; ++b) {
        const uint8_t* mask = mv->changedBlockMask + (halved ? 2 * br : br) * mv->blocksAcross;
        if (!mask[b] && !(halved && mask[mv->blocksAcross + b])) continue;
        for (uint32_t k = 16 * br; k < 16 * br + 16; ++k) {
          for (uint32_t c = 16 * b; c < 16 * b + 16; ++c) {
            Put(k, c, x + c * (wide_ ? 2 : 1), y + k * rowFactor_, o_.vector, c & 1);
          }
        }
      }
    }
    uint32_t blockedRows = 16 * rows * (halved ? 2 : 1);
    uint32_t blockedCols = 16 * across;
    uint32_t destRows = (opt_ == 1 || opt_ == 2 || opt_ == 4 || opt_ == 5) ? 2 : 1;
    if (blockedCols < width && blockedRows > 0) {
      Frame(x + blockedCols * (wide_ ? 2 : 1), y, blockedCols, 0, width - blockedCols, blockedRows);
    }
    if (blockedRows < height)
      Frame(x, y + blockedRows * destRows, 0, blockedRows, width, height - blockedRows);
  }

  // The planar copy takes the whole picture whatever the option and path. Chroma covers pixel
  // pairs: an odd x or y moves to the next even value and shortens its extent by one, and an
  // odd extent drops its last pixel; the picture's top-left sample still goes to that corner.
  void Planar(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    const Movie* mv = m_.movie();
    if (x & 1) ++x, --width;
    if (y & 1) ++y, --height;
    width &= ~1u;
    height &= ~1u;
    const uint8_t* v = m_.firstChroma();
    const uint8_t* u = m_.secondChroma();
    if (o_.swap) std::swap(u, v);
    const ptrdiff_t cPitch = pitch_ / 2;
    uint8_t* firstPlane = dest_ + pitch_ * static_cast<ptrdiff_t>(destHeight_);
    uint8_t* secondPlane = firstPlane + cPitch * static_cast<ptrdiff_t>(destHeight_ / 2);
    for (uint32_t r = 0; r < height; ++r) {
      for (uint32_t c = 0; c < width; ++c)
        dest_[(y + r) * pitch_ + x + c] = m_.luma()[r * mv->alignedWidth + c];
    }
    for (uint32_t r = 0; r < height / 2; ++r) {
      for (uint32_t c = 0; c < width / 2; ++c) {
        const ptrdiff_t at = (y / 2 + r) * cPitch + x / 2 + c;
        firstPlane[at] = o_.gray ? 128 : v[r * mv->chromaWidth + c];
        secondPlane[at] = o_.gray ? 128 : u[r * mv->chromaWidth + c];
      }
    }
  }

 private:
  // Source output row k (halved under option 6) and column c to destination (dx, dy).
  void Put(uint32_t k, uint32_t c, uint32_t dx, uint32_t dy, bool vec, uint32_t parity) {
    const Movie* mv = m_.movie();
    uint32_t lumaRow = opt_ == 6 ? 2 * k : k;
    uint32_t chromaRow = opt_ == 6 ? 2 * (k >> 1) : k >> 1;
    const uint8_t* first = m_.firstChroma();
    const uint8_t* second = m_.secondChroma();
    int y = m_.luma()[lumaRow * mv->alignedWidth + c];
    int v = first[chromaRow * mv->chromaWidth + c / 2];
    int u = second[chromaRow * mv->chromaWidth + c / 2];
    int a = hasAlpha_ ? m_.alpha()[lumaRow * mv->alignedWidth + c] : 0;
    for (uint32_t copy = 0; copy < (tall_ ? 2u : 1u); ++copy) {
      uint8_t* row = dest_ + static_cast<ptrdiff_t>(dy + copy) * pitch_;
      if (wide_) {
        Pixel(o_, hasAlpha_, true, vec, y, v, u, a, 0, row + dx * bpp_);
        Pixel(o_, hasAlpha_, true, vec, y, v, u, a, 1, row + (dx + 1) * bpp_);
      } else {
        Pixel(o_, hasAlpha_, false, vec, y, v, u, a, parity, row + dx * bpp_);
      }
    }
  }

  TestMovie& m_;
  Options o_;
  uint8_t* dest_;
  ptrdiff_t pitch_;
  uint32_t destHeight_;
  uint32_t opt_, rowFactor_, bpp_;
  bool wide_, tall_, yuv_, hasAlpha_;
};

}  // namespace vexo::test::model
