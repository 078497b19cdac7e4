// vexo info: the facts of a movie's header, track table and index, after the same checks the
// movie opener makes, read through the engine's own file reader.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "vexo/container.h"
#include "vexo/reader.h"

namespace vexo::tool {
namespace {

// Passed as the flags argument of OpenFileReader.
constexpr uint32_t kOpenDescriptor = 0x00800000;

// Owns the descriptor and the reader over it.
class MovieFile {
 public:
  // The reader is closed before the descriptor it reads from. The null check covers a reader that
  // never opened, as when open or lseek failed first.
  ~MovieFile() {
    if (reader_.CloseReader) reader_.CloseReader(&reader_);
    if (fd_ >= 0) close(fd_);
  }

  // The descriptor is moved to `offset` before the reader takes it. The && chain stops at the
  // first failure and leaves fd_ set, so the destructor still closes it.
  bool Open(const std::string& path, uint32_t offset) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0 && lseek(fd_, offset, SEEK_SET) == static_cast<off_t>(offset) &&
           OpenFileReader(&reader_, &fd_, kOpenDescriptor);
  }

  MovieReader* reader() { return &reader_; }

 private:
  int fd_ = -1;
  MovieReader reader_{};
};

const char* YesNo(bool v) {
  return v ? "yes" : "no";
}

}  // namespace

// Reads the header at position 0, then the three track-table columns, then the index. These later
// reads use kReaderCurrentPosition, so they depend on each earlier read having left the position
// right behind it. Returns an empty string on success, or else the refusal message.
std::string CheckMovie(MovieReader* r, MovieFacts* facts) {
  uint8_t bytes[kMovieHeaderSize];
  const uint32_t got = r->ReadAt(r, 0, bytes, kMovieHeaderSize);
  MovieHeader& h = facts->header;
  // A short read leaves `got` below the header size, and the parse then refuses the file as not a
  // movie.
  if (!MovieHeaderParse(bytes, got, &h)) return kMessageNotVexo;
  if (const char* fault = MovieHeaderCheck(&h, ReaderFileLength(r))) return fault;
  // The checks above keep the tables inside the file, unless it shrinks meanwhile.
  auto readWords = [r](std::vector<uint32_t>& out, uint64_t count) {
    out.resize(count);
    // Done in 64 bits, so a large track or index count cannot wrap before the length comparison.
    const uint64_t bytes = count * 4;
    return r->ReadAt(r, kReaderCurrentPosition, out.data(), static_cast<uint32_t>(bytes)) == bytes;
  };
  // Column 0 is read whole, then column 1, then column 2, each holding audioTrackCount words.
  for (auto& column : facts->columns) {
    if (!readWords(column, h.audioTrackCount)) return kMessageFileShort;
  }
  // The index holds one more word than indexFrameCount, so 100 index frames read 101 words. The +1
  // is done in 64 bits.
  if (!readWords(facts->index, uint64_t{h.indexFrameCount} + 1)) return kMessageFileShort;
  if (const char* fault = FrameIndexCheck(&h, facts->index.data())) return fault;
  return {};
}

int CommandInfo(int argc, char** argv) {
  std::string path;
  uint32_t offset = 0;
  // Scanning starts at argv[0], so argv holds only this command's arguments. A lone "-" counts as
  // the path.
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--offset")) {
      if (i + 1 >= argc || !ParseU32(argv[++i], &offset))
        return Fail("info", "--offset needs a byte offset");
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return Fail("info", std::string("unknown option ") + argv[i]);
    } else if (path.empty()) {
      path = argv[i];
    } else {
      return Fail("info", std::string("unexpected argument ") + argv[i]);
    }
  }
  if (path.empty()) return Fail("info", "no movie named");

  MovieFile file;
  if (!file.Open(path, offset)) return Fail("info", "Error opening file.");
  MovieFacts facts;
  if (std::string fault = CheckMovie(file.reader(), &facts); !fault.empty())
    return Fail("info", fault);
  const MovieHeader& h = facts.header;
  const std::vector<uint32_t>* columns = facts.columns;
  const std::vector<uint32_t>& index = facts.index;
  const uint32_t n = h.audioTrackCount;

  // The history length depends only on the frame rate. FrameIndexPeak uses it to find the peak
  // data-rate window.
  const uint32_t history = MovieHistoryLength(h.rateNumerator, h.rateDenominator);
  FramePeak peak;
  FrameIndexPeak(index.data(), h.frameCount, history, &peak);

  std::printf("version: %c\n", h.magic[3]);
  std::printf("size: %u\n", h.size);
  std::printf("frame_count: %u\n", h.frameCount);
  std::printf("largest_frame_size: %u\n", h.largestFrameSize);
  std::printf("index_frame_count: %u\n", h.indexFrameCount);
  std::printf("picture_size: %ux%u\n", h.width, h.height);
  std::printf("frame_rate: %u/%u\n", h.rateNumerator, h.rateDenominator);
  std::printf("video_flags: 0x%08x\n", h.videoFlags);
  std::printf("alpha: %s\n", YesNo(h.videoFlags & kVideoFlagAlpha));
  std::printf("grayscale: %s\n", YesNo(h.videoFlags & kVideoFlagGray));
  // Keeps only the option bits and shifts them down from bit 28.
  std::printf("display_option: %u\n", (h.videoFlags & kVideoFlagOptionMask) >> 28);
  std::printf("audio_tracks: %u\n", n);
  for (uint32_t t = 0; t < n; ++t) {
    // Column 1 holds the track's format word, which the Track* helpers take apart. Column 0 is
    // printed as the largest decoded size and column 2 as the id.
    const uint32_t format = columns[1][t];
    std::printf("track %u: id %u, rate %u, channels %u, bits %u, largest decoded %u, playable %s\n",
                t, columns[2][t], TrackRate(format), TrackChannels(format), TrackBits(format),
                columns[0][t], YesNo(TrackPlayable(format)));
  }
  std::printf("key_frames: %u\n", peak.keyFrames);
  std::printf("history_length: %u\n", history);
  std::printf("peak_data_rate: %u\n", peak.peakDataRate);
  std::printf("peak_window_start: %u\n", peak.peakWindowStart);
  return 0;
}

}  // namespace vexo::tool
