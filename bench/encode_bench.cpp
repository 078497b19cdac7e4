// Encoding speed of each speed preset on a 640x480 moving scene (a textured pan with a slow
// zoom, 16 frames, constant quality, one thread), in frames per second; of 1280x720 at the
// default rate on 1 to 4 threads (wall-clock time: compare the threads side by side); and of
// the pieces the block coder spends its time in. bench/encode_quality compares quality and speed
// with another encoder.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "encode/dct_forward.h"
#include "encode/encoder.h"
#include "encode/motion_search.h"

namespace {

using vexo::encode::Picture;

constexpr uint32_t kFrames = 16;

std::vector<Picture> MakeScene(uint32_t width, uint32_t height) {
  // All 16 frames are views of one fixed pattern, moved and scaled a little more in each frame.
  std::vector<Picture> out(kFrames);
  for (uint32_t f = 0; f < kFrames; ++f) {
    Picture& p = out[f];
    p.Allocate(width, height, false);
    // The zoom grows 0.4% per frame, so frame 15 is scaled by 1.06.
    const double zoom = 1 + 0.004 * f;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // Coordinates are centred on the picture, divided by the zoom, then shifted 3 px across
        // and 1.5 px down per frame, which makes the pan.
        const double u = (x - width / 2.0) / zoom + 3.0 * f,
                     v = (y - height / 2.0) / zoom + 1.5 * f;
        // A broad sine-cosine product plus a finer diagonal ripple. The values stay within
        // 35..205, so the clamp to 16..235 never changes them.
        const double s =
            120 + 60 * std::sin(u * 0.05) * std::cos(v * 0.04) + 25 * std::sin(u * 0.31 + v * 0.17);
        p.y[size_t{y} * width + x] = static_cast<uint8_t>(std::clamp(s, 16.0, 235.0));
      }
    }
    // Chroma follows the flat plane index rather than x and y. cb also drifts from frame to frame;
    // cr is the same in every frame.
    for (size_t i = 0; i < p.cb.size(); ++i) {
      p.cb[i] = static_cast<uint8_t>(128 + 30 * std::sin(i * 0.001 + f * 0.1));
      p.cr[i] = static_cast<uint8_t>(128 + 30 * std::cos(i * 0.0013));
    }
  }
  return out;
}

void Encode(benchmark::State& state, vexo::encode::EncoderSettings settings,
            const std::vector<Picture>& scene) {
  // Every iteration rewrites the same temporary file, which is removed once after the loop.
  const std::string path = (std::filesystem::temp_directory_path() / "encode_bench.qvk").string();
  settings.width = scene[0].width;
  settings.height = scene[0].height;
  settings.frameCount = kFrames;
  for (auto _ : state) {
    // A fresh encoder is made per iteration, so each timed pass includes Open and Finish as well
    // as the 16 frames.
    vexo::encode::MovieEncoder encoder;
    std::string error;
    bool ok = encoder.Open(path, settings, {}, &error);
    // `ok` is chained so that a failed step skips the rest; the error text then marks the
    // benchmark as failed.
    for (const Picture& p : scene) ok = ok && encoder.AddFrame(p, &error);
    ok = ok && encoder.Finish(&error);
    if (!ok) state.SkipWithError(error.c_str());
  }
  std::filesystem::remove(path);
  // 16 frames per iteration, reported as a rate, gives frames encoded per second.
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_EncodeScene(benchmark::State& state) {
  // Static, so the scene is built on the first run and reused for all four speed arguments.
  static const std::vector<Picture> scene = MakeScene(640, 480);
  vexo::encode::EncoderSettings settings;
  settings.quality = 70;
  settings.threads = 1;
  // DenseRange(0, 3) passes speed presets 0 through 3.
  settings.speed = static_cast<uint32_t>(state.range(0));
  Encode(state, settings, scene);
}
BENCHMARK(BM_EncodeScene)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_EncodeHdThreads(benchmark::State& state) {
  static const std::vector<Picture> scene = MakeScene(1280, 720);
  vexo::encode::EncoderSettings settings;
  settings.bitsPerPixel = vexo::encode::kDefaultBitsPerPixel;
  // Thread counts 1 to 4. UseRealTime below is needed because processor time would add up across
  // the worker threads.
  settings.threads = static_cast<uint32_t>(state.range(0));
  Encode(state, settings, scene);
}
BENCHMARK(BM_EncodeHdThreads)
    ->DenseRange(1, 4)
    ->ArgName("threads")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ForwardDct(benchmark::State& state) {
  int16_t block[64];
  // A fixed, repeatable block: (i * 37) % 255 gives values 0..254; for example, block[7] = 259 %
  // 255 = 4.
  for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>((i * 37) % 255);
  float terms[64];
  for (auto _ : state) {
    vexo::encode::ForwardDct(block, terms);
    benchmark::DoNotOptimize(terms);
  }
}
BENCHMARK(BM_ForwardDct);

void BM_CoefficientBits(benchmark::State& state) {
  std::mt19937 rng(4);
  int16_t c[64] = {};
  // Every third coefficient from index 1 gets a value in -10..10. All others, index 0 included,
  // stay zero.
  for (int k = 1; k < 64; k += 3) c[k] = static_cast<int16_t>(static_cast<int>(rng() % 21) - 10);
  for (auto _ : state) benchmark::DoNotOptimize(vexo::encode::CoefficientBits(c));
}
BENCHMARK(BM_CoefficientBits);

void BM_Sad8x8(benchmark::State& state) {
  std::vector<uint8_t> a(64 * 64), b(64 * 64);
  std::mt19937 rng(2);
  for (auto& v : a) v = static_cast<uint8_t>(rng());
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  // Offsets 65 and 130 point at row 1, column 1 and row 2, column 2 of the two 64-pitch buffers,
  // so the two 8x8 blocks start at different places.
  for (auto _ : state) benchmark::DoNotOptimize(vexo::encode::Sad8x8(&a[65], 64, &b[130], 64));
}
BENCHMARK(BM_Sad8x8);

}  // namespace

BENCHMARK_MAIN();
