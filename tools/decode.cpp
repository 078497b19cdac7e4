// vexo decode: parses the arguments and hands over to the mode asked for.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "runtime/cpu.h"
#include "vexo/video.h"

namespace vexo::tool {

// Turns the 1-based --start and --frames into 0-based [first, end). For example, start 3, frames 4
// and frameCount 10 give last 6, first 2 and end 6, which are frames 2 to 5. A --frames of 0 means
// up to frameCount.
std::string DecodeRange(const DecodeOptions& o, uint32_t frameCount, uint32_t* first,
                        uint32_t* end) {
  // start equal to frameCount is accepted and gives one frame; a movie of 0 frames rejects every
  // start, since CommandDecode only lets starts from 1 through.
  if (o.start > frameCount) {
    return "--start " + std::to_string(o.start) + " is past the last frame (" +
           std::to_string(frameCount) + ")";
  }
  // Computed in 64 bits so start + frames - 1 cannot wrap. Start 4000000000 with frames 4000000000
  // gives 7999999999, which is rejected below instead of wrapping to a small number.
  const uint64_t last = o.frames ? uint64_t{o.start} + o.frames - 1 : frameCount;
  if (last > frameCount) {
    return "--start " + std::to_string(o.start) + " --frames " + std::to_string(o.frames) +
           " runs past the last frame (" + std::to_string(frameCount) + ")";
  }
  *first = o.start - 1;
  *end = static_cast<uint32_t>(last);
  return {};
}

// complete counts the frames readable from frame 0, and end is the exclusive 0-based end of the
// request. For example, first 2, end 6 and complete 4 report the cut at frame 5 with "frames 3 to
// 4 written".
int EndedEarly(const std::string& path, uint32_t first, uint32_t complete, uint32_t end,
               uint32_t frameCount, uint64_t movieBytes) {
  // Every requested frame was readable, so nothing is said and the exit code is 0.
  if (complete >= end) return 0;
  // When the movie is cut at or before the first requested frame, none of the request was written.
  const std::string frames = complete <= first ? "no frame written"
                                               : "frames " + std::to_string(first + 1) + " to " +
                                                     std::to_string(complete) + " written";
  return Fail("decode",
              CutShortMessage(path, complete + 1, frameCount, movieBytes) + "; " + frames);
}

// Each call with any bit set counts one frame, and each set bit of the four in the table counts
// one plane and prints one warning, in the order alpha, luma, first chroma, second chroma.
void DamageReport::Frame(uint32_t frame, uint32_t planes) {
  static constexpr struct {
    uint32_t bit;
    const char* name;
  } kPlanes[] = {{kVideoPlaneAlpha, "alpha"},
                 {kVideoPlaneLuma, "luma"},
                 {kVideoPlaneChroma1, "first chroma"},
                 {kVideoPlaneChroma2, "second chroma"}};
  // A frame with no abandoned plane is not counted in frames_.
  if (!planes) return;
  ++frames_;
  for (const auto& p : kPlanes) {
    if (!(planes & p.bit)) continue;
    ++planes_;
    std::fprintf(stderr,
                 "vexo decode: warning: %s: frame %u: %s plane abandoned (damaged picture data)\n",
                 path_.c_str(), frame, p.name);
  }
}

// Silent when no plane was abandoned; otherwise a singular or plural summary, such as "3 planes
// abandoned in 2 frames".
void DamageReport::Summary() const {
  if (!planes_) return;
  std::fprintf(stderr, "vexo decode: warning: %s: %u plane%s abandoned in %u frame%s\n",
               path_.c_str(), planes_, planes_ == 1 ? "" : "s", frames_, frames_ == 1 ? "" : "s");
}

int CommandDecode(int argc, char** argv) {
  DecodeOptions o;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    // Consumes the next argument as this option's value, or yields nullptr when the option is the
    // last argument.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    uint32_t n = 0;
    if (!std::strcmp(a, "-o")) {
      const char* v = value();
      if (!v) return Fail("decode", "-o needs a file name");
      o.output = v;
    } else if (!std::strcmp(a, "--alpha")) {
      o.alpha = true;
    } else if (!std::strcmp(a, "--audio")) {
      o.audio = true;
    } else if (!std::strcmp(a, "--track")) {
      if (!ParseU32(value(), &o.track)) return Fail("decode", "--track needs a track ID");
    } else if (!std::strcmp(a, "--pixels")) {
      // n is parsed separately and range-checked before it is stored in o.pixels, which keeps -1
      // as its "not asked" value.
      if (!ParseU32(value(), &n) || n > 15)
        return Fail("decode", "--pixels needs a format code 0 to 15");
      o.pixels = static_cast<int>(n);
    } else if (!std::strcmp(a, "--option")) {
      if (!ParseU32(value(), &o.option) || o.option > 7)
        return Fail("decode", "--option needs 0 to 7");
    } else if (!std::strcmp(a, "--plain")) {
      o.plain = true;
    } else if (!std::strcmp(a, "--gray")) {
      o.gray = true;
    } else if (!std::strcmp(a, "--swap")) {
      o.swap = true;
    } else if (!std::strcmp(a, "--fill")) {
      if (!ParseU32(value(), &n) || n > 255)
        return Fail("decode", "--fill needs a byte value 0 to 255");
      o.fill = static_cast<uint8_t>(n);
    } else if (!std::strcmp(a, "--start")) {
      // A start of 0 is refused here, which is what lets DecodeRange compute o.start - 1 without
      // wrapping.
      if (!ParseU32(value(), &o.start) || o.start == 0)
        return Fail("decode", "--start needs a frame number from 1");
    } else if (!std::strcmp(a, "--frames")) {
      if (!ParseU32(value(), &o.frames) || o.frames == 0)
        return Fail("decode", "--frames needs a frame count from 1");
    } else if (a[0] == '-' && a[1] != '\0') {
      return Fail("decode", std::string("unknown option ") + a);
    } else if (o.movie.empty()) {
      o.movie = a;
    } else {
      return Fail("decode", std::string("unexpected argument ") + a);
    }
  }
  if (o.movie.empty()) return Fail("decode", "no movie named");
  if (o.output.empty()) return Fail("decode", "no output named (-o OUT)");
  // At most one mode may be chosen; choosing none writes YUV4MPEG2 through DecodeY4m.
  int modes = (o.alpha ? 1 : 0) + (o.audio ? 1 : 0) + (o.pixels >= 0 ? 1 : 0);
  if (modes > 1) return Fail("decode", "choose one of --alpha, --audio and --pixels");
  // The plain code of every kernel family, the picture and sound decoders' as well as the
  // conversion's: the bytes are the same, only the routines that make them differ.
  if (o.plain) runtime::SetCpuMask(0);
  // --plain has already taken effect above, before any of the modes decodes.
  if (o.audio) return DecodeAudio(o);
  if (o.alpha) return DecodeAlpha(o);
  if (o.pixels >= 0) return DecodePixels(o);
  return DecodeY4m(o);
}

}  // namespace vexo::tool
