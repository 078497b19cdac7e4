/*
 * Tests the text the player prints about a playback: tenths with one decimal, durations in their
 * two largest units with singular and plural, the running one-line figures, and the summary at
 * exit. The summary is compared word for word, then case by case, each case changing one field of
 * a shared base playback.
 */
#include "player/statistics_text.h"

#include <gtest/gtest.h>

namespace vexo::player {
namespace {

// FormatTenths places a decimal point before the last digit, so 153 gives 15.3 and 7 gives 0.7.
TEST(StatisticsText, TenthsAndDurations) {
  EXPECT_EQ(FormatTenths(153), "15.3");
  EXPECT_EQ(FormatTenths(7), "0.7");
  // Below one second the text is in milliseconds; seconds are truncated, minutes show seconds and
  // hours show minutes, with the singular at exactly 1.
  const struct {
    uint32_t ms;
    const char* text;
  } durations[] = {
      {0, "0 milliseconds"},
      {1, "1 millisecond"},
      {999, "999 milliseconds"},
      {1000, "1 second"},
      {1500, "1 second"},
      {59999, "59 seconds"},
      {60000, "1 minute 0 seconds"},
      {61000, "1 minute 1 second"},
      {75500, "1 minute 15 seconds"},
      {3599999, "59 minutes 59 seconds"},
      {3600000, "1 hour 0 minutes"},
      {3660000, "1 hour 1 minute"},
      {7200000, "2 hours 0 minutes"},
  };
  for (const auto& d : durations) EXPECT_EQ(FormatDuration(d.ms), d.text) << d.ms;
}

TEST(StatisticsText, LineOfRunningFigures) {
  // Percentages are truncated: audio at 93 of 933 ms is 9.97 and prints 9%, and a buffer of 131071
  // out of 262143 prints 50%.
  RealtimeStats s{.frame = 42,
                  .rateNumerator = 15,
                  .rateDenominator = 1,
                  .window = 14,
                  .elapsed = 933,
                  .video = 280,
                  .audio = 93,
                  .read = 40,
                  .idleRead = 10,
                  .backgroundRead = 20,
                  .blit = 47,
                  .fillTarget = 262143,
                  .buffered = 131071,
                  .dataRate = 250000};
  EXPECT_EQ(
      StatisticsLine(s),
      "Fr: 42, FPS: 15.0, Buf: 50%, Vid: 30%, Aud: 9%, Blit: 5%, Read: 5%, Back: 2%, Rate: 250000");
  // A full ring of 64 MB is 100 %, not the 32 % that 32-bit products give.
  s.fillTarget = s.buffered = 64000000;
  EXPECT_NE(StatisticsLine(s).find("Buf: 100%,"), std::string::npos);
}

// A playback of 180 frames in 12 s, shown through a memory surface.
PlaybackSummary Played() {
  return {.width = 640,
          .height = 480,
          .totalTime = 12000,
          .fileRateNumerator = 15,
          .fileRateDenominator = 1,
          .playedRateNumerator = 15,
          .playedRateDenominator = 1,
          .openTime = 12,
          .frames = 181,
          .framesPlayed = 180,
          .skippedFrames = 0,
          .skippedBlits = 3,
          .soundSkips = 1,
          .blitTime = 1200,
          .readTime = 120,
          .videoTime = 2400,
          .audioTime = 600,
          .idleReadTime = 24,
          .backgroundReadTime = 240,
          .deviceSpeed = 1234567,
          .slowestFrameTime = 40,
          .secondSlowestFrameTime = 30,
          .slowestFrameNumber = 17,
          .secondSlowestFrameNumber = 99,
          .averageDataRate = 249976,
          .averageFrameSize = 16665,
          .memoryUsed = 1000000,
          .inputMemory = 262144,
          .highestInputMemory = 200000,
          .peakDataRate = 300000,
          .peakFrame = 45};
}

// The blitting style name and video mode printed in the summary's last two lines.
constexpr SummaryDisplay kDisplay{"DIB Section", 1280, 1024, 32};

TEST(StatisticsText, SummaryWordForWord) {
  EXPECT_EQ(
      SummaryText(Played(), kDisplay),
      "Video: 640 x 480 at 15.0 frames/sec\nTotal frames: 181\n\nTotal frames played: 180\n"
      "Frame rate played: 15.0 frames/sec\nFrame rate obtained: 15.0 frames/sec\nSkipped frames: "
      "0\n"
      "Skipped blits: 3\nSound skips: 1\n\nPercentage spent decompressing video: 20.0\n"
      "Percentage spent decompressing audio: 5.0\nPercentage spent blitting: 10.0\n"
      "Percentage spent reading: 1.0\nPercentage spent reading while idle: 0.2\n"
      "Percentage spent reading in background: 2.0\nSpeed of playback device: 1234567 bytes/sec\n\n"
      "Total playback time: 12 seconds\nTotal open time: 12 milliseconds\n"
      "Slowest frame: 17 (25.0 frames/sec)\nSecond slowest frame: 99 (33.3 frames/sec)\n\n"
      "Average data rate: 249976\nAverage frame size: 16665\nPeak data rate: 300000 bytes/sec "
      "(frame: 45)\n\n"
      "Total memory used: 1000000\nTotal input memory: 262144\nHighest input memory used: "
      "200000\n\n"
      "Blitting style: DIB Section\nVideo mode: 1280 x 1024 at 32 bits\n");
}

TEST(StatisticsText, SummaryCases) {
  // Worked numbers: 30000/1001 is 29.97 and prints 29.9, 500000 frames over 7200 s print 69.4, a
  // zero total time counts as 1 ms so one frame gives 1000.0, and a zero rate denominator still
  // prints 15.0.
  const struct Case {
    const char* what;
    // Changes one field of a fresh copy of the base playback.
    void (*change)(PlaybackSummary&);
    const char* expected;
  } cases[] = {
      {"one frame: no second-slowest line, an empty line after the slowest",
       [](PlaybackSummary& s) { s.framesPlayed = 1; },
       "Slowest frame: 17 (25.0 frames/sec)\n\nAverage data rate"},
      {"/F alone", [](PlaybackSummary& s) { s.playedRateNumerator = s.playedRateDenominator = 0; },
       "Frame rate played: As fast as possible\n"},
      {"a fractional rate",
       [](PlaybackSummary& s) { s.playedRateNumerator = 30000, s.playedRateDenominator = 1001; },
       "Frame rate played: 29.9 frames/sec\n"},
      {"no time passed counts as 1 ms",
       [](PlaybackSummary& s) { s.totalTime = 0, s.framesPlayed = 1, s.blitTime = 0; },
       "Frame rate obtained: 1000.0 frames/sec\nSkipped"},
      {"72 minutes of decoding in a 2-hour play",
       [](PlaybackSummary& s) { s.totalTime = 7200000, s.videoTime = 4320000; },
       "Percentage spent decompressing video: 60.0\n"},
      {"half a million frames in 2 hours",
       [](PlaybackSummary& s) { s.totalTime = 7200000, s.framesPlayed = 500000; },
       "Frame rate obtained: 69.4 frames/sec\n"},
      {"the slowest frames took no time",
       [](PlaybackSummary& s) { s.slowestFrameTime = s.secondSlowestFrameTime = 0; },
       "Slowest frame: 17 (1000.0 frames/sec)\nSecond slowest frame: 99 (1000.0 frames/sec)\n"},
      {"a rate denominator of 0 does not divide by it",
       [](PlaybackSummary& s) { s.fileRateDenominator = 0; },
       "Video: 640 x 480 at 15.0 frames/sec\n"},
  };
  // Each case starts from Played again, so earlier changes never carry over.
  for (const Case& c : cases) {
    PlaybackSummary s = Played();
    c.change(s);
    // Only a substring is required; the full text is printed on failure to show the context.
    EXPECT_NE(SummaryText(s, kDisplay).find(c.expected), std::string::npos)
        << c.what << "\n"
        << SummaryText(s, kDisplay);
  }
  PlaybackSummary none = Played();
  // With no frames played the summary is the empty string.
  none.framesPlayed = 0;
  EXPECT_EQ(SummaryText(none, kDisplay), "");
}

}  // namespace
}  // namespace vexo::player
