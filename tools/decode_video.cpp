// vexo decode MOVIE -o OUT.y4m and vexo decode MOVIE --alpha -o OUT.raw: every frame's picture
// through the video decoder, in order, with the flags and buffers the movie core gives it,
// written as YUV4MPEG2 (luma, then Cb, then Cr, cropped) or as raw cropped alpha planes.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "commands.h"
#include "movie_file.h"
#include "vexo/container.h"
#include "vexo/video.h"

namespace vexo::tool {
namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The picture decoder's side of an opened movie: flags as the opener forms them, two picture
// buffers (one when every frame is a key frame) that start zeroed, alpha planes, the mask and
// the stream buffers.
class PictureDecoder {
 public:
  explicit PictureDecoder(const MovieFile& movie) : movie_(movie), h_(movie.header()) {
    PictureSizesCompute(h_.width, h_.height, &sizes_);
    headerFlags_ = h_.videoFlags;
    const char version = h_.magic[3];
    flags_ = (version == 'f' || version == 'g' ? 0x18000u : version == 'h' ? 0x8000u : 0u) |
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

  // Decodes frame k (0-based) into the buffer not holding the newest picture. A frame whose
  // packets do not walk has no picture decode: the newest picture stays.
  void Decode(uint32_t k) {
    const std::span<const uint8_t> frame = movie_.Frame(k);
    FrameParts parts;
    if (!FrameSplit(frame.data(), static_cast<uint32_t>(frame.size()), h_.audioTrackCount, 0xFFFFFFFF, &parts)) return;
    const int into = single_ ? 0 : 1 - newest_, from = single_ ? 0 : newest_;
    std::fill(mask_.begin(), mask_.end(), 0);
    DecodeFrameVideo(pictures_[into].data(), pictures_[from].data(), Alpha(into), Alpha(from), mask_.data(), h_.width,
                     h_.height, sizes_.alignedWidth, sizes_.alignedHeight, parts.picture, parts.pictureLength,
                     movie_.IsKey(k), streamPointers_, flags_, headerFlags_);
    newest_ = into;
  }

  const uint8_t* Luma() const { return pictures_[newest_].data(); }
  const uint8_t* Chroma(int i) const {
    return pictures_[newest_].data() + lumaBytes_ + static_cast<size_t>(i) * sizes_.chromaWidth * sizes_.chromaHeight;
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

// Writes width x height samples of a plane of this pitch; false when the write fails.
bool WritePlane(std::FILE* out, const uint8_t* plane, uint32_t pitch, uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    if (std::fwrite(plane + size_t{y} * pitch, 1, width, out) != width) return false;
  }
  return true;
}

int DecodePictures(const DecodeOptions& options, bool alpha) {
  auto fail = [](const std::string& message) { return Fail("decode", message); };
  MovieFile movie;
  if (std::string fault = movie.Open(options.movie); !fault.empty()) return fail(fault);
  const MovieHeader& h = movie.header();
  if (alpha && !(h.videoFlags & kFlagDecodeAlpha)) return fail("the movie has no alpha plane");
  PictureDecoder decoder(movie);
  if (!decoder.Allocate()) return fail("Out of memory.");

  std::unique_ptr<std::FILE, FileClose> out(std::fopen(options.output.c_str(), "wb"));
  if (!out) return fail("cannot write " + options.output);
  const uint32_t w = h.width, hh = h.height, cw = (w + 1) / 2, ch = (hh + 1) / 2;
  const PictureSizes& s = decoder.sizes();
  bool ok = alpha || std::fprintf(out.get(), "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C420jpeg\n", w, hh, h.rateNumerator,
                                  h.rateDenominator) > 0;
  // The first chroma plane is Cr and the second Cb, unless the swap flag exchanges them.
  const bool swap = decoder.flags() & kFlagSwapChroma;
  const bool gray = decoder.flags() & kFlagGrayscale;
  const std::vector<uint8_t> neutral(uint64_t{cw} * ch, 128);
  for (uint32_t k = 0; ok && k < h.frameCount; ++k) {
    decoder.Decode(k);
    if (alpha) {
      ok = WritePlane(out.get(), decoder.NewestAlpha(), s.alignedWidth, w, hh);
      continue;
    }
    ok = std::fputs("FRAME\n", out.get()) >= 0 && WritePlane(out.get(), decoder.Luma(), s.alignedWidth, w, hh);
    for (int i : {swap ? 0 : 1, swap ? 1 : 0}) {
      ok = ok && (gray ? std::fwrite(neutral.data(), 1, neutral.size(), out.get()) == neutral.size()
                       : WritePlane(out.get(), decoder.Chroma(i), s.chromaWidth, cw, ch));
    }
  }
  if (!ok || std::fflush(out.get()) != 0) return fail("cannot write " + options.output);
  return 0;
}

}  // namespace

int DecodeY4m(const DecodeOptions& options) { return DecodePictures(options, false); }
int DecodeAlpha(const DecodeOptions& options) { return DecodePictures(options, true); }

}  // namespace vexo::tool
