// The container: layout written by the writer, header and index checks against malformed
// files, the peak window, and the walk over a frame's packets.
#include "vexo/container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "encode/container_writer.h"
#include "support/temp_dir.h"

namespace {

using vexo::encode::BuildContainer;
using vexo::encode::ContainerSpec;
using vexo::encode::FrameEntry;
using Bytes = std::vector<uint8_t>;

uint32_t Load32(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

void Store32(Bytes& b, size_t at, uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

// What the opener does with a movie's bytes: parse, header checks, index checks. Null when the
// movie is accepted.
const char* Check(const Bytes& bytes) {
  MovieHeader h;
  if (!MovieHeaderParse(bytes.data(), static_cast<uint32_t>(bytes.size()), &h))
    return kMessageNotVexo;
  if (const char* m = MovieHeaderCheck(&h, bytes.size())) return m;
  std::vector<uint32_t> index(uint64_t{h.indexFrameCount} + 1);
  std::memcpy(index.data(), bytes.data() + FrameIndexOffset(&h), index.size() * 4);
  return FrameIndexCheck(&h, index.data());
}

// Frames of the given picture sizes, every third one a key frame, behind `tracks` tracks
// whose packets are 8 bytes.
ContainerSpec Movie(std::vector<size_t> pictureSizes, size_t tracks = 0) {
  ContainerSpec spec;
  for (size_t t = 0; t < tracks; ++t)
    spec.header.tracks.push_back({4096, 0x80000000u | 22050, uint32_t(10 + t)});
  for (size_t k = 0; k < pictureSizes.size(); ++k) {
    FrameEntry f{.key = k % 3 == 0};
    for (size_t t = 0; t < tracks; ++t) f.packets.push_back(Bytes(8, uint8_t(t + 1)));
    f.picture.assign(pictureSizes[k], uint8_t(k));
    spec.frames.push_back(f);
  }
  return spec;
}

TEST(ContainerLayout, IndexExamples) {
  // 181 frames and no tracks: the index holds 182 entries from offset 44, so frame 0 sits at
  // 772 and its entry, a key frame, reads 773; the last entry is the movie's end.
  ContainerSpec big = Movie(std::vector<size_t>(181, 100));
  big.header.width = 640;
  big.header.height = 480;
  Bytes b = BuildContainer(big);
  ASSERT_EQ(Check(b), nullptr);
  EXPECT_EQ(Load32(b, 44), 773u);
  EXPECT_EQ(Load32(b, 44 + 4 * 181), Load32(b, 4) + 8);
  EXPECT_EQ(b.size(), Load32(b, 4) + 8);

  Bytes one = BuildContainer(Movie({10}));
  ASSERT_EQ(Check(one), nullptr);
  EXPECT_EQ(Load32(one, 44), 53u);
  EXPECT_EQ(Load32(one, 48), 52u + 10);
}

TEST(ContainerLayout, HeaderTracksAndFramesRoundTrip) {
  ContainerSpec spec = Movie({5, 0, 12}, 3);
  spec.header.version = 'g';
  spec.header.width = 100;
  spec.header.height = 50;
  spec.header.rateNumerator = 30000;
  spec.header.rateDenominator = 1001;
  spec.header.videoFlags = kVideoFlagAlpha | 0x20000000;
  spec.header.tracks[1].column2 = 11025;  // no bit 31: present, skipped, not playable
  spec.frames[2].packets[2].clear();      // an empty packet
  Bytes b = BuildContainer(spec);
  ASSERT_EQ(Check(b), nullptr);

  MovieHeader h;
  ASSERT_EQ(MovieHeaderParse(b.data(), uint32_t(b.size()), &h), 1u);
  EXPECT_EQ(std::string(h.magic, 4), "QVKg");
  EXPECT_EQ(h.frameCount, 3u);
  EXPECT_EQ(h.indexFrameCount, 3u);
  EXPECT_EQ(h.width, 100u);
  EXPECT_EQ(h.rateDenominator, 1001u);
  EXPECT_EQ(h.videoFlags, uint32_t(kVideoFlagAlpha | 0x20000000));
  EXPECT_EQ(h.audioTrackCount, 3u);
  // The table is stored column by column.
  EXPECT_EQ(Load32(b, 44 + 4 * 3 + 4), 11025u);
  EXPECT_EQ(Load32(b, 44 + 4 * 6 + 8), 12u);
  EXPECT_EQ(TrackPlayable(Load32(b, 44 + 4 * 3 + 4)), 0u);
  EXPECT_EQ(TrackPlayable(Load32(b, 44 + 4 * 3)), 1u);

  const uint32_t* index = reinterpret_cast<const uint32_t*>(b.data() + FrameIndexOffset(&h));
  // Every frame: 3 length fields, 8-byte packets (none for the cleared one), the picture,
  // padded to an even length.
  const uint32_t expected[] = {4 + 8 + 4 + 8 + 4 + 8 + 6, 36, 4 + 8 + 4 + 8 + 4 + 12};
  uint32_t largest = 0;
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(FrameLength(index, k), expected[k]) << k;
    EXPECT_EQ(FrameOffset(index, k) % 2, 0u);
    EXPECT_EQ(FrameIsKey(index, k), k == 0 ? 1u : 0u);
    largest = std::max(largest, expected[k]);
    for (uint32_t track : {0u, 1u, 2u}) {
      FrameParts parts;
      ASSERT_EQ(
          FrameSplit(b.data() + FrameOffset(index, k), FrameLength(index, k), 3, track, &parts),
          1u);
      const bool empty = k == 2 && track == 2;
      ASSERT_EQ(parts.packetLength, empty ? 0u : 8u);
      if (!empty) {
        EXPECT_EQ(parts.packet[0], track + 1);
      }
      EXPECT_EQ(parts.pictureLength,
                spec.frames[k].picture.size() + spec.frames[k].picture.size() % 2);
      if (!spec.frames[k].picture.empty()) {
        EXPECT_EQ(parts.picture[0], k);
      }
    }
  }
  EXPECT_EQ(h.largestFrameSize, largest);
}

// One malformed movie per row: what is done to a well-formed one, and the message.
struct Malformed {
  const char* name;
  std::function<void(ContainerSpec&)> edit;  // on the layout, before writing
  std::function<void(Bytes&)> patch;         // on the bytes, after
  const char* message;
};

class ContainerRefuses : public testing::TestWithParam<Malformed> {};

TEST_P(ContainerRefuses, WithItsMessage) {
  ContainerSpec spec = Movie({40, 10, 30, 20}, 2);
  if (GetParam().edit) GetParam().edit(spec);
  Bytes b = BuildContainer(spec);
  if (GetParam().patch) GetParam().patch(b);
  const char* m = Check(b);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m, GetParam().message);
}

// Index entry k of the 2-track movie above.
constexpr size_t Entry(size_t k) {
  return 44 + 24 + 4 * k;
}

const Malformed kMalformed[] = {
    {"VersionE", [](ContainerSpec& s) { s.header.version = 'e'; }, nullptr, kMessageNotVexo},
    {"VersionJ", [](ContainerSpec& s) { s.header.version = 'j'; }, nullptr, kMessageNotVexo},
    {"ShorterThanHeader", nullptr, [](Bytes& b) { b.resize(43); }, kMessageNotVexo},
    {"NoFrames", [](ContainerSpec& s) { s.overrides.frameCount = 0; }, nullptr, kMessageNoFrames},
    {"RateDenominatorZero", [](ContainerSpec& s) { s.header.rateDenominator = 0; }, nullptr,
     kMessageNotVexo},
    {"WidthZero", [](ContainerSpec& s) { s.header.width = 0; }, nullptr,
     "The movie's picture has no width or height."},
    {"HeightZero", [](ContainerSpec& s) { s.header.height = 0; }, nullptr,
     "The movie's picture has no width or height."},
    {"IndexShorterThanFrames", [](ContainerSpec& s) { s.overrides.indexFrameCount = 3; }, nullptr,
     "The frame index is shorter than the frame count."},
    // 4 (F + 1) wraps to 0 in 32 bits: the index alone would be 4 GiB.
    {"IndexCountWraps", nullptr,
     [](Bytes& b) { Store32(b, 8, 0x3FFFFFFF), Store32(b, 16, 0x3FFFFFFF); },
     "The movie's size field is too small for its track table and frame index."},
    {"TrackCountHuge", [](ContainerSpec& s) { s.overrides.audioTrackCount = 0x15555556; }, nullptr,
     "The movie's size field is too small for its track table and frame index."},
    {"SizeBelowTables", [](ContainerSpec& s) { s.overrides.size = 44 + 24 + 20 - 9; }, nullptr,
     "The movie's size field is too small for its track table and frame index."},
    {"SizePastFourGiB", [](ContainerSpec& s) { s.overrides.size = 0xFFFFFFF8; }, nullptr,
     "The movie's size field is larger than a movie can be."},
    {"Truncated", nullptr, [](Bytes& b) { b.pop_back(); },
     "The file is shorter than its size field says."},
    {"FirstFrameInsideIndex", nullptr, [](Bytes& b) { Store32(b, Entry(0), Entry(4) + 1); },
     "The first frame starts inside the frame index."},
    {"FirstFrameInsideHeader", nullptr, [](Bytes& b) { Store32(b, Entry(0), 1); },
     "The first frame starts inside the frame index."},
    {"EntriesDecrease", nullptr, [](Bytes& b) { Store32(b, Entry(2), Load32(b, Entry(0)) + 2); },
     "The frame index goes backwards."},
    {"LastEntryPastEnd", nullptr, [](Bytes& b) { Store32(b, Entry(4), Load32(b, 4) + 10); },
     "The frame index points past the end of the movie."},
    {"FrameLongerThanLargest", [](ContainerSpec& s) { s.overrides.largestFrameSize = 63; }, nullptr,
     "A frame is longer than the largest frame size."},
    // A 1000-byte frame buffer and a 5000-byte frame.
    {"FrameOverrunsBuffer",
     [](ContainerSpec& s) {
       s.frames = {FrameEntry{.picture = Bytes(4992)}, FrameEntry{.picture = Bytes(4992)}};
       s.overrides.largestFrameSize = 1000;
     },
     nullptr, "A frame is longer than the largest frame size."},
};

INSTANTIATE_TEST_SUITE_P(Container, ContainerRefuses, testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContainerAccepts, SpareIndexEntriesPaddingAndEveryVersion) {
  ContainerSpec spec = Movie({10, 20}, 1);
  spec.overrides.indexFrameCount = 5;  // three spare entries at the end offset
  spec.trailing = Bytes(100, 0xEE);    // bytes past size + 8 are not the movie's
  for (char v : {'f', 'g', 'h', 'i'}) {
    spec.header.version = v;
    EXPECT_EQ(Check(BuildContainer(spec)), nullptr) << v;
  }
  // Entries past the frame count are never used, whatever they hold.
  spec.overrides.indexEntries = {{4, 0xFFFFFFFF}, {5, 3}};
  EXPECT_EQ(Check(BuildContainer(spec)), nullptr);
}

TEST(ContainerPeak, HistoryLength) {
  struct {
    uint32_t num, den, h;
  } rows[] = {{15, 1, 15}, {30000, 1001, 30},          {1, 2, 1}, {1, 1, 1}, {0, 1, 1},
              {25, 2, 13}, {0xFFFFFFFF, 1, 0xFFFFFFFF}};
  for (auto r : rows) EXPECT_EQ(MovieHistoryLength(r.num, r.den), r.h) << r.num << "/" << r.den;
}

TEST(ContainerPeak, DensestWindowFromStoredEntries) {
  // Entries as stored, key bits included: 100|1, 110, 120|1, 170, 220|1, 230.
  const uint32_t index[] = {101, 110, 121, 170, 221, 230};
  FramePeak p;
  // H = 2: windows at frames 0..2 (the last possible window, at 3, is not looked at):
  // 121-101 = 20, 170-110 = 60, 221-121 = 100.
  FrameIndexPeak(index, 5, 2, &p);
  EXPECT_EQ(p.peakDataRate, 100u);
  EXPECT_EQ(p.peakWindowStart, 2u);
  EXPECT_EQ(p.keyFrames, 3u);
  EXPECT_EQ(p.allKeyFrames, 0u);

  // Equal windows: the first wins.
  const uint32_t even[] = {101, 111, 121, 131, 141};
  FrameIndexPeak(even, 4, 1, &p);
  EXPECT_EQ(p.peakDataRate, 10u);
  EXPECT_EQ(p.peakWindowStart, 0u);
}

TEST(ContainerPeak, NoWindowFallsBackToTheAverage) {
  // One frame at 15 fps: no window of 15 frames; the whole movie, scaled to 15 frames.
  const uint32_t one[] = {53, 152};
  FramePeak p;
  FrameIndexPeak(one, 1, 15, &p);
  EXPECT_EQ(p.peakDataRate, (152u - 53u) * 15u);
  EXPECT_EQ(p.peakWindowStart, 0u);
  EXPECT_EQ(p.allKeyFrames, 1u);

  // Windows of only empty frames count as none; a key bit on an equal offset gives 0, not
  // 4 GiB, and the average is formed in 64 bits and saturates.
  const uint32_t empty[] = {101, 100, 100, 100};
  FrameIndexPeak(empty, 3, 1, &p);
  EXPECT_EQ(p.peakDataRate, 0u);
  const uint32_t huge[] = {53, 0xFFFFFF00};
  FrameIndexPeak(huge, 1, 1000, &p);
  EXPECT_EQ(p.peakDataRate, 0xFFFFFFFFu);
}

// One frame walk per row: the frame's bytes, the played track, and what comes out.
struct Split {
  const char* name;
  Bytes frame;
  uint32_t tracks, played;
  uint32_t result;
  uint32_t packetLength;  // 0: no packet
  int pictureAt;          // -1: no picture
};

Bytes Le(std::initializer_list<uint32_t> words, size_t tail = 0) {
  Bytes b;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
  b.resize(b.size() + tail, 0xAB);
  return b;
}

class FrameSplitCases : public testing::TestWithParam<Split> {};

TEST_P(FrameSplitCases, Walk) {
  const Split& s = GetParam();
  // The frame sits at the end of its own allocation, so any read past it trips the sanitizer.
  std::vector<uint8_t> heap(s.frame);
  FrameParts parts;
  EXPECT_EQ(FrameSplit(heap.data(), uint32_t(heap.size()), s.tracks, s.played, &parts), s.result);
  EXPECT_EQ(parts.packetLength, s.packetLength);
  EXPECT_EQ(parts.packet != nullptr, s.packetLength != 0);
  if (s.pictureAt < 0) {
    EXPECT_EQ(parts.picture, nullptr);
  } else {
    EXPECT_EQ(parts.picture, heap.data() + s.pictureAt);
    EXPECT_EQ(parts.pictureLength, heap.size() - s.pictureAt);
  }
}

const Split kSplits[] = {
    {"NoTracks", Bytes(7, 1), 0, 0xFFFFFFFF, 1, 0, 0},
    {"PlayedAndSkipped", Le({8, 100, 0, 4, 0}, 3), 2, 0, 1, 8, 20},
    {"SecondPlayed", Le({8, 100, 0, 4, 0}, 3), 2, 1, 1, 4, 20},
    {"EmptyPlayedPacket", Le({0, 4, 7}, 2), 2, 0, 1, 0, 12},
    {"UnplayedShortPacket", Le({2}, 2), 1, 0xFFFFFFFF, 1, 0, 6},
    {"PlayedPacketWithoutCount", Le({3}, 3), 1, 0, 0, 0, -1},
    // Two tracks in a 100-byte frame, the first claiming 200 bytes.
    {"PacketLongerThanFrame", Le({200}, 96), 2, 1, 0, 0, -1},
    {"LengthFieldCut", Le({4, 9}, 2), 2, 0, 0, 4, -1},
    {"NoRoomForLength", Bytes(3, 0), 1, 0, 0, 0, -1},
    {"HugeTrackCount", Le({0, 0}), 0xFFFFFFFF, 0, 0, 0, -1},
};

INSTANTIATE_TEST_SUITE_P(Container, FrameSplitCases, testing::ValuesIn(kSplits),
                         [](const auto& info) { return std::string(info.param.name); });

// Seeded random damage to every part of a movie: whatever the checks accept, walking all
// its frames stays inside the bytes (the address sanitizer sees every read).
TEST(ContainerDamage, AcceptedMoviesStayInsideTheirBytes) {
  const Bytes good = BuildContainer(Movie({40, 0, 30, 21, 6, 90, 12}, 3));
  std::mt19937 rng(1234);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes b = good;
    for (int hits = 1 + rng() % 4; hits > 0; --hits) {
      const size_t at = rng() % b.size();
      b[at] = rng() % 3 == 0 ? uint8_t(rng()) : uint8_t(b[at] ^ (1u << rng() % 8));
    }
    if (rng() % 8 == 0) b.resize(rng() % b.size());
    Bytes exact(b);  // an allocation of exactly the file's size
    if (Check(exact)) continue;
    ++accepted;
    MovieHeader h;
    MovieHeaderParse(exact.data(), uint32_t(exact.size()), &h);
    std::vector<uint32_t> index(h.indexFrameCount + 1);
    std::memcpy(index.data(), exact.data() + FrameIndexOffset(&h), index.size() * 4);
    FramePeak peak;
    FrameIndexPeak(index.data(), h.frameCount,
                   MovieHistoryLength(h.rateNumerator, h.rateDenominator), &peak);
    for (uint32_t k = 0; k < h.frameCount; ++k) {
      ASSERT_LE(uint64_t{FrameOffset(index.data(), k)} + FrameLength(index.data(), k),
                exact.size());
      Bytes frame(exact.begin() + FrameOffset(index.data(), k),
                  exact.begin() + FrameOffset(index.data(), k) + FrameLength(index.data(), k));
      for (uint32_t track = 0; track <= h.audioTrackCount && track < 4; ++track) {
        FrameParts parts;
        FrameSplit(frame.data(), uint32_t(frame.size()), h.audioTrackCount, track, &parts);
        if (parts.picture) {
          ASSERT_EQ(parts.picture + parts.pictureLength, frame.data() + frame.size());
        }
        if (parts.packet) {
          ASSERT_LE(parts.packet + parts.packetLength, frame.data() + frame.size());
        }
      }
    }
  }
  EXPECT_GT(accepted, 100);  // damage to frame bytes and key bits keeps a movie valid
}

