// Decodes a movie's pictures one after the other the way the movie core does: two pictures
// (and alpha planes) that take turns as the new and the previous one, the changed-block mask
// and the value-stream buffers. The encoder uses it to get each frame's reference; the tests
// and benchmarks use it to read movies back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vexo/video.h"

namespace vexo::encode {

class PictureDecoder {
 public:
  // headerFlags: the movie's video flags (alpha and grayscale are taken from them).
  PictureDecoder(uint32_t width, uint32_t height, uint32_t headerFlags);

  // Decodes one frame's picture data over the previous picture.
  void Decode(std::span<const uint8_t> data, bool key);

  // The newest picture: luma (pitch alignedWidth), then the first (red) and the second (blue)
  // chroma plane (pitch chromaWidth), at the aligned sizes; and its alpha plane. Valid until
  // the next Decode.
  // Before the first Decode it is all zeros.
  const uint8_t* Picture() const { return pictures_[current_].data(); }
  const uint8_t* Alpha() const { return alphas_[current_].data(); }
  const PictureSizes& sizes() const { return sizes_; }

 private:
  uint32_t width_, height_, headerFlags_;
  PictureSizes sizes_{};
  std::vector<uint8_t> pictures_[2], alphas_[2], mask_;
  std::vector<std::vector<uint8_t>> streams_;
  uint32_t current_ = 0;
};

}  // namespace vexo::encode
