// What the sound channel receives: exactly the decoded sound of every frame in order, in 16 or
// 8 bits; preroll silence and one sound skip after the device ran dry; small remainders held
// back until the end; a full ring and damaged packets.
#include <algorithm>

#include "movie/movie_internal.h"
#include "movie_fixture.h"

namespace vexo::test {
namespace {

class SoundTest : public MovieTest {
 protected:
  // Decodes frames first .. last, moving on after each but the last.
  static void Play(Movie* m, uint32_t first, uint32_t last) {
    for (uint32_t f = first; f <= last; ++f) {
      ASSERT_EQ(m->currentFrame, f);
      ASSERT_EQ(MovieDecodeFrame(m), 0u);
      if (f < last) MovieNextFrame(m);
    }
  }
  static std::vector<uint8_t> Received(Movie* m) {
    LockClient(&m->soundClient);
    std::vector<uint8_t> bytes = FakeSound::Of(m).bytes;
    UnlockClient(&m->soundClient);
    return bytes;
  }
  static std::vector<uint8_t> EightBit(const std::vector<uint8_t>& pcm16) {
    std::vector<uint8_t> out;
    for (size_t i = 1; i < pcm16.size(); i += 2)
      out.push_back(static_cast<uint8_t>(pcm16[i] + 128));
    return out;
  }
};

TEST_F(SoundTest, TheChannelGetsExactlyTheDecodedSound) {
  struct Case {
    uint32_t rate, channels;
    bool eightBit;
  };
  const Case cases[] = {{22050, 1, false}, {11025, 2, false}, {22050, 1, true}, {44100, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels"
                                    << (c.eightBit ? ", 8-bit" : ""));
    SoundMovie movie = MakeSoundMovie(30, c.rate, c.channels);
    if (c.eightBit) movie.spec.header.tracks[0].column2 &= ~0x40000000u;
    sound_.blockInputBytes = 0;  // every byte goes out as soon as it is decoded
    MoviePtr m = OpenMemory(movie.spec);
    ASSERT_TRUE(m);
    ASSERT_EQ(sound_.bits, c.eightBit ? 8u : 16u);
    ASSERT_EQ(sound_.channels, c.channels);
    Play(m.get(), 1, 30);
    MovieServiceSound(m.get());
    const std::vector<uint8_t> want = movie.Pcm(1, 30);
    ASSERT_GT(want.size(), 30u * c.rate * c.channels * 2 / 15 - 4096);
    EXPECT_EQ(Received(m.get()), c.eightBit ? EightBit(want) : want);
  }
}

TEST_F(SoundTest, SmallRemaindersWaitUntilTheLastFrames) {
  SoundMovie movie = MakeSoundMovie(30, 22050, 1);
  movie.spec.header.tracks[0].column1 = 65536;  // room for everything held back
  sound_.blockInputBytes = 4096;
  MoviePtr m = OpenMemory(movie.spec);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->lastResyncFrame, 30u - 11u);
  Play(m.get(), 1, 1);
  LockClient(&m->soundClient);
  EXPECT_GT(m->soundBuffered, 0u);
  EXPECT_LE(m->soundBuffered, 4096u);
  EXPECT_EQ(FakeSound::Of(m.get()).bytes.size() + m->soundBuffered, movie.pcm[0].size());
  UnlockClient(&m->soundClient);