TEST(ContainerFileWriter, StreamsTheSameBytes) {
  vexo::test::TempDir dir;
  ContainerSpec spec = Movie({41, 0, 17, 300}, 2);
  spec.header.version = 'h';
  const Bytes expected = BuildContainer(spec);

  for (uint32_t announced : {4u, 0u}) {
    vexo::encode::ContainerFileWriter w;
    const std::string path = dir.File(announced ? "announced.qvk" : "spooled.qvk");
    ASSERT_TRUE(w.Open(path, spec.header, announced));
    for (const FrameEntry& f : spec.frames) ASSERT_TRUE(w.WriteFrame(f));
    if (announced) {
      EXPECT_FALSE(w.WriteFrame(spec.frames[0]));  // one too many
    }
    ASSERT_TRUE(w.Finish()) << w.error();
    EXPECT_EQ(vexo::test::ReadFile(path), expected) << announced;
  }
}

TEST(ContainerFileWriter, FewerFramesThanAnnounced) {
  vexo::test::TempDir dir;
  ContainerSpec spec = Movie({41, 9}, 1);
  vexo::encode::ContainerFileWriter w;
  ASSERT_TRUE(w.Open(dir.File("m.qvk"), spec.header, 5));
  for (const FrameEntry& f : spec.frames) ASSERT_TRUE(w.WriteFrame(f));
  ASSERT_TRUE(w.Finish());

  spec.overrides.indexFrameCount = 5;
  const Bytes b = vexo::test::ReadFile(dir.File("m.qvk"));
  EXPECT_EQ(b, BuildContainer(spec));
  EXPECT_EQ(Load32(b, 8), 2u);
  EXPECT_EQ(Check(b), nullptr);
}

}  // namespace
