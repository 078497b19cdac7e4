// Writes the fuzzers' seed corpora into OUT/<target>/: small movies made by our encoder (with
// and without sound, gray, alpha, a display option, many block types), the frames' picture
// data and audio packets taken out of them, and command lines. scripts/fuzz runs it before
// fuzzing; nothing it writes is kept in the tree.
//
//   vexo_fuzz_seeds OUT
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "encode/encoder.h"
#include "vexo/container.h"

namespace {

using namespace vexo::encode;
using Bytes = std::vector<uint8_t>;

struct MovieRecipe {
  const char* name;
  uint32_t width, height, frames;
  uint32_t quality;
  uint32_t keyInterval;
  uint32_t soundRate, soundChannels;  // 0: silent
  bool gray, alpha;
  uint32_t displayOption;
};

// Different sizes (odd ones too), sound formats, qualities and key-frame spacing, so that the
// encoder's choice of block types covers all of them between the movies.
constexpr MovieRecipe kRecipes[] = {
    {"silent", 48, 32, 6, 50, 0, 0, 0, false, false, 0},
    {"mono", 64, 48, 8, 70, 4, 22050, 1, false, false, 0},
    {"stereo-gray", 33, 17, 5, 60, 0, 44100, 2, true, false, 0},
    {"alpha-option", 40, 24, 4, 90, 2, 0, 0, false, true, 2},
    {"one-frame", 16, 16, 1, 80, 0, 11025, 1, false, false, 0},
    {"coarse", 64, 64, 10, 15, 3, 22050, 2, false, false, 5},
};

// A scene with smooth areas, edges, texture and motion: a gradient, a square moving right and a
// disc moving down over noise.
Picture Scene(uint32_t width, uint32_t height, uint32_t frame, bool alpha) {
  Picture p;
  p.Allocate(width, height, alpha);
  uint32_t noise = 12345 + frame;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      int v = static_cast<int>(16 + (x * 3 + y * 2) % 200) + static_cast<int>((noise >> 28) & 7);
      if (x >= 2 + 3 * frame && x < 14 + 3 * frame && y >= 4 && y < 14) v = 230;
      const double dx = x - width / 2.0, dy = y - (3.0 + 2 * frame);
      if (dx * dx + dy * dy < 30) v = 40;
      p.y[y * width + x] = static_cast<uint8_t>(std::min(v, 255));
      if (alpha) p.alpha[y * width + x] = static_cast<uint8_t>((x * 255) / width);
    }
  }
  for (uint32_t y = 0; y < p.chromaHeight(); ++y) {
    for (uint32_t x = 0; x < p.chromaWidth(); ++x) {
      p.cb[y * p.chromaWidth() + x] = static_cast<uint8_t>(128 + (x * 5 + frame * 7) % 60 - 30);
      p.cr[y * p.chromaWidth() + x] = static_cast<uint8_t>(128 + (y * 9) % 50 - 25);
    }
  }
  return p;
}

