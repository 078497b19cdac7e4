// The picture decoder's side of an opened movie, for the subcommands that walk a movie's
// frames themselves (decode, bench): the flags the opener forms, two picture buffers that
// start zeroed (one when every frame is a key frame), alpha planes, the mask, the streams.
#pragma once

#include <algorithm>
#include <new>
#include <span>
#include <vector>

#include "movie_file.h"
#include "vexo/container.h"
#include "vexo/video.h"

namespace vexo::tool {

class PictureDecoder {
 public:
  explicit PictureDecoder(const MovieFile& movie) : movie_(movie), h_(movie.header()) {
    PictureSizesCompute(h_.width, h_.height, &sizes_);
    headerFlags_ = h_.videoFlags;
    const char version = h_.magic[3];
    flags_ = (version == 'f' || version == 'g' ? 0x18000u
              : version == 'h'                 ? 0x8000u
                                               : 0u) |
             (headerFlags_ & kFlagGrayscale) | (headerFlags_ & kFlagDecodeAlpha);
  }

  // False when the picture is too large to hold.
  bool Allocate() {
    lumaBytes_ = uint64_t{sizes_.alignedWidth} * sizes_.alignedHeight;
    const uint64_t picture = lumaBytes_ + 2 * uint64_t{sizes_.chromaWidth} * sizes_.chromaHeight;
    if (picture > 0xFFFFFFFFu - 64) return false;
    const int count = movie_.AllKeyFrames() ? 1 : 2;
    try {
      for (int i = 0; i < count; ++i) {
        pictures_[i].assign(picture, 0);
        if (flags_ & kFlagDecodeAlpha) alphas_[i].assign(lumaBytes_, 0);
      }
      mask_.assign(uint64_t{sizes_.blockCount} + 1, 0);
      for (uint32_t k = 0; k < kVideoStreamCount; ++k) {
        streams_[k].assign(VideoStreamBufferSize(k, sizes_.alignedWidth), 0);
        streamPointers_[k] = streams_[k].data();
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    single_ = count == 1;
    newest_ = single_ ? 0 : 1;  // frame 1 goes to buffer 0
    return true;
  }

  // Decodes frame k (0-based) into the buffer not holding the newest picture; returns the
  // planes abandoned at damaged data (kVideoPlane* bits). A frame whose packets do not walk has
  // no picture decode: the newest picture stays.
  uint32_t Decode(uint32_t k) {
    const std::span<const uint8_t> frame = movie_.Frame(k);
    FrameParts parts;
    if (!FrameSplit(frame.data(), static_cast<uint32_t>(frame.size()), h_.audioTrackCount,
                    0xFFFFFFFF, &parts))
      return 0;
    const int into = single_ ? 0 : 1 - newest_, from = single_ ? 0 : newest_;
    std::fill(mask_.begin(), mask_.end(), 0);
    const uint32_t abandoned = DecodeFrameVideoChecked(
        pictures_[into].data(), pictures_[from].data(), Alpha(into), Alpha(from), mask_.data(),
        h_.width, h_.height, sizes_.alignedWidth, sizes_.alignedHeight, parts.picture,
        parts.pictureLength, movie_.IsKey(k), streamPointers_, flags_, headerFlags_);
    newest_ = into;
    return abandoned;
  }

  const uint8_t* Luma() const { return pictures_[newest_].data(); }
  const uint8_t* Chroma(int i) const {
    return pictures_[newest_].data() + lumaBytes_ +
           static_cast<size_t>(i) * sizes_.chromaWidth * sizes_.chromaHeight;
  }
  const uint8_t* NewestAlpha() const { return alphas_[newest_].data(); }
  const PictureSizes& sizes() const { return sizes_; }
  uint32_t flags() const { return flags_; }

 private:
  uint8_t* Alpha(int i) { return alphas_[i].empty() ? nullptr : alphas_[i].data(); }

  const MovieFile& movie_;
  const MovieHeader& h_;
  PictureSizes sizes_{};
  uint32_t flags_ = 0, headerFlags_ = 0;
  uint64_t lumaBytes_ = 0;
  std::vector<uint8_t> pictures_[2], alphas_[2], mask_, streams_[kVideoStreamCount];
  uint8_t* streamPointers_[kVideoStreamCount] = {};
  bool single_ = false;
  int newest_ = 0;
};

}  // namespace vexo::tool
