/*
 * Draws into a full-resolution YUV sample grid and codes that grid as one frame's picture data.
 * The constructor sizes the grid to the coded area, and every drawing call goes through Put, which
 * clips to that area. Code walks the luma plane at every sample and both chroma planes at even
 * positions only. For each 8 x 8 block it chooses a Skip (when it matches a same-sized previous
 * canvas), a Fill, a Pattern or Raw samples, then hands the choices to the frame writer. Text
 * draws characters from a small 5 x 7 bitmap table.
 */
#include "movies/canvas.h"

#include <algorithm>
#include <cmath>

#include "encode/video_writer.h"
#include "vexo/video.h"

namespace vexo::movies {
namespace {

struct Glyph {
  char c;
  uint8_t rows[7];  // bit 4 is the leftmost column
};

// Each row keeps its five columns in bits 4 down to 0, and Text tests bit (4 - col).
constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
};

// Linear search of the table. A character that is missing from it, lower case for one, gives
// nullptr.
const Glyph* GlyphOf(char c) {
  for (const Glyph& g : kFont) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

// Rounds, then keeps the result within 16 to 240.
uint8_t Clamp(double v) {
  return static_cast<uint8_t>(std::clamp(std::lround(v), 16L, 240L));
}

// One 8 x 8 block of a plane: a Fill for one value, a Pattern for two, else Raw samples.
void ChooseBlock(const uint8_t* samples, encode::BlockChoice* b) {
  // The loop keeps the first two distinct values and stops as soon as a third appears.
  uint8_t first = samples[0], second = first;
  bool two = false, more = false;
  for (int i = 1; i < 64 && !more; ++i) {
    if (samples[i] == first || (two && samples[i] == second)) continue;
    if (two) more = true;
    second = samples[i];
    two = true;
  }
  if (!two) {
    b->type = video::kFill;
    b->colors[0] = first;
  } else if (!more) {
    b->type = video::kPattern;
    b->colors[0] = first;
    b->colors[1] = second;
    for (int row = 0; row < 8; ++row) {
      uint8_t bits = 0;
      // Bit `col` is set where the sample equals the second value, so bit 0 is the leftmost
      // column. A block with first on the left half and second on the right half gives 0xF0 in
      // every row.
      for (int col = 0; col < 8; ++col) bits |= uint8_t((samples[row * 8 + col] == second) << col);
      b->patterns[row] = bits;
    }
  } else {
    b->type = video::kRaw;
    std::copy(samples, samples + 64, b->colors);
  }
}

// Fills a plane's blocks from the canvas: `step` is 1 for luma and 2 for chroma (samples at
// even positions).
void ChoosePlane(encode::PlaneChoice* plane, const std::vector<Yuv>& now,
                 const std::vector<Yuv>* before, uint32_t canvasWidth, uint32_t step,
                 uint8_t Yuv::*component) {
  uint8_t block[64], old[64];
  for (uint32_t row = 0; row < plane->height / 8; ++row) {
    for (uint32_t col = 0; col < plane->width / 8; ++col) {
      // With no previous canvas, `same` starts false, so no block is ever skipped.
      bool same = before != nullptr;
      for (uint32_t i = 0; i < 64; ++i) {
        // With step 2, chroma block sample (r, c) is read from canvas sample (2r, 2c). Chroma
        // takes the top-left sample of each pair and does no averaging.
        const size_t at = size_t{(row * 8 + i / 8) * step} * canvasWidth + (col * 8 + i % 8) * step;
        block[i] = now[at].*component;
        if (before) old[i] = (*before)[at].*component;
        same = same && block[i] == old[i];
      }
      encode::BlockChoice& b = plane->At(col, row);
      if (same) {
        b.type = video::kSkip;
      } else {
        ChooseBlock(block, &b);
      }
    }
  }
}

}  // namespace

// Uses the ITU-R BT.601 limited-range coefficients. White (255, 255, 255) gives Y 235 with both
// chroma at 128. Black gives Y 16 with both chroma at 128.
Yuv FromRgb(uint8_t r, uint8_t g, uint8_t b) {
  return {Clamp(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255),
          Clamp(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255),
          Clamp(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255)};
}

Canvas::Canvas(uint32_t width, uint32_t height, Yuv background) : width_(width), height_(height) {
  PictureSizes sizes;
  PictureSizesCompute(width, height, &sizes);
  // Rounds up to a multiple of 8, but never below twice the chroma width, so reads at even
  // positions stay inside the grid. For example, a width of 230 gives 232.
  codedWidth_ = std::max((width + 7) & ~7u, 2 * sizes.chromaWidth);
  codedHeight_ = std::max((height + 7) & ~7u, 2 * sizes.chromaHeight);
  samples_.assign(size_t{codedWidth_} * codedHeight_, background);
}

void Canvas::Put(int32_t x, int32_t y, Yuv c) {
  // Clipping is to the coded area, not the picture, so drawing can spill into the alignment
  // columns and rows.
  if (x < 0 || y < 0 || uint32_t(x) >= codedWidth_ || uint32_t(y) >= codedHeight_) return;
  samples_[size_t(y) * codedWidth_ + size_t(x)] = c;
}

void Canvas::Fill(int32_t x, int32_t y, int32_t w, int32_t h, Yuv c) {
  for (int32_t j = y; j < y + h; ++j) {
    for (int32_t i = x; i < x + w; ++i) Put(i, j, c);
  }
}

// Covers the points with i² + j² ≤ radius². A radius of 0 draws one sample, and a negative radius
// draws nothing.
void Canvas::Disc(int32_t cx, int32_t cy, int32_t radius, Yuv c) {
  for (int32_t j = -radius; j <= radius; ++j) {
    for (int32_t i = -radius; i <= radius; ++i) {
      if (i * i + j * j <= radius * radius) Put(cx + i, cy + j, c);
    }
  }
}

void Canvas::Text(int32_t x, int32_t y, const std::string& text, uint32_t scale, Yuv c) {
  const int32_t s = int32_t(scale);
  for (char ch : text) {
    if (const Glyph* g = GlyphOf(ch)) {
      for (int32_t row = 0; row < 7; ++row) {
        for (int32_t col = 0; col < 5; ++col) {
          // Each set bit becomes an s x s square.
          if (g->rows[row] >> (4 - col) & 1) Fill(x + col * s, y + row * s, s, s, c);
        }
      }
    }
    // The cursor moves on by a full cell even for a character with no glyph, which leaves a blank
    // gap.
    x += 6 * s;
  }
}

// "VEXO" at scale 6 is (24 - 1) x 6 = 138 units wide.
int32_t Canvas::TextWidth(const std::string& text, uint32_t scale) {
  // The last cell's spacing column is not part of the text.
  return text.empty() ? 0 : int32_t((6 * text.size() - 1) * scale);
}

std::vector<uint8_t> Canvas::Code(const Canvas* previous) const {
  // A previous canvas of a different size is ignored, so every block is coded.
  if (previous && (previous->width_ != width_ || previous->height_ != height_)) previous = nullptr;
  const std::vector<Yuv>* before = previous ? &previous->samples_ : nullptr;
  encode::FrameChoice frame = encode::MakeFrameChoice(width_, height_, false);
  ChoosePlane(&frame.luma, samples_, before, codedWidth_, 1, &Yuv::y);
  // chroma[0] takes the cr component and chroma[1] takes cb.
  ChoosePlane(&frame.chroma[0], samples_, before, codedWidth_, 2, &Yuv::cr);
  ChoosePlane(&frame.chroma[1], samples_, before, codedWidth_, 2, &Yuv::cb);
  std::vector<uint8_t> picture;
  std::string error;
  // A refused picture comes back empty, which AddFrame treats as a failed movie.
  if (!encode::WriteFramePicture(frame, encode::FrameLayout{}, &picture, &error)) picture.clear();
  return picture;
}

}  // namespace vexo::movies
