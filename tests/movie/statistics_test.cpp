// The playback summary and the recent-frames statistics: the averages from the header and the
// index, the time accounting, the slowest frames and the window rules of the history.
#include "movie/movie_internal.h"
#include "movie_fixture.h"
#include "support/fake_clock.h"

namespace vexo::test {
namespace {

class StatisticsTest : public MovieTest {
 protected:
  // Plays `frames` frames exactly on time.
  void PlayOnTime(Movie* m, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
      while (MovieWait(m) != 0) clock_.Advance(1);
      ASSERT_EQ(MovieDecodeFrame(m), 0u);
      MovieNextFrame(m);
    }
  }
  FakeClock clock_{5000};
};

TEST_F(StatisticsTest, SummaryAveragesFromTheHeaderAndIndex) {
  // 181 frames at 15/1 without sound: the index starts at 44 and the first frame at 772. Frame
  // bytes are chosen so that the size field is 3,017,156.
  auto spec = SimpleSpec(181, 15, 1, 640, 480);
  for (auto& f : spec.frames) f.picture.assign(16666, 0);
  spec.frames.back().picture.assign(16512, 0);
  MoviePtr m = OpenMemory(spec);
  ASSERT_TRUE(m) << MovieLastError();
  ASSERT_EQ(m->size, 3017156u);
  ASSERT_EQ(m->frameIndex[0], 773u);

  PlaybackSummary s;
  MovieGetSummary(m.get(), &s);
  EXPECT_EQ(s.width, 640u);
  EXPECT_EQ(s.height, 480u);
  EXPECT_EQ(s.fileRateNumerator, 15u);
  EXPECT_EQ(s.fileRateDenominator, 1u);
  EXPECT_EQ(s.playedRateNumerator, 15u);
  EXPECT_EQ(s.playedRateDenominator, 1u);
  EXPECT_EQ(s.frames, 181u);
  EXPECT_EQ(s.framesPlayed, 0u) << "nothing decoded yet";
  EXPECT_EQ(s.skippedFrames, 0u);
  EXPECT_EQ(s.averageFrameSize, 16665u);
  EXPECT_EQ(s.averageDataRate, 249976u);
  EXPECT_EQ(s.peakDataRate, 15u * 16666u);
  EXPECT_EQ(s.peakFrame, 1u);
  EXPECT_EQ(s.memoryUsed, m->memoryUsed);
  EXPECT_GT(s.memoryUsed, 640u * 480u * 3 / 2);
  EXPECT_EQ(s.inputMemory, 0u) << "a memory movie has no ring";

  MovieGetSummary(m.get(), nullptr);  // ignored
  MovieGetSummary(nullptr, &s);
}

TEST_F(StatisticsTest, SummaryTimes) {
  auto spec = SimpleSpec(10);
  MoviePtr m = OpenMemory(spec);
  ASSERT_TRUE(m);
  clock_.Advance(3);
  ASSERT_EQ(MovieDecodeFrame(m.get()), 0u);  // the first decode starts the playback time
  clock_.Advance(20);                        // blitting
  MovieNextFrame(m.get());
  clock_.Advance(30);  // the first frame's slowest-frame time ends at the next wait: 50 ms
  while (MovieWait(m.get()) != 0) clock_.Advance(1);
  ASSERT_EQ(MovieDecodeFrame(m.get()), 0u);
  MovieNextFrame(m.get());
  clock_.Advance(80);
  MovieWait(m.get());

  PlaybackSummary s;
  MovieGetSummary(m.get(), &s);
  EXPECT_EQ(s.framesPlayed, 2u);
  EXPECT_EQ(s.totalTime, clock_.Now() - m->playbackStart);
  EXPECT_EQ(m->playbackStart, 5003u);
  EXPECT_EQ(s.blitTime, 20u) << "from each decode's end to the next call that accounts it";
  EXPECT_EQ(s.slowestFrameTime, 80u);
  EXPECT_EQ(s.slowestFrameNumber, 3u) << "read when measured, after the move to the next frame";
  EXPECT_EQ(s.secondSlowestFrameTime, 50u);
  EXPECT_EQ(s.secondSlowestFrameNumber, 2u);
}

TEST_F(StatisticsTest, RealtimeWindow) {
  // 120 bytes of picture per frame at 15/1: 1,800 bytes per second.
  auto spec = SimpleSpec(40);
  for (auto& f : spec.frames) f.picture.assign(120, 0);
  MoviePtr m = OpenMemory(spec);
  ASSERT_TRUE(m);
  RealtimeStats s;

  PlayOnTime(m.get(), 1);
  MovieGetRealtime(m.get(), &s, 0);
  EXPECT_EQ(s.window, 1u) << "only one frame so far";
  EXPECT_EQ(s.elapsed, 66u) << "the first decode counts one frame time";
  EXPECT_EQ(s.frame, 1u);
  EXPECT_EQ(s.rateNumerator, 15u);
  EXPECT_EQ(s.rateDenominator, 1u);

  PlayOnTime(m.get(), 19);
  MovieGetRealtime(m.get(), &s, 0);
  EXPECT_EQ(s.window, 14u) << "H - 1 frames";
  EXPECT_GE(s.elapsed, 933u);
  EXPECT_LE(s.elapsed, 934u);
  EXPECT_EQ(s.dataRate, 1800u);
  EXPECT_EQ(s.frame, 20u);

  MovieGetRealtime(m.get(), &s, 5);
  EXPECT_EQ(s.window, 5u);
  EXPECT_GE(s.elapsed, 333u);
  EXPECT_LE(s.elapsed, 334u);
  MovieGetRealtime(m.get(), &s, 15);
  EXPECT_EQ(s.window, 14u) << "no more than the history holds";
}

TEST_F(StatisticsTest, RealtimeAtOneFramePerSecond) {
  // H = 1: the history still holds two entries, so the window is one frame.
  MoviePtr m = OpenMemory(SimpleSpec(5, 1, 1));
  ASSERT_TRUE(m);
  RealtimeStats s;
  MovieGetRealtime(m.get(), &s, 0);
  EXPECT_EQ(s.window, 1u);
  EXPECT_EQ(s.elapsed, 1u) << "no time measured yet";
  PlayOnTime(m.get(), 3);
  MovieGetRealtime(m.get(), &s, 0);
  EXPECT_EQ(s.window, 1u);
  EXPECT_EQ(s.elapsed, 1000u);
}

TEST_F(StatisticsTest, RatesOfLargeProductsAreWorkedOutWhole) {
  // 40 frames of 16,384 bytes at 30000/1001: bytes times the rate numerator pass 4 GiB.
  auto spec = SimpleSpec(40, 30000, 1001);
  for (auto& f : spec.frames) f.picture.assign(16384, 0);
  MoviePtr m = OpenMemory(spec);
  ASSERT_TRUE(m) << MovieLastError();
  PlayOnTime(m.get(), 30);
  RealtimeStats realtime;
  MovieGetRealtime(m.get(), &realtime, 0);
  ASSERT_EQ(realtime.window, 29u);
  // 29 x 16,384 bytes x 30,000 / (1,001 x 29); wrapped at 32 bits it would read 47,165.
  EXPECT_EQ(realtime.dataRate, 491028u);

  // 10,000,000 bytes read from the device in a second: 10,000,000 x 1,000 passes 4 GiB.
  m->reader.deviceBytes = 10000000;
  m->reader.deviceTime = 999;
  PlaybackSummary summary;
  MovieGetSummary(m.get(), &summary);
  EXPECT_EQ(summary.deviceSpeed, 10000000u);
  // The frames' 655,352 bytes (the size field ends 8 bytes short of the file) x 30,000 /
  // (1,001 x 40); wrapped at 32 bits it would read 61,955.
  EXPECT_EQ(summary.averageFrameSize, 16383u);
  EXPECT_EQ(summary.averageDataRate, 491022u);
}

}  // namespace
}  // namespace vexo::test