bool Encode(const MovieRecipe& r, const std::string& path) {
  EncoderSettings s;
  s.width = r.width;
  s.height = r.height;
  s.rateNumerator = 15;
  s.rateDenominator = 1;
  s.frameCount = r.frames;
  s.quality = r.quality;
  s.keyInterval = r.keyInterval;
  s.gray = r.gray;
  s.alpha = r.alpha;
  s.displayOption = r.displayOption;
  std::vector<SoundTrack> tracks;
  if (r.soundRate) {
    SoundTrack t;
    t.id = 3;
    t.sound.sampleRate = r.soundRate;
    t.sound.channels = r.soundChannels;
    const size_t samples = size_t{r.soundRate} * r.soundChannels * r.frames / 15 + r.soundRate / 10;
    for (size_t i = 0; i < samples; ++i) {
      t.sound.samples.push_back(
          static_cast<int16_t>(9000 * std::sin(i * 0.05) + 2000 * std::sin(i * 0.31)));
    }
    tracks.push_back(std::move(t));
  }
  MovieEncoder encoder;
  std::string error;
  bool ok = encoder.Open(path, s, tracks, &error);
  for (uint32_t f = 0; ok && f < r.frames; ++f)
    ok = encoder.AddFrame(Scene(r.width, r.height, f, r.alpha), &error);
  ok = ok && encoder.Finish(&error);
  if (!ok) std::fprintf(stderr, "vexo_fuzz_seeds: %s: %s\n", r.name, error.c_str());
  return ok;
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes Concat(Bytes prefix, const Bytes& rest) {
  prefix.insert(prefix.end(), rest.begin(), rest.end());
  return prefix;
}

// The movie target's seeds: the movie as it is and in other ways of opening and showing it,
// cut off inside a frame, as an older version, with 8-bit sound.
void MovieSeeds(const std::filesystem::path& dir, const std::string& name, const Bytes& movie) {
  // Between them the seeds of a movie choose every destination format.
  Write(dir / (name + "-memory"), Concat({0, 0, 0x31, 0, 0, 0, 0}, movie));
  Write(dir / (name + "-stream"), Concat({0x40, 0x09, 0x42, 0, 0, 0, 0}, movie));
  Write(dir / (name + "-options"), Concat({0x04, 0x37, 0x65, 0, 0, 0, 0}, movie));
  Write(dir / (name + "-track"), Concat({0x25, 0x4A, 0x87, 3, 0, 0, 0}, movie));
  Write(dir / (name + "-cut"), Concat({0xC0, 0x00, 0xA9, 0, 0, 0, 0},
                                      Bytes(movie.begin(), movie.end() - movie.size() / 5)));
  Bytes older = movie;
  older[3] = 'h';
  Write(dir / (name + "-version-h"), Concat({0, 0x02, 0xCB, 0, 0, 0, 0}, older));
  MovieHeader h;
  if (MovieHeaderParse(movie.data(), static_cast<uint32_t>(movie.size()), &h) &&
      h.audioTrackCount) {
    Bytes eight = movie;
    uint8_t* column2 = eight.data() + kMovieHeaderSize + 4 * h.audioTrackCount;
    PutU32(column2, (column2[0] | column2[1] << 8 | column2[2] << 16 | uint32_t{column2[3]} << 24) &
                        ~uint32_t{kTrackSixteenBit});
    Write(dir / (name + "-8bit"), Concat({0, 0, 0xFD, 0, 0, 0, 0}, eight));
  }
}

// The video and audio targets' seeds: each frame's picture data and played packet, with the
// parameters that describe them.
void PartSeeds(const std::filesystem::path& video, const std::filesystem::path& audio,
               const std::string& name, const Bytes& movie) {
  MovieHeader h;
  if (!MovieHeaderParse(movie.data(), static_cast<uint32_t>(movie.size()), &h)) return;
  const uint32_t tracks = h.audioTrackCount;
  std::vector<uint32_t> index(h.indexFrameCount + 1);
  std::memcpy(index.data(), movie.data() + FrameIndexOffset(&h), 4 * index.size());
  uint32_t column2 = 0;
  if (tracks) std::memcpy(&column2, movie.data() + kMovieHeaderSize + 4 * tracks, 4);
  for (uint32_t k = 0; k < h.frameCount; ++k) {
    FrameParts parts;
    if (!FrameSplit(movie.data() + FrameOffset(index.data(), k), FrameLength(index.data(), k),
                    tracks, tracks ? 0 : ~0u, &parts)) {
      continue;
    }
    uint8_t options = 0;
    if (h.videoFlags & kVideoFlagGray) options |= 2;
    if (h.videoFlags & kVideoFlagAlpha) options |= 4 | 8;
    Bytes v = {static_cast<uint8_t>(h.width - 1), static_cast<uint8_t>(h.height - 1), options,
               static_cast<uint8_t>(k)};
    v.insert(v.end(), parts.picture, parts.picture + parts.pictureLength);
    Write(video / (name + "-" + std::to_string(k)), v);
    if (parts.packet) {
      Bytes a = {static_cast<uint8_t>(column2), static_cast<uint8_t>(column2 >> 8),
                 static_cast<uint8_t>(TrackChannels(column2) == 2), static_cast<uint8_t>(k)};
      a.insert(a.end(), parts.packet, parts.packet + parts.packetLength);
      Write(audio / (name + "-" + std::to_string(k)), a);
    }
  }
}

// Command lines: default-line area, saved switches, typed arguments, separated by NULs.
void CommandLineSeeds(const std::filesystem::path& dir) {
  using namespace std::literals;
  constexpr std::string_view kLines[] = {
      ":122368~~~~"sv,
      "\0/P/Q\0movie.qvk\0/L3"sv,
      ":122368~\0/S\0/!"sv,
      "\0\0\"two words.qvk\"\0/F29.97\0/T2\0/A104\0/W-2\0/H-0.5"sv,
      "\0\0a.qvk,b.qvk\0/F30000;1001\0/E65536\0/M100000\0/D811\0/B3"sv,
      "\0\0/home/me/clip\0/X-20\0/Y-30\0/I102\0/U7\0/-P\0/P"sv,
      "\0\0in.bin|1024\0/F\0/L\0/Z/S/Q/J/R/C/N/G/P/K"sv,
      "\0\0\"unterminated\0/W640\0/H480.5\0/#12"sv,
  };
  int n = 0;
  for (std::string_view line : kLines)
    Write(dir / ("line-" + std::to_string(n++)), Bytes(line.begin(), line.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vexo_fuzz_seeds OUT\n");
    return 1;
  }
  const std::filesystem::path out = argv[1];
  for (const char* target : {"movie", "video_decode", "audio", "command_line"})
    std::filesystem::create_directories(out / target);
  for (const MovieRecipe& r : kRecipes) {
    const std::string path = (out / (std::string(r.name) + ".qvk")).string();
    if (!Encode(r, path)) return 1;
    const Bytes movie = ReadAll(path);
    std::filesystem::remove(path);
    MovieSeeds(out / "movie", r.name, movie);
    PartSeeds(out / "video_decode", out / "audio", r.name, movie);
  }
  CommandLineSeeds(out / "command_line");
  return 0;
}
