// Conversion speed of every destination format against libyuv's nearest routine, whole frames
// at 640x480 and 1920x1080 on one thread; then, per format at 640x480 or another size, the display
// options per output pixel and the changed-blocks path per changed pixel, each against option 0's
// whole frame. Ours and the comparison alternate within each round, in processor time of this
// thread, and the tables show the medians of the rounds.
//
//   build/bench/convert_bench [--rounds N] [--format CODE] [--formats-only] [--avx2]
//                             [--option-size WxH]
//
// --avx2 keeps our routines to AVX2 and below, as on processors without AVX-512;
// --option-size runs the second table at another picture size (even, from 416x320, where the
// changed area fits).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "convert/movie_fixture.h"
#include "runtime/cpu.h"
#include "vexo/convert.h"

#ifdef VEXO_HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds per call of `fn`, timed over enough calls to fill about 15 ms.
double TimePerCall(const std::function<void()>& fn, uint32_t calls) {
  double start = ThreadSeconds();
  for (uint32_t i = 0; i < calls; ++i) fn();
  return (ThreadSeconds() - start) / calls;
}

uint32_t CallsFor(const std::function<void()>& fn) {
  double once = TimePerCall(fn, 2);
  return std::max(2u, static_cast<uint32_t>(0.015 / std::max(once, 1e-7)));
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Times each function `rounds` times, alternating them within each round; medians.
std::vector<double> SideBySide(const std::vector<std::function<void()>>& fns, int rounds) {
  std::vector<uint32_t> calls;
  for (const auto& f : fns) calls.push_back(CallsFor(f));
  std::vector<std::vector<double>> samples(fns.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < fns.size(); ++i) samples[i].push_back(TimePerCall(fns[i], calls[i]));
  }
  std::vector<double> medians;
  for (auto& s : samples) medians.push_back(Median(s));
  return medians;
}

uint32_t BytesPerPixel(uint32_t format) {
  if (format == 1 || format == 2) return 3;
  if (format >= 3 && format <= 6) return 4;
  return format == 15 ? 1 : 2;
}

const char* const kLayout[16] = {"",        "B,G,R",   "R,G,B",   "B,G,R,0", "R,G,B,0", "B,G,R,A",
                                 "R,G,B,A", "4-4-4-4", "1-5-5-5", "5-5-5",   "5-6-5",   "5-5-6",
                                 "4-6-6",   "YUY2",    "UYVY",    "YV12"};

struct Frame {
  Frame(uint32_t w, uint32_t h, bool alpha) : movie(w, h, alpha, 42), width(w), height(h) {}
  vexo::test::TestMovie movie;
  uint32_t width, height;
};

// Our conversion of the whole frame into a buffer sized for the display option.
std::function<void()> Ours(Frame& f, std::vector<uint8_t>& out, uint32_t flags) {
  uint32_t format = flags & 15, option = (flags >> 28) & 7;
  uint32_t wide = (option == 3 || option == 4 || option == 5) ? 2 : 1;
  uint32_t tall = (option == 1 || option == 2 || option == 4 || option == 5) ? 2 : 1;
  uint32_t pitch = f.width * wide * BytesPerPixel(format);
  uint32_t rows = f.height * tall;
  out.assign(static_cast<size_t>(pitch) * rows * 3 / 2 + 64, 0);
  return [&f, &out, pitch, rows, flags] {
    CopyToBuffer(f.movie.movie(), out.data(), static_cast<int32_t>(pitch), rows, 0, 0, flags);
  };
}

