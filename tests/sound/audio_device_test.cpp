// The device layer on manual devices: the looping ring with its cursor and locked range, the
// block queue with its done flags, and the output levels.
#include "platform/audio_device.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace vexo::platform {
namespace {

// Every test here runs on manual devices, which play only when the test pulls from them; TearDown
// switches them back off so the setting does not carry into later suites.
class ManualDevices : public ::testing::Test {
 protected:
  void SetUp() override { AudioSetManualDevices(true); }
  void TearDown() override { AudioSetManualDevices(false); }

  // The buffer starts as 0xEE so a byte the device never writes stands out from both silence (0x80
  // for 8 bits, 0 for 16) and the test's own sound.
  static std::vector<uint8_t> Pull(AudioDevice* d, uint32_t bytes) {
    std::vector<uint8_t> out(bytes, 0xEE);
    AudioDevicePull(d, out.data(), bytes);
    return out;
  }
};

using AudioRingTest = ManualDevices;

TEST_F(AudioRingTest, LockHandsOutTheRangeSplitAtTheEnd) {
  struct Case {
    uint32_t offset, bytes;
    bool ok;
    uint32_t bytes1, bytes2;
  };
  // A ring of 100 bytes: a range running past the end comes back as two regions, e.g. offset 60
  // and 100 bytes gives 40 up to the end and 60 from the start. An empty range, one longer than
  // the ring, or an offset at or past its size is refused.
  const Case cases[] = {
      {0, 100, true, 100, 0}, {60, 40, true, 40, 0}, {60, 100, true, 40, 60},
      {99, 100, true, 1, 99}, {0, 0, false, 0, 0},   {0, 101, false, 0, 0},
      {100, 1, false, 0, 0},
  };
  AudioDevice* ring = AudioRingOpen({8000, 8, 1}, 100);
  ASSERT_NE(ring, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " bytes " << c.bytes);
    AudioRegions r{};
    ASSERT_EQ(AudioRingLock(ring, c.offset, c.bytes, &r), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r.bytes1, c.bytes1);
    EXPECT_EQ(r.bytes2, c.bytes2);
    EXPECT_EQ(r.ptr2 != nullptr, c.bytes2 != 0);
    if (r.ptr2) {
      // With offset 60, ptr1 + 40 is one past the ring's last byte, and 100 back from there is its
      // first byte.
      EXPECT_EQ(r.ptr1 + r.bytes1 - 100, r.ptr2);  // the second region is the ring's start
    }
    // Each successful lock is unlocked before the next case, so every case locks a ring with no
    // range held.
    AudioRingUnlock(ring);
  }
  AudioDeviceClose(ring);
}

TEST_F(AudioRingTest, PlaysFromTheCursorAroundTheRingAndHoldsWhenStopped) {
  AudioDevice* ring = AudioRingOpen({8000, 8, 1}, 10);
  ASSERT_NE(ring, nullptr);
  AudioRegions r;
  ASSERT_TRUE(AudioRingLock(ring, 0, 10, &r));
  // The ring holds 1 to 10, so each byte's value is its index plus one and the pulled bytes show
  // where the cursor was.
  std::iota(r.ptr1, r.ptr1 + 10, 1);
  AudioRingUnlock(ring);

  EXPECT_EQ(Pull(ring, 4), std::vector<uint8_t>(4, 0x80)) << "not played yet: silence";
  AudioRingSetPosition(ring, 7);
  AudioRingPlay(ring);
  // From position 7 the cursor plays indices 7 to 9, wraps, and plays 0 to 2, which leaves it at
  // 3.
  EXPECT_EQ(Pull(ring, 6), (std::vector<uint8_t>{8, 9, 10, 1, 2, 3}));
  uint32_t play, write;
  AudioRingGetPosition(ring, &play, &write);
  EXPECT_EQ(play, 3u);
  EXPECT_EQ(write, 3u);
  AudioRingStop(ring);
  // Stopped, the ring plays silence and the cursor does not move, so playing again resumes at
  // index 3.
  EXPECT_EQ(Pull(ring, 3), std::vector<uint8_t>(3, 0x80));
  AudioRingGetPosition(ring, &play, &write);
  EXPECT_EQ(play, 3u);
  AudioRingPlay(ring);
  EXPECT_EQ(Pull(ring, 2), (std::vector<uint8_t>{4, 5}));
  AudioDeviceClose(ring);
}

