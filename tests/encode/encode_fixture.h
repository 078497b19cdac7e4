// What the encoder tests share: synthetic pictures of known kinds, encoding a sequence into a
// temporary movie, and reading a movie back with the player's own container checks and
// decoders (frame by frame, as the movie core calls them).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "encode/encoder.h"
#include "encode/picture_decoder.h"
#include "support/temp_dir.h"
#include "vexo/container.h"
#include "vexo/video.h"

namespace vexo::test {

using encode::Picture;

inline uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

// A smooth, textured scene (gradients and soft rings) seen through a window that moves by
// (dx, dy) pixels per frame: real motion for the search to find.
inline Picture Scene(uint32_t w, uint32_t h, uint32_t frame, int dx = 2, int dy = 1,
                     bool alpha = false) {
  Picture p;
  p.Allocate(w, h, alpha);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double u = x + static_cast<double>(frame) * dx, v = y + static_cast<double>(frame) * dy;
      const double value =
          120 + 50 * std::sin(u * 0.11) * std::cos(v * 0.07) + 30 * std::sin((u + v) * 0.3);
      p.y[size_t{y} * w + x] = static_cast<uint8_t>(std::clamp(value, 16.0, 235.0));
      if (alpha) p.alpha[size_t{y} * w + x] = static_cast<uint8_t>((x * 255) / std::max(1u, w - 1));
    }
  }
  for (uint32_t y = 0; y < p.chromaHeight(); ++y) {
    for (uint32_t x = 0; x < p.chromaWidth(); ++x) {
      const double u = 2 * x + static_cast<double>(frame) * dx,
                   v = 2 * y + static_cast<double>(frame) * dy;
      p.cb[size_t{y} * p.chromaWidth() + x] = static_cast<uint8_t>(128 + 40 * std::sin(u * 0.05));
      p.cr[size_t{y} * p.chromaWidth() + x] = static_cast<uint8_t>(128 + 40 * std::cos(v * 0.06));
    }
  }
  return p;
}

// Every sample from a generator of (x, y, frame); chroma flat at 128.
inline Picture Pattern(uint32_t w, uint32_t h, uint32_t frame,
                       const std::function<uint8_t(uint32_t, uint32_t, uint32_t)>& f) {
  Picture p;
  p.Allocate(w, h, false);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) p.y[size_t{y} * w + x] = f(x, y, frame);
  }
  return p;
}

struct DecodedFrame {
  std::vector<uint8_t>
      picture;  // luma, first chroma (red), second chroma (blue) at the aligned sizes
  std::vector<uint8_t> alpha;
  bool key = false;
};

struct Movie {
  std::vector<uint8_t> bytes;
  MovieHeader header{};
  std::vector<AudioTrackInfo> tracks;
  PictureSizes sizes{};

  uint32_t IndexEntry(uint32_t i) const {
    return Le32(bytes.data() + 44 + 12 * header.audioTrackCount + 4 * i);
  }
  // Frame f's bytes.
  std::span<const uint8_t> Frame(uint32_t f) const {
    const uint32_t begin = IndexEntry(f) & ~1u, end = IndexEntry(f + 1) & ~1u;
    return {bytes.data() + begin, end - begin};
  }
  // Frame f's packet of track t (its L bytes) and where its picture data starts.
  std::span<const uint8_t> Packet(uint32_t f, uint32_t t, size_t* pictureStart = nullptr) const {
    std::span<const uint8_t> frame = Frame(f);
    size_t at = 0;
    std::span<const uint8_t> packet;
    for (uint32_t k = 0; k < header.audioTrackCount; ++k) {
      const uint32_t l = Le32(frame.data() + at);
      if (k == t) packet = frame.subspan(at + 4, l);
      at += 4 + l;
    }
    if (pictureStart) *pictureStart = at;
    return packet;
  }
};

// Reads a movie and checks its container as the opener does.
inline Movie ReadMovie(const std::string& path) {
  Movie m;
  m.bytes = ReadFile(path);
  EXPECT_EQ(MovieHeaderParse(m.bytes.data(), static_cast<uint32_t>(m.bytes.size()), &m.header), 1u);
  EXPECT_EQ(MovieHeaderCheck(&m.header, m.bytes.size()), nullptr);
  for (uint32_t t = 0; t < m.header.audioTrackCount; ++t) {
    const uint8_t* table = m.bytes.data() + 44;
    const uint32_t n = m.header.audioTrackCount;
    m.tracks.push_back(
        {Le32(table + 4 * t), Le32(table + 4 * (n + t)), Le32(table + 4 * (2 * n + t))});
  }
  PictureSizesCompute(m.header.width, m.header.height, &m.sizes);
  return m;
}

// Every frame decoded in order, as the movie core does, with the alpha plane when there is one.
// Each frame's picture data is copied to a buffer of its exact size first, so the sanitizers
// see any read past it.
inline std::vector<DecodedFrame> DecodeAll(const Movie& m) {
  encode::PictureDecoder decoder(m.header.width, m.header.height, m.header.videoFlags,
                                 m.header.magic[3]);
  EXPECT_TRUE(decoder.Allocate());
  const PictureSizes& z = m.sizes;
  const size_t luma = size_t{z.alignedWidth} * z.alignedHeight;
  const size_t pictureBytes = luma + 2 * size_t{z.chromaWidth} * z.chromaHeight;
  std::vector<DecodedFrame> out;
  for (uint32_t f = 0; f < m.header.frameCount; ++f) {
    size_t start = 0;
    m.Packet(f, 0, &start);
    const std::span<const uint8_t> frame = m.Frame(f);
    const std::vector<uint8_t> data(frame.begin() + static_cast<ptrdiff_t>(start), frame.end());
    DecodedFrame d;
    d.key = m.IndexEntry(f) & 1;
    decoder.Decode(data, d.key);
    d.picture.assign(decoder.Picture(), decoder.Picture() + pictureBytes);
    if (decoder.Alpha()) d.alpha.assign(decoder.Alpha(), decoder.Alpha() + luma);
    out.push_back(std::move(d));
  }
  return out;
}

// PSNR of a decoded plane (pitch given) against a source plane of w x h.
inline double PlanePsnr(const uint8_t* decoded, size_t pitch, const std::vector<uint8_t>& source,
                        uint32_t w, uint32_t h) {
  double sse = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double d = static_cast<double>(decoded[y * pitch + x]) - source[size_t{y} * w + x];
      sse += d * d;
    }
  }
  return sse == 0 ? 100.0 : 10 * std::log10(255.0 * 255.0 * w * h / sse);
}

struct Encoded {
  Movie movie;
  encode::EncoderStats stats;
};

// Encodes pictures into a movie in a temporary folder and reads it back.
inline Encoded Encode(encode::EncoderSettings settings, const std::vector<Picture>& pictures,
                      const std::vector<encode::SoundTrack>& tracks = {}) {
  TempDir dir;
  const std::string path = dir.File("movie.qvk");
  settings.width = pictures.at(0).width;
  settings.height = pictures[0].height;
  settings.frameCount = static_cast<uint32_t>(pictures.size());
  encode::MovieEncoder encoder;
  std::string error;
  Encoded e;
  EXPECT_TRUE(encoder.Open(path, settings, tracks, &error)) << error;
  for (const Picture& p : pictures) EXPECT_TRUE(encoder.AddFrame(p, &error)) << error;
  EXPECT_TRUE(encoder.Finish(&error)) << error;
  e.stats = encoder.stats();
  e.movie = ReadMovie(path);
  return e;
}

}  // namespace vexo::test
