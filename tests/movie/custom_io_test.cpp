// Custom I/O: a movie played from a program's own archive through OpenIOReader, installed with
// MovieSetReaderOpener, must stream through the read-ahead ring exactly as a file does, close its
// source once whatever happens, and play what a cut source holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "encode/encoder.h"
#include "movie/movie_internal.h"
#include "movie_fixture.h"
#include "vexo/reader.h"

namespace vexo::test {
namespace {

// A movie with real pictures (moving texture, key frames every 8 frames) and alpha, so that a
// frame delivered wrong or out of order changes the decoded picture.
const std::vector<uint8_t>& ArchivedMovie() {
  static const std::vector<uint8_t> bytes = [] {
    TempDir dir;
    const std::string path = dir.File("archived.qvk");
    encode::EncoderSettings s;
    s.width = 120;
    s.height = 72;
    s.frameCount = 36;
    s.quality = 90;
    s.keyInterval = 8;
    s.speed = 3;
    s.alpha = true;
    encode::MovieEncoder encoder;
    std::string error;
    EXPECT_TRUE(encoder.Open(path, s, {}, &error)) << error;
    for (uint32_t f = 0; f < s.frameCount; ++f) {
      encode::Picture p;
      p.Allocate(s.width, s.height, true);
      for (uint32_t y = 0; y < s.height; ++y) {
        for (uint32_t x = 0; x < s.width; ++x) {
          const double u = x + 3.0 * f, v = y + 1.0 * f;
          p.y[y * s.width + x] =
              static_cast<uint8_t>(128 + 90 * std::sin(u * 0.3) * std::cos(v * 0.2));
          p.alpha[y * s.width + x] = static_cast<uint8_t>((x * 7 + y * 3 + f * 11) & 0xFF);
        }
      }
      for (size_t i = 0; i < p.cb.size(); ++i) {
        p.cb[i] = static_cast<uint8_t>(128 + 60 * std::sin(0.1 * (i + f)));
        p.cr[i] = static_cast<uint8_t>(128 + 60 * std::cos(0.13 * i));
      }
      EXPECT_TRUE(encoder.AddFrame(p, &error)) << error;
    }
    EXPECT_TRUE(encoder.Finish(&error)) << error;
    return ReadFile(path);
  }();
  return bytes;
}

// The game's side: an archive holding the movie between other files, read by offset.
struct ArchiveSource {
  std::vector<uint8_t> archive;
  uint64_t base = 0;    // where the movie starts in the archive
  uint64_t length = 0;  // bytes the source hands out from there (less than the movie: cut)
  std::atomic<uint32_t> reads{0}, closes{0}, blockReads{0};
  std::mutex mutex;
  bool inRead = false;
  bool overlapped = false;  // two reads of one source at once

  static uint32_t Read(void* context, uint64_t offset, void* dest, uint32_t size) {
    auto* s = static_cast<ArchiveSource*>(context);
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      if (s->inRead) s->overlapped = true;
      s->inRead = true;
    }
    ++s->reads;
    if (size == kReaderBlock) ++s->blockReads;
    uint32_t n = 0;
    if (offset < s->length) n = static_cast<uint32_t>(std::min<uint64_t>(size, s->length - offset));
    std::memcpy(dest, s->archive.data() + s->base + offset, n);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->inRead = false;
    return n;
  }
  static void Close(void* context) { ++static_cast<ArchiveSource*>(context)->closes; }

  MovieIO io() { return {this, Read, Close}; }
};

class CustomIoTest : public MovieTest {
 protected:
  // Puts `movie` into an archive after 1000 bytes of other data and before 777 more.
  void Archive(const std::vector<uint8_t>& movie, uint64_t length = UINT64_MAX) {
    source_.archive.assign(1000, 0x5A);
    source_.archive.insert(source_.archive.end(), movie.begin(), movie.end());
    source_.archive.insert(source_.archive.end(), 777, 0xA5);
    source_.base = 1000;
    source_.length = std::min<uint64_t>(length, movie.size());
  }

  // The same movie as a plain file.
  Movie* OpenAsFile(const std::vector<uint8_t>& movie, uint32_t flags) {
    path_ = dir_.File("movie.qvk");
    WriteFile(path_, movie);
    return MovieOpen(path_.c_str(), flags);
  }

  Movie* OpenFromArchive(uint32_t flags = 0) {
    MovieSetReaderOpener(OpenIOReader);
    const MovieIO io = source_.io();
    return MovieOpen(&io, flags | kOpenReplacementReader);  // the record may go once it returns
  }

