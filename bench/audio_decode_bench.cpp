// Audio decoding speed: a 44.1 kHz stereo track (10 s of tones, a chirp and noise, 30 fps
// packets) decoded packet by packet as the movie core does. The "realtime" counter is seconds
// of sound decoded per second of work; the transform alone is timed per size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "audio/decoder.h"
#include "audio/fft.h"
#include "encode/audio_encoder.h"
#include "vexo/runtime.h"

namespace {

// The track is 10 s of interleaved stereo at 44.1 kHz, which is 441000 frames times 2 channels, or
// 882000 int16 values in `pcm`.
constexpr uint32_t kRate = 44100, kChannels = 2;
constexpr double kSeconds = 10;

const vexo::encode::EncodedAudioTrack& Track() {
  static const vexo::encode::EncodedAudioTrack track = [] {
    std::vector<int16_t> pcm(static_cast<size_t>(kRate * kSeconds) * kChannels);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0, 300);
    const double twoPi = 2 * std::numbers::pi;
    for (size_t i = 0; i < pcm.size(); ++i) {
      // Dividing by kChannels gives the frame index, so both samples of a frame share one time t.
      // For example, i = 3 is frame 1, at t = 1/44100 s.
      const double t = static_cast<double>(i / kChannels) / kRate;
      // The signal is a steady 330 Hz tone, plus a term whose frequency grows with t (the chirp),
      // plus a 2750 Hz tone whose phase differs by one radian between left and right, plus
      // Gaussian noise with a spread of 300.
      const double v =
          5000 * std::sin(twoPi * 330 * t) + 3000 * std::sin(twoPi * (200 + 400 * t) * t) +
          1500 * std::sin(twoPi * 2750 * t + static_cast<double>(i % kChannels)) + noise(rng);
      pcm[i] = static_cast<int16_t>(std::lrint(v));
    }
    // Gives 300 packets: 10 s at 30 per second, which matches the 30/1 rate passed to the encoder.
    const auto frames = static_cast<uint32_t>(kSeconds * 30);
    return vexo::encode::EncodeAudioTrack(pcm, kRate, kChannels, 30, 1, frames);
  }();
  return track;
}

void DecodeStereo44100(benchmark::State& state) {
  const auto& track = Track();
  AudioDecoder* d = AudioDecoderCreate(kRate, kChannels, 1);
  std::vector<int16_t> ring(track.column1 / 2);
  for (auto _ : state) {
    for (const auto& packet : track.packets) {
      // Each packet begins with a 4-byte count of the output bytes it decodes to. A packet shorter
      // than that count field carries nothing to decode and is skipped.
      if (packet.size() < 4) continue;
      uint32_t count;
      std::memcpy(&count, packet.data(), 4);
      const uint8_t* in = packet.data() + 4;
      const uint8_t* end = packet.data() + packet.size();
      size_t at = 0;
      while (count > 0) {
        int16_t* samples;
        uint32_t bytes;
        // Blocks are decoded until the packet's byte count is used up. `in` advances past each
        // block read, and a failed block ends this packet.
        if (!AudioDecodeBlock(d, &samples, &bytes, in, end, &in)) break;
        // The last block may yield more bytes than the packet still owes, so the copy is clamped
        // to `count`. `at` counts int16 samples, hence take / 2.
        const uint32_t take = bytes < count ? bytes : count;
        std::memcpy(ring.data() + at, samples, take);
        at += take / 2;
        count -= take;
      }
      benchmark::DoNotOptimize(ring.data());
    }
  }
  MemFree(d);
  // Every iteration decodes the whole 10 s track, so iterations times 10, reported as a rate, is
  // seconds of sound per second of time.
  state.counters["realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(DecodeStereo44100)->Unit(benchmark::kMillisecond);

void InverseFft(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  vexo::audio::FftTables tables{};
  std::vector<float> a(n), input(n);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> d(-1, 1);
  for (float& v : input) v = d(rng);
  for (auto _ : state) {
    std::memcpy(a.data(), input.data(), n * sizeof(float));
    // Direction -1 selects the inverse transform. `a` is refilled from `input` before every call,
    // so each call starts from the same values.
    vexo::audio::RealFft(n, -1, a.data(), tables.work, tables.table);
    benchmark::DoNotOptimize(a.data());
  }
}
// Runs sizes 512, 1024, 2048 and 4096.
BENCHMARK(InverseFft)->RangeMultiplier(2)->Range(512, 4096);

}  // namespace

BENCHMARK_MAIN();
