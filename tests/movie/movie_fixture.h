// Small movies for the movie core's tests, built in memory with the container writer and
// opened from memory, from a file or from a descriptor, with a fake sound backend installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fake_sound.h"
#include "support/temp_dir.h"
#include "support/test_movies.h"
#include "vexo/movie.h"

namespace vexo::test {
using namespace vexo::movie;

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
  MoviePtr OpenFile(const encode::ContainerSpec& spec, uint32_t flags = 0,
                    const char* name = "movie.qvk") {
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
