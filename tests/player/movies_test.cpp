// The movies the player carries and draws: the closing movie held in its data is what it must
// be, and drawn pictures come back from the decoder sample for sample, key frame and skipped
// blocks alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "encode/container_writer.h"
#include "movies/canvas.h"
#include "player/closing_movie.h"
#include "vexo/movie.h"

namespace vexo::player {
namespace {

using movies::Canvas;
using movies::FromRgb;
using movies::Yuv;

struct MovieCloser {
  void operator()(Movie* m) const { MovieClose(m); }
};
using MoviePtr = std::unique_ptr<Movie, MovieCloser>;

MoviePtr OpenFromMemory(const std::vector<uint8_t>& bytes) {
  return MoviePtr(MovieOpen(bytes.data(), kOpenMemory));
}

// Compares the newest decoded picture with the canvas over the picture area.
void ExpectPicture(const Movie* m, const Canvas& c, const char* what) {
  const uint8_t* luma = MovieNewestPicture(m);
  const uint8_t* cr = luma + size_t{m->alignedWidth} * m->alignedHeight;
  const uint8_t* cb = cr + size_t{m->chromaWidth} * m->chromaHeight;
  int wrong = 0;
  for (uint32_t y = 0; y < c.height(); ++y) {
    for (uint32_t x = 0; x < c.width(); ++x) {
      const Yuv want = c.At(x, y);
      const size_t chroma = size_t{y / 2} * m->chromaWidth + x / 2;
      const Yuv chromaWant = c.At(x & ~1u, y & ~1u);
      if (luma[size_t{y} * m->alignedWidth + x] != want.y || cr[chroma] != chromaWant.cr ||
          cb[chroma] != chromaWant.cb) {
        if (++wrong < 5) ADD_FAILURE() << what << ": sample " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << what;
}

TEST(PlayerMovies, DrawnPicturesDecodeExactly) {
  // Not a multiple of 16, so the alignment around the picture is coded too.
  Canvas first(72, 40, FromRgb(20, 40, 90));
  first.Fill(8, 8, 24, 16, FromRgb(250, 250, 250));  // whole blocks: fills
  first.Disc(50, 20, 9, FromRgb(240, 180, 40));      // edges: two colours per block
  first.Text(2, 28, "V9", 1, FromRgb(255, 0, 0));
  for (int32_t i = 0; i < 16; ++i)
    first.Fill(56 + i % 8, 32 + i / 8, 1, 1, Yuv{uint8_t(40 + 9 * i), 128, 128});
  Canvas second = first;
  second.Fill(0, 0, 16, 8, FromRgb(0, 200, 0));  // the rest is skipped

  encode::ContainerSpec spec;
  spec.header = {.width = 72, .height = 40};
  const std::vector<uint8_t> key = first.Code(), skipping = second.Code(&first);
  ASSERT_FALSE(key.empty());
  ASSERT_FALSE(skipping.empty());
  EXPECT_LT(skipping.size(), key.size() / 2);
  spec.frames = {{.key = true, .packets = {}, .picture = key},
                 {.key = false, .packets = {}, .picture = skipping}};
  const std::vector<uint8_t> bytes = encode::BuildContainer(spec);
  MoviePtr m = OpenFromMemory(bytes);
  ASSERT_NE(m, nullptr) << MovieLastError();
  MovieDecodeFrame(m.get());
  ExpectPicture(m.get(), first, "key frame");
  MovieNextFrame(m.get());
  MovieDecodeFrame(m.get());
  ExpectPicture(m.get(), second, "frame with skipped blocks");
}

TEST(PlayerMovies, ClosingMovieIsOneSilentFrameOfItsSizeAtTenFramesPerSecond) {
  const std::span<const uint8_t> data = ClosingMovieData();
  MoviePtr m(MovieOpen(data.data(), kOpenMemory));
  ASSERT_NE(m, nullptr) << MovieLastError();
  EXPECT_EQ(m->width, kClosingWidth);
  EXPECT_EQ(m->height, kClosingHeight);
  EXPECT_EQ(m->frameCount, 1u);
  EXPECT_EQ(m->audioTrackCount, 0u);
  EXPECT_EQ(m->fileRateNumerator, 10u);
  EXPECT_EQ(m->fileRateDenominator, 1u);
  EXPECT_EQ(data.size(), size_t{m->size} + 8);
  MovieDecodeFrame(m.get());
  // A picture, not a plain colour.
  const uint8_t* luma = MovieNewestPicture(m.get());
  uint8_t low = 255, high = 0;
  for (uint32_t y = 0; y < kClosingHeight; ++y) {
    for (uint32_t x = 0; x < kClosingWidth; ++x) {
      low = std::min(low, luma[y * m->alignedWidth + x]);
      high = std::max(high, luma[y * m->alignedWidth + x]);
    }
  }
  EXPECT_GT(high - low, 100);
}

}  // namespace
}  // namespace vexo::player
