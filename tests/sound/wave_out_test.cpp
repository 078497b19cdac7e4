// The block-queue backend on a manual device: sizes, the start after half a second, free blocks
// in ring order, running dry, pause, switching off and on, and levels. Streaming is in
// streaming_test.cpp.
#include "sound/wave_out.h"

#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "vexo/sound_backends.h"

namespace vexo::test {
namespace {

using sound::WaveOutChannel;
using sound::WaveOutState;

class WaveOutTest : public BackendTest {
 protected:
  void Open(uint32_t rate = 22050, uint32_t bits = 16, uint32_t channels = 2) {
    SoundChannelOpen open = WaveOutSoundSystem(0);
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(open(&ch, rate, bits, channels, 0, nullptr), 1u);
  }
  WaveOutChannel& S() { return WaveOutState(&ch); }
  platform::AudioDevice* Device() { return S().device; }

  // One ready / getBuffer / submit of `bytes` of `value` (a whole block for 0); false when the
  // channel had no block to offer.
  bool Write(uint32_t bytes, uint8_t value) {
    uint8_t* area;
    uint32_t size;
    if (!ch.ready(&ch) || !ch.getBuffer(&ch, &area, &size)) return false;
    if (bytes == 0) bytes = size;
    std::fill(area, area + bytes, value);
    return ch.submit(&ch, bytes) == 1;
  }
  std::vector<uint8_t> Played(size_t from, size_t bytes) {
    return std::vector<uint8_t>(played.begin() + from, played.begin() + from + bytes);
  }
};

TEST_F(WaveOutTest, SizesFollowTheFormat) {
  struct Case {
    uint32_t rate, bits, channels;
    uint32_t blockBytes, startBytes, memoryWith4BytePointers, blockInputBytes;
  };
  const Case cases[] = {
      {22050, 16, 2, 5536, 44128, 89152, 5536},  // 5512 and 44100 rounded up
      {44100, 16, 2, 11040, 88224, 177216, 11040},
      {11025, 8, 1, 704, 5536, 11840, 1408},  // 8-bit: the movie core feeds twice the bytes
      {48000, 8, 2, 6016, 48000, 96832, 12032},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rate << " Hz " << c.bits << " bits " << c.channels << " ch");
    Open(c.rate, c.bits, c.channels);
    EXPECT_EQ(S().blockBytes, c.blockBytes);
    EXPECT_EQ(S().startBytes, c.startBytes);
    EXPECT_EQ(ch.blockInputBytes, c.blockInputBytes);
    // Blocks, 16 header pointers and 16 headers of 32 bytes; the pointers are 8 bytes here.
    EXPECT_EQ(sound::WaveOutMemoryBytes(c.blockBytes),
              c.memoryWith4BytePointers + 16 * (sizeof(void*) - 4));
    EXPECT_EQ(ch.latencyMs, 0u);
    EXPECT_EQ(ch.active, 1u);
    EXPECT_EQ(S().fillIndex, -1);
    EXPECT_EQ(S().lastIndex, -1);
    const uint8_t silence = c.bits == 8 ? 0x80 : 0;
    const std::vector<uint8_t> blocks(S().memory, S().memory + 16 * c.blockBytes);
    EXPECT_EQ(blocks, std::vector<uint8_t>(blocks.size(), silence)) << "blocks start silent";
    ch.close(&ch);
    ch = {};
  }
}

TEST_F(WaveOutTest, StartsWithEveryQueuedBlockOnceHalfASecondIsQueued) {
  Open(22050, 16, 2);             // blocks of 5536, start at 44128
  ASSERT_TRUE(Write(100, 0x11));  // a short block 0
  for (int i = 1; i < 8; ++i) {
    ASSERT_TRUE(Write(0, 0x22));
    Play(Device(), 1000);
    EXPECT_EQ(S().started, 0u);
  }
  EXPECT_EQ(played, std::vector<uint8_t>(played.size(), 0))
      << "nothing reaches the device while filling";
  ASSERT_TRUE(Write(0, 0x33));  // 100 + 8 × 5536 ≥ 44128
  EXPECT_EQ(S().started, 1u);
  ASSERT_TRUE(Write(0, 0x44));  // queued at once
  played.clear();
  Play(Device(), 10 * 5536);
  // Block 0 plays the 100 bytes it was given, not its older contents after them.
  EXPECT_EQ(Played(0, 100), std::vector<uint8_t>(100, 0x11));
  EXPECT_EQ(Played(100, 7 * 5536), std::vector<uint8_t>(7 * 5536, 0x22));
  EXPECT_EQ(Played(100 + 7 * 5536, 5536), std::vector<uint8_t>(5536, 0x33));
  EXPECT_EQ(Played(100 + 8 * 5536, 5536), std::vector<uint8_t>(5536, 0x44));
}

TEST_F(WaveOutTest, WithEveryBlockBusyNothingIsOffered) {
  Open(22050, 16, 2);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(Write(0, static_cast<uint8_t>(i)));
  EXPECT_EQ(ch.ready(&ch), 0u);
  uint8_t* area;
  uint32_t size;
  EXPECT_EQ(ch.getBuffer(&ch, &area, &size), 0u);
  EXPECT_EQ(ch.submit(&ch, 10), 0u);
  Play(Device(), 5536 - 2);
  EXPECT_EQ(ch.ready(&ch), 0u) << "block 0 is not done until it has played in full";
  Play(Device(), 2);
  ASSERT_EQ(ch.ready(&ch), 1u);
  EXPECT_EQ(S().fillIndex, 0);
  ASSERT_EQ(ch.getBuffer(&ch, &area, &size), 1u);
  EXPECT_EQ(area, S().memory);
  EXPECT_EQ(size, 5536u);
  EXPECT_EQ(ch.getBuffer(&ch, &area, &size), 1u) << "asked again: the same block";
  EXPECT_EQ(ch.submit(&ch, 8), 1u);
  EXPECT_EQ(ch.ready(&ch), 0u);
  EXPECT_EQ(ch.fellBehind, 0u);
}

TEST_F(WaveOutTest, RunningDryFallsBehindAndFillsAgain) {
  Open(22050, 16, 2);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(Write(0, 0x55));
  ASSERT_EQ(S().started, 1u);
  Play(Device(), 8 * 5536);
  EXPECT_EQ(ch.fellBehind, 0u);
  ASSERT_EQ(ch.ready(&ch), 1u);
  EXPECT_EQ(ch.fellBehind, 1u);
  EXPECT_EQ(S().started, 0u);
  EXPECT_EQ(S().queuedBytes, 0u);
  EXPECT_EQ(S().fillIndex, 0) << "filling again from block 0";
  ASSERT_TRUE(Write(1000, 0x66));
  played.clear();
  Play(Device(), 5536);
  EXPECT_EQ(played, std::vector<uint8_t>(5536, 0)) << "waits for half a second again";
  EXPECT_EQ(ch.pending(&ch, 0), 1000u) << "held, not played";
  // Near the end of a movie that half second never comes: when no more sound follows, what is
  // queued plays, as long as it was given.
  EXPECT_EQ(ch.pending(&ch, 1), 1000u);
  EXPECT_EQ(S().started, 1u);
  played.clear();
  Play(Device(), 3000);
  std::vector<uint8_t> expected(3000, 0);
  std::fill_n(expected.begin(), 1000, 0x66);
  EXPECT_EQ(played, expected);
  EXPECT_EQ(ch.pending(&ch, 1), 0u);
}

TEST_F(WaveOutTest, PauseHoldsTheDeviceAndRestartContinues) {
  Open(22050, 16, 2);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(Write(0, static_cast<uint8_t>(0x10 + i)));
  Play(Device(), 100);
  EXPECT_EQ(ch.pause(&ch, 1), 1u);
  EXPECT_EQ(ch.ready(&ch), 0u);
  Play(Device(), 100);
  EXPECT_EQ(ch.pause(&ch, 0), 0u);
  Play(Device(), 100);
  std::vector<uint8_t> expected(300, 0x10);
  std::fill(expected.begin() + 100, expected.begin() + 200, 0);
  EXPECT_EQ(played, expected);
}

TEST_F(WaveOutTest, SwitchingOffClosesTheDeviceAndOnOpensAFreshOne) {
  Open(22050, 8, 1);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(Write(0, 0x20));
  EXPECT_EQ(platform::AudioSystemReferences(), 1u);
  EXPECT_EQ(ch.onOff(&ch, 2), 1u) << "only 0 and 1 switch";
  EXPECT_EQ(ch.onOff(&ch, 0), 0u);
  EXPECT_EQ(S().device, nullptr);
  EXPECT_EQ(S().memory, nullptr);
  EXPECT_EQ(platform::AudioSystemReferences(), 0u);
  EXPECT_EQ(ch.ready(&ch), 0u);
  uint8_t* area;
  uint32_t size;
  EXPECT_EQ(ch.getBuffer(&ch, &area, &size), 0u);

  EXPECT_EQ(ch.onOff(&ch, 1), 1u);
  ASSERT_NE(S().device, nullptr);
  EXPECT_EQ(S().started, 0u);
  ASSERT_EQ(ch.ready(&ch), 1u);
  EXPECT_EQ(S().fillIndex, 0);
  ASSERT_EQ(ch.getBuffer(&ch, &area, &size), 1u);
  EXPECT_EQ(std::vector<uint8_t>(area, area + size), std::vector<uint8_t>(size, 0x80))
      << "fresh silent blocks";
}

TEST(WaveOutLevels, VolumeAndPanBecomeLeftAndRightLevels) {
  struct Case {
    uint32_t volume, pan, levels;
  };
  const Case cases[] = {
      {32767, 32767, 0x7FFF7FFF},    // the default: full level is 0x7FFF on both sides
      {32767, 0, 0x00007FFF},        // right silent
      {32767, 0x10000, 0x7FFF0000},  // left silent
      {32767, 32768, 0x7FFF7FFE},   {16383, 16384, 0x1FFF3FFF}, {0, 32767, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sound::WaveOutLevels(c.volume, c.pan), c.levels)
        << "volume " << c.volume << " pan " << c.pan;
  }
}

TEST_F(WaveOutTest, VolumeAndPanReachTheDevice) {
  struct Case {
    uint32_t setVolume, setPan, volume, pan;
    uint8_t left, right;
  };
  const Case cases[] = {
      {0xFFFF, 32767, 32767, 32767, 0x60, 0x60},
      {0xFFFFFFFF, 0x20000, 32767, 0x10000, 0x80, 0x60},  // both limited; pan full right
      {0xFFFF, 0, 32767, 0, 0x60, 0x80},
      {0x8000, 32767, 16383, 32767, 0x70, 0x70},  // half level
      {0, 32767, 0, 32767, 0x80, 0x80},
  };
  Open(22050, 8, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "volume " << c.setVolume << " pan " << c.setPan);
    ch.setVolume(&ch, c.setVolume);
    ch.setPan(&ch, c.setPan);
    EXPECT_EQ(S().volume, c.volume);
    EXPECT_EQ(S().pan, c.pan);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(Write(0, 0x60));
    played.clear();
    Play(Device(), 2);
    EXPECT_EQ(played, (std::vector<uint8_t>{c.left, c.right}));
    ch.onOff(&ch, 0);
    ch.onOff(&ch, 1);  // the levels carry over to the fresh device
  }
}

}  // namespace
}  // namespace vexo::test
