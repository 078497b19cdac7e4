// Damaged movies through the whole engine: files cut off anywhere, frames with garbage in their
// picture or sound, a damaged frame index, and seeded random damage anywhere. Opening refuses
// with a message, or playback goes on; after a read error the picture stays at the last frame
// decoded. Run under the sanitizers, these also show that nothing is read or written outside
// its buffers.
#include "damaged_movie.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "encode/container_writer.h"
#include "support/temp_dir.h"
#include "support/test_movies.h"
#include "vexo/runtime.h"
#include "vexo/sound_backends.h"

namespace vexo::test {
namespace {

void PutU32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
  for (uint32_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class DamageTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { MovieSetSoundSystem(RecordingSoundSystem, 0); }
  void SetUp() override { ASSERT_EQ(TestMovie().pictures.size(), DamageMovie::kFrames); }

  MoviePtr OpenFile(const std::vector<uint8_t>& bytes, uint32_t flags = 0) {
    WriteFile(path_, bytes);
    if (!(flags & kOpenDescriptor)) return MoviePtr(MovieOpen(path_.c_str(), flags));
    // The movie lies 1000 bytes into the file, read through a descriptor positioned there.
    std::vector<uint8_t> inside(1000 + bytes.size(), 0x5A);
    std::copy(bytes.begin(), bytes.end(), inside.begin() + 1000);
    WriteFile(path_, inside);
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = open(path_.c_str(), O_RDONLY);
    lseek(descriptor_, 1000, SEEK_SET);
    return MoviePtr(MovieOpen(&descriptor_, flags));
  }
  void TearDown() override {
    if (descriptor_ >= 0) close(descriptor_);
  }

  TempDir dir_;
  const std::string path_ = dir_.File("damaged.qvk");
  int descriptor_ = -1;
};

// How the movie is read. However far ahead the reader has run into the end of the file, a file
// cut off after frame k plays exactly k frames.
struct ReadMode {
  const char* name;
  uint32_t flags;
  uint32_t ringSize;  // with kOpenIOSize
};

constexpr ReadMode kReadModes[] = {
    {"ReadAhead", 0, 0},
    {"NoReaderWorker", kOpenNoReaderWorker, 0},
    {"SmallRingNotFilled", kOpenIOSize | kOpenNoFill, 4096},
    {"NoReadAhead", kOpenIOSize, 0},
    {"Preloaded", kOpenPreload, 0},
    {"RingOfOneBlock", kOpenIOSize, 4096},
    {"Descriptor", kOpenDescriptor, 0},
    {"DescriptorPreloaded", kOpenDescriptor | kOpenPreload, 0},
};

class Truncated : public DamageTest, public testing::WithParamInterface<ReadMode> {};

TEST_P(Truncated, RefusedOrPlaysUpToTheCutAndKeepsTheLastPicture) {
  const DamageMovie& movie = TestMovie();
  const ReadMode& mode = GetParam();
  const FrameSpan& second = movie.frames[1];
  const FrameSpan& last = movie.frames.back();
  const uint32_t cuts[] = {0,
                           20,
                           43,
                           44,
                           50,
                           movie.indexEnd - 2,
                           movie.indexEnd,
                           movie.indexEnd + 2,
                           second.start + 2,
                           (second.start + second.packetEnd) / 2,
                           second.packetEnd,
                           (second.packetEnd + second.end) / 2,
                           second.end,
                           movie.frames[4].end - 1,
                           last.packetEnd + 3,
                           last.end - 1,
                           last.end};
  for (const uint32_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    if (mode.flags & kOpenIOSize) MovieSetIOSize(mode.ringSize);
    MoviePtr m =
        OpenFile(std::vector<uint8_t>(movie.bytes.begin(), movie.bytes.begin() + cut), mode.flags);
    if (cut < kMovieHeaderSize) {
      EXPECT_FALSE(m);
      EXPECT_STREQ(MovieLastError(), kMessageNotVexo);
      continue;
    }
    if (cut < movie.indexEnd) {
      // The track table or the index is cut: there is nothing to play.
      EXPECT_FALSE(m);
      EXPECT_STREQ(MovieLastError(), kMessageFileShort);
      continue;
    }
    ASSERT_TRUE(m) << MovieLastError();
    const uint32_t whole = movie.WholeFrames(cut);
    const Playback p = Play(m.get(), DamageMovie::kFrames + 1);
    if (whole == DamageMovie::kFrames) {
      // All there: every frame plays, and frame 1 again after the loop.
      EXPECT_FALSE(p.readError);
      ASSERT_EQ(p.decoded, DamageMovie::kFrames + 1);
      EXPECT_EQ(p.pictures.back(), movie.pictures[0]);
      continue;
    }
    EXPECT_TRUE(p.readError);
    EXPECT_EQ(p.decoded, whole);
    for (uint32_t k = 0; k < p.decoded; ++k) EXPECT_EQ(p.pictures[k], movie.pictures[k]) << k;
    // The picture stays at the last frame decoded (an untouched buffer when there was none)...
    const std::vector<uint8_t> shown = NewestPicture(m.get());
    if (p.decoded) {
      EXPECT_EQ(shown, movie.pictures[p.decoded - 1]);
    } else {
      EXPECT_EQ(shown, std::vector<uint8_t>(shown.size(), 0));
    }
    // ... and stays there: every frame is due at once and none decodes, through the loop. The
    // frame already in the buffers is not decoded again (0); every other one reports the error.
    for (uint32_t i = 0; i < DamageMovie::kFrames + 2; ++i) {
      SCOPED_TRACE("frame " + std::to_string(m->currentFrame));
      EXPECT_EQ(MovieWait(m.get()), 0u);
      EXPECT_EQ(MovieDecodeFrame(m.get()), m->currentFrame == p.decoded ? 0u : 1u);
      MovieNextFrame(m.get());
    }
    EXPECT_EQ(NewestPicture(m.get()), shown);
  }
}

INSTANTIATE_TEST_SUITE_P(Robustness, Truncated, testing::ValuesIn(kReadModes),
                         [](const testing::TestParamInfo<ReadMode>& i) {
                           return std::string(i.param.name);
                         });

// The demo movie's shape: 90 frames at 30 per second with sound, so that the read-ahead ring
// (one second of frames) holds a third of the movie and the worker meets the end of a cut file
// long before playback does. Seen: cut at 56 % of its bytes, 15 of about 50 complete frames
// played; cut at 96 %, 61. Every complete frame must play, then the read error.
TEST_P(Truncated, ReadAheadMeetingTheEndPlaysEveryCompleteFrame) {
  const ReadMode& mode = GetParam();
  const SoundMovie sound = MakeSoundMovie(90, 22050, 2, 30, 1, 3000);
  const std::vector<uint8_t> bytes = encode::BuildContainer(sound.spec);
  MovieHeader header;
  ASSERT_TRUE(MovieHeaderParse(bytes.data(), kMovieHeaderSize, &header));
  std::vector<uint32_t> ends;  // where each frame ends
  for (uint32_t k = 1; k <= header.frameCount; ++k) {
    uint32_t entry;
    std::memcpy(&entry, &bytes[FrameIndexOffset(&header) + 4 * k], 4);
    ends.push_back(entry & ~1u);
  }
  const auto size = static_cast<uint32_t>(bytes.size());
  const uint32_t cuts[] = {size * 56 / 100, size * 96 / 100, ends[59], ends[69] + 9};
  for (const uint32_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(size));
    const auto whole =
        static_cast<uint32_t>(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin());
    if (mode.flags & kOpenIOSize) MovieSetIOSize(mode.ringSize);
    MoviePtr m = OpenFile(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut), mode.flags);
    ASSERT_TRUE(m) << MovieLastError();
    const Playback p = Play(m.get(), 90);
    EXPECT_TRUE(p.readError);
    EXPECT_EQ(p.decoded, whole);
    EXPECT_EQ(m->currentFrame, whole + 1);
  }
}

