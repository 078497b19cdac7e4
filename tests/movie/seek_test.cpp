// MovieSeek: every frame reached by a seek, from before it and from after it, leaves the movie
// as playing from the start to that frame leaves it (both picture buffers, both alpha planes,
// the plane toggle), with the whole picture marked changed, for every kind of movie; the sound
// restarts at the frame's time; the clock makes the frame due at once; paused movies stay
// paused; frames out of range are refused.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "encode/encoder.h"
#include "movie/movie_internal.h"
#include "movie_fixture.h"
#include "support/fake_clock.h"
#include "vexo/container.h"

namespace vexo::test {
namespace {

constexpr uint32_t kWidth = 40, kHeight = 24, kFrames = 26;

// A moving, textured picture with a moving alpha ramp.
encode::Picture MovingPicture(uint32_t frame) {
  encode::Picture p;
  p.Allocate(kWidth, kHeight, true);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const double u = x + 3.0 * frame, v = y + 1.0 * frame;
      p.y[y * kWidth + x] = static_cast<uint8_t>(120 + 60 * std::sin(u * 0.3) * std::cos(v * 0.2));
      p.alpha[y * kWidth + x] = static_cast<uint8_t>((x * 7 + frame * 11) & 0xFF);
    }
  }
  for (uint32_t y = 0; y < p.chromaHeight(); ++y) {
    for (uint32_t x = 0; x < p.chromaWidth(); ++x) {
      p.cb[y * p.chromaWidth() + x] = static_cast<uint8_t>(128 + 50 * std::sin((x + frame) * 0.4));
      p.cr[y * p.chromaWidth() + x] = static_cast<uint8_t>(128 + 50 * std::cos((y + frame) * 0.5));
    }
  }
  return p;
}

// The encoder's pictures (a key frame every 3 frames), with a tone track beside them and the key
// bits of some key frames cleared, so that key frames come at irregular distances (frames 4, 7,
// 16, 19, 25: 1-based). The first frame's bit is cleared too: it then predicts from the zeroed
// buffers of a fresh open. A frame whose bit is cleared is decoded the same way in both paths.
struct SeekMovie {
  encode::ContainerSpec spec;
  SoundMovie sound;
};

const SeekMovie& TheMovie() {
  static const SeekMovie movie = [] {
    TempDir dir;
    const std::string path = dir.File("pictures.qvk");
    encode::EncoderSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.rateNumerator = 15;
    settings.frameCount = kFrames;
    settings.keyInterval = 3;
    settings.alpha = true;
    encode::MovieEncoder encoder;
    std::string error;
    EXPECT_TRUE(encoder.Open(path, settings, {}, &error)) << error;
    for (uint32_t f = 0; f < kFrames; ++f) EXPECT_TRUE(encoder.AddFrame(MovingPicture(f), &error));
    EXPECT_TRUE(encoder.Finish(&error)) << error;
    const std::vector<uint8_t> bytes = ReadFile(path);
    MovieHeader header;
    EXPECT_EQ(MovieHeaderParse(bytes.data(), 44, &header), 1u);

    SeekMovie m{{}, MakeSoundMovie(kFrames, 22050, 2)};
    m.spec = m.sound.spec;
    m.spec.header.width = kWidth;
    m.spec.header.height = kHeight;
    m.spec.header.videoFlags = header.videoFlags;
    const uint8_t* index = bytes.data() + 44;
    auto entry = [&](uint32_t k) {
      uint32_t v;
      std::memcpy(&v, index + 4 * k, 4);
      return v;
    };
    const std::vector<uint32_t> keys = {3, 6, 15, 18, 24};  // 0-based
    for (uint32_t k = 0; k < kFrames; ++k) {
      const uint32_t begin = entry(k) & ~1u, end = entry(k + 1) & ~1u;
      EXPECT_EQ(entry(k) & 1, k % 3 == 0 ? 1u : 0u) << "the encoder's key frames";
      m.spec.frames[k].picture.assign(bytes.begin() + begin, bytes.begin() + end);
      m.spec.frames[k].key = std::find(keys.begin(), keys.end(), k) != keys.end();
    }
    return m;
  }();
  return movie;
}

