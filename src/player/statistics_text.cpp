/*
 * Turns the player's statistics structs into text. Rates and percentages are computed as integer
 * tenths in 64 bits, printed through FormatTenths, and then assembled by Format. Format sizes each
 * printf result with a measuring pass before filling it. Nothing is kept between calls.
 */
#include "player/statistics_text.h"

#include <cstdarg>
#include <cstdio>

namespace vexo::player {
namespace {

// Formats in two passes. The first vsnprintf only measures, and it consumes `args`, so the second
// pass uses the copy made before it. The second pass writes size + 1 bytes, so the terminating
// null lands on the string's own terminator. A negative length gives an empty string.
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? size_t(length) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// Counts of 2^31 or more wrap to negative numbers when printed with %i.
int Signed(uint32_t value) {
  return static_cast<int>(value);
}

// The figures are u32 counts printed with %i, as the player has always shown them.
uint32_t Tenths(uint64_t numerator, uint32_t denominator) {
  // A zero denominator divides by 1, so the result is the numerator itself, cut to 32 bits.
  return static_cast<uint32_t>(numerator / (denominator ? denominator : 1));
}

}  // namespace

std::string FormatTenths(uint32_t value) {
  return Format("%i.%01i", Signed(value / 10), Signed(value % 10));
}

std::string FormatDuration(uint32_t ms) {
  auto plural = [](uint32_t n) { return n == 1 ? "" : "s"; };
  // The unit is chosen by range, and lower units are truncated. For example, 59999 gives "59
  // seconds", 3599999 gives "59 minutes 59 seconds", and 3600000 gives "1 hour 0 minutes" (seconds
  // are dropped from hours on).
  if (ms < 1000) return Format("%i millisecond%s", Signed(ms), plural(ms));
  if (ms < 60000) return Format("%i second%s", Signed(ms / 1000), plural(ms / 1000));
  if (ms < 3600000) {
    const uint32_t m = ms / 60000, s = ms % 60000 / 1000;
    return Format("%i minute%s %i second%s", Signed(m), plural(m), Signed(s), plural(s));
  }
  const uint32_t h = ms / 3600000, m = ms % 3600000 / 60000;
  return Format("%i hour%s %i minute%s", Signed(h), plural(h), Signed(m), plural(m));
}

std::string StatisticsLine(const RealtimeStats& s) {
  // An elapsed time of 0 counts as 1 ms, so neither the rate nor the percentages divide by zero.
  const uint32_t elapsed = s.elapsed ? s.elapsed : 1;
  // Frames in the window per elapsed millisecond, in tenths. For example, 25 frames in 1000 ms
  // gives 25 × 10000 / 1000 = 250, printed as "25.0".
  const uint32_t fps10 = Tenths(uint64_t{s.window} * 10000, elapsed);
  // 64-bit products: a full ring of tens of megabytes would wrap in 32 bits.
  const uint32_t buf = static_cast<uint32_t>(
      ((uint64_t{s.buffered} + 1) * 1000 / (uint64_t{s.fillTarget} + 1) + 5) / 10);
  // A whole percentage of the elapsed time, worked in 32 bits. For example, 400 of 1000 ms gives
  // 40.
  auto percent = [&](uint32_t t) { return Signed(t * 100 / elapsed); };
  return Format(
      "Fr: %i, FPS: %i.%0i, Buf: %i%%, Vid: %i%%, Aud: %i%%, Blit: %i%%, Read: %i%%, Back: %i%%, "
      "Rate: %i",
      Signed(s.frame), Signed(fps10 / 10), Signed(fps10 % 10), Signed(buf), percent(s.video),
      percent(s.audio), percent(s.blit), percent(s.read + s.idleRead), percent(s.backgroundRead),
      Signed(s.dataRate));
}

std::string SummaryText(const PlaybackSummary& s, const SummaryDisplay& display) {
  // Nothing is shown for a movie that played no frame.
  if (s.framesPlayed == 0) return {};
  // A total time of 0 (one frame, decoded in the same millisecond as the snapshot) counts as
  // 1 ms; products are formed in 64 bits so that plays of hours do not wrap.
  const uint32_t total = s.totalTime ? s.totalTime : 1;
  // For example, a file rate of 30000/1001 gives 300000 / 1001 = 299, printed as "29.9".
  const std::string rate =
      FormatTenths(Tenths(uint64_t{s.fileRateNumerator} * 10, s.fileRateDenominator));
  // A zero numerator or denominator means no rate was set.
  const std::string played =
      s.playedRateNumerator && s.playedRateDenominator
          ? FormatTenths(Tenths(uint64_t{s.playedRateNumerator} * 10, s.playedRateDenominator)) +
                " frames/sec"
          : "As fast as possible";
  // For example, 300 frames in 10000 ms gives 300, printed as "30.0".
  const std::string obtained = FormatTenths(Tenths(uint64_t{s.framesPlayed} * 10000, total));
  // Tenths of a percent. For example, 2500 of 10000 ms gives 250, printed as "25.0".
  auto percent = [&](uint32_t t) { return FormatTenths(Tenths(uint64_t{t} * 1000, total)); };
  // The line carries its own newline. With one frame it is empty, and only the format's "\n"
  // remains.
  const std::string secondSlowest =
      s.framesPlayed >= 2
          ? Format("Second slowest frame: %i (%s frames/sec)\n", Signed(s.secondSlowestFrameNumber),
                   FormatTenths(Tenths(10000, s.secondSlowestFrameTime)).c_str())
          : std::string();
  // Frames per second from a frame time in ms. For example, 40 ms gives 250, printed as "25.0". A
  // time of 0 gives "1000.0".
  const std::string slowest = FormatTenths(Tenths(10000, s.slowestFrameTime));
  // A null style name prints as an empty string.
  return Format(
      "Video: %i x %i at %s frames/sec\nTotal frames: %i\n\nTotal frames played: %i\nFrame rate "
      "played: %s\n"
      "Frame rate obtained: %s frames/sec\nSkipped frames: %i\nSkipped blits: %i\nSound skips: "
      "%i\n\n"
      "Percentage spent decompressing video: %s\nPercentage spent decompressing audio: %s\n"
      "Percentage spent blitting: %s\nPercentage spent reading: %s\nPercentage spent reading while "
      "idle: %s\n"
      "Percentage spent reading in background: %s\nSpeed of playback device: %i bytes/sec\n\n"
      "Total playback time: %s\nTotal open time: %s\nSlowest frame: %i (%s frames/sec)\n%s\n"
      "Average data rate: %i\nAverage frame size: %i\nPeak data rate: %i bytes/sec (frame: %i)\n\n"
      "Total memory used: %i\nTotal input memory: %i\nHighest input memory used: %i\n\n"
      "Blitting style: %s\nVideo mode: %i x %i at %i bits\n",
      Signed(s.width), Signed(s.height), rate.c_str(), Signed(s.frames), Signed(s.framesPlayed),
      played.c_str(), obtained.c_str(), Signed(s.skippedFrames), Signed(s.skippedBlits),
      Signed(s.soundSkips), percent(s.videoTime).c_str(), percent(s.audioTime).c_str(),
      percent(s.blitTime).c_str(), percent(s.readTime).c_str(), percent(s.idleReadTime).c_str(),
      percent(s.backgroundReadTime).c_str(), Signed(s.deviceSpeed),
      FormatDuration(s.totalTime).c_str(), FormatDuration(s.openTime).c_str(),
      Signed(s.slowestFrameNumber), slowest.c_str(), secondSlowest.c_str(),
      Signed(s.averageDataRate), Signed(s.averageFrameSize), Signed(s.peakDataRate),
      Signed(s.peakFrame), Signed(s.memoryUsed), Signed(s.inputMemory),
      Signed(s.highestInputMemory), display.styleName ? display.styleName : "",
      Signed(display.screenWidth), Signed(display.screenHeight),
      Signed(display.screenBitsPerPixel));
}

}  // namespace vexo::player
