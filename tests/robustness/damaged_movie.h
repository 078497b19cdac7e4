// A small coded movie with sound for the damage tests, where each of its frames sits in the
// file, and the pictures the intact movie decodes to. Made once per test program by our
// encoder.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encode/encoder.h"
#include "support/temp_dir.h"
#include "vexo/container.h"
#include "vexo/convert.h"
#include "vexo/movie.h"

namespace vexo::test {

struct MovieCloser {
  void operator()(Movie* m) const { MovieClose(m); }
};
using MoviePtr = std::unique_ptr<Movie, MovieCloser>;

struct FrameSpan {
  uint32_t start, end;  // the frame's bytes
  uint32_t packetEnd;   // end of the audio packet, length field included; the picture follows
};

struct DamageMovie {
  static constexpr uint32_t kFrames = 8, kTrackId = 5;
  std::vector<uint8_t> bytes;
  MovieHeader header{};
  uint32_t indexOffset = 0, indexEnd = 0;
  std::vector<FrameSpan> frames;
  std::vector<std::vector<uint8_t>> pictures;  // the newest picture buffer after each frame

  // Frames wholly inside the first `length` bytes.
  uint32_t WholeFrames(uint64_t length) const {
    uint32_t n = 0;
    while (n < frames.size() && frames[n].end <= length) ++n;
    return n;
  }
};

// The bytes of the picture buffer holding the newest picture.
inline std::vector<uint8_t> NewestPicture(const Movie* m) {
  const size_t bytes =
      size_t{m->alignedWidth} * m->alignedHeight + 2 * size_t{m->chromaWidth} * m->chromaHeight;
  const uint8_t* p = MovieNewestPicture(m);
  return std::vector<uint8_t>(p, p + bytes);
}

// How far playback got.
struct Playback {
  uint32_t decoded = 0;  // frames decoded before the read error, or before `frames` were shown
  bool readError = false;
  std::vector<std::vector<uint8_t>> pictures;  // the newest picture after each decoded frame
};

// Plays the way the player does (decode, convert, rectangles, next frame) without waiting for
// the clock, for at most `frames` frames or until a read error.
inline Playback Play(Movie* m, uint32_t frames) {
  Playback p;
  std::vector<uint8_t> pixels(size_t{m->width} * 4 * m->height);
  for (uint32_t i = 0; i < frames; ++i) {
    if (MovieDecodeFrame(m) != 0) {
      p.readError = true;
      break;
    }
    ++p.decoded;
    p.pictures.push_back(NewestPicture(m));
    CopyToBuffer(m, pixels.data(), static_cast<int32_t>(m->width * 4), m->height, 0, 0,
                 kFormatBGR32);
    MovieGetRects(m, 0);
    MovieNextFrame(m);
  }
  return p;
}

namespace detail {

// Smooth areas, edges and motion, so that the frames differ and predict from each other.
inline encode::Picture Scene(uint32_t width, uint32_t height, uint32_t frame) {
  encode::Picture p;
  p.Allocate(width, height, false);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      int v = 30 + static_cast<int>((x * 4 + y * 3) % 160);
      if (x >= 3 * frame && x < 3 * frame + 12 && y >= 8 && y < 20) v = 235;
      p.y[y * width + x] = static_cast<uint8_t>(v);
    }
  }
  for (uint32_t i = 0; i < p.cb.size(); ++i) {
    p.cb[i] = static_cast<uint8_t>(100 + (i * 7 + frame * 5) % 60);
    p.cr[i] = static_cast<uint8_t>(150 - (i * 3) % 50);
  }
  return p;
}

inline uint32_t Load32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

inline DamageMovie MakeDamageMovie() {
  DamageMovie d;
  TempDir dir;
  encode::EncoderSettings s;
  s.width = 48;
  s.height = 32;
  s.rateNumerator = 15;
  s.rateDenominator = 1;
  s.frameCount = DamageMovie::kFrames;
  s.keyInterval = 4;
  encode::SoundTrack track;
  track.id = DamageMovie::kTrackId;
  track.sound.sampleRate = 22050;
  track.sound.channels = 1;
  for (uint32_t i = 0; i < 22050; ++i)
    track.sound.samples.push_back(static_cast<int16_t>(7000 * std::sin(i * 0.06)));
  encode::MovieEncoder encoder;
  std::string error;
  bool ok = encoder.Open(dir.File("m.qvk"), s, {track}, &error);
  for (uint32_t f = 0; ok && f < s.frameCount; ++f)
    ok = encoder.AddFrame(Scene(s.width, s.height, f), &error);
  ok = ok && encoder.Finish(&error);
  EXPECT_TRUE(ok) << error;
  d.bytes = ReadFile(dir.File("m.qvk"));
  if (!ok || !MovieHeaderParse(d.bytes.data(), static_cast<uint32_t>(d.bytes.size()), &d.header))
    return d;
  d.indexOffset = FrameIndexOffset(&d.header);
  d.indexEnd = static_cast<uint32_t>(FrameIndexEnd(&d.header));
  for (uint32_t k = 0; k < d.header.frameCount; ++k) {
    FrameSpan f;
    f.start = Load32(&d.bytes[d.indexOffset + 4 * k]) & ~1u;
    f.end = Load32(&d.bytes[d.indexOffset + 4 * (k + 1)]) & ~1u;
    f.packetEnd = f.start + 4 + Load32(&d.bytes[f.start]);
    d.frames.push_back(f);
  }
  MoviePtr m(MovieOpen(d.bytes.data(), kOpenMemory));
  EXPECT_TRUE(m) << MovieLastError();
  if (m) d.pictures = Play(m.get(), DamageMovie::kFrames).pictures;
  return d;
}

}  // namespace detail

inline const DamageMovie& TestMovie() {
  static const DamageMovie movie = detail::MakeDamageMovie();
  return movie;
}

}  // namespace vexo::test