// A frame whose packet length runs past its end has neither sound nor picture; the movie goes
// on with the next frame, and the next key frame brings the pictures back in step.
TEST_F(DamageTest, PacketLengthPastTheFrameSkipsThatFrame) {
  const DamageMovie& movie = TestMovie();
  std::vector<uint8_t> bytes = movie.bytes;
  PutU32(bytes, movie.frames[2].start, 0xFFFFFF00);
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    MoviePtr m = fromFile ? OpenFile(bytes) : MoviePtr(MovieOpen(bytes.data(), kOpenMemory));
    ASSERT_TRUE(m) << MovieLastError();
    const Playback p = Play(m.get(), DamageMovie::kFrames);
    EXPECT_FALSE(p.readError);
    ASSERT_EQ(p.decoded, DamageMovie::kFrames);
    EXPECT_EQ(p.pictures[2], movie.pictures[1]);
    for (uint32_t k = 4; k < DamageMovie::kFrames; ++k)
      EXPECT_EQ(p.pictures[k], movie.pictures[k]) << k;
  }
}

// Garbage in a frame's picture data changes pictures only up to the next key frame; garbage in
// its sound packet changes no picture at all. Either way every frame plays, and the loop too.
TEST_F(DamageTest, GarbageInAFrameStaysInThatStretchOfTheMovie) {
  const DamageMovie& movie = TestMovie();
  std::mt19937 random(11);
  for (uint32_t k = 0; k < 4; ++k) {
    for (const bool inSound : {false, true}) {
      SCOPED_TRACE("frame " + std::to_string(k) + (inSound ? " sound" : " picture"));
      const FrameSpan& f = movie.frames[k];
      std::vector<uint8_t> bytes = movie.bytes;
      // The packet's length field stays; its byte count and blocks do not.
      const uint32_t from = inSound ? f.start + 4 : f.packetEnd, to = inSound ? f.packetEnd : f.end;
      for (uint32_t i = from; i < to; ++i) bytes[i] = static_cast<uint8_t>(random());
      MoviePtr m = OpenFile(bytes);
      ASSERT_TRUE(m) << MovieLastError();
      const Playback p = Play(m.get(), DamageMovie::kFrames + 1);
      EXPECT_FALSE(p.readError);
      ASSERT_EQ(p.decoded, DamageMovie::kFrames + 1);
      for (uint32_t j = 0; j <= DamageMovie::kFrames; ++j) {
        const uint32_t frame = j % DamageMovie::kFrames;
        if (inSound || frame < k || frame >= 4) {
          EXPECT_EQ(p.pictures[j], movie.pictures[frame]) << "frame " << frame;
        }
      }
    }
  }
}

