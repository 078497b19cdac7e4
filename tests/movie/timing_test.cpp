// The frame schedule on a clock the test drives: due times, restarts after a stall, the gradual
// catch-up with sound, as-fast-as-possible, pause and resume, the loop back to frame 1, a
// channel that will not switch on, and a reader that runs dry.
#include <vector>

#include "movie/movie_internal.h"
#include "movie_fixture.h"
#include "support/fake_clock.h"

namespace vexo::test {
namespace {

class TimingTest : public MovieTest {
 protected:
  // Decodes the due frame and moves on, as the player's loop does.
  void ShowFrame(Movie* m) {
    ASSERT_EQ(MovieDecodeFrame(m), 0u);
    MovieNextFrame(m);
  }
  // Moves the clock on 1 ms at a time until the next frame is due; the ms waited.
  uint32_t WaitForFrame(Movie* m, uint32_t limit = 5000) {
    const uint32_t start = clock_.Now();
    while (MovieWait(m) != 0) {
      if (clock_.Now() - start > limit) {
        ADD_FAILURE() << "no frame became due";
        break;
      }
      clock_.Advance(1);
    }
    return clock_.Now() - start;
  }

  FakeClock clock_{1000};
};

TEST_F(TimingTest, FifteenFramesPerSecondAreDueEvery66Or67Ms) {
  MoviePtr m = OpenMemory(SimpleSpec(20));
  ASSERT_TRUE(m);
  EXPECT_EQ(MovieWait(m.get()), 0u) << "the first frame is shown at once";
  ShowFrame(m.get());
  const uint32_t origin = m->clockOrigin;
  EXPECT_EQ(origin, 1000u);
  std::vector<uint32_t> due;
  for (int i = 0; i < 6; ++i) {
    WaitForFrame(m.get());
    due.push_back(clock_.Now() - origin);
    ShowFrame(m.get());
  }
  EXPECT_EQ(due, (std::vector<uint32_t>{66, 133, 200, 266, 333, 400}));
}

TEST_F(TimingTest, AStallRestartsTheScheduleWithoutSound) {
  MoviePtr m = OpenMemory(SimpleSpec(20));
  ASSERT_TRUE(m);
  ShowFrame(m.get());
  WaitForFrame(m.get());
  ShowFrame(m.get());
  clock_.Advance(500);  // the main thread was held up
  EXPECT_EQ(MovieWait(m.get()), 0u);
  EXPECT_EQ(m->clockOrigin, clock_.Now()) << "late by more than two frame times";
  ShowFrame(m.get());
  // The frames that follow are not rushed out to make up for the stall: the schedule counts
  // the late frame as the one before the origin, so the next is two frame times on.
  EXPECT_EQ(MovieWait(m.get()), 1u);
  EXPECT_EQ(WaitForFrame(m.get()), 133u);
  ShowFrame(m.get());
  EXPECT_EQ(WaitForFrame(m.get()), 67u);
}

TEST_F(TimingTest, WithSoundLatenessIsCaughtUpInSteps) {
  auto spec = SimpleSpec(60);
  spec.header.tracks = {PlayableTrack(22050)};
  MoviePtr m = OpenMemory(spec);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->soundRunning, 1u);
  ShowFrame(m.get());
  WaitForFrame(m.get());
  ShowFrame(m.get());
  const uint32_t due = (m->framesDecoded - m->framesAtOrigin) * 1000 / 15;
  clock_.Set(m->clockOrigin + due + 400);
  EXPECT_EQ(MovieWait(m.get()), 0u);
  EXPECT_EQ(m->adjustmentStep, 26u);
  EXPECT_EQ(m->clockAdjustment, 374u) << "the same call already takes one step off";
  const uint32_t origin = m->clockOrigin;

  std::vector<uint32_t> adjustments;
  while (m->clockAdjustment > 0) {
    ShowFrame(m.get());
    WaitForFrame(m.get());
    adjustments.push_back(m->clockAdjustment);
  }
  EXPECT_EQ(m->clockOrigin, origin) << "with sound the schedule is shifted, not restarted";
  ASSERT_EQ(adjustments.size(), 15u);
  for (size_t i = 0; i + 1 < adjustments.size(); ++i)
    EXPECT_EQ(adjustments[i], 374u - 26u * (i + 1));
  EXPECT_EQ(adjustments.back(), 0u);
}

TEST_F(TimingTest, RateZeroIsAlwaysDue) {
  MoviePtr m = OpenMemory(SimpleSpec(5, 0, 1));
  ASSERT_TRUE(m);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(MovieWait(m.get()), 0u);
    ShowFrame(m.get());
  }
}

