// Whole-frame conversion of a 1280x720 picture into 32-bit B,G,R,0 (format 3), 5-6-5
// (format 10) and YUY2 (format 13), with the vector and the plain routines; when libyuv is
// installed, its I420ToARGB, I420ToRGB565 and I420ToYUY2 on the same planes for comparison.
#include <benchmark/benchmark.h>

#include <vector>

#include "convert/movie_fixture.h"
#include "vexo/convert.h"

#ifdef VEXO_HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;

vexo::test::TestMovie& Picture() {
  static vexo::test::TestMovie movie(kWidth, kHeight, false, 42);
  return movie;
}

uint32_t BytesPerPixel(uint32_t format) {
  return format == 3 ? 4 : 2;
}

void SetRate(benchmark::State& state) {
  state.counters["Mpix/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                         benchmark::Counter::kIsRate);
}

void BM_CopyToBuffer(benchmark::State& state) {
  uint32_t format = static_cast<uint32_t>(state.range(0));
  uint32_t flags = format | kCopyWholeFrame | (state.range(1) ? kCopyNoSimd : 0);
  uint32_t pitch = kWidth * BytesPerPixel(format);
  std::vector<uint8_t> out(static_cast<size_t>(pitch) * kHeight);
  Movie* movie = Picture().movie();
  for (auto _ : state) {
    CopyToBuffer(movie, out.data(), static_cast<int32_t>(pitch), kHeight, 0, 0, flags);
    benchmark::DoNotOptimize(out.data());
  }
  SetRate(state);
}
BENCHMARK(BM_CopyToBuffer)
    ->ArgNames({"format", "plain"})
    ->Args({3, 0})
    ->Args({10, 0})
    ->Args({13, 0})
    ->Args({3, 1})
    ->Args({10, 1})
    ->Args({13, 1});

#ifdef VEXO_HAVE_LIBYUV
void BM_Libyuv(benchmark::State& state) {
  uint32_t format = static_cast<uint32_t>(state.range(0));
  vexo::test::TestMovie& m = Picture();
  const Movie* mv = m.movie();
  int lumaStride = static_cast<int>(mv->alignedWidth),
      chromaStride = static_cast<int>(mv->chromaWidth);
  int pitch = static_cast<int>(kWidth * BytesPerPixel(format));
  std::vector<uint8_t> out(static_cast<size_t>(pitch) * kHeight);
  // The second chroma plane drives blue (U), the first red (V).
  const uint8_t *y = m.luma(), *u = m.secondChroma(), *v = m.firstChroma();
  for (auto _ : state) {
    if (format == 3)
      libyuv::I420ToARGB(y, lumaStride, u, chromaStride, v, chromaStride, out.data(), pitch, kWidth,
                         kHeight);
    if (format == 10)
      libyuv::I420ToRGB565(y, lumaStride, u, chromaStride, v, chromaStride, out.data(), pitch,
                           kWidth, kHeight);
    if (format == 13)
      libyuv::I420ToYUY2(y, lumaStride, u, chromaStride, v, chromaStride, out.data(), pitch, kWidth,
                         kHeight);
    benchmark::DoNotOptimize(out.data());
  }
  SetRate(state);
}
BENCHMARK(BM_Libyuv)->ArgName("format")->Arg(3)->Arg(10)->Arg(13);
#endif

}  // namespace

BENCHMARK_MAIN();
