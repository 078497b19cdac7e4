// Both device backends on a manual device, fed like the movie core feeds them: steady streaming
// plays every byte in order after nothing but silence, and a feeder that runs dry while only the
// sound worker checks the channel (every 50 ms) makes it fall behind exactly once.
#include <gtest/gtest.h>

#include <tuple>

#include "backend_fixture.h"

namespace vexo::test {
namespace {

class StreamingTest : public BackendTest,
                      public testing::WithParamInterface<std::tuple<Backend, Format>> {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    std::tie(backend_, format_) = GetParam();
    SoundChannelOpen open = OpenerOf(backend_)(0);
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(open(&ch, format_.rate, format_.bits, format_.channels, 0, nullptr), 1u);
  }
  platform::AudioDevice* Device() { return DeviceOf(backend_, &ch); }
  uint8_t Silence() const { return platform::AudioSilenceByte(format_.bits); }

  Backend backend_;
  Format format_;
};

using SteadyStreamingTest = StreamingTest;

TEST_P(SteadyStreamingTest, PlaysEverythingInOrderWithoutFallingBehind) {
  const std::vector<uint8_t> tone = Tone16(format_.rate, format_.channels, format_.rate * 3 / 2);
  Feeder feeder(&ch);
  feeder.Add(tone);
  feeder.SetEnding(true);
  Run(
      feeder, [&] { return Device(); }, 2300);
  EXPECT_EQ(feeder.Waiting(), 0u);
  EXPECT_EQ(feeder.FellWhileFed(), 0u);
  ExpectPlayedInOrder(InDeviceFormat(tone, format_.bits), Silence(), TailCutWhenDry(backend_, &ch));
}

using StarvedStreamingTest = StreamingTest;

TEST_P(StarvedStreamingTest, FallsBehindOnceAndResynchronises) {
  Feeder feeder(&ch, format_.rate * format_.channels * 2 * 750 / 1000 / 4 * 4);
  feeder.Add(Tone16(format_.rate, format_.channels, format_.rate));
  Run(
      feeder, [&] { return Device(); }, 1500, 50);  // the feeder runs dry after one second
  EXPECT_EQ(feeder.Resyncs(), 1u);
  const size_t afterFirst = played.size();
  const std::vector<uint8_t> second = Tone16(format_.rate, format_.channels, format_.rate * 3);
  feeder.Add(second);
  Run(
      feeder, [&] { return Device(); }, 2000, 50);
  EXPECT_EQ(feeder.Resyncs(), 1u) << "fed again, it keeps up";
  played.erase(played.begin(), played.begin() + afterFirst);
  // The rest of the preroll silence, then the new sound from its start.
  const std::vector<uint8_t> oneSecond(second.begin(),
                                       second.begin() + format_.rate * format_.channels * 2);
  ExpectPlayedInOrder(InDeviceFormat(oneSecond, format_.bits), Silence());
}

std::string Name(const testing::TestParamInfo<std::tuple<Backend, Format>>& info) {
  const auto [backend, format] = info.param;
  return (backend == Backend::kRing ? "Ring" : "Queue") +
         FormatName(testing::TestParamInfo<Format>(format, info.index));
}

const Format kSteadyFormats[] = {
    {11025, 8, 1}, {11025, 16, 2}, {22050, 8, 2},  {22050, 16, 1}, {32000, 16, 2},
    {44100, 8, 1}, {44100, 16, 2}, {48000, 16, 2}, {48000, 8, 2},
};
// Small rings included: there a tenth of the buffer is not much more than the write guard.
const Format kStarvedFormats[] = {
    {8000, 8, 1}, {11025, 8, 1}, {22050, 16, 1}, {22050, 16, 2}, {44100, 16, 2}};

INSTANTIATE_TEST_SUITE_P(Devices, SteadyStreamingTest,
                         testing::Combine(testing::Values(Backend::kRing, Backend::kQueue),
                                          testing::ValuesIn(kSteadyFormats)),
                         Name);
INSTANTIATE_TEST_SUITE_P(Devices, StarvedStreamingTest,
                         testing::Combine(testing::Values(Backend::kRing, Backend::kQueue),
                                          testing::ValuesIn(kStarvedFormats)),
                         Name);

}  // namespace
}  // namespace vexo::test
