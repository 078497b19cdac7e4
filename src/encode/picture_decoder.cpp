#include "encode/picture_decoder.h"

#include "vexo/container.h"

namespace vexo::encode {

PictureDecoder::PictureDecoder(uint32_t width, uint32_t height, uint32_t headerFlags)
    : width_(width), height_(height), headerFlags_(headerFlags) {
  PictureSizesCompute(width, height, &sizes_);
  const size_t luma = size_t{sizes_.alignedWidth} * sizes_.alignedHeight;
  for (uint32_t i = 0; i < 2; ++i) {
    pictures_[i].assign(luma + 2 * size_t{sizes_.chromaWidth} * sizes_.chromaHeight, 0);
    alphas_[i].assign(luma, 0);
  }
  mask_.assign(size_t{sizes_.blockCount} + 16, 0);
  for (uint32_t k = 0; k < kVideoStreamCount; ++k)
    streams_.emplace_back(VideoStreamBufferSize(k, sizes_.alignedWidth));
}

void PictureDecoder::Decode(std::span<const uint8_t> data, bool key) {
  const uint32_t next = 1 - current_;
  uint8_t* buffers[kVideoStreamCount];
  for (uint32_t k = 0; k < kVideoStreamCount; ++k) buffers[k] = streams_[k].data();
  const uint32_t flags =
      (headerFlags_ & kVideoFlagAlpha ? kFlagDecodeAlpha : 0) | (headerFlags_ & kVideoFlagGray);
  DecodeFrameVideo(pictures_[next].data(), pictures_[current_].data(), alphas_[next].data(),
                   alphas_[current_].data(), mask_.data(), width_, height_, sizes_.alignedWidth,
                   sizes_.alignedHeight, data.data(), static_cast<uint32_t>(data.size()), key,
                   buffers, flags, headerFlags_);
  current_ = next;
}

}  // namespace vexo::encode
