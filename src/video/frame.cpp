// DecodeFrameVideo and the sizes of pictures and stream buffers.
#include <algorithm>
#include <cstring>

#include "vexo/video.h"
#include "video/decode_plane.h"
#include "video/value_streams.h"

using namespace vexo::video;

namespace {

// Half the size, rounded up, padded to 8; formed in 64 bits. Sizes past 32 bits saturate, so
// that whoever plans buffers from them refuses the picture.
uint32_t ChromaSize(uint32_t size) {
  // Examples: 1 becomes 8 and 100 becomes 56. The 2^31 cap makes the doubled aligned size reach
  // 2^32, which Saturate then pins to 0xFFFFFFFF.
  const uint64_t c = ((uint64_t{size} + 1) / 2 + 7) & ~uint64_t{7};
  return static_cast<uint32_t>(std::min<uint64_t>(c, 0x80000000u));
}

uint32_t Saturate(uint64_t v) {
  return static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu));
}

// The u32 at offset p, zero where it lies past the data.
uint32_t WordAt(const uint8_t* data, size_t length, size_t p) {
  // Assembled least significant byte first; when only two bytes lie inside the data, the top two
  // bytes are 0.
  uint32_t w = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (p + i < length) w |= uint32_t{data[p + i]} << (8 * i);
  }
  return w;
}

}  // namespace

extern "C" void PictureSizesCompute(uint32_t width, uint32_t height, PictureSizes* out) {
  // alignedWidth is twice a multiple of 8, so it is a multiple of 16. Example: width 100 gives
  // chroma 56, aligned 112, blocksAcross 7.
  out->chromaWidth = ChromaSize(width);
  out->chromaHeight = ChromaSize(height);
  out->alignedWidth = Saturate(2 * uint64_t{out->chromaWidth});
  out->alignedHeight = Saturate(2 * uint64_t{out->chromaHeight});
  out->blocksAcross = out->chromaWidth / 8;
  // blocksAcross equals alignedWidth / 16, so blockCount counts 16 x 16 areas.
  out->blockCount = Saturate(uint64_t{out->blocksAcross} * (out->alignedHeight / 16));
}

extern "C" uint32_t VideoStreamBufferSize(uint32_t stream, uint32_t alignedWidth) {
  // (width, value bits, multiplier) of each buffer; every plane is at most the luma's width.
  static constexpr struct {
    bool halfWidth;
    uint32_t bits, multiplier;
  } kBuffers[kStreamKindCount] = {{false, 4, 1},  {true, 4, 1},   {false, 8, 64},
                                  {false, 8, 8},  {false, 5, 1},  {false, 5, 1},
                                  {false, 11, 1}, {false, 11, 1}, {false, 4, 48}};
  if (stream >= kStreamKindCount) return 0;
  const auto& k = kBuffers[stream];
  const uint64_t w = k.halfWidth ? alignedWidth / 2 : alignedWidth;
  // Value bits are rounded up to their storage size, 8 or 16.
  const uint64_t b = k.bits < 9 ? 8 : k.bits < 16 ? 16 : k.bits;
  // Bytes for the plane's 8-wide columns, plus 512 values of slack, rounded up to 4. Example:
  // stream 0 at width 112 gives 14 + 512 = 526, then 528.
  return Saturate((((w / 8) * b * k.multiplier) / 8 + (512 * b) / 8 + 3) & ~uint64_t{3});
}