// A damaged index is refused with the reason, or, where it still describes frames that fit the
// movie, played through: frames then start at the wrong bytes and decode to garbage, safely.
TEST_F(DamageTest, DamagedIndexIsRefusedOrPlayedSafely) {
  const DamageMovie& movie = TestMovie();
  const uint32_t entries = movie.indexOffset;
  const uint32_t end = static_cast<uint32_t>(movie.bytes.size());
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* refusal;  // null: accepted
    bool samePictures;
  } const cases[] = {
      {"first frame inside the index", [&](auto& b) { PutU32(b, entries, 1); },
       "The first frame starts inside the frame index.", false},
      {"going backwards", [&](auto& b) { PutU32(b, entries + 12, movie.frames[1].start); },
       "The frame index goes backwards.", false},
      {"past the end", [&](auto& b) { PutU32(b, entries + 4 * DamageMovie::kFrames, end + 2); },
       "The frame index points past the end of the movie.", false},
      {"frame longer than the largest",
       [&](auto& b) { PutU32(b, entries + 4, movie.frames[2].start); },
       "A frame is longer than the largest frame size.", false},
      {"frame boundary moved", [&](auto& b) { PutU32(b, entries + 8, movie.frames[2].start - 6); },
       nullptr, false},
      {"frames overlapping nothing",
       [&](auto& b) { PutU32(b, entries + 12, movie.frames[3].start + 2); }, nullptr, false},
      {"key bits cleared",
       [&](auto& b) {
         for (uint32_t k = 0; k < DamageMovie::kFrames; ++k) b[entries + 4 * k] &= ~1;
       },
       nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = movie.bytes;
    c.damage(bytes);
    MoviePtr m = OpenFile(bytes);
    if (c.refusal) {
      EXPECT_FALSE(m);
      EXPECT_STREQ(MovieLastError(), c.refusal);
      continue;
    }
    ASSERT_TRUE(m) << MovieLastError();
    const Playback p = Play(m.get(), DamageMovie::kFrames + 1);
    EXPECT_FALSE(p.readError);
    EXPECT_EQ(p.decoded, DamageMovie::kFrames + 1);
    if (c.samePictures) {
      for (uint32_t k = 0; k < DamageMovie::kFrames; ++k)
        EXPECT_EQ(p.pictures[k], movie.pictures[k]) << k;
    }
  }
}

// Seeded random damage anywhere in the movie, from a file (any byte) and from memory (any byte
// but the size field, which tells how much memory the caller hands over): every variant is
// refused with a message or plays through its loop.
TEST_F(DamageTest, RandomDamageAnywhere) {
  const DamageMovie& movie = TestMovie();
  std::mt19937 random(2024);
  uint32_t refused = 0, played = 0;
  for (int variant = 0; variant < 300; ++variant) {
    std::vector<uint8_t> bytes = movie.bytes;
    const bool fromMemory = variant % 3 == 0;
    const uint32_t damages = 1 + random() % 8;
    for (uint32_t i = 0; i < damages; ++i) {
      // Half of the damage lands in the header, track table and index, where it matters most.
      const uint32_t span = random() % 2 ? movie.indexEnd : static_cast<uint32_t>(bytes.size());
      uint32_t at = random() % span;
      if (fromMemory && at >= 4 && at < 8) at += 4;
      bytes[at] = static_cast<uint8_t>(random());
    }
    MoviePtr m = fromMemory ? MoviePtr(MovieOpen(bytes.data(), kOpenMemory | kOpenAlpha))
                            : OpenFile(bytes, kOpenAlpha);
    if (!m) {
      ++refused;
      EXPECT_STRNE(MovieLastError(), "") << "variant " << variant;
      continue;
    }
    ++played;
    // Pictures of up to the largest size the damaged header may ask for still convert.
    if (m->width <= 4096 && m->height <= 4096)
      Play(m.get(), m->frameCount < 64 ? m->frameCount + 1 : 64);
  }
  EXPECT_GT(refused, 0u);
  EXPECT_GT(played, 0u);
}

}  // namespace
}  // namespace vexo::test
