// Seeking speed: MovieSeek anywhere in a 10-minute 640 x 480 movie at 30 frames per second with
// a key frame every 2 seconds and a stereo sound track, streamed from its file and held in memory
// (the file mapped).
// Each seek decodes from a key frame up to its target and restarts the sound; the slowest
// targets are the last frame before a key frame and a key frame itself (which also rebuilds the
// frame before it). The movie is cheap to make: two seconds of pictures are coded once (a
// panning, textured scene) with four seconds of a tone, and repeated to fill the ten minutes.
// Its file stays in the temporary folder between runs (vexo-seek-bench.qvk).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "encode/audio_encoder.h"
#include "encode/container_writer.h"
#include "encode/encoder.h"
#include "vexo/container.h"
#include "vexo/movie.h"
#include "vexo/sound.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480, kRate = 30;
constexpr uint32_t kSegment = 2 * kRate;       // frames between key frames
constexpr uint32_t kFrames = 10 * 60 * kRate;  // 18000
constexpr uint32_t kSoundRate = 22050;

vexo::encode::Picture Scene(uint32_t frame) {
  vexo::encode::Picture p;
  p.Allocate(kWidth, kHeight, false);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const double u = x + 3.0 * frame, v = y + 2.0 * frame;
      const double value =
          120 + 50 * std::sin(u * 0.05) * std::cos(v * 0.04) + 25 * std::sin((u + v) * 0.21);
      p.y[size_t{y} * kWidth + x] = static_cast<uint8_t>(value);
    }
  }
  for (uint32_t y = 0; y < p.chromaHeight(); ++y) {
    for (uint32_t x = 0; x < p.chromaWidth(); ++x) {
      p.cb[size_t{y} * p.chromaWidth() + x] = static_cast<uint8_t>(128 + 40 * std::sin(x * 0.03));
      p.cr[size_t{y} * p.chromaWidth() + x] = static_cast<uint8_t>(128 + 40 * std::cos(y * 0.05));
    }
  }
  return p;
}

uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

std::string MakeMovie() {
  const std::string path =
      (std::filesystem::temp_directory_path() / "vexo-seek-bench.qvk").string();
  if (std::filesystem::exists(path)) return path;
  // Two seconds of pictures.
  const std::string pictures = path + ".pictures";
  vexo::encode::EncoderSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.rateNumerator = kRate;
  settings.frameCount = kSegment;
  settings.keyInterval = kSegment;
  settings.bitrate = 2'000'000;  // about 8 KB a frame
  settings.speed = 3;
  vexo::encode::MovieEncoder encoder;
  std::string error;
  if (!encoder.Open(pictures, settings, {}, &error)) return {};
  for (uint32_t f = 0; f < kSegment; ++f) encoder.AddFrame(Scene(f), &error);
  if (!encoder.Finish(&error)) return {};
  std::FILE* in = std::fopen(pictures.c_str(), "rb");
  std::vector<uint8_t> bytes(std::filesystem::file_size(pictures));
  if (!in || std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) return {};
  std::fclose(in);
  std::filesystem::remove(pictures);
  std::vector<std::vector<uint8_t>> segment;
  for (uint32_t k = 0; k < kSegment; ++k) {
    const uint32_t begin = Le32(bytes.data() + 44 + 4 * k) & ~1u;
    const uint32_t end = Le32(bytes.data() + 48 + 4 * k) & ~1u;
    segment.emplace_back(bytes.begin() + begin, bytes.begin() + end);
  }
  // Four seconds of a stereo tone: the packets of the first two seconds open the movie (the
  // first one carries the lead), those of the next two repeat after them.
  std::vector<int16_t> tone(size_t{kSoundRate} * 5 * 2);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(9000 * std::sin(i * 0.031) + 2000 * std::sin(i * 0.0017));
  const vexo::encode::EncodedAudioTrack track =
      vexo::encode::EncodeAudioTrack(tone, kSoundRate, 2, kRate, 1, 2 * kSegment);

  vexo::encode::ContainerHeader header;
  header.width = kWidth;
  header.height = kHeight;
  header.rateNumerator = kRate;
  header.rateDenominator = 1;
  header.tracks = {{.column1 = track.column1, .column2 = track.column2, .id = 1}};
  vexo::encode::ContainerFileWriter writer;
  if (!writer.Open(path, header, kFrames)) return {};
  for (uint32_t f = 0; f < kFrames; ++f) {
    const uint32_t k = f % kSegment;
    const std::vector<std::vector<uint8_t>> packets = {
        track.packets[f < kSegment ? k : kSegment + k]};
    writer.WriteFrame(k == 0, packets, segment[k]);
  }
  if (!writer.Finish()) return {};
  return path;
}

// A sound device that takes everything at once and keeps nothing.
SoundChannelOpen NullSound(uint32_t) {
  return [](SoundChannel* ch, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t,
            Movie*) -> uint32_t {
    static uint8_t scratch[65536];
    *ch = SoundChannel{};
    ch->ready = [](SoundChannel* c) -> uint32_t { return c->active; };
    ch->getBuffer = [](SoundChannel*, uint8_t** data, uint32_t* size) -> uint32_t {
      *data = scratch;
      *size = sizeof scratch;
      return 1;
    };
    ch->submit = [](SoundChannel*, uint32_t) -> uint32_t { return 1; };
    ch->setVolume = [](SoundChannel*, uint32_t) {};
    ch->setPan = [](SoundChannel*, uint32_t) {};
    ch->pause = [](SoundChannel*, uint32_t on) -> uint32_t { return on; };
    ch->onOff = [](SoundChannel* c, uint32_t on) -> uint32_t { return c->active = on; };
    ch->close = [](SoundChannel*) {};
    ch->blockInputBytes = 4096;
    ch->active = 1;
    ch->rate = rate;
    ch->bits = bits;
    ch->channels = channels;
    return 1;
  };
}

// Targets: 0 anywhere (a fixed pseudo-random sequence), 1 the frame before a key frame, 2 a key
// frame. Source: 0 streamed from the file, 1 the file mapped into memory.
void BM_Seek(benchmark::State& state) {
  static const std::string path = MakeMovie();
  if (path.empty()) {
    state.SkipWithError("cannot make the movie");
    return;
  }
  MovieSetSoundSystem(NullSound, 0);
  void* mapped = nullptr;
  const size_t size = std::filesystem::file_size(path);
  if (state.range(1) == 1) {
    const int fd = open(path.c_str(), O_RDONLY);
    mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
  }
  Movie* m = mapped ? MovieOpen(mapped, kOpenMemory) : MovieOpen(path.c_str(), 0);
  if (!m) {
    state.SkipWithError(MovieLastError());
    return;
  }
  MovieSeek(m, 2);  // the sound table is built by the first seek
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> anywhere(1, kFrames);
  std::uniform_int_distribution<uint32_t> segment(1, kFrames / kSegment - 1);
  for (auto _ : state) {
    uint32_t frame = anywhere(rng);
    if (state.range(0) == 1) frame = segment(rng) * kSegment;  // 1-based: the last of a segment
    if (state.range(0) == 2) frame = segment(rng) * kSegment + 1;
    if (!MovieSeek(m, frame)) state.SkipWithError(MovieLastError());
  }
  MovieClose(m);
  if (mapped) munmap(mapped, size);
}
BENCHMARK(BM_Seek)
    ->ArgNames({"target", "memory"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
