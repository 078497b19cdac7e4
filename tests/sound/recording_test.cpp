// The recording backend: real-time playing by the clock, start when full, running dry, pause,
// switching off and on, the simulated device failures, and the WAV file of what it was given.
#include <gtest/gtest.h>

#include "feeder.h"
#include "runtime/test_hooks.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "vexo/sound_backends.h"

namespace vexo::test {
namespace {

class RecordingTest : public ::testing::Test {
 protected:
  // The close pointer stays null when no open succeeded, so TearDown skips closing;
  // RecordingSoundSystem(0) then runs as a plain Open would call it.
  void TearDown() override {
    if (ch.close) ch.close(&ch);
    RecordingSoundSystem(0);
  }
  // The parameter goes straight to RecordingSoundSystem and picks the simulated failure. The
  // ASSERTs return only from Open itself, so the calling test goes on after a failed open.
  void Open(uint32_t rate = 22050, uint32_t bits = 16, uint32_t channels = 2,
            uint32_t parameter = 0) {
    SoundChannelOpen open = RecordingSoundSystem(parameter);
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(open(&ch, rate, bits, channels, 0, nullptr), 1u);
  }
  // Offers and takes up to `limit` bytes of `value`; the bytes taken.
  uint32_t Write(uint32_t limit, uint8_t value = 0x11) {
    uint8_t* area;
    uint32_t size;
    // Returns 0 when the channel is not ready or offers no area. A limit of 0xFFFFFFFF therefore
    // takes exactly what is offered.
    if (!ch.ready(&ch) || !ch.getBuffer(&ch, &area, &size)) return 0;
    const uint32_t n = std::min(size, limit);
    std::fill(area, area + n, value);
    ch.submit(&ch, n);
    return n;
  }
  // Uses EXPECT rather than ASSERT so it can return a value; a failed call yields the zeroed info.
  RecordingSoundInfo Info() {
    RecordingSoundInfo info{};
    EXPECT_EQ(RecordingSoundGet(&ch, &info), 1u);
    return info;
  }