// What a movie holds after a frame was decoded.
struct Snapshot {
  std::vector<uint8_t> a, b, alphaA, alphaB;
  uint32_t toggle = 0;

  static Snapshot Of(const Movie* m) {
    const size_t picture =
        size_t{m->alignedWidth} * m->alignedHeight + 2 * size_t{m->chromaWidth} * m->chromaHeight;
    const size_t alpha = size_t{m->alignedWidth} * m->alignedHeight;
    Snapshot s;
    s.a.assign(m->pictureA, m->pictureA + picture);
    s.b.assign(m->pictureB, m->pictureB + picture);
    if (m->alphaA) s.alphaA.assign(m->alphaA, m->alphaA + alpha);
    if (m->alphaB) s.alphaB.assign(m->alphaB, m->alphaB + alpha);
    s.toggle = m->planeToggle;
    return s;
  }
  bool operator==(const Snapshot&) const = default;
};

enum class Kind { kMemory, kStreamed, kPreloaded, kDescriptor };

class SeekTest : public MovieTest, public testing::WithParamInterface<Kind> {
 protected:
  MoviePtr Open(const encode::ContainerSpec& spec, uint32_t flags = kOpenAlpha) {
    return OpenBytes(encode::BuildContainer(spec), flags);
  }
  // A movie's bytes (a file's, which may be cut short; a memory movie is whole).
  MoviePtr OpenBytes(const std::vector<uint8_t>& movie, uint32_t flags = kOpenAlpha) {
    path_ = dir_.File("movie.qvk");
    switch (GetParam()) {
      case Kind::kMemory:
        bytes_ = movie;
        return MoviePtr(MovieOpen(bytes_.data(), flags | kOpenMemory));
      case Kind::kStreamed:
        // A small ring: the seeks go back and forth outside of what it holds.
        WriteFile(path_, movie);
        MovieSetIOSize(8192);
        return MoviePtr(MovieOpen(path_.c_str(), flags | kOpenIOSize));
      case Kind::kPreloaded:
        WriteFile(path_, movie);
        return MoviePtr(MovieOpen(path_.c_str(), flags | kOpenPreload));
      case Kind::kDescriptor: {
        path_ = dir_.File("embedded.bin");
        std::vector<uint8_t> bytes(1000, 0xEE);  // the movie starts 1000 bytes in
        bytes.insert(bytes.end(), movie.begin(), movie.end());
        WriteFile(path_, bytes);
        fd_ = open(path_.c_str(), O_RDONLY);
        lseek(fd_, 1000, SEEK_SET);
        return MoviePtr(MovieOpen(&fd_, flags | kOpenDescriptor));
      }
    }
    return nullptr;
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }

  // Every frame's state, playing from the start.
  std::vector<Snapshot> Sequential(const encode::ContainerSpec& spec) {
    MoviePtr m = Open(spec);
    std::vector<Snapshot> states;
    for (uint32_t f = 1; f <= spec.frames.size(); ++f) {
      EXPECT_EQ(MovieDecodeFrame(m.get()), 0u);
      states.push_back(Snapshot::Of(m.get()));
      MovieNextFrame(m.get());
    }
    return states;
  }

  void ExpectSeekedTo(Movie* m, uint32_t frame, const Snapshot& expected, const char* from) {
    ASSERT_EQ(MovieSeek(m, frame), 1u) << MovieLastError();
    EXPECT_EQ(m->currentFrame, frame);
    EXPECT_EQ(m->decodedFrame, frame);
    EXPECT_TRUE(Snapshot::Of(m) == expected) << "frame " << frame << " reached from " << from;
    EXPECT_EQ(std::count(m->changedBlockMask, m->changedBlockMask + m->blockCount, 0), 0)
        << "the whole picture counts as changed";
    EXPECT_EQ(m->changedBlockMask[m->blockCount], 0) << "the mask keeps its terminator";
  }