  MovieNextFrame(m.get());
  Play(m.get(), 2, 30);
  MovieServiceSound(m.get());
  EXPECT_EQ(Received(m.get()), movie.Pcm(1, 30))
      << "past the last resync frame the ring drains to its end";
  EXPECT_EQ(m->soundBuffered, 0u);
}

TEST_F(SoundTest, ADeviceThatRanDryIsResynchronisedOnce) {
  struct Case {
    uint32_t dryAtFrame;
    bool resync;
  };
  // 40 frames at 15/1: no resynchronisation on frame 1 or past frame 40 - 11 = 29.
  const Case cases[] = {{5, true}, {2, true}, {29, true}, {1, false}, {30, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dry at frame " << c.dryAtFrame);
    SoundMovie movie = MakeSoundMovie(40, 22050, 1);
    movie.spec.header.tracks[0].column1 = 65536;
    sound_.blockInputBytes = 0;
    MoviePtr m = OpenMemory(movie.spec);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->prerollBytes, 33072u);
    Play(m.get(), 1, c.dryAtFrame);
    LockClient(&m->soundClient);
    m->channel.fellBehind = 1;
    UnlockClient(&m->soundClient);
    MovieNextFrame(m.get());
    EXPECT_EQ(m->channel.fellBehind, 0u);
    Play(m.get(), c.dryAtFrame + 1, 40);
    MovieServiceSound(m.get());

    std::vector<uint8_t> want = movie.Pcm(1, c.dryAtFrame);
    if (c.resync) want.resize(want.size() + m->prerollBytes, 0);  // silence, then the sound goes on
    const std::vector<uint8_t> rest = movie.Pcm(c.dryAtFrame + 1, 40);
    want.insert(want.end(), rest.begin(), rest.end());
    EXPECT_EQ(Received(m.get()), want);
    EXPECT_EQ(m->soundSkips, c.resync ? 1u : 0u);
    EXPECT_EQ(FakeSound::Of(m.get()).onOffCalls.size(), c.resync ? 2u : 0u);
  }
}

TEST_F(SoundTest, AFullRingDropsTheRestOfThePacketAndCountsASkip) {
  SoundMovie movie = MakeSoundMovie(30, 22050, 1);
  // Column 1 understates the first packet (three quarters of a second ahead of its frame): a
  // ring of 1,000 + 1,024 + 33,072 bytes, rounded up to 35,328, cannot hold it.
  movie.spec.header.tracks[0].column1 = 1000;
  MoviePtr m = OpenMemory(movie.spec);
  ASSERT_TRUE(m);
  ASSERT_GT(movie.pcm[0].size(), 35328u);
  LockClient(&m->soundClient);
  FakeSound::Of(m.get()).budget = 0;  // the device takes nothing
  UnlockClient(&m->soundClient);
  Play(m.get(), 1, 2);
  EXPECT_EQ(m->soundRingSize, 35328u);
  EXPECT_EQ(m->soundBuffered, 35328u);
  EXPECT_EQ(m->soundWrite, m->soundRead);
  EXPECT_EQ(m->soundSkips, 2u) << "each packet that lost sound counts";
  PlaybackSummary summary;
  MovieGetSummary(m.get(), &summary);
  EXPECT_EQ(summary.soundSkips, 2u);
}

// A packet whose length runs past its frame stops the walk: no sound and no picture from that
// frame, and the frames around it play as usual.
TEST_F(SoundTest, DamagedPacketsAreSkippedWithTheirPicture) {
  struct Case {
    const char* name;
    uint32_t track;  // whose length field is damaged
    uint32_t length;
    bool soundKept;  // the played packet was walked whole before the fault
  };
  const Case cases[] = {
      {"played packet runs past the frame", 0, 0x10000, false},
      {"other track's packet runs past the frame", 1, 0xFFFFFFF0, true},
      {"played packet too short for its byte count", 0, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundMovie movie = MakeSoundMovie(4, 22050, 1);
    movie.spec.header.tracks.push_back({.column1 = 0, .column2 = 0, .id = 2});
    sound_.blockInputBytes = 0;
    bytes_ = encode::BuildContainer(movie.spec);
    // Frame 3's length fields: track 0's at the frame start, track 1's after track 0's packet.
    const uint32_t indexOffset = 44 + 12 * 2;
    uint32_t frame;
    std::memcpy(&frame, &bytes_[indexOffset + 4 * 2], 4);
    frame &= ~1u;
    uint32_t field = frame;
    if (c.track == 1) field += 4 + static_cast<uint32_t>(movie.spec.frames[2].packets[0].size());
    std::memcpy(&bytes_[field], &c.length, 4);
    if (c.length == 2) {
      // Keep the frame walkable past the short packet, so that only its shortness is at fault.
      const uint32_t rest = static_cast<uint32_t>(movie.spec.frames[2].packets[0].size()) - 2;
      std::memcpy(&bytes_[field + 4 + 2], &rest, 4);
    }
    MoviePtr m(MovieOpen(bytes_.data(), kOpenMemory));
    ASSERT_TRUE(m) << MovieLastError();
    Play(m.get(), 1, 2);
    const uint32_t toggle = m->planeToggle;
    const uint32_t decoded = m->framesDecoded;
    MovieNextFrame(m.get());
    ASSERT_EQ(MovieDecodeFrame(m.get()), 0u);
    EXPECT_EQ(m->planeToggle, toggle) << "no picture decoded";
    EXPECT_EQ(m->framesDecoded, decoded + 1) << "the frame still takes its turn";
    MovieNextFrame(m.get());
    Play(m.get(), 4, 4);
    MovieServiceSound(m.get());
    const std::vector<uint8_t> got = Received(m.get());
    if (c.soundKept) {
      EXPECT_EQ(got, movie.Pcm(1, 4));
      continue;
    }
    // The decoder blends each block into the next, so frame 4's first samples differ from a
    // run that decoded frame 3: compare what came before exactly, and the length of the rest.
    const std::vector<uint8_t> before = movie.Pcm(1, 2);
    ASSERT_EQ(got.size(), before.size() + movie.pcm[3].size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), got.begin()));
  }
}

TEST_F(SoundTest, SilenceGoesInFrontOfWhatIsBuffered) {
  SoundMovie movie = MakeSoundMovie(40, 22050, 1);
  movie.spec.header.tracks[0].column1 = 65536 - 1024 - 33072;  // a ring of 65,536 bytes
  MoviePtr m = OpenMemory(movie.spec);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->soundRingSize, 65536u);
  ASSERT_EQ(m->prerollBytes, 33072u);
  struct Case {
    uint32_t readAt, buffered;
  };
  // The silence fits before the read pointer, or wraps to the ring's end; or is not needed.
  const Case cases[] = {{40000, 1000}, {100, 2000}, {0, 5000}, {20000, 40000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "read at " << c.readAt << ", " << c.buffered << " buffered");
    LockClient(&m->soundClient);
    std::fill(m->soundRingStart, m->soundRingEnd, 0x55);
    m->soundRead = m->soundRingStart + c.readAt;
    m->soundBuffered = c.buffered;
    const uint32_t gap = c.buffered < 33072 ? 33072 - c.buffered : 0;
    EXPECT_EQ(MovieFillSilence(m.get()), gap);
    EXPECT_EQ(m->soundBuffered, std::max(c.buffered, 33072u));
    const uint32_t newRead = (c.readAt + 65536 - gap) % 65536;
    EXPECT_EQ(m->soundRead, m->soundRingStart + newRead);
    uint32_t zeros = 0;
    for (uint32_t i = 0; i < 65536; ++i) zeros += m->soundRingStart[i] == 0;
    EXPECT_EQ(zeros, gap);
    for (uint32_t i = 0; i < gap; ++i) ASSERT_EQ(m->soundRingStart[(newRead + i) % 65536], 0) << i;
    m->soundBuffered = 0;
    m->soundRead = m->soundWrite = m->soundRingStart;
    UnlockClient(&m->soundClient);
  }
}

}  // namespace
}  // namespace vexo::test
