// Picture data of any kind through DecodeFrameVideo. The first four bytes choose the picture
// size (up to 136 x 136) and the flags; the rest is the frame's picture data. The buffers sit
// in vectors of their exact sizes, so any access outside them is reported.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vexo/video.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t width = 1 + data[0] % 136, height = 1 + data[1] % 136;
  const uint32_t flags = (data[2] & 1 ? kFlagVersionCompat : 0) | (data[2] & 2 ? kFlagGrayscale : 0) |
                         (data[2] & 4 ? kFlagDecodeAlpha : 0);
  const uint32_t headerFlags = data[2] & 8 ? kFlagDecodeAlpha : 0;
  PictureSizes s;
  PictureSizesCompute(width, height, &s);
  const size_t luma = size_t{s.alignedWidth} * s.alignedHeight;
  std::vector<uint8_t> pictures[2], alphas[2];
  for (int i = 0; i < 2; ++i) {
    pictures[i].assign(luma + 2 * size_t{s.chromaWidth} * s.chromaHeight, static_cast<uint8_t>(i));
    alphas[i].assign(luma, static_cast<uint8_t>(i));
  }
  std::vector<uint8_t> mask(s.blockCount + 1), streams[kVideoStreamCount];
  uint8_t* pointers[kVideoStreamCount];
  for (uint32_t k = 0; k < kVideoStreamCount; ++k) {
    streams[k].resize(VideoStreamBufferSize(k, s.alignedWidth));
    pointers[k] = streams[k].data();
  }
  // data[3] bit 0: one picture buffer for both, as when every frame is a key frame.
  const int previous = data[3] & 1 ? 0 : 1;
  DecodeFrameVideo(pictures[0].data(), pictures[previous].data(), alphas[0].data(), alphas[previous].data(),
                   mask.data(), width, height, s.alignedWidth, s.alignedHeight, data + 4,
                   static_cast<uint32_t>(size - 4), 1, pointers, flags, headerFlags);
  return 0;
}