  int fd_ = -1;
};

TEST_P(SeekTest, EveryFrameFromBeforeAndAfterEqualsPlayingThrough) {
  const SeekMovie& movie = TheMovie();
  const std::vector<Snapshot> expected = Sequential(movie.spec);
  ASSERT_FALSE(expected[0].alphaA.empty()) << "the movie has alpha";
  MoviePtr m = Open(movie.spec);
  ASSERT_TRUE(m) << MovieLastError();
  for (uint32_t f = 1; f <= kFrames; ++f) {
    ASSERT_EQ(MovieSeek(m.get(), kFrames), 1u);
    ExpectSeekedTo(m.get(), f, expected[f - 1], "after");
    ASSERT_EQ(MovieSeek(m.get(), 1), 1u);
    ExpectSeekedTo(m.get(), f, expected[f - 1], "before");
  }
  // Playing on from a seek continues as playing through does.
  ASSERT_EQ(MovieSeek(m.get(), 8), 1u);
  MovieDecodeFrame(m.get());
  for (uint32_t f = 9; f <= 12; ++f) {
    MovieNextFrame(m.get());
    MovieDecodeFrame(m.get());
    EXPECT_TRUE(Snapshot::Of(m.get()) == expected[f - 1]) << "frame " << f << " after a seek";
  }
  // A seek after frames were played, not seeked.
  ExpectSeekedTo(m.get(), 3, expected[2], "frame 12, played");
}

TEST_P(SeekTest, EveryKeyFrameMovieAndSilentMovie) {
  encode::ContainerSpec spec = TheMovie().spec;
  spec.header.tracks.clear();
  for (auto& frame : spec.frames) frame.packets.clear();
  // Only the encoder's own key frames, all of them.
  encode::ContainerSpec keys = spec;
  keys.frames.clear();
  for (uint32_t k = 0; k < kFrames; k += 3) keys.frames.push_back(spec.frames[k]);
  for (auto& frame : keys.frames) frame.key = true;
  for (const encode::ContainerSpec* s : {&spec, &keys}) {
    const std::vector<Snapshot> expected = Sequential(*s);
    MoviePtr m = Open(*s);
    ASSERT_TRUE(m) << MovieLastError();
    const uint32_t frames = static_cast<uint32_t>(s->frames.size());
    for (uint32_t f = frames; f >= 1; --f) ExpectSeekedTo(m.get(), f, expected[f - 1], "after");
  }
}

TEST_P(SeekTest, RefusesFramesOutsideTheMovieAndKeepsItsState) {
  MoviePtr m = Open(TheMovie().spec);
  ASSERT_TRUE(m);
  ASSERT_EQ(MovieSeek(m.get(), 5), 1u);
  const Snapshot before = Snapshot::Of(m.get());
  for (uint32_t frame : {0u, kFrames + 1, 0xFFFFFFFFu}) {
    MovieSetError("");
    EXPECT_EQ(MovieSeek(m.get(), frame), 0u) << frame;
    EXPECT_STREQ(MovieLastError(), "The frame is not in the movie.");
    EXPECT_EQ(m->currentFrame, 5u);
  }
  EXPECT_TRUE(Snapshot::Of(m.get()) == before);
  EXPECT_EQ(MovieSeek(nullptr, 1), 0u);
}

