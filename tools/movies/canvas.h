// Pictures drawn sample by sample (bands, discs, bars and a 5 x 7 block font) and coded as
// movie frames: each 8 x 8 block becomes a Fill, a Pattern, Raw samples, or a Skip where it did
// not change. This makes the player's closing movie, the demo movie and the player's test
// movies without the full encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexo::movies {

struct Yuv {
  uint8_t y, cb, cr;
};
// Limited-range colour from 8-bit red, green and blue.
Yuv FromRgb(uint8_t r, uint8_t g, uint8_t b);

class Canvas {
 public:
  Canvas(uint32_t width, uint32_t height, Yuv background);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // Everything clips to the coded area (the picture and the alignment around it).
  void Fill(int32_t x, int32_t y, int32_t w, int32_t h, Yuv c);
  void Disc(int32_t cx, int32_t cy, int32_t radius, Yuv c);
  // Upper-case letters, digits, space, '.', ':' and '-', each cell 6 x 8 units of `scale`.
  void Text(int32_t x, int32_t y, const std::string& text, uint32_t scale, Yuv c);
  static int32_t TextWidth(const std::string& text, uint32_t scale);

  // The sample drawn at (x, y) (chroma is coded from even positions).
  Yuv At(uint32_t x, uint32_t y) const { return samples_[size_t{y} * codedWidth_ + x]; }

  // The frame's picture data; with `previous` (same size), blocks equal to it are skipped.
  // Empty if the writer refused the blocks (it takes any fills, patterns and raw samples).
  std::vector<uint8_t> Code(const Canvas* previous = nullptr) const;

 private:
  void Put(int32_t x, int32_t y, Yuv c);

  uint32_t width_, height_;
  uint32_t codedWidth_, codedHeight_;  // even, covering the luma and both chroma planes
  std::vector<Yuv> samples_;           // full resolution; chroma is taken at even positions
};

}  // namespace vexo::movies