TEST_F(AudioRingTest, BytesBeingWrittenAreHeardAsSilence) {
  AudioDevice* ring = AudioRingOpen({8000, 16, 1}, 8);
  ASSERT_NE(ring, nullptr);
  AudioRegions r;
  ASSERT_TRUE(AudioRingLock(ring, 0, 8, &r));
  std::fill(r.ptr1, r.ptr1 + 8, 7);
  AudioRingUnlock(ring);
  AudioRingPlay(ring);
  ASSERT_TRUE(AudioRingLock(ring, 6, 4, &r));  // bytes 6, 7, 0, 1
  // The cursor starts at 0: indices 0, 1, 6 and 7 lie inside the locked range and come out as
  // 16-bit silence, the rest as written; the lock is still held during this pull.
  EXPECT_EQ(Pull(ring, 8), (std::vector<uint8_t>{0, 0, 7, 7, 7, 7, 0, 0}));
  AudioRingUnlock(ring);
  // After the unlock the cursor, back at 0 after 8 bytes, plays what was written there.
  EXPECT_EQ(Pull(ring, 2), (std::vector<uint8_t>{7, 7}));
  AudioDeviceClose(ring);
}

using AudioQueueTest = ManualDevices;

TEST_F(AudioQueueTest, PlaysBlocksInOrderAndMarksEachDoneOnceFullyPlayed) {
  AudioDevice* q = AudioQueueOpen({8000, 8, 1});
  ASSERT_NE(q, nullptr);
  uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5};
  AudioBlock ha{a, 3, 0, nullptr, 0}, hb{b, 2, 0, nullptr, 0};
  AudioBlockMarkDone(ha);
  AudioQueueWrite(q, &ha);
  AudioQueueWrite(q, &hb);
  AudioQueueWrite(q, &ha);  // still queued: not queued twice
  EXPECT_FALSE(AudioBlockIsDone(ha)) << "writing clears the done flag";
  EXPECT_EQ(Pull(q, 2), (std::vector<uint8_t>{1, 2}));
  EXPECT_FALSE(AudioBlockIsDone(ha));
  // ha ends at its third byte and hb starts, so ha is done while hb, with one byte left, is not.
  EXPECT_EQ(Pull(q, 2), (std::vector<uint8_t>{3, 4}));
  EXPECT_TRUE(AudioBlockIsDone(ha));
  EXPECT_FALSE(AudioBlockIsDone(hb));
  AudioQueuePause(q, true);
  // Paused, the queue plays silence without consuming hb's last byte.
  EXPECT_EQ(Pull(q, 2), (std::vector<uint8_t>{0x80, 0x80}));
  AudioQueuePause(q, false);
  EXPECT_EQ(Pull(q, 3), (std::vector<uint8_t>{5, 0x80, 0x80})) << "an empty queue plays silence";
  EXPECT_TRUE(AudioBlockIsDone(hb));

  AudioQueueWrite(q, &ha);
  AudioQueueWrite(q, &hb);
  Pull(q, 1);
  // The reset comes one byte into ha: both blocks are marked done and the queue is emptied.
  AudioQueueReset(q);
  EXPECT_TRUE(AudioBlockIsDone(ha));
  EXPECT_TRUE(AudioBlockIsDone(hb));
  EXPECT_EQ(Pull(q, 2), (std::vector<uint8_t>{0x80, 0x80}));
  AudioQueueWrite(q, &hb);
  EXPECT_EQ(Pull(q, 2), (std::vector<uint8_t>{4, 5}))
      << "after a reset a block plays from its start";
  AudioDeviceClose(q);
}

