// vexo decode MOVIE --audio [--track ID] -o OUT.wav: every frame's packet of one track through
// the audio decoder, taken as the movie core takes it, into a 16-bit PCM WAV file at the
// track's rate and channel count. With --start N the sound starts at frame N's time
// (sample (N - 1) x rate / frame rate) and with --frames K it ends at frame N + K's.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "movie_file.h"
#include "output_file.h"
#include "track_decoder.h"

namespace vexo::tool {
namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

std::vector<uint8_t> WavHeader(uint32_t rate, uint32_t channels, uint32_t dataBytes) {
  std::vector<uint8_t> h;
  auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
  tag("RIFF");
  Put32(h, 36 + dataBytes);
  tag("WAVE");
  tag("fmt ");
  Put32(h, 16);
  Put16(h, 1);  // PCM
  Put16(h, channels);
  Put32(h, rate);
  Put32(h, rate * channels * 2);
  Put16(h, channels * 2);
  Put16(h, 16);
  tag("data");
  Put32(h, dataBytes);
  return h;
}

}  // namespace

int DecodeAudio(const DecodeOptions& options) {
  auto fail = [](const std::string& message) { return Fail("decode", message); };
  OutputFile output;
  if (std::string fault = output.Create(options.output, {options.movie}); !fault.empty())
    return fail(fault);
  MovieFile movie;
  if (std::string fault = movie.Open(options.movie, true); !fault.empty()) return fail(fault);
  TrackDecoder track(movie);
  if (std::string fault = track.Choose(options.track); !fault.empty()) return fail(fault);
  const uint32_t rate = track.rate(), channels = track.channels();
  const MovieHeader& h = movie.header();
  uint32_t first, end;
  if (std::string fault = DecodeRange(options, h.frameCount, &first, &end); !fault.empty())
    return fail(fault);
  std::vector<uint8_t> pcm;
  const uint32_t complete = movie.CompleteFrames();
  for (uint32_t k = 0; k < complete; ++k) track.DecodeFrame(k, &pcm);
  // Frames first to end-1 sound from the sample at frame `first`'s time to the one at frame
  // end's time (to the end of the sound after the last frame).
  auto sampleAt = [&](uint64_t frame) -> uint64_t {
    if (h.rateNumerator == 0) return 0;
    return frame * rate * h.rateDenominator / h.rateNumerator;
  };
  const uint64_t frameBytes = 2 * uint64_t{channels};
  const size_t size = pcm.size();
  const size_t cutEnd =
      end < h.frameCount ? std::min<uint64_t>(size, sampleAt(end) * frameBytes) : size;
  const size_t cutStart = std::min<uint64_t>(cutEnd, sampleAt(first) * frameBytes);
  pcm.resize(cutEnd);
  pcm.erase(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(cutStart));
  // An odd output count can leave part of a sample frame at the very end; WAV holds whole ones.
  pcm.resize(pcm.size() - pcm.size() % (2 * channels));
  if (pcm.size() > 0xFFFFFFFFu - 36) return fail("the track is too long for a WAV file");

  const std::vector<uint8_t> header = WavHeader(rate, channels, static_cast<uint32_t>(pcm.size()));
  std::FILE* out = output.Stream();
  if (!out || std::fwrite(header.data(), 1, header.size(), out) != header.size() ||
      (!pcm.empty() && std::fwrite(pcm.data(), 1, pcm.size(), out) != pcm.size()))
    return fail("cannot write " + options.output);
  if (std::string fault = output.Commit(); !fault.empty()) return fail(fault);
  return EndedEarly(options.movie, first, complete, end, h.frameCount, movie.MovieBytes());
}

}  // namespace vexo::tool
