// A backend under test on manual devices with a fake clock: the test decides when the device
// plays and how much, and collects everything it played.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "feeder.h"
#include "platform/audio_device.h"
#include "sound/direct_sound.h"
#include "sound/wave_out.h"
#include "support/fake_clock.h"
#include "vexo/sound.h"
#include "vexo/sound_backends.h"

namespace vexo::test {

enum class Backend { kRing, kQueue, kRecording };

inline SoundSystemOpener OpenerOf(Backend b) {
  return b == Backend::kRing    ? DirectSoundSoundSystem
         : b == Backend::kQueue ? WaveOutSoundSystem
                                : RecordingSoundSystem;
}
// The device a channel plays on (the queue's changes when it is switched off and on); none for
// the recording backend.
inline platform::AudioDevice* DeviceOf(Backend b, SoundChannel* ch) {
  if (b == Backend::kRing) return sound::DirectSoundState(ch).buffer;
  if (b == Backend::kQueue) return sound::WaveOutState(ch).device;
  return nullptr;
}
// The ring falls behind when less than a tenth of it is left to play, and silences that rest.
inline size_t TailCutWhenDry(Backend b, SoundChannel* ch) {
  if (b != Backend::kRing) return 0;
  return sound::DirectSoundState(ch).bufferBytes - sound::DirectSoundState(ch).refillThreshold;
}

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::AudioSetManualDevices(true); }
  void TearDown() override {
    if (ch.close) ch.close(&ch);
    EXPECT_EQ(platform::AudioSystemReferences(), 0u) << "every reference is given back at close";
    platform::AudioSetManualDevices(false);
  }

  // The device plays `bytes` more; they are appended to `played`.
  void Play(platform::AudioDevice* device, uint32_t bytes) {
    const size_t at = played.size();
    played.resize(at + bytes);
    platform::AudioDevicePull(device, played.data() + at, bytes);
  }

  // Runs for `ms` in steps: the clock moves on, the device plays that long, the feeder runs and
  // resynchronises when the channel fell behind.
  void Run(Feeder& feeder, const std::function<platform::AudioDevice*()>& device, uint32_t ms,
           uint32_t stepMs = 10) {
    const uint32_t frame = ch.bits / 8 * ch.channels;
    const uint64_t perSecond = uint64_t{frame} * ch.rate;
    for (uint32_t t = 0; t < ms; t += stepMs) {
      clock.Advance(stepMs);
      elapsedMs += stepMs;
      const uint64_t due = elapsedMs * perSecond / 1000 / frame * frame;
      if (platform::AudioDevice* d = device()) Play(d, static_cast<uint32_t>(due - devicePos));
      devicePos = due;
      feeder.Service();
      feeder.Resync();
    }
  }

  // Checks that the device played silence and then `expected` without a gap or a repeat (the
  // silence `expected` itself starts with is part of the first). The last `cutAllowed` bytes may
  // have been silenced, or not played yet: a ring that runs dry at the end falls behind before
  // the cursor reaches the end of what was written.
  void ExpectPlayedInOrder(const std::vector<uint8_t>& expected, uint8_t silence,
                           size_t cutAllowed = 0) {
    const size_t skip = LeadingSilence(expected, silence);
    const size_t start = LeadingSilence(played, silence);
    const size_t have = std::min(expected.size(), played.size() - start + skip);
    ASSERT_GE(have + cutAllowed, expected.size()) << "not everything was played";
    size_t i = skip;
    while (i < have && played[start + i - skip] == expected[i]) ++i;
    if (i == expected.size()) return;
    ASSERT_GE(i + cutAllowed, expected.size())
        << "differs at byte " << i << " of " << expected.size();
    for (; i < have; ++i) ASSERT_EQ(played[start + i - skip], silence) << "at byte " << i;
  }

  FakeClock clock{1000};
  SoundChannel ch{};
  std::vector<uint8_t> played;
  uint64_t elapsedMs = 0;
  uint64_t devicePos = 0;
};

struct Format {
  uint32_t rate, bits, channels;
};

inline std::string FormatName(const testing::TestParamInfo<Format>& info) {
  return std::to_string(info.param.rate) + "Hz" + std::to_string(info.param.bits) + "bit" +
         (info.param.channels == 2 ? "Stereo" : "Mono");
}

}  // namespace vexo::test