TEST_F(TimingTest, PauseHoldsFramesAndResumeBringsNoBurst) {
  auto spec = SimpleSpec(20);
  spec.header.tracks = {PlayableTrack(22050)};
  MoviePtr m = OpenMemory(spec);
  ASSERT_TRUE(m);
  ShowFrame(m.get());
  WaitForFrame(m.get());
  ShowFrame(m.get());
  EXPECT_EQ(MoviePause(m.get(), 1), 1u);
  EXPECT_EQ(FakeSound::Of(m.get()).pauseCalls, (std::vector<uint32_t>{1}));
  clock_.Advance(10000);
  EXPECT_EQ(MovieWait(m.get()), 1u);
  clock_.Advance(10000);
  EXPECT_EQ(MovieWait(m.get()), 1u);
  // A paused movie can still be stepped a frame at a time.
  ShowFrame(m.get());
  EXPECT_EQ(m->framesDecoded, 3u);

  EXPECT_EQ(MoviePause(m.get(), 0), 0u);
  EXPECT_EQ(FakeSound::Of(m.get()).pauseCalls, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(m->clockOrigin, 0u);
  EXPECT_EQ(MovieWait(m.get()), 1u) << "twenty seconds of pause are not caught up";
  EXPECT_EQ(WaitForFrame(m.get()), 66u);
  ShowFrame(m.get());
  EXPECT_EQ(WaitForFrame(m.get()), 67u);
}

TEST_F(TimingTest, TheLastFrameWrapsToFrameOneAndRestartsClockAndSound) {
  auto spec = SimpleSpec(3);
  spec.header.tracks = {PlayableTrack(22050)};
  MoviePtr m = OpenMemory(spec);
  ASSERT_TRUE(m);
  for (int i = 0; i < 2; ++i) {
    ShowFrame(m.get());
    WaitForFrame(m.get());
  }
  EXPECT_EQ(m->currentFrame, 3u);
  EXPECT_TRUE(FakeSound::Of(m.get()).onOffCalls.empty());
  ASSERT_EQ(MovieDecodeFrame(m.get()), 0u);
  MovieNextFrame(m.get());
  EXPECT_EQ(m->currentFrame, 1u);
  EXPECT_EQ(m->lastFrame, 3u);
  EXPECT_EQ(m->clockOrigin, 0u);
  EXPECT_EQ(FakeSound::Of(m.get()).onOffCalls, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(m->soundRunning, 1u);
  EXPECT_EQ(m->soundBuffered, 0u) << "no preroll when the sound starts again at the top";
  EXPECT_EQ(WaitForFrame(m.get()), 66u);
}

TEST_F(TimingTest, AChannelThatWillNotSwitchOnFallsBackToSilentTiming) {
  auto spec = SimpleSpec(3);
  spec.header.tracks = {PlayableTrack(22050)};
  sound_.failOn = true;
  MoviePtr m = OpenMemory(spec);
  ASSERT_TRUE(m);
  for (int i = 0; i < 3; ++i) {
    ShowFrame(m.get());
    WaitForFrame(m.get());
  }
  // The loop back to frame 1 switched the channel off, and on failed.
  EXPECT_EQ(FakeSound::Of(m.get()).onOffCalls, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(m->soundRunning, 0u);
  ShowFrame(m.get());
  EXPECT_EQ(WaitForFrame(m.get()), 67u) << "frames keep coming on the silent schedule";
  // Late frames now restart the schedule as in a silent movie.
  ShowFrame(m.get());
  clock_.Advance(500);
  EXPECT_EQ(MovieWait(m.get()), 0u);
  EXPECT_EQ(m->clockOrigin, clock_.Now());
  EXPECT_EQ(m->clockAdjustment, 0u);
}

TEST_F(TimingTest, ATruncatedFileEndsInAReadError) {
  // 10 frames of 4,000 bytes streamed through a one-block ring, the file cut inside frame 6.
  auto spec = SimpleSpec(10);
  for (auto& f : spec.frames) f.picture.assign(4000, 0);
  std::vector<uint8_t> bytes = encode::BuildContainer(spec);
  bytes.resize(bytes.size() - 4 * 4000 - 2000);
  path_ = dir_.File("cut.qvk");
  WriteFile(path_, bytes);
  MovieSetIOSize(4096);
  MoviePtr m(MovieOpen(path_.c_str(), kOpenIOSize));
  ASSERT_TRUE(m) << MovieLastError();
  ASSERT_EQ(m->preload, nullptr);
  uint32_t shown = 0;
  while (shown < 10 && MovieDecodeFrame(m.get()) == 0) {
    ++shown;
    MovieNextFrame(m.get());
  }
  EXPECT_GE(shown, 4u);
  EXPECT_LE(shown, 6u);
  EXPECT_EQ(m->readError, 1u);
  EXPECT_EQ(MovieDecodeFrame(m.get()), 1u) << "the error stays";
  EXPECT_EQ(MovieWait(m.get()), 0u) << "the caller is let run into the error";
}

TEST_F(TimingTest, AFrameIsDecodedOnce) {
  MoviePtr m = OpenMemory(SimpleSpec(3));
  ASSERT_TRUE(m);
  EXPECT_EQ(MovieDecodeFrame(m.get()), 0u);
  EXPECT_EQ(m->framesDecoded, 1u);
  EXPECT_EQ(m->planeToggle, 1u);
  EXPECT_EQ(MovieDecodeFrame(m.get()), 0u);
  EXPECT_EQ(m->framesDecoded, 1u);
  EXPECT_EQ(MovieDecodeFrame(nullptr), 0u);
  EXPECT_EQ(MovieWait(nullptr), 0u);
  EXPECT_EQ(MoviePause(nullptr, 1), 0u);
}

}  // namespace
}  // namespace vexo::test