TEST_F(ManualDevices, LevelsScaleEachChannel) {
  // One stereo frame of 16-bit samples, left 20000 and right -20000.
  const std::vector<uint8_t> frame = {0x20, 0x4E, 0xE0, 0xB1};
  struct Case {
    const char* name;
    bool ring;
    int32_t volumeCb, panCb;
    uint32_t rightLeft;
    int16_t left, right;
  };
  // Ring cases give volume and pan as attenuations in hundredths of a decibel; positive pan
  // silences left, negative right, and -2000 leaves a tenth (-20000 to -2000). Queue cases pack
  // right in the high 16 bits and left in the low, 0x7FFF being full: 0x4000 halves left to 10000,
  // and anything above full is held at full.
  const Case cases[] = {
      {"ring full", true, 0, 0, 0, 20000, -20000},
      {"ring -6.02 dB", true, -602, 0, 0, 10001, -10001},
      {"ring silent", true, -10000, 0, 0, 0, 0},
      {"ring pan right", true, 0, 10000, 0, 0, -20000},
      {"ring pan left", true, 0, -10000, 0, 20000, 0},
      {"ring pan -20 dB right", true, 0, -2000, 0, 20000, -2000},
      {"queue full", false, 0, 0, 0x7FFF7FFF, 20000, -20000},
      {"queue above full", false, 0, 0, 0xFFFFFFFF, 20000, -20000},
      {"queue right silent", false, 0, 0, 0x00007FFF, 20000, 0},
      {"queue half left", false, 0, 0, 0x7FFF4000, 10000, -20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = frame;
    AudioDevice* d;
    // Declared at loop scope so the block and its data are still alive when the queue is pulled
    // below.
    AudioBlock block{data.data(), 4, 0, nullptr, 0};
    if (c.ring) {
      d = AudioRingOpen({8000, 16, 2}, 4);
      ASSERT_NE(d, nullptr);
      AudioRegions r;
      ASSERT_TRUE(AudioRingLock(d, 0, 4, &r));
      std::copy(frame.begin(), frame.end(), r.ptr1);
      AudioRingUnlock(d);
      AudioRingSetLevels(d, c.volumeCb, c.panCb);
      AudioRingPlay(d);
    } else {
      d = AudioQueueOpen({8000, 16, 2});
      ASSERT_NE(d, nullptr);
      AudioQueueSetVolume(d, c.rightLeft);
      AudioQueueWrite(d, &block);
    }
    const std::vector<uint8_t> out = Pull(d, 4);
    EXPECT_EQ(static_cast<int16_t>(out[0] | out[1] << 8), c.left);
    EXPECT_EQ(static_cast<int16_t>(out[2] | out[3] << 8), c.right);
    AudioDeviceClose(d);
  }
}

TEST_F(ManualDevices, EightBitLevelsScaleAroundTheMidpoint) {
  AudioDevice* q = AudioQueueOpen({8000, 8, 1});
  ASSERT_NE(q, nullptr);
  uint8_t data[3] = {0x80, 0xFF, 0x00};
  AudioBlock block{data, 3, 0, nullptr, 0};
  AudioQueueSetVolume(q, 0x4000);  // mono takes the left level
  AudioQueueWrite(q, &block);
  // 0xFF lies 127 above the 0x80 midpoint and 0x00 lies 128 below it; at level 0x4000 both end 64
  // from it.
  EXPECT_EQ(Pull(q, 3), (std::vector<uint8_t>{0x80, 0x80 + 64, 0x80 - 64}));
  AudioDeviceClose(q);
}

TEST_F(ManualDevices, SystemReferencesAreCounted) {
  // Starts at 0: no reference may be left over from an earlier test.
  ASSERT_EQ(AudioSystemReferences(), 0u);
  ASSERT_TRUE(AudioSystemAcquire());
  ASSERT_TRUE(AudioSystemAcquire());
  EXPECT_EQ(AudioSystemReferences(), 2u);
  AudioSystemRelease();
  AudioSystemRelease();
  AudioSystemRelease();  // one too many is ignored
  EXPECT_EQ(AudioSystemReferences(), 0u);
}

TEST_F(ManualDevices, UnsupportedFormatsOpenNothing) {
  // Rate 0, a rate above kAudioMaxRate, 24 bits, 3 channels and 0 channels are each refused by
  // both device kinds.
  const AudioFormat formats[] = {
      {0, 16, 2}, {kAudioMaxRate + 1, 16, 2}, {22050, 24, 2}, {22050, 16, 3}, {22050, 8, 0}};
  for (const AudioFormat& f : formats) {
    EXPECT_EQ(AudioQueueOpen(f), nullptr);
    EXPECT_EQ(AudioRingOpen(f, 1024), nullptr);
  }
  EXPECT_EQ(AudioRingOpen({22050, 16, 2}, 0), nullptr);
}

}  // namespace
}  // namespace vexo::platform