#ifdef VEXO_HAVE_LIBYUV
// libyuv's nearest routine for a format, and its name.
std::function<void()> Libyuv(Frame& f, std::vector<uint8_t>& out, uint32_t format, bool alpha,
                             const char** name) {
  uint32_t pitch = f.width * BytesPerPixel(format);
  out.assign(static_cast<size_t>(pitch) * f.height * 3 / 2 + 64, 0);
  const Movie* mv = f.movie.movie();
  const int ys = static_cast<int>(mv->alignedWidth), cs = static_cast<int>(mv->chromaWidth);
  const int w = static_cast<int>(f.width), h = static_cast<int>(f.height);
  const int p = static_cast<int>(pitch);
  // The second chroma plane drives blue (U), the first red (V).
  const uint8_t *y = f.movie.luma(), *u = f.movie.secondChroma(), *v = f.movie.firstChroma();
  const uint8_t* a = f.movie.alpha();
  uint8_t* d = out.data();
  switch (format) {
    case 1:
      *name = "I420ToRGB24";
      return [=] { libyuv::I420ToRGB24(y, ys, u, cs, v, cs, d, p, w, h); };
    case 2:
      *name = "I420ToRAW";
      return [=] { libyuv::I420ToRAW(y, ys, u, cs, v, cs, d, p, w, h); };
    case 3:
    case 5:
      if (alpha) {
        *name = "I420AlphaToARGB";
        return [=] { libyuv::I420AlphaToARGB(y, ys, u, cs, v, cs, a, ys, d, p, w, h, 0); };
      }
      *name = "I420ToARGB";
      return [=] { libyuv::I420ToARGB(y, ys, u, cs, v, cs, d, p, w, h); };
    case 4:
    case 6:
      if (alpha) {
        *name = "I420AlphaToABGR";
        return [=] { libyuv::I420AlphaToABGR(y, ys, u, cs, v, cs, a, ys, d, p, w, h, 0); };
      }
      *name = "I420ToABGR";
      return [=] { libyuv::I420ToABGR(y, ys, u, cs, v, cs, d, p, w, h); };
    case 7:
      *name = "I420ToARGB4444";
      return [=] { libyuv::I420ToARGB4444(y, ys, u, cs, v, cs, d, p, w, h); };
    case 8:
    case 9:
      *name = "I420ToARGB1555";
      return [=] { libyuv::I420ToARGB1555(y, ys, u, cs, v, cs, d, p, w, h); };
    case 10:
    case 11:
    case 12:
      *name = "I420ToRGB565";
      return [=] { libyuv::I420ToRGB565(y, ys, u, cs, v, cs, d, p, w, h); };
    case 13:
      *name = "I420ToYUY2";
      return [=] { libyuv::I420ToYUY2(y, ys, u, cs, v, cs, d, p, w, h); };
    case 14:
      *name = "I420ToUYVY";
      return [=] { libyuv::I420ToUYVY(y, ys, u, cs, v, cs, d, p, w, h); };
    default:
      *name = "I420Copy";
      return [=] {
        uint8_t* dv = d + static_cast<size_t>(p) * h;
        uint8_t* du = dv + static_cast<size_t>(p / 2) * (h / 2);
        libyuv::I420Copy(y, ys, v, cs, u, cs, d, p, dv, p / 2, du, p / 2, w, h);
      };
  }
}
#endif

struct Case {
  uint32_t format;
  bool alpha;
};
const Case kCases[] = {{1, false},  {2, false},  {3, false},  {4, false},  {5, true},  {6, true},
                       {7, false},  {7, true},   {8, false},  {8, true},   {9, false}, {10, false},
                       {11, false}, {12, false}, {13, false}, {14, false}, {15, false}};

int g_only = 0;  // one format code, or 0 for all

void FormatTable(int rounds) {
  std::printf("| format | size | ours (us) | libyuv routine | libyuv (us) | ours / libyuv |\n");
  std::printf("|---|---|---|---|---|---|\n");
  const uint32_t sizes[2][2] = {{640, 480}, {1920, 1080}};
  for (const auto& s : sizes) {
    Frame plain(s[0], s[1], false), withAlpha(s[0], s[1], true);
    for (const Case& c : kCases) {
      if (g_only && c.format != static_cast<uint32_t>(g_only)) continue;
      Frame& f = c.alpha ? withAlpha : plain;
      std::vector<uint8_t> a, b;
      std::vector<std::function<void()>> fns{Ours(f, a, c.format | kCopyWholeFrame)};
      const char* name = "-";
#ifdef VEXO_HAVE_LIBYUV
      fns.push_back(Libyuv(f, b, c.format, c.alpha, &name));
#endif
      std::vector<double> t = SideBySide(fns, rounds);
      std::printf("| %u %s%s | %ux%u | %.0f | %s |", c.format, kLayout[c.format],
                  c.alpha ? " +alpha" : "", s[0], s[1], t[0] * 1e6, name);
      if (t.size() > 1) {
        std::printf(" %.0f | %.2fx |\n", t[1] * 1e6, t[1] / t[0]);
      } else {
        std::printf(" - | - |\n");
      }
      std::fflush(stdout);
    }
  }
}

// Output pixels written per source pixel under each display option.
double OutputPerSource(uint32_t option) {
  switch (option) {
    case 1:
    case 3:
    case 5:
      return 2;
    case 4:
      return 4;
    case 6:
      return 0.5;
    default:
      return 1;
  }
}

// Pixels of the marked blocks of a frame's mask, and those right of and below the whole blocks,
// which the changed-blocks path always converts.
double ChangedPixels(Frame& f) {
  const Movie* mv = f.movie.movie();
  uint32_t changed = 0;
  for (uint32_t by = 0; by < f.height / 16; ++by) {
    for (uint32_t bx = 0; bx < f.width / 16; ++bx)
      changed += mv->changedBlockMask[by * mv->blocksAcross + bx] != 0;
  }
  double strips =
      static_cast<double>(f.width) * f.height - 256.0 * (f.width / 16) * (f.height / 16);
  return 256.0 * changed + strips;
}

