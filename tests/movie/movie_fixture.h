// Small movies for the movie core's tests, built in memory with the container writer and
// opened from memory, from a file or from a descriptor, with a fake sound backend installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encode/container_writer.h"
#include "fake_sound.h"
#include "support/temp_dir.h"
#include "vexo/movie.h"

namespace vexo::test {
using namespace vexo::movie;

// A movie of `frames` frames whose pictures are empty (the decoder reads zero bits: a defined
// picture) and whose tracks carry empty packets unless the test fills them.
inline encode::ContainerSpec SimpleSpec(uint32_t frames, uint32_t num = 15, uint32_t den = 1, uint32_t width = 16,
                                        uint32_t height = 16) {
  encode::ContainerSpec spec;
  spec.header.width = width;
  spec.header.height = height;
  spec.header.rateNumerator = num;
  spec.header.rateDenominator = den;
  for (uint32_t i = 0; i < frames; ++i) spec.frames.push_back({.key = true, .packets = {}, .picture = {0, 0}});
  return spec;
}

// A playable 16-bit mono track at `rate` Hz.
inline encode::TrackEntry PlayableTrack(uint32_t rate, uint32_t id = 0, uint32_t column1 = 8192, bool sixteen = true,
                                        bool stereo = false) {
  uint32_t column2 = 0x80000000u | rate;
  if (sixteen) column2 |= 0x40000000u;
  if (stereo) column2 |= 0x20000000u;
  return {.column1 = column1, .column2 = column2, .id = id};
}

struct MovieCloser {
  void operator()(Movie* m) const { MovieClose(m); }
};
using MoviePtr = std::unique_ptr<Movie, MovieCloser>;

// Installs the fake sound backend for the whole test binary (a sound system can no longer be
// exchanged once a channel was opened), and keeps the movie's bytes alive for memory opens.
class MovieTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MovieSetSoundSystem(&FakeSound::Opener, 0), 1u); }

  MoviePtr OpenMemory(const encode::ContainerSpec& spec, uint32_t flags = 0) {
    bytes_ = encode::BuildContainer(spec);
    return MoviePtr(MovieOpen(bytes_.data(), flags | kOpenMemory));
  }
  MoviePtr OpenFile(const encode::ContainerSpec& spec, uint32_t flags = 0, const char* name = "movie.qvk") {
    path_ = dir_.File(name);
    WriteFile(path_, encode::BuildContainer(spec));
    return MoviePtr(MovieOpen(path_.c_str(), flags));
  }

  TempDir dir_;
  FakeSound sound_;
  std::vector<uint8_t> bytes_;
  std::string path_;
};

}  // namespace vexo::test
