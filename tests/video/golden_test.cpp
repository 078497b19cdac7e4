// Golden decode: checked-in movies (every block type and Scaled sub-type in every plane, alpha,
// grayscale, versions f-i) decode to the frame hashes recorded when they were made. The movies
// are read as files, so the writers play no part: a fault shared by a writer and the decoder
// shows here. tests/video/make_golden.cpp made both.
#include "golden.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "runtime/cpu.h"

namespace vexo::test {
namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// name -> the hash of every frame, in order.
std::map<std::string, std::vector<uint64_t>> RecordedHashes() {
  std::map<std::string, std::vector<uint64_t>> recorded;
  std::ifstream in(VEXO_GOLDEN_DIR "/hashes.txt");
  std::string name, hash;
  size_t frame;
  while (in >> name >> frame >> hash) {
    std::vector<uint64_t>& hashes = recorded[name];
    EXPECT_EQ(frame, hashes.size() + 1) << name;
    hashes.push_back(std::stoull(hash, nullptr, 16));
  }
  return recorded;
}

class Golden : public testing::TestWithParam<GoldenMovie> {};

// With the vector kernels the processor has and with the plain code alone (mask 0).
TEST_P(Golden, EveryFrameDecodesToItsRecordedHash) {
  const GoldenMovie& g = GetParam();
  const std::vector<uint64_t> expected = RecordedHashes()[g.name];
  ASSERT_EQ(expected.size(), g.frames) << "hashes.txt has no frames of " << g.name;
  const std::vector<uint8_t> movie = ReadFile(std::string(VEXO_GOLDEN_DIR "/") + g.name + ".qvk");
  ASSERT_FALSE(movie.empty());
  for (uint32_t mask : {uint32_t{runtime::kCpuAll}, 0u}) {
    runtime::SetCpuMask(mask);
    std::vector<uint64_t> hashes;
    std::string error;
    const bool decoded = DecodeHashes(movie, &hashes, &error);
    runtime::SetCpuMask(runtime::kCpuAll);
    ASSERT_TRUE(decoded) << error;
    ASSERT_EQ(hashes.size(), expected.size());
    for (size_t i = 0; i < hashes.size(); ++i)
      EXPECT_EQ(hashes[i], expected[i]) << g.name << " frame " << i + 1 << " mask " << mask;
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, Golden, testing::ValuesIn(kGoldenMovies),
                         [](const testing::TestParamInfo<GoldenMovie>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vexo::test