// The change patterns of the changed-blocks columns, as marks of block (bx, by) of i across.
struct ChangePattern {
  const char* name;
  bool (*marked)(uint32_t i, uint32_t bx, uint32_t by);
};
const ChangePattern kPatterns[] = {
    // Runs of three blocks in seven: pairs whole, left only, right only and empty.
    {"runs", [](uint32_t i, uint32_t, uint32_t) { return i % 7 < 3; }},
    // Single blocks, one in four, none next to another.
    {"single", [](uint32_t i, uint32_t, uint32_t) { return i % 4 == 0; }},
    // One changed area of 12 x 10 blocks (192 x 160 pixels), as a moving object makes.
    {"area",
     [](uint32_t, uint32_t bx, uint32_t by) { return bx >= 14 && bx < 26 && by >= 10 && by < 20; }},
};
constexpr size_t kPatternCount = sizeof(kPatterns) / sizeof(kPatterns[0]);

// Per output pixel, options 1-6 and the changed-blocks path against option 0's whole frame.
void OptionTable(int rounds, uint32_t w, uint32_t h) {
  std::printf("\n| format | option 0 (ns/px) | 1 | 2 | 3 | 4 | 5 | 6 |");
  for (const ChangePattern& pattern : kPatterns) std::printf(" changed: %s |", pattern.name);
  std::printf("\n|---|---|---|---|---|---|---|---|");
  for (size_t k = 0; k < kPatternCount; ++k) std::printf("---|");
  std::printf("\n");
  // A frame without and with alpha per pattern; the whole-frame columns use the first.
  std::vector<std::unique_ptr<Frame>> frames[2];
  double changedPixels[kPatternCount];
  for (size_t k = 0; k < kPatternCount; ++k) {
    for (int alpha = 0; alpha < 2; ++alpha) {
      frames[alpha].push_back(std::make_unique<Frame>(w, h, alpha != 0));
      Movie* mv = frames[alpha].back()->movie.movie();
      for (uint32_t i = 0; i < mv->blockCount; ++i) {
        uint32_t bx = i % mv->blocksAcross, by = i / mv->blocksAcross;
        mv->changedBlockMask[i] = kPatterns[k].marked(i, bx, by);
      }
    }
    changedPixels[k] = ChangedPixels(*frames[0][k]);
  }
  for (const Case& c : kCases) {
    if (c.format == 15) continue;  // the planar copy has no display options
    if (g_only && c.format != static_cast<uint32_t>(g_only)) continue;
    const auto& set = frames[c.alpha ? 1 : 0];
    std::vector<std::vector<uint8_t>> outs(7 + kPatternCount);
    std::vector<std::function<void()>> fns;
    for (uint32_t option = 0; option <= 6; ++option) {
      fns.push_back(Ours(*set[0], outs[option], c.format | kCopyWholeFrame | option << 28));
    }
    for (size_t k = 0; k < kPatternCount; ++k) fns.push_back(Ours(*set[k], outs[7 + k], c.format));
    std::vector<double> t = SideBySide(fns, rounds);
    double base = t[0] / (static_cast<double>(w) * h) * 1e9;
    std::printf("| %u%s | %.3f |", c.format, c.alpha ? " +alpha" : "", base);
    for (uint32_t option = 1; option <= 6; ++option) {
      double per = t[option] / (OutputPerSource(option) * w * h) * 1e9;
      std::printf(" %.2fx |", base / per);
    }
    for (size_t k = 0; k < kPatternCount; ++k) {
      std::printf(" %.2fx |", base / (t[7 + k] / changedPixels[k] * 1e9));
    }
    std::printf("\n");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  bool formatsOnly = false;
  uint32_t optionWidth = 640, optionHeight = 480;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--format") && i + 1 < argc) {
      g_only = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--formats-only")) {
      formatsOnly = true;
    } else if (!std::strcmp(argv[i], "--option-size") && i + 1 < argc &&
               std::sscanf(argv[i + 1], "%ux%u", &optionWidth, &optionHeight) == 2 &&
               optionWidth >= 16 * 26 && optionHeight >= 16 * 20 && optionWidth <= 8192 &&
               optionHeight <= 8192 && optionWidth % 2 == 0 && optionHeight % 2 == 0) {
      ++i;
    } else if (!std::strcmp(argv[i], "--avx2")) {
      vexo::runtime::SetCpuMask(vexo::runtime::kCpuSse2 | vexo::runtime::kCpuAvx2);
    } else {
      std::fprintf(stderr,
                   "usage: convert_bench [--rounds N] [--format CODE] [--formats-only] [--avx2] "
                   "[--option-size WxH]\n");
      return 1;
    }
  }
  FormatTable(rounds);
  if (!formatsOnly) OptionTable(rounds, optionWidth, optionHeight);
  return 0;
}