// A file cut inside frame 20. Playing meets the cut; afterwards every frame before it is reached
// by a seek as playing through leaves it, and playing goes on from there up to the cut again.
// A frame past the cut is refused, and the movie keeps its state.
TEST_P(SeekTest, ACutFileReachesEveryCompleteFrameAfterPlayingMetTheCut) {
  if (GetParam() == Kind::kMemory) GTEST_SKIP() << "a movie in memory is never cut";
  const encode::ContainerSpec& spec = TheMovie().spec;
  const std::vector<Snapshot> expected = Sequential(spec);
  std::vector<uint8_t> bytes = encode::BuildContainer(spec);
  MovieHeader h;
  ASSERT_EQ(MovieHeaderParse(bytes.data(), 44, &h), 1u);
  uint32_t start20;
  std::memcpy(&start20, &bytes[FrameIndexOffset(&h) + 4 * 19], 4);
  bytes.resize((start20 & ~1u) + 10);
  MoviePtr m = OpenBytes(bytes);
  ASSERT_TRUE(m) << MovieLastError();
  auto playUpToTheCut = [&](uint32_t from) {
    for (uint32_t f = from; f < 20; ++f) {
      ASSERT_EQ(MovieDecodeFrame(m.get()), 0u) << "frame " << f;
      MovieNextFrame(m.get());
    }
    EXPECT_EQ(MovieDecodeFrame(m.get()), 1u);
    EXPECT_EQ(m->readError, 1u);
  };
  playUpToTheCut(1);

  for (uint32_t frame : {19u, 3u, 12u})
    ExpectSeekedTo(m.get(), frame, expected[frame - 1], "the cut");
  EXPECT_EQ(m->readError, 0u);
  const Snapshot before = Snapshot::Of(m.get());
  for (uint32_t frame : {20u, 26u}) {
    MovieSetError("");
    EXPECT_EQ(MovieSeek(m.get(), frame), 0u) << frame;
    EXPECT_STREQ(MovieLastError(), "The movie's data ends before that frame.");
    EXPECT_EQ(m->currentFrame, 12u);
    EXPECT_EQ(m->readError, 0u);
  }
  EXPECT_TRUE(Snapshot::Of(m.get()) == before);
  playUpToTheCut(12);
  EXPECT_TRUE(Snapshot::Of(m.get()) == expected[18]) << "frame 19 on show";
}

// The sound the channel gets after a seek is the track's whole decoded sound from the frame's
// time on (rate x (frame - 1) / 15 samples in), nothing before it, and no skip is counted.
TEST_P(SeekTest, SoundRestartsAtTheFramesTime) {
  const SeekMovie& movie = TheMovie();
  const std::vector<uint8_t> whole = movie.sound.Pcm(1, kFrames);
  MoviePtr m = Open(movie.spec);
  ASSERT_TRUE(m);
  ASSERT_NE(m->soundTrack, kNoSoundTrack);
  MovieDecodeFrame(m.get());
  MovieNextFrame(m.get());
  MovieDecodeFrame(m.get());
  for (uint32_t frame : {17u, 2u, 1u, 26u, 9u}) {
    FakeSound::Channel& channel = FakeSound::Of(m.get());
    const size_t before = channel.bytes.size();
    ASSERT_EQ(MovieSeek(m.get(), frame), 1u);
    MovieDecodeFrame(m.get());
    for (uint32_t f = frame; f < std::min(frame + 3, kFrames); ++f) {
      MovieNextFrame(m.get());
      MovieDecodeFrame(m.get());
    }
    const size_t start = size_t{frame - 1} * 22050 / 15 * 4;
    const std::vector<uint8_t> got(channel.bytes.begin() + before, channel.bytes.end());
    ASSERT_LE(start + got.size(), whole.size()) << "frame " << frame;
    if (frame < kFrames) {
      EXPECT_GT(got.size(), 22050u * 4 / 2) << "half a second or more";
    }
    EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + start))
        << "frame " << frame << ": the sound from the frame's time on";
    EXPECT_EQ(m->soundSkips, 0u);
  }
}

