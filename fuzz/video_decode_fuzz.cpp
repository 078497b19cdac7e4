// Picture data of any kind through DecodeFrameVideo. The first four bytes choose the picture
// size (up to 136 x 136) and the flags; the rest is the frame's picture data. The buffers sit
// in vectors of their exact sizes, so any access outside them is reported.
// The data is decoded twice, the second time into the other buffer predicting from the first
// picture, as the movie core alternates its two buffers; the first decode predicts from a
// textured picture seeded by data[3], so that motion and residue blocks have work to do.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vexo/video.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t width = 1 + data[0] % 136, height = 1 + data[1] % 136;
  const uint32_t flags = (data[2] & 1 ? kFlagVersionCompat : 0) |
                         (data[2] & 2 ? kFlagGrayscale : 0) | (data[2] & 4 ? kFlagDecodeAlpha : 0);
  const uint32_t headerFlags = data[2] & 8 ? kFlagDecodeAlpha : 0;
  PictureSizes s;
  PictureSizesCompute(width, height, &s);
  const size_t luma = size_t{s.alignedWidth} * s.alignedHeight;
  std::vector<uint8_t> pictures[2], alphas[2];
  uint32_t seed = data[3];
  for (int i = 0; i < 2; ++i) {
    pictures[i].resize(luma + 2 * size_t{s.chromaWidth} * s.chromaHeight);
    alphas[i].resize(luma);
    for (uint8_t& v : pictures[i])
      v = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    for (uint8_t& v : alphas[i])
      v = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  }
  std::vector<uint8_t> mask(s.blockCount + 1), streams[kVideoStreamCount];
  uint8_t* pointers[kVideoStreamCount];
  for (uint32_t k = 0; k < kVideoStreamCount; ++k) {
    streams[k].resize(VideoStreamBufferSize(k, s.alignedWidth));
    pointers[k] = streams[k].data();
  }
  // data[3] bit 0: one picture buffer for both, as when every frame is a key frame.
  const int previous = data[3] & 1 ? 0 : 1;
  for (int pass = 0; pass < 2; ++pass) {
    const int next = pass == 0 ? 0 : previous, from = pass == 0 ? previous : 0;
    DecodeFrameVideo(pictures[next].data(), pictures[from].data(), alphas[next].data(),
                     alphas[from].data(), mask.data(), width, height, s.alignedWidth,
                     s.alignedHeight, data + 4, static_cast<uint32_t>(size - 4), pass == 0,
                     pointers, flags, headerFlags);
  }
  return 0;
}