extern "C" uint32_t DecodeFrameVideoChecked(uint8_t* newPicture, const uint8_t* previousPicture,
                                            uint8_t* newAlpha, const uint8_t* previousAlpha,
                                            uint8_t* changedBlockMask, uint32_t width,
                                            uint32_t height, uint32_t alignedWidth,
                                            uint32_t alignedHeight, const uint8_t* data,
                                            uint32_t dataLength, uint32_t keyFrame,
                                            uint8_t* const streamBuffers[kVideoStreamCount],
                                            uint32_t flags, uint32_t headerFlags) {
  (void)keyFrame;  // every block type may occur in every frame
  const uint64_t width8 = (uint64_t{width} + 7) & ~uint64_t{7};
  const uint64_t height8 = (uint64_t{height} + 7) & ~uint64_t{7};
  // Sizes that do not belong together would make the planes overlap or overrun: decode nothing.
  if (!newPicture || !previousPicture || !changedBlockMask || !streamBuffers ||
      alignedWidth % 16 != 0 || alignedHeight % 16 != 0 || width8 > alignedWidth ||
      height8 > alignedHeight) {
    // The result is a bit set of abandoned planes, so 0 here also reads as no fault.
    return 0;
  }
  for (uint32_t k = 0; k < kVideoStreamCount; ++k) {
    if (!streamBuffers[k]) return 0;
  }
  // Null data decodes as empty data, so every bit reads as zero.
  const size_t length = data ? dataLength : 0;
  PlaneTarget plane;
  plane.mask = changedBlockMask;
  plane.maskPitch = alignedWidth / 16;
  plane.signMagnitudeColors = (flags & kFlagVersionCompat) != 0;
  uint32_t abandoned = 0;
  auto decode = [&](uint32_t which, uint8_t* dst, const uint8_t* ref, uint32_t w, uint32_t h,
                    uint32_t scale, size_t start) {
    plane.dst = dst;
    plane.ref = ref;
    plane.width = w;
    plane.height = h;
    // Luma and alpha rows span alignedWidth; chroma rows span half of it.
    plane.pitch = scale == 1 ? alignedWidth : alignedWidth / 2;
    plane.scale = scale;
    const PlaneEnd end = DecodePlane(plane, data, length, start, streamBuffers);
    if (end.abandoned) abandoned |= which;
    return end.next;
  };
  const uint32_t w8 = static_cast<uint32_t>(width8), h8 = static_cast<uint32_t>(height8);

  size_t p = 0;
  // The alpha size word is skipped when alpha is present in the stream but not wanted.
  if (headerFlags & kFlagDecodeAlpha) {
    if ((flags & kFlagDecodeAlpha) && newAlpha && previousAlpha)
      decode(kVideoPlaneAlpha, newAlpha, previousAlpha, w8, h8, 1, p + 4);
    // The luma data starts where the size word says, whatever the alpha stream used.
    p += WordAt(data, length, p);
  }
  // Unless kFlagVersionCompat is set, a size word precedes the luma, and chroma starts where it
  // points rather than where the luma decoding stopped.
  const size_t lumaWord = p;
  if (!(flags & kFlagVersionCompat)) p += 4;
  size_t e = decode(kVideoPlaneLuma, newPicture, previousPicture, w8, h8, 1, p);
  if (!(flags & kFlagVersionCompat)) e = lumaWord + WordAt(data, length, lumaWord);
  // Grayscale stops after the luma, so the chroma planes keep their contents.
  if (flags & kFlagGrayscale) return abandoned;

  // The two chroma planes follow the luma in the same buffer, each a quarter of its size; each
  // starts where the previous plane ended.
  const size_t lumaBytes = size_t{alignedWidth} * alignedHeight, chromaBytes = lumaBytes / 4;
  for (size_t i = 0; i < 2; ++i) {
    e = decode(
        i == 0 ? kVideoPlaneChroma1 : kVideoPlaneChroma2, newPicture + lumaBytes + i * chromaBytes,
        previousPicture + lumaBytes + i * chromaBytes, alignedWidth / 2, alignedHeight / 2, 2, e);
  }
  return abandoned;
}

extern "C" void DecodeFrameVideo(uint8_t* newPicture, const uint8_t* previousPicture,
                                 uint8_t* newAlpha, const uint8_t* previousAlpha,
                                 uint8_t* changedBlockMask, uint32_t width, uint32_t height,
                                 uint32_t alignedWidth, uint32_t alignedHeight, const uint8_t* data,
                                 uint32_t dataLength, uint32_t keyFrame,
                                 uint8_t* const streamBuffers[kVideoStreamCount], uint32_t flags,
                                 uint32_t headerFlags) {
  // Drops the abandoned-plane bits.
  DecodeFrameVideoChecked(newPicture, previousPicture, newAlpha, previousAlpha, changedBlockMask,
                          width, height, alignedWidth, alignedHeight, data, dataLength, keyFrame,
                          streamBuffers, flags, headerFlags);
}
