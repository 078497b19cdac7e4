// vexo decode MOVIE --audio [--track ID] -o OUT.wav: every frame's packet of one track through
// the audio decoder, taken as the movie core takes it, into a 16-bit PCM WAV file at the
// track's rate and channel count.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "vexo/audio.h"
#include "vexo/container.h"
#include "vexo/runtime.h"

namespace vexo::tool {
namespace {

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The whole file, mapped read-only.
class MappedFile {
 public:
  ~MappedFile() {
    if (data_ && size_) munmap(const_cast<uint8_t*>(data_), size_);
  }
  bool Open(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && st.st_size > 0) {
      size_ = static_cast<size_t>(st.st_size);
      void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      ok = p != MAP_FAILED;
      data_ = ok ? static_cast<const uint8_t*>(p) : nullptr;
      if (!ok) size_ = 0;
    }
    close(fd);
    return ok;
  }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

struct DecoderFree {
  void operator()(AudioDecoder* d) const { MemFree(d); }
};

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
  MappedFile file;
  if (!file.Open(options.movie)) return fail("cannot read " + options.movie);
  const uint8_t* movie = file.data();
  const uint32_t available = static_cast<uint32_t>(std::min<size_t>(file.size(), kMovieHeaderSize));
  MovieHeader h;
  if (!MovieHeaderParse(movie, available, &h)) return fail(kMessageNotVexo);
  if (const char* fault = MovieHeaderCheck(&h, file.size())) return fail(fault);

  // The header checks keep the track table and the index inside the file.
  const uint32_t tracks = h.audioTrackCount;
  auto column = [&](uint32_t c, uint32_t t) { return Load32(movie + kMovieHeaderSize + 4 * (c * tracks + t)); };
  std::vector<uint32_t> index(uint64_t{h.indexFrameCount} + 1);
  std::memcpy(index.data(), movie + FrameIndexOffset(&h), index.size() * 4);
  if (const char* fault = FrameIndexCheck(&h, index.data())) return fail(fault);

  if (tracks == 0) return fail("the movie has no audio tracks");
  uint32_t position = 0;
  if (options.track != 0xFFFFFFFF) {
    while (position < tracks && column(2, position) != options.track) ++position;
    if (position == tracks) return fail("the movie has no track with ID " + std::to_string(options.track));
  }
  const uint32_t format = column(1, position);
  const uint32_t id = column(2, position);
  if (!TrackPlayable(format)) {
    return fail("track ID " + std::to_string(id) + " is not coded for the audio decoder (format bit 31 is clear)");
  }
  const uint32_t rate = TrackRate(format), channels = TrackChannels(format);
  std::unique_ptr<AudioDecoder, DecoderFree> decoder(AudioDecoderCreate(rate, channels, 1));
  if (!decoder) return fail("out of memory");

  // Each packet: its output byte count C, then blocks while C lasts, as the movie core reads
  // them (with a ring that always has room).
  std::vector<uint8_t> pcm;
  for (uint32_t k = 0; k < h.frameCount; ++k) {
    FrameParts parts;
    FrameSplit(movie + FrameOffset(index.data(), k), FrameLength(index.data(), k), tracks, position, &parts);
    if (!parts.packet || parts.packetLength < 4) continue;
    uint32_t count = Load32(parts.packet);
    const uint8_t* in = parts.packet + 4;
    const uint8_t* end = parts.packet + parts.packetLength;
    while (count > 0) {
      int16_t* samples = nullptr;
      uint32_t bytes = 0;
      if (!AudioDecodeBlock(decoder.get(), &samples, &bytes, in, end, &in)) break;
      const uint32_t take = bytes < count ? bytes : count;
      const auto* p = reinterpret_cast<const uint8_t*>(samples);
      pcm.insert(pcm.end(), p, p + take);
      count -= take;
    }
  }
  // An odd output count can leave part of a sample frame at the very end; WAV holds whole ones.
  pcm.resize(pcm.size() - pcm.size() % (2 * channels));
  if (pcm.size() > 0xFFFFFFFFu - 36) return fail("the track is too long for a WAV file");

  const std::vector<uint8_t> header = WavHeader(rate, channels, static_cast<uint32_t>(pcm.size()));
  std::FILE* out = std::fopen(options.output.c_str(), "wb");
  if (!out) return fail("cannot write " + options.output);
  bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
            std::fwrite(pcm.data(), 1, pcm.size(), out) == pcm.size();
  ok = std::fclose(out) == 0 && ok;
  if (!ok) return fail("cannot write " + options.output);
  return 0;
}

}  // namespace vexo::tool
