/*
 * Implements PictureDecoder. The constructor works out the aligned sizes and the decoder flags,
 * and Allocate creates the zeroed buffers. Decode runs DecodeFrameVideoChecked, writing into the
 * buffer that is not the newest while reading the newest, and then marks the written one as
 * newest.
 */
#include "encode/picture_decoder.h"

#include <algorithm>
#include <new>

#include "vexo/container.h"

namespace vexo::encode {

PictureDecoder::PictureDecoder(uint32_t width, uint32_t height, uint32_t headerFlags, char version,
                               bool singleBuffer)
    : width_(width),
      height_(height),
      headerFlags_(headerFlags),
      flags_(VideoVersionFlags(version) | (headerFlags & kFlagGrayscale) |
             (headerFlags & kFlagDecodeAlpha)),
      single_(singleBuffer) {
  PictureSizesCompute(width, height, &sizes_);
  lumaBytes_ = uint64_t{sizes_.alignedWidth} * sizes_.alignedHeight;
}

bool PictureDecoder::Allocate() {
  const uint64_t picture = lumaBytes_ + 2 * uint64_t{sizes_.chromaWidth} * sizes_.chromaHeight;
  // Pictures above 0xFFFFFFFF - 64 bytes are refused before any allocation.
  if (picture > 0xFFFFFFFFu - 64) return false;
  try {
    for (int i = 0; i < (single_ ? 1 : 2); ++i) {
      pictures_[i].assign(picture, 0);
      if (flags_ & kFlagDecodeAlpha) alphas_[i].assign(lumaBytes_, 0);
    }
    // One mask byte per block, plus one.
    mask_.assign(uint64_t{sizes_.blockCount} + 1, 0);
    for (uint32_t k = 0; k < kVideoStreamCount; ++k) {
      streams_[k].assign(VideoStreamBufferSize(k, sizes_.alignedWidth), 0);
      streamPointers_[k] = streams_[k].data();
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // With two buffers, the first Decode writes buffer 1 - 1 = 0 and reads the still-zero buffer 1
  // as its previous picture.
  newest_ = single_ ? 0 : 1;  // the first picture goes to buffer 0
  allocated_ = true;
  return true;
}

uint32_t PictureDecoder::Decode(std::span<const uint8_t> data, bool key) {
  if (!allocated_) return 0;
  const int into = single_ ? 0 : 1 - newest_, from = single_ ? 0 : newest_;
  auto alpha = [this](int i) { return alphas_[i].empty() ? nullptr : alphas_[i].data(); };
  // The changed-block mask is cleared before every frame.
  std::fill(mask_.begin(), mask_.end(), 0);
  const uint32_t abandoned = DecodeFrameVideoChecked(
      pictures_[into].data(), pictures_[from].data(), alpha(into), alpha(from), mask_.data(),
      width_, height_, sizes_.alignedWidth, sizes_.alignedHeight, data.data(),
      static_cast<uint32_t>(data.size()), key, streamPointers_, flags_, headerFlags_);
  // The written buffer becomes the newest even when planes were abandoned.
  newest_ = into;
  return abandoned;
}

}  // namespace vexo::encode
