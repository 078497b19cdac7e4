// Both device backends on the real SDL audio device: the disk driver writes exactly what the
// device callback produced, in real time, while a worker feeds the channel 20 times a second;
// the dummy driver plays in real time; with no driver the backends give no channel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "backend_fixture.h"
#include "sound/direct_sound.h"
#include "support/stall_watch.h"
#include "support/temp_dir.h"
#include "vexo/sound_backends.h"

namespace vexo::test {
namespace {

class SdlAudioTest : public BackendTest {
 protected:
  void SetUp() override {}  // the real device, not a manual one
  void TearDown() override {
    BackendTest::TearDown();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
  }
  static void UseDriver(const char* name, const std::string& file = "") {
    setenv("SDL_AUDIODRIVER", name, 1);
    if (!file.empty()) setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  }
};

struct StreamCase {
  const char* name;
  SoundSystemOpener opener;
  Format format;
};

class SdlStreamTest : public SdlAudioTest, public testing::WithParamInterface<StreamCase> {};

TEST_P(SdlStreamTest, TheDeviceGetsTheSoundInOrder) {
  const StreamCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("device.raw");
  UseDriver("disk", file);
  SoundChannelOpen open = c.opener(0);
  ASSERT_NE(open, nullptr);
  ASSERT_EQ(open(&ch, c.format.rate, c.format.bits, c.format.channels, 0, nullptr), 1u);
  const size_t cut =
      TailCutWhenDry(c.opener == DirectSoundSoundSystem ? Backend::kRing : Backend::kQueue, &ch);

  const std::vector<uint8_t> tone = Tone16(c.format.rate, c.format.channels, c.format.rate);
  Feeder feeder(&ch);
  feeder.Add(tone);
  feeder.SetEnding(true);
  int64_t longestStallMs = 0;
  {
    StallWatch watch;
    feeder.StartWorker();
    // Until the channel runs dry: the device has played all it was given.
    for (int i = 0; i < 200 && feeder.FellBehind() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    feeder.StopWorker();
    longestStallMs = watch.LongestMs();
  }
  EXPECT_EQ(feeder.Waiting(), 0u);
  EXPECT_EQ(feeder.FellBehind(), 1u);
  ch.close(&ch);
  ch = {};

  if (feeder.FellWhileFed() != 0) {
    // The worker feeds 20 times a second and the device holds far more than that: only a
    // machine that stopped this process for a good while can have let it run dry.
    ASSERT_GE(longestStallMs, 100) << "the device ran dry while fed, though no thread stopped "
                                   << "for longer than " << longestStallMs << " ms";
    GTEST_SKIP() << "the machine stopped this process for " << longestStallMs
                 << " ms and the device ran dry; the order was not compared";
  }
  played = ReadFile(file);
  ExpectPlayedInOrder(InDeviceFormat(tone, c.format.bits),
                      platform::AudioSilenceByte(c.format.bits), cut);
}

const StreamCase kSdlCases[] = {
    {"Ring22050Hz16bitStereo", DirectSoundSoundSystem, {22050, 16, 2}},
    {"Ring11025Hz8bitMono", DirectSoundSoundSystem, {11025, 8, 1}},
    {"Queue44100Hz16bitMono", WaveOutSoundSystem, {44100, 16, 1}},
    {"Queue22050Hz8bitStereo", WaveOutSoundSystem, {22050, 8, 2}},
};

INSTANTIATE_TEST_SUITE_P(Disk, SdlStreamTest, testing::ValuesIn(kSdlCases),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(SdlAudioTest, TheDummyDriverPlaysTheRing) {
  UseDriver("dummy");
  SoundChannelOpen open = DirectSoundSoundSystem(0);
  ASSERT_NE(open, nullptr);
  ASSERT_EQ(open(&ch, 22050, 16, 2, 0, nullptr), 1u);
  uint8_t* area;
  uint32_t size;
  ASSERT_TRUE(ch.ready(&ch) && ch.getBuffer(&ch, &area, &size));
  ch.submit(&ch, size);
  uint32_t play = 0, write = 0;
  for (int i = 0; i < 200 && play == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    platform::AudioRingGetPosition(sound::DirectSoundState(&ch).buffer, &play, &write);
  }
  EXPECT_NE(play, 0u) << "the device consumes the ring once it is started";
}

TEST_F(SdlAudioTest, WithoutAnAudioDeviceThereIsNoChannel) {
  UseDriver("no-such-driver");
  EXPECT_EQ(DirectSoundSoundSystem(0), nullptr);
  SoundChannelOpen open = WaveOutSoundSystem(0);
  ASSERT_NE(open, nullptr) << "this opener never fails";
  EXPECT_EQ(open(&ch, 22050, 16, 2, 0, nullptr), 0u);
  EXPECT_EQ(ch.ready, nullptr) << "the movie core sees no channel";
}

}  // namespace
}  // namespace vexo::test