  ArchiveSource source_;
};

// The newest picture and alpha plane of a decoded frame.
std::vector<uint8_t> Decoded(const Movie* m) {
  const size_t luma = size_t{m->alignedWidth} * m->alignedHeight;
  const size_t picture = luma + 2 * size_t{m->chromaWidth} * m->chromaHeight;
  std::vector<uint8_t> out(MovieNewestPicture(m), MovieNewestPicture(m) + picture);
  if (MovieNewestAlpha(m)) out.insert(out.end(), MovieNewestAlpha(m), MovieNewestAlpha(m) + luma);
  return out;
}

struct StreamCase {
  const char* name;
  uint32_t flags;
  uint32_t ioSize;  // ring bytes asked for with kOpenIOSize, 0 for the movie's own
};

class CustomIoStreams : public CustomIoTest, public ::testing::WithParamInterface<StreamCase> {};

// Every frame from the archive equals the same frame from the file, whether the ring is topped
// up by the worker, by the caller's thread alone, cycles through a ring of two blocks, or the
// whole movie is read at open.
TEST_P(CustomIoStreams, PlaysEveryFrameAsFromTheFile) {
  const StreamCase& c = GetParam();
  const std::vector<uint8_t>& movie = ArchivedMovie();
  Archive(movie);
  const uint32_t flags = kOpenAlpha | c.flags | (c.ioSize ? kOpenIOSize : 0);
  if (c.ioSize) MovieSetIOSize(c.ioSize);
  MoviePtr fromArchive(OpenFromArchive(flags));
  ASSERT_TRUE(fromArchive) << MovieLastError();
  const bool preloaded = fromArchive->flags & kOpenPreload;
  // A preloaded movie is done with its source before the open returns.
  EXPECT_EQ(source_.closes.load(), preloaded ? 1u : 0u);
  if (!preloaded) {
    EXPECT_GT(fromArchive->reader.ringSize, 0u);
  }
  if (c.ioSize) MovieSetIOSize(c.ioSize);
  MoviePtr fromFile(OpenAsFile(movie, flags));
  ASSERT_TRUE(fromFile) << MovieLastError();

  for (uint32_t f = 1; f <= fromFile->frameCount; ++f) {
    ASSERT_EQ(MovieDecodeFrame(fromArchive.get()), 0u) << "frame " << f;
    ASSERT_EQ(MovieDecodeFrame(fromFile.get()), 0u);
    ASSERT_EQ(Decoded(fromArchive.get()), Decoded(fromFile.get())) << "frame " << f;
    if (f < fromFile->frameCount) {
      MovieNextFrame(fromArchive.get());
      MovieNextFrame(fromFile.get());
    }
  }
  EXPECT_EQ(fromArchive->readError, 0u);
  if (!preloaded) {
    // Streamed like a file: whole blocks into the ring.
    EXPECT_GT(source_.blockReads.load(), 2u);
  }
  fromArchive.reset();
  EXPECT_EQ(source_.closes.load(), 1u);
  EXPECT_FALSE(source_.overlapped);
}

INSTANTIATE_TEST_SUITE_P(Rings, CustomIoStreams,
                         ::testing::Values(StreamCase{"Worker", 0, 0},
                                           StreamCase{"CallerOnly", kOpenNoReaderWorker, 0},
                                           StreamCase{"TwoBlockRing", 0, 2 * kReaderBlock},
                                           StreamCase{"Preload", kOpenPreload, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Refusals: the source is closed once when the opener took it, never when it did not.
TEST_F(CustomIoTest, FailedOpensCloseWhatTheyOpened) {
  Archive(ArchivedMovie());
  source_.base = 0;  // the archive's first bytes are no movie
  EXPECT_EQ(OpenFromArchive(), nullptr);
  EXPECT_STREQ(MovieLastError(), "Not a Vexo file.");
  EXPECT_EQ(source_.closes.load(), 1u);

  // A read callback is required.
  MovieSetReaderOpener(OpenIOReader);
  const MovieIO noRead = {&source_, nullptr, ArchiveSource::Close};
  EXPECT_EQ(MovieOpen(&noRead, kOpenReplacementReader), nullptr);
  EXPECT_STREQ(MovieLastError(), "Error opening file.");
  EXPECT_EQ(source_.closes.load(), 1u);
}

// The opener serves one open through a reader, used or not; asked for when none is installed,
// the open fails instead of taking the record for a path.
TEST_F(CustomIoTest, OpenerServesOneOpen) {
  const std::vector<uint8_t>& movie = ArchivedMovie();
  Archive(movie);
  const MovieIO io = source_.io();
  EXPECT_EQ(MovieOpen(&io, kOpenReplacementReader), nullptr);
  EXPECT_STREQ(MovieLastError(), "Error opening file.");

  MovieSetReaderOpener(OpenIOReader);
  MoviePtr file(OpenAsFile(movie, 0));  // no kOpenReplacementReader: a plain file open
  ASSERT_TRUE(file) << MovieLastError();
  EXPECT_EQ(MovieOpen(&io, kOpenReplacementReader), nullptr);  // the open above used it up
  EXPECT_EQ(source_.reads.load(), 0u);

  // A memory open reads through no reader and leaves the opener for the next one.
  MovieSetReaderOpener(OpenIOReader);
  MoviePtr memory(MovieOpen(movie.data(), kOpenMemory));
  ASSERT_TRUE(memory);
  MoviePtr archived(MovieOpen(&io, kOpenReplacementReader));
  EXPECT_TRUE(archived) << MovieLastError();
}

// Seeking a movie from the archive, backwards and forwards, lands on the pictures that playing
// the file from the start gives.
TEST_F(CustomIoTest, SeeksLikeTheFile) {
  const std::vector<uint8_t>& movie = ArchivedMovie();
  Archive(movie);
  MoviePtr file(OpenAsFile(movie, kOpenAlpha));
  ASSERT_TRUE(file) << MovieLastError();
  std::vector<std::vector<uint8_t>> sequential;
  for (uint32_t f = 1; f <= file->frameCount; ++f) {
    ASSERT_EQ(MovieDecodeFrame(file.get()), 0u);
    sequential.push_back(Decoded(file.get()));
    if (f < file->frameCount) MovieNextFrame(file.get());
  }
  MovieSetIOSize(2 * kReaderBlock);  // a small ring, so seeks leave it and come back
  MoviePtr m(OpenFromArchive(kOpenAlpha | kOpenIOSize));
  ASSERT_TRUE(m) << MovieLastError();
  for (uint32_t target : {30u, 9u, 17u, 1u, 36u, 12u}) {
    ASSERT_EQ(MovieSeek(m.get(), target), 1u) << target << ": " << MovieLastError();
    ASSERT_EQ(MovieDecodeFrame(m.get()), 0u);
    EXPECT_EQ(m->currentFrame, target);
    ASSERT_EQ(Decoded(m.get()), sequential[target - 1]) << "frame " << target;
    if (target < m->frameCount) {
      MovieNextFrame(m.get());
      ASSERT_EQ(MovieDecodeFrame(m.get()), 0u);
      ASSERT_EQ(Decoded(m.get()), sequential[target]) << "frame after " << target;
    }
  }
  m.reset();
  EXPECT_EQ(source_.closes.load(), 1u);
  EXPECT_FALSE(source_.overlapped);
}

// A source that ends early (a partly downloaded pack) plays exactly as a file cut at the same
// byte: the same frames, then the same read error; the source is still closed once.
TEST_F(CustomIoTest, CutSourcePlaysAsACutFile) {
  const std::vector<uint8_t>& movie = ArchivedMovie();
  const size_t cut = movie.size() * 2 / 3;
  Archive(movie, cut);
  MoviePtr m(OpenFromArchive(kOpenAlpha));
  ASSERT_TRUE(m) << MovieLastError();
  MoviePtr file(
      OpenAsFile({movie.begin(), movie.begin() + static_cast<ptrdiff_t>(cut)}, kOpenAlpha));
  ASSERT_TRUE(file) << MovieLastError();
  for (uint32_t f = 1; f <= m->frameCount; ++f) {
    const uint32_t result = MovieDecodeFrame(m.get());
    ASSERT_EQ(result, MovieDecodeFrame(file.get())) << "frame " << f;
    if (result != 0) break;
    ASSERT_EQ(Decoded(m.get()), Decoded(file.get())) << "frame " << f;
    MovieNextFrame(m.get());
    MovieNextFrame(file.get());
  }
  EXPECT_EQ(m->readError, 1u);
  EXPECT_EQ(file->readError, 1u);
  m.reset();
  EXPECT_EQ(source_.closes.load(), 1u);
}

}  // namespace
}  // namespace vexo::test
