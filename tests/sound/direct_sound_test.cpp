// The looping-ring backend on a manual device: sizes, levels, the first fill and start, how much
// may be written behind the play cursor, falling behind, pause, switching off and on, and
// reference counting. Streaming is in streaming_test.cpp.
#include "sound/direct_sound.h"

#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "vexo/sound_backends.h"

namespace vexo::test {
namespace {

using sound::DirectSoundChannel;
using sound::DirectSoundState;

// Opens the ring backend on the fixture's channel, drives it only through the channel's function
// pointers, and reads the backend's own state through DirectSoundState.
class DirectSoundTest : public BackendTest {
 protected:
  // With 0 the backend takes and gives back the audio system reference itself (see the reference
  // test); open returns 1 on success.
  void Open(uint32_t rate = 22050, uint32_t bits = 16, uint32_t channels = 2) {
    SoundChannelOpen open = DirectSoundSoundSystem(0);
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(open(&ch, rate, bits, channels, 0, nullptr), 1u);
  }
  DirectSoundChannel& S() { return DirectSoundState(&ch); }
  platform::AudioDevice* Device() { return S().buffer; }

  // One ready / getBuffer / submit of up to `limit` bytes of `value`; the bytes submitted.
  uint32_t Write(uint32_t limit, uint8_t value = 0x11) {
    // Returns 0 without writing when the channel is not ready or offers no region, which also ends
    // FillWhole's loop.
    if (!ch.ready(&ch)) return 0;
    uint8_t* area;
    uint32_t size;
    if (!ch.getBuffer(&ch, &area, &size)) return 0;
    const uint32_t n = std::min(size, limit);
    std::fill(area, area + n, value);
    ch.submit(&ch, n);
    return n;
  }
  void FillWhole(uint8_t value = 0x11) {
    // The ring starts only once the whole buffer has been written, so this writes until playing
    // turns 1; a write of 0 before that leaves the loop and fails the assertion.
    while (!S().playing && Write(0xFFFFFFFF, value) > 0) {
    }
    ASSERT_EQ(S().playing, 1u);
  }
};

TEST_F(DirectSoundTest, SizesFollowTheFormat) {
  struct Case {
    uint32_t rate, bits, channels;
    uint32_t bufferBytes, blockBytes, refillThreshold, blockInputBytes;
  };
  // In the expected values the buffer is 0.6 s of sound rounded up to a multiple of 1024, a block
  // 50 ms rounded up to 256, and the refill threshold nine tenths of the buffer, truncated: at
  // 22050 Hz 16-bit stereo, 88200 bytes/s gives 52920 to 53248, 4410 to 4608, and 47923.2 to
  // 47923.
  const Case cases[] = {
      {22050, 16, 2, 53248, 4608, 47923, 4608},   // 52920 and 4410 rounded up
      {44100, 16, 2, 106496, 8960, 95846, 8960},  // 105840 and 8820 rounded up
      {11025, 8, 1, 7168, 768, 6451, 1536},       // 8-bit: the movie core feeds twice the bytes
      {48000, 16, 1, 58368, 4864, 52531, 4864},  {8000, 8, 2, 10240, 1024, 9216, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rate << " Hz " << c.bits << " bits " << c.channels << " ch");
    Open(c.rate, c.bits, c.channels);
    EXPECT_EQ(S().bufferBytes, c.bufferBytes);
    EXPECT_EQ(S().blockBytes, c.blockBytes);
    EXPECT_EQ(S().refillThreshold, c.refillThreshold);
    EXPECT_EQ(ch.blockInputBytes, c.blockInputBytes);
    // 540 ms is the longest gap allowed between checks, the same for every format.
    EXPECT_EQ(S().maxCheckGap, 540u);
    EXPECT_EQ(ch.rate, c.rate);
    EXPECT_EQ(ch.bits, c.bits);
    EXPECT_EQ(ch.channels, c.channels);
    EXPECT_EQ(ch.active, 1u);
    EXPECT_EQ(ch.latencyMs, 0u);
    EXPECT_EQ(ch.clockSpeed, 0u);
    // The first region offered is the whole buffer.
    ASSERT_EQ(ch.ready(&ch), 1u);
    uint8_t* area;
    uint32_t size;
    ASSERT_EQ(ch.getBuffer(&ch, &area, &size), 1u);
    EXPECT_EQ(size, c.bufferBytes);
    // Nothing is submitted; the channel is closed and zeroed so the next case opens on a fresh
    // one.
    ch.submit(&ch, 0);
    ch.close(&ch);
    ch = {};
  }
}

TEST(VolumeDbTable, HoldsAttenuationsInHundredthsOfADecibel) {
  const std::pair<int, int> entries[] = {{0, -10000}, {1, -4208}, {64, -595}, {126, -7}, {127, 0}};
  // Entry 0 is silence at -10000 and entry 127 full level at 0.
  for (auto [i, db] : entries) EXPECT_EQ(sound::VolumeDbTable[i], db) << "entry " << i;
}

TEST(DirectSoundLevels, PanAndVolumeBecomeAttenuations) {
  // A pan of 16384, half way from 0 to the centre, gives -595 like VolumeDbTable's entry 64, and
  // 49152 gives the mirror value.
  const std::pair<uint32_t, int32_t> pans[] = {
      {0, -10000},                   // right silent
      {0x10000, 10000},              // left silent
      {32767, 0},                    // centre: -7 is within the 25 dead band
      {32768, 0},       {32000, 0},  // -21, within the dead band
      {31000, -49},     {16384, -595}, {49152, 595},
  };
  for (auto [pan, db] : pans) EXPECT_EQ(sound::DirectSoundPanDb(pan), db) << "pan " << pan;
  const std::pair<uint32_t, int32_t> volumes[] = {
      {0, -10000}, {1, -10000}, {16384, -609}, {32767, 0}};
  for (auto [volume, db] : volumes)
    EXPECT_EQ(sound::DirectSoundVolumeDb(volume), db) << "volume " << volume;
}

TEST_F(DirectSoundTest, LevelsReachTheDevice) {
  Open(22050, 16, 2);
  FillWhole(0x40);  // every sample 0x4040
  ch.setPan(&ch, 0x10000);
  // Each 16-bit stereo frame starts with its two left bytes, and those come out silent.
  Play(Device(), 8);
  EXPECT_EQ(played, (std::vector<uint8_t>{0, 0, 0x40, 0x40, 0, 0, 0x40, 0x40}))
      << "pan right: left silent";
  ch.setPan(&ch, 0x7FFFFFFF);  // limited to full right
  EXPECT_EQ(S().pan, 0x10000u);
  ch.setPan(&ch, 32767);
  // Volume 0 silences both channels; 99999 is held at 32767, full level.
  ch.setVolume(&ch, 0);
  Play(Device(), 4);
  EXPECT_EQ(std::vector<uint8_t>(played.end() - 4, played.end()), std::vector<uint8_t>(4, 0));
  ch.setVolume(&ch, 99999);
  EXPECT_EQ(S().volume, 32767u);
  Play(Device(), 4);
  EXPECT_EQ(std::vector<uint8_t>(played.end() - 4, played.end()), std::vector<uint8_t>(4, 0x40));
}

// Writes of 1000 with 400 bytes pulled between them: nothing plays until the last write fills the
// buffer exactly, and the write position wraps to 0.
TEST_F(DirectSoundTest, StartsWhenExactlyTheWholeBufferIsWritten) {
  Open(22050, 16, 2);
  uint32_t total = 0;
  while (total + 1000 < S().bufferBytes) {
    total += Write(1000);
    EXPECT_EQ(S().playing, 0u);
    Play(Device(), 400);
  }
  EXPECT_EQ(played, std::vector<uint8_t>(played.size(), 0)) << "nothing plays while filling";
  EXPECT_EQ(Write(0xFFFFFFFF), S().bufferBytes - total);
  EXPECT_EQ(S().playing, 1u);
  EXPECT_EQ(S().writePos, 0u);
  played.clear();
  Play(Device(), 100);
  EXPECT_EQ(played, std::vector<uint8_t>(100, 0x11));
}

TEST_F(DirectSoundTest, WritesTrailTheCursorByTheGuardAndAtLeastABlock) {
  Open(22050, 16, 2);  // blocks of 4608
  FillWhole();
  uint8_t* area;
  uint32_t size;
  EXPECT_EQ(ch.getBuffer(&ch, &area, &size), 0u) << "nothing is writable before the cursor moves";

  // Writing stays 1024 bytes behind the play cursor: 5628 played leaves 4604 writable, short of a
  // 4608-byte block.
  Play(Device(), 1024 + 4608 - 4);
  EXPECT_EQ(ch.ready(&ch), 0u) << "less than a block";
  EXPECT_EQ(S().writable, 4604u);
  Play(Device(), 6);  // 1024 + 4610: a block, rounded down to whole samples
  EXPECT_EQ(ch.ready(&ch), 1u);
  EXPECT_EQ(S().writable, 4608u);
  ASSERT_EQ(ch.getBuffer(&ch, &area, &size), 1u);
  EXPECT_EQ(size, 4608u);
  ch.submit(&ch, 4000);
  EXPECT_EQ(ch.ready(&ch), 1u) << "a region already being used is offered again below a block";
  EXPECT_EQ(S().writable, 608u);
  EXPECT_EQ(ch.getBuffer(&ch, &area, &size), 1u) << "asked again straight after a submit";
  EXPECT_EQ(size, 608u);
  ch.submit(&ch, 608);
  EXPECT_EQ(ch.ready(&ch), 0u);
  EXPECT_EQ(ch.fellBehind, 0u);
}

TEST_F(DirectSoundTest, OffersOnlyTheRegionBeforeTheEndOfTheBuffer) {
  Open(22050, 16, 2);
  FillWhole();
  // Each round plays 10000 and writes everything writable, so the write position trails the cursor
  // by 1024: 50000 - 1024 = 48976.
  for (int i = 0; i < 5; ++i) {
    Play(Device(), 10000);
    Write(0xFFFFFFFF);
  }
  ASSERT_EQ(S().writePos, 50000u - 1024);
  Play(Device(), 11248);  // the cursor wraps to 8000
  ASSERT_EQ(ch.ready(&ch), 1u);
  // Writable runs from 48976 to the ring's end (4272 bytes) and then from 0 to 1024 short of the
  // cursor at 8000: 11248 in all.
  EXPECT_EQ(S().writable, 53248u - 48976 + 8000 - 1024);
  uint8_t* area;
  uint32_t size;
  ASSERT_EQ(ch.getBuffer(&ch, &area, &size), 1u);
  EXPECT_EQ(size, 53248u - 48976) << "the wrapped part is written by the next call";
  ch.submit(&ch, size);
  EXPECT_EQ(S().writePos, 0u);
  ASSERT_EQ(ch.getBuffer(&ch, &area, &size), 1u);
  EXPECT_EQ(size, 8000u - 1024);
  EXPECT_EQ(ch.fellBehind, 0u);
}

TEST_F(DirectSoundTest, FallsBehindWhenTheCursorNearlyCatchesUp) {
  Open(22050, 16, 2);
  FillWhole();
  Play(Device(), 47920);  // 47920 of 53248 played: just over a tenth is left
  EXPECT_EQ(ch.ready(&ch), 1u);
  EXPECT_EQ(ch.fellBehind, 0u);
  Play(Device(), 4);
  const uint32_t cursor = 47924;  // past the refill threshold of 47923
  EXPECT_EQ(ch.ready(&ch), 1u);
  EXPECT_EQ(ch.fellBehind, 1u);
  EXPECT_EQ(S().writePos, (cursor + 53248 / 2) % 53248) << "writing resumes half a buffer ahead";
  EXPECT_EQ(S().writable, 53248u / 2 - 1024);
  played.clear();
  Play(Device(), 53248 / 2);
  // The sound written and not played yet stays (at the end of a movie it is the last sound);
  // silence follows it, not stale sound.
  std::vector<uint8_t> expected(53248 / 2, 0);
  // From the cursor at 47924 to the end are 5324 bytes of the old sound; from 0, where writing
  // stood, up to the new write position 21300, the ring was silenced.
  std::fill_n(expected.begin(), 53248 - cursor, 0x11);
  EXPECT_EQ(played, expected);
}

TEST_F(DirectSoundTest, PendingCountsWhatIsLeftToPlayAndEndingPlaysItOut) {
  Open(22050, 16, 2);
  ASSERT_EQ(Write(1000), 1000u);
  EXPECT_EQ(ch.pending(&ch, 0), 1000u);
  Play(Device(), 500);
  EXPECT_EQ(ch.pending(&ch, 0), 1000u) << "a first fill does not play";
  EXPECT_EQ(played, std::vector<uint8_t>(500, 0));
  // No more sound follows: the short fill starts, with silence after it all the way round.
  EXPECT_EQ(ch.pending(&ch, 1), 1000u);
  EXPECT_EQ(S().playing, 1u);
  played.clear();
  Play(Device(), 600);
  // 600 of the 1000 bytes have played, leaving 400.
  EXPECT_EQ(ch.pending(&ch, 1), 400u);
  Play(Device(), 400);
  EXPECT_EQ(ch.pending(&ch, 1), 0u);
  Play(Device(), 53248);
  std::vector<uint8_t> expected(played.size(), 0);
  std::fill_n(expected.begin(), 1000, 0x11);
  EXPECT_EQ(played, expected) << "the sound once, then silence";

  // Playing: what was written in front of the cursor is left; the rest becomes silence.
  ch.onOff(&ch, 0);
  ch.onOff(&ch, 1);
  EXPECT_EQ(ch.pending(&ch, 0), 0u) << "switching off drops what was queued";
  FillWhole(0x22);
  Play(Device(), 20000);
  // The write position is 0 after the fill and writable reaches 1024 short of the cursor at 20000,
  // so these 6000 bytes replace the start of the ring.
  ASSERT_EQ(Write(6000, 0x33), 6000u);
  // Left to play: 33248 bytes of the first fill from the cursor to the end, then the 6000 new
  // bytes.
  EXPECT_EQ(ch.pending(&ch, 1), 53248u - 20000 + 6000);
  played.clear();
  Play(Device(), 53248 - 20000 + 6000);
  EXPECT_EQ(ch.pending(&ch, 1), 0u);
  Play(Device(), 53248);
  expected.assign(played.size(), 0);
  std::fill_n(expected.begin(), 53248 - 20000, 0x22);
  std::fill_n(expected.begin() + 53248 - 20000, 6000, 0x33);
  EXPECT_EQ(played, expected);
}

TEST_F(DirectSoundTest, FallsBehindAfterALongGapBetweenChecks) {
  Open(22050, 16, 2);
  FillWhole();
  Play(Device(), 10000);
  // FillWhole's ready calls count as checks: 539 ms since the last one stays within the gap, while
  // 540 more, measured from the check just made, reaches maxCheckGap and the channel falls behind.
  clock.Advance(539);
  EXPECT_EQ(ch.ready(&ch), 1u);
  EXPECT_EQ(ch.fellBehind, 0u);
  clock.Advance(540);
  EXPECT_EQ(ch.ready(&ch), 1u);
  EXPECT_EQ(ch.fellBehind, 1u);
}

TEST_F(DirectSoundTest, PauseHoldsTheCursorAndResumeContinues) {
  Open(22050, 16, 2);
  FillWhole(0x22);
  Play(Device(), 100);
  EXPECT_EQ(ch.pause(&ch, 1), 1u);
  EXPECT_EQ(ch.ready(&ch), 0u);
  clock.Advance(5000);
  // The 100 bytes pulled while paused are silence and leave the cursor where it was, which is why
  // it ends at 200.
  Play(Device(), 100);
  // Pausing returned 1 and resuming returns 0; less than a block has played since the fill, so
  // nothing is offered yet.
  EXPECT_EQ(ch.pause(&ch, 0), 0u);
  EXPECT_EQ(ch.ready(&ch), 0u) << "a long pause is not a gap between checks";
  EXPECT_EQ(ch.fellBehind, 0u);
  Play(Device(), 100);
  std::vector<uint8_t> expected(300, 0x22);
  std::fill(expected.begin() + 100, expected.begin() + 200, 0);
  EXPECT_EQ(played, expected);
  uint32_t play, write;
  platform::AudioRingGetPosition(Device(), &play, &write);
  EXPECT_EQ(play, 200u);
}

TEST_F(DirectSoundTest, PauseDuringTheFirstFillOnlyMarksTheChannel) {
  Open(22050, 16, 2);
  Write(1000);
  // Paused with 1000 bytes written, the channel only records the pause: resuming leaves it
  // filling, the 100 bytes pulled are silence, and the fill can still be completed.
  EXPECT_EQ(ch.pause(&ch, 1), 1u);
  EXPECT_EQ(ch.ready(&ch), 0u);
  EXPECT_EQ(ch.pause(&ch, 0), 0u);
  EXPECT_EQ(S().playing, 0u) << "still filling";
  Play(Device(), 100);
  FillWhole();
  EXPECT_EQ(played, std::vector<uint8_t>(100, 0));
}

TEST_F(DirectSoundTest, SwitchingOffEmptiesAndOnRefillsFromTheStart) {
  Open(22050, 16, 2);
  FillWhole();
  Play(Device(), 20000);
  // Switching off returns 0, empties the ring and rewinds the cursor to 0, after which only
  // silence plays.
  EXPECT_EQ(ch.onOff(&ch, 0), 0u);
  EXPECT_EQ(ch.active, 0u);
  EXPECT_EQ(ch.ready(&ch), 0u);
  played.clear();
  Play(Device(), 100);
  EXPECT_EQ(played, std::vector<uint8_t>(100, 0));
  uint32_t play, write;
  platform::AudioRingGetPosition(Device(), &play, &write);
  EXPECT_EQ(play, 0u) << "rewound";

  EXPECT_EQ(ch.onOff(&ch, 1), 1u);
  // Switching on a channel that is already on is accepted and returns 1 again.
  EXPECT_EQ(ch.onOff(&ch, 1), 1u);
  EXPECT_EQ(S().playing, 0u);
  ASSERT_EQ(ch.ready(&ch), 1u);
  uint8_t* area;
  uint32_t size;
  ASSERT_EQ(ch.getBuffer(&ch, &area, &size), 1u);
  EXPECT_EQ(size, S().bufferBytes) << "filling again from the start";
  std::fill(area, area + 1000, 0x33);
  ch.submit(&ch, 1000);
  played.clear();
  Play(Device(), 100);
  EXPECT_EQ(played, std::vector<uint8_t>(100, 0)) << "no output until the buffer is full again";
  FillWhole(0x33);
  played.clear();
  Play(Device(), 1000);
  EXPECT_EQ(played, std::vector<uint8_t>(1000, 0x33)) << "the rest of the old sound is gone";
}

TEST_F(DirectSoundTest, ReferencesTheAudioSystemWhileChannelsAreOpen) {
  // Probing with 0 gives its reference back; two open channels then hold one reference between
  // them, which is dropped only when the last one closes.
  ASSERT_NE(DirectSoundSoundSystem(0), nullptr);
  EXPECT_EQ(platform::AudioSystemReferences(), 0u) << "the probe gives its reference back";
  Open();
  SoundChannel second{};
  ASSERT_EQ(DirectSoundSoundSystem(0)(&second, 11025, 8, 1, 0, nullptr), 1u);
  EXPECT_EQ(platform::AudioSystemReferences(), 1u);
  ch.close(&ch);
  EXPECT_EQ(platform::AudioSystemReferences(), 1u);
  second.close(&second);
  EXPECT_EQ(platform::AudioSystemReferences(), 0u);
  ch.close(&ch);  // a second close does nothing
  ch = {};

  // A host that keeps the audio system started itself: the backend never starts or stops it.
  SoundChannelOpen open = DirectSoundSoundSystem(1);
  ASSERT_NE(open, nullptr);
  ASSERT_EQ(open(&ch, 22050, 16, 2, 0, nullptr), 1u);
  EXPECT_EQ(platform::AudioSystemReferences(), 0u);
}

TEST_F(DirectSoundTest, RefusesFormatsItCannotPlay) {
  SoundChannelOpen open = DirectSoundSoundSystem(0);
  ASSERT_NE(open, nullptr);
  // A zero rate, the largest uint32 rate, 12 bits and 6 channels: each is refused with 0 and
  // leaves ready unset.
  const Format formats[] = {{0, 16, 2}, {0xFFFFFFFF, 16, 2}, {22050, 12, 2}, {22050, 16, 6}};
  for (const Format& f : formats) {
    EXPECT_EQ(open(&ch, f.rate, f.bits, f.channels, 0, nullptr), 0u);
    EXPECT_EQ(ch.ready, nullptr);
  }
}

}  // namespace
}  // namespace vexo::test
