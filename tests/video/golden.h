// The golden decode test's movies and the frame hash both the test and the program that made
// the movies use: every decoded frame through the movie core, its picture cropped to the picture
// size (luma, then both chroma planes), then its alpha plane.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vexo/movie.h"

namespace vexo::test {

struct GoldenMovie {
  const char* name;
  char version;
  uint32_t width, height, frames;
  bool alpha, gray;
  uint32_t seed;
};

// Every block type and Scaled sub-type meets every plane of each movie; sizes are not multiples
// of 16; versions f-h code colours in sign and magnitude and have no luma size word.
inline constexpr GoldenMovie kGoldenMovies[] = {
    {"f_36x20_alpha", 'f', 36, 20, 14, true, false, 11},
    {"g_100x50_gray", 'g', 100, 50, 12, false, true, 12},
    {"h_70x38_alpha_gray", 'h', 70, 38, 12, true, true, 13},
    {"i_100x50_alpha", 'i', 100, 50, 12, true, false, 14},
    {"i_52x30", 'i', 52, 30, 12, false, false, 15},
};

inline uint64_t Fnv1a(uint64_t h, const uint8_t* p, size_t n, size_t pitch, size_t rows) {
  for (size_t r = 0; r < rows; ++r) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[r * pitch + i]) * 0x100000001B3ull;
  }
  return h;
}

inline bool DecodeHashes(const std::vector<uint8_t>& movie, std::vector<uint64_t>* hashes,
                         std::string* error) {
  Movie* m = MovieOpen(movie.data(), kOpenMemory | kOpenAlpha | kOpenNoReaderWorker);
  if (!m) {
    *error = MovieLastError();
    return false;
  }
  const size_t lumaBytes = size_t{m->alignedWidth} * m->alignedHeight;
  const size_t chromaBytes = size_t{m->chromaWidth} * m->chromaHeight;
  for (uint32_t f = 0; f < m->frameCount; ++f) {
    if (MovieDecodeFrame(m) != 0) {
      *error = "frame " + std::to_string(f + 1) + ": " + MovieLastError();
      MovieClose(m);
      return false;
    }
    const uint8_t* p = MovieNewestPicture(m);
    uint64_t h = 0xCBF29CE484222325ull;
    h = Fnv1a(h, p, m->pictureWidth, m->alignedWidth, m->pictureHeight);
    for (int c = 0; c < 2; ++c) {
      h = Fnv1a(h, p + lumaBytes + c * chromaBytes, (m->pictureWidth + 1) / 2, m->chromaWidth,
                (m->pictureHeight + 1) / 2);
    }
    if (const uint8_t* a = MovieNewestAlpha(m))
      h = Fnv1a(h, a, m->pictureWidth, m->alignedWidth, m->pictureHeight);
    hashes->push_back(h);
    MovieNextFrame(m);
  }
  MovieClose(m);
  return true;
}

}  // namespace vexo::test