// The same while paused: nothing goes to the channel until the movie resumes, and then the sound
// from the frame's time on, none of it lost.
TEST_P(SeekTest, PausedSoundRestartsAtTheFramesTimeOnResume) {
  const SeekMovie& movie = TheMovie();
  const std::vector<uint8_t> whole = movie.sound.Pcm(1, kFrames);
  MoviePtr m = Open(movie.spec);
  ASSERT_TRUE(m);
  ASSERT_NE(m->soundTrack, kNoSoundTrack);
  MovieDecodeFrame(m.get());
  MovieNextFrame(m.get());
  MovieDecodeFrame(m.get());
  for (uint32_t frame : {17u, 2u, 26u}) {
    FakeSound::Channel& channel = FakeSound::Of(m.get());
    MoviePause(m.get(), 1);
    const size_t before = channel.bytes.size();
    ASSERT_EQ(MovieSeek(m.get(), frame), 1u);
    MoviePause(m.get(), 0);
    MovieDecodeFrame(m.get());
    for (uint32_t f = frame; f < std::min(frame + 3, kFrames); ++f) {
      MovieNextFrame(m.get());
      MovieDecodeFrame(m.get());
    }
    const size_t start = size_t{frame - 1} * 22050 / 15 * 4;
    const std::vector<uint8_t> got(channel.bytes.begin() + before, channel.bytes.end());
    ASSERT_LE(start + got.size(), whole.size()) << "frame " << frame;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + start))
        << "frame " << frame << ": the sound from the frame's time on";
  }
}

TEST_P(SeekTest, TheFrameIsDueAtOnceAndPlayingGoesOnFromIt) {
  FakeClock clock(5000);
  MoviePtr m = Open(TheMovie().spec);
  ASSERT_TRUE(m);
  MovieDecodeFrame(m.get());
  MovieNextFrame(m.get());
  clock.Advance(1000);
  ASSERT_EQ(MovieSeek(m.get(), 20), 1u);
  const uint32_t decoded = m->framesDecoded;
  EXPECT_EQ(MovieWait(m.get()), 0u) << "due at once";
  EXPECT_EQ(MovieDecodeFrame(m.get()), 0u);
  EXPECT_EQ(m->framesDecoded, decoded + 1) << "counted as played, once";
  EXPECT_EQ(MovieDecodeFrame(m.get()), 0u);
  EXPECT_EQ(m->framesDecoded, decoded + 1);
  MovieNextFrame(m.get());
  EXPECT_EQ(m->currentFrame, 21u);
  EXPECT_EQ(MovieWait(m.get()), 1u) << "frame 21 one frame time after frame 20";
  clock.Advance(65);  // 1000 / 15 ms, in whole ms
  EXPECT_EQ(MovieWait(m.get()), 1u);
  clock.Advance(1);
  EXPECT_EQ(MovieWait(m.get()), 0u);
}

TEST_P(SeekTest, PausedMovieStaysPausedWithTheNewPicture) {
  FakeClock clock(5000);
  const std::vector<Snapshot> expected = Sequential(TheMovie().spec);
  MoviePtr m = Open(TheMovie().spec);
  ASSERT_TRUE(m);
  MovieDecodeFrame(m.get());
  MovieNextFrame(m.get());
  ASSERT_EQ(MoviePause(m.get(), 1), 1u);
  ExpectSeekedTo(m.get(), 11, expected[10], "paused");
  EXPECT_EQ(m->paused, 1u);
  EXPECT_TRUE(FakeSound::Of(m.get()).paused) << "the channel stays paused";
  clock.Advance(1000);
  EXPECT_EQ(MovieWait(m.get()), 1u) << "nothing is due while paused";
  MoviePause(m.get(), 0);
  EXPECT_EQ(MovieWait(m.get()), 0u) << "resumed, the frame shows at once";
}

std::string KindName(const testing::TestParamInfo<Kind>& info) {
  const char* names[] = {"Memory", "Streamed", "Preloaded", "Descriptor"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Kinds, SeekTest,
                         testing::Values(Kind::kMemory, Kind::kStreamed, Kind::kPreloaded,
                                         Kind::kDescriptor),
                         KindName);

}  // namespace
}  // namespace vexo::test
