// vexo decode --pixels: every frame through CopyToBuffer, whole, into a buffer of the display
// size at (0, 0), frames back to back in the output file. --start seeks to its frame first.
#include <cstdio>
#include <memory>
#include <vector>

#include "commands.h"
#include "output_file.h"
#include "vexo/convert.h"
#include "vexo/movie.h"

namespace vexo::tool {

// Sizes by format code: codes 1 and 2 take 3 bytes, 3 to 6 take 4, 7 to 14 take 2, and 15 and any
// other value take 1.
uint32_t FormatBytesPerPixel(uint32_t code) {
  if (code == 1 || code == 2) return 3;
  if (code >= 3 && code <= 6) return 4;
  if (code >= 7 && code <= 14) return 2;
  return 1;  // 15: the luma plane; 0 writes nothing
}

// Code 15 adds two chroma planes at half the pitch and half the rows, both rounded down. At 640 x
// 480 that is 307200 + 2 x 320 x 240 = 460800 bytes; at 641 x 481 the chroma part is still 2 x 320
// x 240.
size_t FormatFrameBytes(uint32_t code, uint32_t width, uint32_t height) {
  const uint32_t pitch = width * FormatBytesPerPixel(code);
  size_t bytes = static_cast<size_t>(pitch) * height;
  if (code == 15) bytes += 2 * static_cast<size_t>(pitch / 2) * (height / 2);
  return bytes;
}

int DecodePixels(const DecodeOptions& o) {
  const uint32_t code = static_cast<uint32_t>(o.pixels);
  OutputFile output;
  if (std::string fault = output.Create(o.output, {o.movie}); !fault.empty())
    return Fail("decode", fault);
  uint32_t openFlags = kOpenAlpha | (o.option << kOpenOptionShift);
  std::unique_ptr<Movie, void (*)(Movie*)> movie(MovieOpen(o.movie.c_str(), openFlags), MovieClose);
  if (!movie) return Fail("decode", o.movie + ": " + MovieLastError());
  uint32_t first, end;
  if (std::string fault = DecodeRange(o, movie->frameCount, &first, &end); !fault.empty())
    return Fail("decode", fault);
  // MovieSeek takes a 1-based frame number. With first 0 no seek is needed, because decoding
  // starts at frame 1.
  if (first > 0 && !MovieSeek(movie.get(), first + 1))
    return Fail("decode", o.movie + ": " + MovieLastError());
  const uint32_t width = movie->width, height = movie->height;
  const uint32_t pitch = width * FormatBytesPerPixel(code);
  const size_t frameBytes = FormatFrameBytes(code, width, height);
  std::vector<uint8_t> buffer(frameBytes + 1);  // never empty, so data() is a real address
  // Every frame is converted, however long decoding takes.
  const uint32_t copyFlags = code | kCopyWholeFrame | kCopyNeverSkip | (o.plain ? kCopyNoSimd : 0) |
                             (o.gray ? kCopyGrayscale : 0) | (o.swap ? kCopySwapRedBlue : 0);
  std::FILE* out = output.Stream();
  if (!out) return Fail("decode", "cannot write " + o.output);
  // Starts at end, so a loop that finishes leaves EndedEarly nothing to report; a decode failure
  // lowers it to the count of frames before the failing one.
  uint32_t complete = end;
  DamageReport damage(o.movie);
  for (uint32_t frame = first + 1; frame <= end; ++frame) {
    if (MovieDecodeFrame(movie.get()) != 0) {
      complete = frame - 1;
      break;
    }
    damage.Frame(frame, movie->abandonedPlanes);
    // The buffer is filled before every copy, so bytes that CopyToBuffer leaves untouched hold
    // --fill and not the previous frame's pixels.
    std::fill(buffer.begin(), buffer.end(), o.fill);
    CopyToBuffer(movie.get(), buffer.data(), static_cast<int32_t>(pitch), height, 0, 0, copyFlags);
    if (std::fwrite(buffer.data(), 1, frameBytes, out) != frameBytes) {
      return Fail("decode", "cannot write " + o.output);
    }
    // Advances only between frames, never past the last one requested.
    if (frame < end) MovieNextFrame(movie.get());
  }
  if (std::string fault = output.Commit(); !fault.empty()) return Fail("decode", fault);
  damage.Summary();
  return EndedEarly(o.movie, first, complete, end, movie->frameCount, uint64_t{movie->size} + 8);
}

}  // namespace vexo::tool
