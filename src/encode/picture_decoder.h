// Decodes a movie's pictures one after the other the way the movie core does: two pictures
// (and alpha planes, when the movie has them) that take turns as the new and the previous one,
// or one of each when every frame is a key frame; the changed-block mask and the value-stream
// buffers. The encoder uses it to get each frame's reference, the vexo tool to decode and time
// movies, the tests and benchmarks to read movies back.
//
//   PictureDecoder decoder(header.width, header.height, header.videoFlags, header.magic[3]);
//   if (!decoder.Allocate()) ...  // too large
//   uint32_t abandoned = decoder.Decode(pictureData, key);  // kVideoPlane* bits
//   const uint8_t* luma = decoder.Picture();
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vexo/video.h"

namespace vexo::encode {

class PictureDecoder {
 public:
  // The movie's picture size and video flags (alpha and grayscale are taken from them) and its
  // version letter (VideoVersionFlags). singleBuffer: every frame is a key frame, and there is
  // one picture, as the movie core keeps it then (a plane abandoned at damaged data keeps the
  // frame before rather than the one two frames before).
  PictureDecoder(uint32_t width, uint32_t height, uint32_t headerFlags, char version = 'i',
                 bool singleBuffer = false);

  // Takes the buffers, zeroed. False when the picture is too large to hold.
  bool Allocate();

  // Decodes one frame's picture data over the previous picture; returns the planes abandoned at
  // damaged data (kVideoPlane* bits). Nothing before a successful Allocate.
  uint32_t Decode(std::span<const uint8_t> data, bool key);

  // The newest picture: luma (pitch alignedWidth), then the first (red) and the second (blue)
  // chroma plane (pitch chromaWidth), at the aligned sizes; and its alpha plane (null without
  // one). Valid until the next Decode; all zeros before the first.
  const uint8_t* Picture() const { return pictures_[newest_].data(); }
  const uint8_t* Chroma(int i) const {
    return Picture() + lumaBytes_ +
           static_cast<size_t>(i) * sizes_.chromaWidth * sizes_.chromaHeight;
  }
  const uint8_t* Alpha() const {
    return alphas_[newest_].empty() ? nullptr : alphas_[newest_].data();
  }
  const PictureSizes& sizes() const { return sizes_; }
  // The decoder flags: the version's, grayscale and alpha.
  uint32_t flags() const { return flags_; }

 private:
  uint32_t width_, height_, headerFlags_, flags_;
  bool single_;
  PictureSizes sizes_{};
  uint64_t lumaBytes_ = 0;
  std::vector<uint8_t> pictures_[2], alphas_[2], mask_, streams_[kVideoStreamCount];
  uint8_t* streamPointers_[kVideoStreamCount] = {};
  int newest_ = 0;
  bool allocated_ = false;
};

}  // namespace vexo::encode
