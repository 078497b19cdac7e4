// vexo play: plays a movie through the movie core without a window, the way the player's main
// loop does (wait for the due frame, decode it, convert it into a memory buffer, take its
// changed rectangles, move on), on the real clock or as fast as possible. The sound goes to the
// recording backend, which plays in real time and keeps what it received. Ends with the
// playback summary as `name: value` lines.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "output_file.h"
#include "runtime/seconds.h"
#include "vexo/convert.h"
#include "vexo/movie.h"
#include "vexo/runtime.h"
#include "vexo/sound_backends.h"

namespace vexo::tool {
namespace {

struct PlayOptions {
  std::string movie;
  std::string wav;
  uint32_t track = 0xFFFFFFFF;  // none given: the track at position 0
  bool fast = false;
  uint32_t loops = 1;
  // --start: a time in seconds as a fraction, startNumerator / startDenominator.
  uint64_t startNumerator = 0, startDenominator = 1;
};

int Usage(const std::string& message) {
  return Fail("play",
              message +
                  "\nusage: vexo play MOVIE [--track ID] [--fast] [--loops N] [--start SECONDS] "
                  "[--wav OUT.wav]");
}

void PrintSummary(const PlaybackSummary& s) {
  const std::pair<const char*, uint32_t> fields[] = {
      {"width", s.width},
      {"height", s.height},
      {"total_time", s.totalTime},
      {"file_rate_numerator", s.fileRateNumerator},
      {"file_rate_denominator", s.fileRateDenominator},
      {"played_rate_numerator", s.playedRateNumerator},
      {"played_rate_denominator", s.playedRateDenominator},
      {"open_time", s.openTime},
      {"frames", s.frames},
      {"frames_played", s.framesPlayed},
      {"skipped_frames", s.skippedFrames},
      {"skipped_blits", s.skippedBlits},
      {"sound_skips", s.soundSkips},
      {"blit_time", s.blitTime},
      {"read_time", s.readTime},
      {"video_time", s.videoTime},
      {"audio_time", s.audioTime},
      {"idle_read_time", s.idleReadTime},
      {"background_read_time", s.backgroundReadTime},
      {"device_speed", s.deviceSpeed},
      {"slowest_frame_time", s.slowestFrameTime},
      {"second_slowest_frame_time", s.secondSlowestFrameTime},
      {"slowest_frame_number", s.slowestFrameNumber},
      {"second_slowest_frame_number", s.secondSlowestFrameNumber},
      {"average_data_rate", s.averageDataRate},
      {"average_frame_size", s.averageFrameSize},
      {"memory_used", s.memoryUsed},
      {"input_memory", s.inputMemory},
      {"highest_input_memory", s.highestInputMemory},
      {"peak_data_rate", s.peakDataRate},
      {"peak_frame", s.peakFrame},
  };
  for (const auto& [name, value] : fields) std::printf("%s: %u\n", name, value);
}

// The last frames' sound is still in the movie's ring and the device: wait until the device has
// played all of it, so that the recording holds it and the end is heard. A device that stops
// playing (it never should) ends the wait after a second without progress.
void DrainSound(Movie* m) {
  uint32_t left = MovieSoundLeft(m), since = ClockMs();
  while (left != 0 && ClockMs() - since < 1000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint32_t now = MovieSoundLeft(m);
    if (now < left) since = ClockMs();
    left = now;
  }
}

}  // namespace

int CommandPlay(int argc, char** argv) {
  PlayOptions o;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (!std::strcmp(a, "--track") && hasValue) {
      if (!ParseU32(argv[++i], &o.track)) return Usage(std::string("bad track ID: ") + argv[i]);
    } else if (!std::strcmp(a, "--loops") && hasValue) {
      if (!ParseU32(argv[++i], &o.loops) || o.loops == 0)
        return Usage(std::string("bad loop count: ") + argv[i]);
    } else if (!std::strcmp(a, "--start") && hasValue) {
      if (!ParseSeconds(argv[++i], &o.startNumerator, &o.startDenominator))
        return Usage(std::string("bad start time in seconds: ") + argv[i]);
    } else if (!std::strcmp(a, "--wav") && hasValue) {
      o.wav = argv[++i];
    } else if (!std::strcmp(a, "--fast")) {
      o.fast = true;
    } else if (a[0] == '-' || !o.movie.empty()) {
      return Usage(std::string("unexpected argument: ") + a);
    } else {
      o.movie = a;
    }
  }
  if (o.movie.empty()) return Usage("no movie given");
  // Played as fast as it decodes, the sound would outrun the device and be cut.
  if (o.fast && !o.wav.empty())
    return Usage("--wav records playback on the real clock; leave out --fast");

