// vexo bench MOVIE [--format CODE] [--repeat N] [--plain]: on one thread, how fast this machine
// decodes the movie's pictures, decodes its first playable track, and converts its frames whole
// into a destination format. Each figure is the best of N runs, in processor time of this thread.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "encode/picture_decoder.h"
#include "movie_file.h"
#include "runtime/cpu.h"
#include "track_decoder.h"
#include "vexo/convert.h"
#include "vexo/movie.h"

namespace vexo::tool {
namespace {

// Processor time of the calling thread in seconds, so time spent in other threads or waiting is
// not counted.
double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Best processor time of `repeat` runs of work(), which returns false to give up.
template <typename Work>
double BestOf(uint32_t repeat, Work work) {
  // Any failed run gives 0 for the whole measure; each time is floored at 1e-9 so the printed
  // rates never divide by zero.
  double best = 0;
  for (uint32_t i = 0; i < repeat; ++i) {
    const double start = ThreadSeconds();
    if (!work()) return 0;
    const double t = std::max(ThreadSeconds() - start, 1e-9);
    best = i == 0 ? t : std::min(best, t);
  }
  return best;
}

// The first track the audio decoder can play, as an ID for TrackDecoder::Choose.
bool FirstPlayableTrack(const MovieFile& movie, uint32_t* id) {
  // A track's column 1 decides whether the audio decoder can play it, and column 2 holds the ID
  // Choose takes.
  for (uint32_t t = 0; t < movie.header().audioTrackCount; ++t) {
    if (TrackPlayable(movie.Column(1, t))) {
      *id = movie.Column(2, t);
      return true;
    }
  }
  return false;
}

int Usage(const std::string& message) {
  return Fail("bench", message + "\nusage: vexo bench MOVIE [--format CODE] [--repeat N]");
}

}  // namespace

int CommandBench(int argc, char** argv) {
  std::string path;
  uint32_t format = kFormatBGR32, repeat = 3;
  for (int i = 0; i < argc; ++i) {
    // An option missing its value falls through to the unexpected-argument branch: a trailing
    // --repeat is reported as unexpected.
    const bool hasValue = i + 1 < argc;
    if (!std::strcmp(argv[i], "--help")) {
      std::printf(
          "usage: vexo bench MOVIE [--format CODE] [--repeat N]\n"
          "Times, on one thread, decoding every picture, decoding the first playable sound track\n"
          "and converting every frame whole into format CODE (default 3). Each figure is the\n"
          "best of N runs (default 3) in this thread's processor time. Prints video_fps,\n"
          "video_mpix_s, audio_realtime (seconds of sound per second of work; 0 without a\n"
          "playable track) and convert_mpix_s. --plain runs the plain code alone, without the\n"
          "processor's vector instructions.\n");
      return 0;
    } else if (!std::strcmp(argv[i], "--format") && hasValue) {
      // Codes above 15 are refused before they reach the format functions.
      if (!ParseU32(argv[++i], &format) || format > 15)
        return Usage("--format needs a code 0 to 15");
    } else if (!std::strcmp(argv[i], "--repeat") && hasValue) {
      if (!ParseU32(argv[++i], &repeat) || repeat == 0)
        return Usage("--repeat needs a whole number above 0");
    } else if (!std::strcmp(argv[i], "--plain")) {
      // A mask of 0 allows no processor feature, leaving the plain code alone.
      runtime::SetCpuMask(0);
    } else if (argv[i][0] == '-' || !path.empty()) {
      return Usage(std::string("unexpected argument ") + argv[i]);
    } else {
      path = argv[i];
    }
  }
  if (path.empty()) return Usage("no movie named");

  MovieFile movie;
  if (std::string fault = movie.Open(path); !fault.empty())
    return Fail("bench", path + ": " + fault);
  const MovieHeader& h = movie.header();
  // The frame count as a double, for the rate divisions below.
  const double frames = h.frameCount;

  encode::PictureDecoder pictures(h.width, h.height, h.videoFlags, h.magic[3],
                                  movie.AllKeyFrames());
  if (!pictures.Allocate()) return Fail("bench", "Out of memory.");
  const double video = BestOf(repeat, [&] {
    for (uint32_t k = 0; k < h.frameCount; ++k) {
      // Pictures the file lacks are skipped; the same decoder runs again in each repeat.
      if (const auto picture = movie.Picture(k)) pictures.Decode(*picture, movie.IsKey(k));
    }
    return true;
  });

  double audioRealtime = 0;
  uint32_t id = 0;
  if (FirstPlayableTrack(movie, &id)) {
    std::vector<uint8_t> pcm;
    double seconds = 0;
    const double audio = BestOf(repeat, [&] {
      // A fresh decoder per run, so each run decodes the track from its start. A fault from Choose
      // ends the measure with 0, leaving audio_realtime at 0.
      TrackDecoder track(movie);
      if (!track.Choose(id).empty()) return false;
      pcm.clear();
      for (uint32_t k = 0; k < h.frameCount; ++k) track.DecodeFrame(k, &pcm);
      // PCM bytes over two bytes per sample, times channels and rate: 176400 bytes of 44100 Hz
      // stereo make one second. A rate of 0 counts as 1.
      seconds =
          static_cast<double>(pcm.size()) / (2.0 * track.channels() * std::max(track.rate(), 1u));
      return true;
    });
    if (audio > 0) audioRealtime = seconds / audio;
  }

  // Conversion through the engine as a player uses it; decoding is left out of the time.
  std::unique_ptr<Movie, void (*)(Movie*)> m(MovieOpen(movie.data(), kOpenMemory | kOpenAlpha),
                                             MovieClose);
  if (!m) return Fail("bench", path + ": " + MovieLastError());
  const uint32_t pitch = m->width * FormatBytesPerPixel(format);
  std::vector<uint8_t> buffer(FormatFrameBytes(format, m->width, m->height) + 1);
  // Whole frames, never skipped, so each copy does the full conversion.
  const uint32_t flags = format | kCopyWholeFrame | kCopyNeverSkip;
  double convert = 0;
  for (uint32_t run = 0; run < repeat; ++run) {
    double total = 0;
    // Only CopyToBuffer sits inside the clock; decoding and stepping to the next frame stay
    // outside it.
    for (uint32_t frame = 1; frame <= m->frameCount; ++frame) {
      MovieDecodeFrame(m.get());
      const double start = ThreadSeconds();
      CopyToBuffer(m.get(), buffer.data(), static_cast<int32_t>(pitch), m->height, 0, 0, flags);
      total += ThreadSeconds() - start;
      MovieNextFrame(m.get());
    }
    total = std::max(total, 1e-9);
    // As in BestOf, the fastest pass over all frames counts, floored at 1e-9.
    convert = run == 0 ? total : std::min(convert, total);
  }

  // Picture rates use the header's size and conversion rates the engine's display size, which may
  // differ.
  const double picturePixels = static_cast<double>(h.width) * h.height * frames;
  const double displayPixels = static_cast<double>(m->width) * m->height * frames;
  std::printf("video_fps: %.1f\n", frames / video);
  std::printf("video_mpix_s: %.1f\n", picturePixels / video / 1e6);
  std::printf("audio_realtime: %.1f\n", audioRealtime);
  std::printf("convert_mpix_s: %.1f\n", displayPixels / convert / 1e6);
  return 0;
}

}  // namespace vexo::tool
