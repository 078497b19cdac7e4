// vexo decode MOVIE -o OUT.y4m and vexo decode MOVIE --alpha -o OUT.raw: every frame's picture
// through the video decoder, in order, with the flags and buffers the movie core gives it,
// written as YUV4MPEG2 (luma, then Cb, then Cr, cropped) or as raw cropped alpha planes. With
// --start the decoding begins at the last key frame before the first frame written.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "commands.h"
#include "encode/picture_decoder.h"
#include "movie_file.h"
#include "output_file.h"
#include "vexo/container.h"
#include "vexo/video.h"

namespace vexo::tool {
namespace {

// Writes width x height samples of a plane of this pitch; false when the write fails.
bool WritePlane(std::FILE* out, const uint8_t* plane, uint32_t pitch, uint32_t width,
                uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    if (std::fwrite(plane + size_t{y} * pitch, 1, width, out) != width) return false;
  }
  return true;
}

int DecodePictures(const DecodeOptions& options, bool alpha) {
  auto fail = [](const std::string& message) { return Fail("decode", message); };
  OutputFile output;
  if (std::string fault = output.Create(options.output, {options.movie}); !fault.empty())
    return fail(fault);
  MovieFile movie;
  if (std::string fault = movie.Open(options.movie, true); !fault.empty()) return fail(fault);
  const MovieHeader& h = movie.header();
  if (alpha && !(h.videoFlags & kFlagDecodeAlpha)) return fail("the movie has no alpha plane");
  uint32_t first, end;
  if (std::string fault = DecodeRange(options, h.frameCount, &first, &end); !fault.empty())
    return fail(fault);
  encode::PictureDecoder decoder(h.width, h.height, h.videoFlags, h.magic[3], movie.AllKeyFrames());
  if (!decoder.Allocate()) return fail("Out of memory.");
  // The pictures before the first one written are decoded from the last key frame before it
  // (from frame 1 when there is none: the fresh buffers are what it predicts from).
  uint32_t from = first;
  while (from > 0 && !movie.IsKey(from)) --from;

  std::FILE* out = output.Stream();
  if (!out) return fail("cannot write " + options.output);
  const uint32_t w = h.width, hh = h.height, cw = (w + 1) / 2, ch = (hh + 1) / 2;
  const PictureSizes& s = decoder.sizes();
  bool ok = alpha || std::fprintf(out, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C420jpeg\n", w, hh,
                                  h.rateNumerator, h.rateDenominator) > 0;
  // The first chroma plane is Cr and the second Cb, unless the swap flag exchanges them.
  const bool swap = decoder.flags() & kFlagSwapChroma;
  const bool gray = decoder.flags() & kFlagGrayscale;
  const std::vector<uint8_t> neutral(uint64_t{cw} * ch, 128);
  const uint32_t complete = movie.CompleteFrames();
  DamageReport damage(options.movie);
  for (uint32_t k = from; ok && k < std::min(end, complete); ++k) {
    const auto picture = movie.Picture(k);
    const uint32_t abandoned = picture ? decoder.Decode(*picture, movie.IsKey(k)) : 0;
    if (k < first) continue;
    damage.Frame(k + 1, abandoned);
    if (alpha) {
      ok = WritePlane(out, decoder.Alpha(), s.alignedWidth, w, hh);
      continue;
    }
    ok = std::fputs("FRAME\n", out) >= 0 &&
         WritePlane(out, decoder.Picture(), s.alignedWidth, w, hh);
    for (int i : {swap ? 0 : 1, swap ? 1 : 0}) {
      ok = ok && (gray ? std::fwrite(neutral.data(), 1, neutral.size(), out) == neutral.size()
                       : WritePlane(out, decoder.Chroma(i), s.chromaWidth, cw, ch));
    }
  }
  if (!ok) return fail("cannot write " + options.output);
  if (std::string fault = output.Commit(); !fault.empty()) return fail(fault);
  damage.Summary();
  return EndedEarly(options.movie, first, complete, end, h.frameCount, movie.MovieBytes());
}

}  // namespace

int DecodeY4m(const DecodeOptions& options) {
  return DecodePictures(options, false);
}
int DecodeAlpha(const DecodeOptions& options) {
  return DecodePictures(options, true);
}

}  // namespace vexo::tool