  // Declared before ch, so the fake clock is the ClockMs source for the channel's whole life; all
  // times below count from 5000 ms.
  FakeClock clock{5000};
  SoundChannel ch{};
};

TEST_F(RecordingTest, StartsWhenFullAndPlaysInRealTimeByTheClock) {
  Open(22050, 16, 2);  // 88200 bytes a second; holds 53248, blocks of 4608
  EXPECT_EQ(ch.blockInputBytes, 4608u);
  EXPECT_EQ(Write(0xFFFFFFFF), 53248u);
  EXPECT_EQ(Info().starts, 1u);
  EXPECT_EQ(ch.ready(&ch), 0u) << "full";
  clock.Advance(52);  // 4586 bytes played: less than a block of room
  EXPECT_EQ(ch.ready(&ch), 0u);
  clock.Advance(1);  // 4674, whole frames: 4672
  EXPECT_EQ(ch.ready(&ch), 1u);
  EXPECT_EQ(Write(0xFFFFFFFF), 4672u);
  // 600 ms at 88.2 bytes per ms is 52920 played; 53248 + 4672 = 57920 given, so 5000 bytes are
  // still queued.
  clock.Advance(547);  // 600 ms since the start: 52920 played of 57920
  EXPECT_EQ(ch.ready(&ch), 1u);
  EXPECT_EQ(ch.fellBehind, 0u);
  clock.Advance(57);  // 657 ms: 57947 would be played; only 57920 were given
  EXPECT_EQ(ch.ready(&ch), 1u);
  EXPECT_EQ(ch.fellBehind, 1u);
  const RecordingSoundInfo info = Info();
  EXPECT_EQ(info.fellBehind, 1u);
  EXPECT_EQ(info.bytes, 57920u);
  uint8_t* area;
  uint32_t size;
  ASSERT_EQ(ch.getBuffer(&ch, &area, &size), 1u);
  // Once it has run dry, the channel stops playing and offers its whole capacity again.
  EXPECT_EQ(size, 53248u) << "filling again";
}

// 100 ms played before the pause and 400 after; the 5000 ms in between do not count. That is 44100
// of 53248 bytes, leaving more than a block of room without running dry.
TEST_F(RecordingTest, PauseStopsTheClockOfTheDevice) {
  Open(22050, 16, 2);
  Write(0xFFFFFFFF);
  clock.Advance(100);
  EXPECT_EQ(ch.pause(&ch, 1), 1u);
  EXPECT_EQ(ch.ready(&ch), 0u);
  clock.Advance(5000);
  EXPECT_EQ(ch.pause(&ch, 0), 0u);
  clock.Advance(400);  // 500 ms played of 600
  EXPECT_EQ(ch.ready(&ch), 1u);
  EXPECT_EQ(ch.fellBehind, 0u);
  EXPECT_EQ(Info().pauses, 1u);
}

TEST_F(RecordingTest, SwitchingOffDropsWhatIsQueuedButKeepsTheRecording) {
  Open(11025, 8, 1);
  Write(0xFFFFFFFF, 0x90);
  // In these calls onOff and pause return the state just asked for.
  EXPECT_EQ(ch.onOff(&ch, 0), 0u);
  EXPECT_EQ(ch.ready(&ch), 0u);
  EXPECT_EQ(ch.onOff(&ch, 1), 1u);
  clock.Advance(10000);
  EXPECT_EQ(ch.ready(&ch), 1u);
  EXPECT_EQ(ch.fellBehind, 0u) << "filling again, not playing";
  const RecordingSoundInfo info = Info();
  EXPECT_EQ(info.switchedOff, 1u);
  // 7168 is all the first Write took at 11025 bytes a second; the dropped queue stays in the
  // recording.
  EXPECT_EQ(info.bytes, 7168u);
}

TEST_F(RecordingTest, EndingPlaysWhatIsHeldThoughShortOfTheStart) {
  Open(22050, 16, 2);
  EXPECT_EQ(Write(8820), 8820u);  // 100 ms
  clock.Advance(200);
  EXPECT_EQ(ch.pending(&ch, 0), 8820u) << "held until 0.6 s are there";
  EXPECT_EQ(ch.pending(&ch, 1), 8820u) << "no more follows: it starts";
  EXPECT_EQ(Info().starts, 1u);
  clock.Advance(50);
  // 50 ms is 4410 bytes, cut to whole 4-byte frames: 4408.
  EXPECT_EQ(ch.pending(&ch, 1), 8820u - 4408);
  clock.Advance(50);
  EXPECT_EQ(ch.pending(&ch, 1), 0u);
}

TEST_F(RecordingTest, StarvingMakesTheNextCheckFindItDry) {
  Open();
  Write(0xFFFFFFFF);
  RecordingSoundStarve(&ch);
  EXPECT_EQ(ch.ready(&ch), 1u);
  EXPECT_EQ(ch.fellBehind, 1u);
}

TEST_F(RecordingTest, SimulatesAMissingOrFailingDevice) {
  EXPECT_EQ(RecordingSoundSystem(kRecordingNoDevice), nullptr);
  SoundChannelOpen open = RecordingSoundSystem(kRecordingFailOpen);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open(&ch, 22050, 16, 2, 0, nullptr), 0u);
  EXPECT_EQ(ch.ready, nullptr);
  Open(22050, 16, 2, kRecordingFailOn);
  EXPECT_EQ(ch.onOff(&ch, 0), 0u);
  EXPECT_EQ(ch.onOff(&ch, 1), 0u);
  EXPECT_EQ(ch.ready(&ch), 0u);
}

TEST_F(RecordingTest, KeepsEveryByteInOrderAndWritesAWavFile) {
  Open(11025, 8, 2);
  // A one-second 16-bit tone; InDeviceFormat turns it into the 8-bit bytes the channel should have
  // recorded.
  const std::vector<uint8_t> tone = Tone16(11025, 2, 11025);
  Feeder feeder(&ch);
  feeder.Add(tone);
  feeder.SetEnding(true);
  for (int t = 0; t < 2000; t += 10) {
    clock.Advance(10);
    feeder.Service();
    feeder.Resync();
  }
  EXPECT_EQ(feeder.FellWhileFed(), 0u);
  EXPECT_EQ(feeder.FellBehind(), 1u) << "it ran dry once, at the end";
  ch.close(&ch);
  // Zeroing ch clears its close pointer, so TearDown does not close the channel a second time.
  ch = {};

  const std::vector<uint8_t> expected = InDeviceFormat(tone, 8);
  RecordingSoundInfo last{};
  ASSERT_EQ(RecordingSoundGet(nullptr, &last), 1u) << "the last closed channel's recording";
  EXPECT_EQ(std::vector<uint8_t>(last.data, last.data + last.bytes), expected);
  TempDir dir;
  ASSERT_EQ(RecordingSoundWriteWav(nullptr, dir.File("out.wav").c_str()), 1u);
  const std::vector<uint8_t> wav = ReadFile(dir.File("out.wav"));
  // The file is the 44-byte header followed by exactly the recorded bytes.
  ASSERT_EQ(wav.size(), 44 + expected.size());
  const uint8_t header[44] = {'R', 'I', 'F',  'F',  0x46, 0x56, 0,    0,    'W',  'A', 'V',
                              'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,    1,   0,
                              2,   0,   0x11, 0x2B, 0,    0,    0x22, 0x56, 0,    0,   2,
                              0,   8,   0,    'd',  'a',  't',  'a',  0x22, 0x56, 0,   0};
  EXPECT_EQ(std::vector<uint8_t>(wav.begin(), wav.begin() + 44),
            std::vector<uint8_t>(header, header + 44));
  EXPECT_EQ(std::vector<uint8_t>(wav.begin() + 44, wav.end()), expected);
}

}  // namespace
}  // namespace vexo::test