  OutputFile wav;
  if (!o.wav.empty()) {
    if (std::string fault = wav.Create(o.wav, {o.movie}); !fault.empty())
      return Fail("play", fault);
  }
  MovieSetSoundSystem(RecordingSoundSystem, 0);
  uint32_t flags = 0;
  if (o.track != 0xFFFFFFFF) {
    MovieSetSoundTrack(o.track);
    flags |= kOpenSoundTrack;
  }
  if (o.fast) {
    MovieSetFrameRate(0, 1);  // rate 0: every frame is due at once
    flags |= kOpenFrameRate;
  }
  std::unique_ptr<Movie, void (*)(Movie*)> movie(MovieOpen(o.movie.c_str(), flags), MovieClose);
  if (!movie) return Fail("play", o.movie + ": " + MovieLastError());
  Movie* m = movie.get();
  if (o.track != 0xFFFFFFFF && m->soundTrack == kNoSoundTrack) {
    return Fail("play",
                o.movie + ": no playable sound track has the ID " + std::to_string(o.track));
  }

  // --start: the frame due at that time, floor(seconds x rate) + 1, on the file's frame rate.
  uint32_t start = 1;
  if (o.startNumerator != 0) {
    const unsigned __int128 frame =
        static_cast<unsigned __int128>(o.startNumerator) * m->fileRateNumerator /
        (static_cast<unsigned __int128>(o.startDenominator) * m->fileRateDenominator);
    if (frame >= m->frameCount) {
      return Fail("play", o.movie + ": --start is past the last frame (the movie lasts " +
                              std::to_string(m->frameCount) + " frames)");
    }
    start = static_cast<uint32_t>(frame) + 1;
    if (start > 1 && !MovieSeek(m, start)) return Fail("play", o.movie + ": " + MovieLastError());
  }

  // The player's display buffer stands here as memory in 32-bit BGR, converted into the way the
  // player does it: changed blocks only, late frames skipped.
  const uint32_t pitch = m->width * 4;
  std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * m->height);
  // The first pass plays from the start frame on, the others the whole movie.
  const uint64_t frames = uint64_t{o.loops} * m->frameCount - (start - 1);
  bool readError = false;
  for (uint64_t shown = 0; shown < frames;) {
    if (MovieWait(m) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (MovieDecodeFrame(m) != 0) {
      readError = true;
      break;
    }
    CopyToBuffer(m, pixels.data(), static_cast<int32_t>(pitch), m->height, 0, 0, kFormatBGR32);
    MovieGetRects(m, 0);
    if (++shown < frames) MovieNextFrame(m);
  }
  DrainSound(m);

  PlaybackSummary summary;
  MovieGetSummary(m, &summary);
  PrintSummary(summary);
  std::fflush(stdout);
  if (!o.wav.empty()) {
    if (m->soundTrack == kNoSoundTrack)
      return Fail("play", o.movie + ": no sound track was played, so there is nothing to record");
    LockClient(&m->soundClient);  // no feeding while the recording is read
    const uint32_t written = RecordingSoundWriteWav(&m->channel, wav.path().c_str());
    UnlockClient(&m->soundClient);
    if (!written) return Fail("play", "cannot write " + o.wav);
    if (std::string fault = wav.Commit(); !fault.empty()) return Fail("play", fault);
  }
  if (readError)
    return Fail("play",
                CutShortMessage(o.movie, m->currentFrame, m->frameCount, uint64_t{m->size} + 8));
  return 0;
}

}  // namespace vexo::tool
