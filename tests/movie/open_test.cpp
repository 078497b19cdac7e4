// MovieOpen and MovieClose: the flags and sizes a movie opens with, the one-shot settings, the
// track choice, preloading, the three ways of naming a movie, every refusal with its message,
// and the workers a movie registers with.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "movie/movie_internal.h"
#include "movie_fixture.h"
#include "vexo/service.h"

namespace vexo::test {
namespace {

using OpenTest = MovieTest;

TEST_F(OpenTest, DisplayOptionAndSize) {
  struct Case {
    uint32_t openOption, headerOption, wantOption, wantWidth, wantHeight;
  };
  // A 100 x 50 picture.
  const Case cases[] = {
      {7, 2, 0, 100, 50},   // 7 asks for no option, whatever the header says
      {0, 1, 1, 100, 100},  // 0 takes the header's
      {0, 0, 0, 100, 50},  {2, 0, 2, 100, 100}, {3, 1, 3, 200, 50},
      {4, 0, 4, 200, 100}, {5, 0, 5, 200, 100}, {6, 0, 6, 100, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "open option " << c.openOption << ", header option " << c.headerOption);
    auto spec = SimpleSpec(2, 15, 1, 100, 50);
    spec.header.videoFlags = c.headerOption << 28;
    MoviePtr m = OpenMemory(spec, c.openOption << 28);
    ASSERT_TRUE(m) << MovieLastError();
    EXPECT_EQ((m->flags >> 28) & 7, c.wantOption);
    EXPECT_EQ(m->width, c.wantWidth);
    EXPECT_EQ(m->height, c.wantHeight);
    EXPECT_EQ(m->pictureWidth, 100u);
    EXPECT_EQ(m->pictureHeight, 50u);
  }
}

TEST_F(OpenTest, PictureSizesAndBlocks) {
  struct Case {
    uint32_t w, h, chromaW, chromaH, alignedW, alignedH, across, blocks;
  };
  const Case cases[] = {
      {640, 480, 320, 240, 640, 480, 40, 1200},
      {100, 50, 56, 32, 112, 64, 7, 28},
      {1, 1, 8, 8, 16, 16, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    MoviePtr m = OpenMemory(SimpleSpec(1, 15, 1, c.w, c.h));
    ASSERT_TRUE(m) << MovieLastError();
    EXPECT_EQ(m->chromaWidth, c.chromaW);
    EXPECT_EQ(m->chromaHeight, c.chromaH);
    EXPECT_EQ(m->alignedWidth, c.alignedW);
    EXPECT_EQ(m->alignedHeight, c.alignedH);
    EXPECT_EQ(m->blocksAcross, c.across);
    EXPECT_EQ(m->blockCount, c.blocks);
    EXPECT_EQ(m->changedBlockMask[c.blocks], 0) << "terminator";
  }
}

TEST_F(OpenTest, FlagsFromHeaderAndVersion) {
  struct Case {
    char version;
    uint32_t headerFlags, openFlags, wantSet, wantClear;
  };
  const Case cases[] = {
      {'f', 0, 0, 0x18000, 0},
      {'g', 0, 0, 0x18000, 0},
      {'h', 0, 0, 0x8000, 0x10000},
      {'i', 0, 0, 0, 0x18000},
      {'i', 0x20000, 0, 0x20000, 0},        // a grayscale movie is always shown gray
      {'i', 0, kOpenAlpha, 0, kOpenAlpha},  // alpha asked for, but the movie has none
      {'i', 0x100000, kOpenAlpha, kOpenAlpha, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " header " << std::hex << c.headerFlags);
    auto spec = SimpleSpec(2);
    spec.header.version = c.version;
    spec.header.videoFlags = c.headerFlags;
    MoviePtr m = OpenMemory(spec, c.openFlags);
    ASSERT_TRUE(m) << MovieLastError();
    EXPECT_EQ(m->flags & c.wantSet, c.wantSet);
    EXPECT_EQ(m->flags & c.wantClear, 0u);
    EXPECT_EQ(m->headerFlags, c.headerFlags);
    EXPECT_EQ(m->alphaA != nullptr, (m->flags & kOpenAlpha) != 0);
  }
}

TEST_F(OpenTest, HistoryLengthFollowsTheFileRate) {
  struct Case {
    uint32_t num, den, h, entries;
  };
  const Case cases[] = {
      {15, 1, 15, 15}, {30000, 1001, 30, 30}, {1, 2, 1, 2}, {1, 1, 1, 2}, {0, 1, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.num << "/" << c.den);
    MoviePtr m = OpenMemory(SimpleSpec(3, c.num, c.den));
    ASSERT_TRUE(m) << MovieLastError();
    EXPECT_EQ(m->historyLength, c.h);
    EXPECT_EQ(m->historyEntries, c.entries);
  }
}

TEST_F(OpenTest, KeyFramesDecideWhetherThereIsASecondPicture) {
  auto spec = SimpleSpec(3);
  spec.header.videoFlags = 0x100000;
  MoviePtr allKey = OpenMemory(spec, kOpenAlpha);
  ASSERT_TRUE(allKey);
  EXPECT_EQ(allKey->pictureA, allKey->pictureB);
  EXPECT_EQ(allKey->alphaA, allKey->alphaB);

  spec.frames[1].key = false;
  MoviePtr mixed = OpenMemory(spec, kOpenAlpha);
  ASSERT_TRUE(mixed);
  EXPECT_NE(mixed->pictureA, mixed->pictureB);
  EXPECT_NE(mixed->alphaA, mixed->alphaB);
  EXPECT_NE(mixed->alphaB, nullptr);
}

TEST_F(OpenTest, FrameOneIsFetchedAndNothingDecoded) {
  auto spec = SimpleSpec(3);
  spec.frames[0].picture = {1, 2, 3, 4};
  MoviePtr m = OpenFile(spec);
  ASSERT_TRUE(m) << MovieLastError();
  EXPECT_EQ(m->currentFrame, 1u);
  EXPECT_EQ(m->framesDecoded, 0u);
  EXPECT_EQ(m->paused, 0u);
  EXPECT_EQ(m->clockOrigin, 0u);
  ASSERT_EQ(m->frameLength, 4u);
  EXPECT_EQ(std::memcmp(m->frameData, spec.frames[0].picture.data(), 4), 0);
}

TEST_F(OpenTest, PeakDataRateSizesTheRingAndSmallMoviesPreload) {
  // 40 frames of 2,000 bytes at 15/1: the peak is 15 x 2,000 = 30,000 bytes, a ring of 32 KiB
  // against a movie of about 80,000 bytes: streamed.
  auto spec = SimpleSpec(40);
  for (auto& f : spec.frames) f.picture.assign(2000, 0);
  MoviePtr streamed = OpenFile(spec);
  ASSERT_TRUE(streamed) << MovieLastError();
  EXPECT_EQ(streamed->peakDataRate, 30000u);
  EXPECT_EQ(streamed->ringSize, 32768u);
  EXPECT_EQ(streamed->reader.ringSize, 32768u);
  EXPECT_EQ(streamed->preload, nullptr);
  EXPECT_EQ(streamed->flags & kOpenPreload, 0u);
  EXPECT_EQ(streamed->reader.buffered, 32768u) << "the ring is filled at open";
  streamed.reset();

  // A ring of nine tenths of the movie or more holds all of it.
  MovieSetIOSize(75000);
  MoviePtr preloaded = OpenFile(spec, kOpenIOSize);
  ASSERT_TRUE(preloaded) << MovieLastError();
  EXPECT_NE(preloaded->flags & kOpenPreload, 0u);
  EXPECT_NE(preloaded->preload, nullptr);
  EXPECT_EQ(preloaded->workersRegistered & kReaderClientRegistered, 0u);
  EXPECT_EQ(preloaded->reader.foregroundTime, 0u);
  preloaded.reset();

  // The one-shot ring size was consumed: the next open is back to the peak rate.
  MoviePtr again = OpenFile(spec, kOpenIOSize);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ringSize, 32768u);
}

TEST_F(OpenTest, NineTenthsOfLargeSizeFieldsAreWorkedOutWhole) {
  // A ring of 2,506,752 bytes (612 pages) against movies whose size field says how long they
  // are; the file is made that long with a hole after the frames.
  struct Case {
    uint32_t sizeField;
    bool preloads;
  };
  const Case cases[] = {
      {2785280, true},     // the ring is exactly nine tenths
      {2785300, false},    // nine tenths is 2,506,770
      {480000000, false},  // nine times the size passes 4 GiB: 25,032,704 / 10 once wrapped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizeField);
    auto spec = SimpleSpec(3);
    spec.overrides.size = c.sizeField;
    path_ = dir_.File("sized.qvk");
    WriteFile(path_, encode::BuildContainer(spec));
    std::filesystem::resize_file(path_, uint64_t{c.sizeField} + 8);
    MovieSetIOSize(2506752);
    MoviePtr m(MovieOpen(path_.c_str(), kOpenIOSize));
    ASSERT_TRUE(m) << MovieLastError();
    EXPECT_EQ(m->size, c.sizeField);
    EXPECT_EQ((m->flags & kOpenPreload) != 0, c.preloads);
    EXPECT_EQ(m->preload != nullptr, c.preloads);
    if (!c.preloads) {
      EXPECT_EQ(m->ringSize, 2506752u);
    }
  }
}

TEST_F(OpenTest, OneShotSettingsAreUsedOnlyWithTheirFlag) {
  const auto spec = SimpleSpec(5, 15, 1);
  MovieSetFrameRate(30, 1);
  MoviePtr without = OpenMemory(spec);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->rateNumerator, 15u);
  MoviePtr with = OpenMemory(spec, kOpenFrameRate);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->rateNumerator, 30u);
  EXPECT_EQ(with->rateDenominator, 1u);
  EXPECT_EQ(with->fileRateNumerator, 15u);
  EXPECT_EQ(with->latenessThreshold, 66u);
  MoviePtr after = OpenMemory(spec, kOpenFrameRate);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->rateNumerator, 15u) << "the override was reset when used";
  EXPECT_EQ(after->latenessThreshold, 133u);

  MovieSetSimulatedRate(100000);
  MoviePtr simulated = OpenFile(spec, kOpenSimulatedRate | kOpenNoFill);
  ASSERT_TRUE(simulated);
  EXPECT_EQ(simulated->reader.simulatedRate, 100000u);
}

TEST_F(OpenTest, RateZeroPlaysAsFastAsPossible) {
  MoviePtr m = OpenMemory(SimpleSpec(3, 0, 1));
  ASSERT_TRUE(m) << MovieLastError();
  EXPECT_EQ(m->latenessThreshold, 2000u);
}

TEST_F(OpenTest, SoundTrackChoice) {
  auto spec = SimpleSpec(3);
  spec.header.tracks = {PlayableTrack(22050, 3), PlayableTrack(22050, 7), PlayableTrack(11025, 7)};

  MovieSetSoundTrack(7);
  MoviePtr first = OpenMemory(spec);  // without the flag: position 0
  ASSERT_TRUE(first);
  EXPECT_EQ(first->soundTrack, 0u);
  first.reset();

  MoviePtr reset = OpenMemory(spec, kOpenSoundTrack);  // the ID was forgotten by the last open
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->soundTrack, kNone);
  EXPECT_EQ(reset->channel.ready, nullptr);
  reset.reset();

  MovieSetSoundTrack(7);
  MoviePtr chosen = OpenMemory(spec, kOpenSoundTrack);  // the first track with that ID
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->soundTrack, 1u);
  chosen.reset();

  MovieSetSoundTrack(9);
  MoviePtr missing = OpenMemory(spec, kOpenSoundTrack);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->soundTrack, kNone);
}

TEST_F(OpenTest, UnplayableOrRefusedTracksOpenSilently) {
  auto spec = SimpleSpec(3);
  spec.header.tracks = {{.column1 = 8192, .column2 = 0x40000000u | 22050, .id = 0}};
  MoviePtr unplayable = OpenMemory(spec);
  ASSERT_TRUE(unplayable);
  EXPECT_EQ(unplayable->soundTrack, kNone);
  EXPECT_EQ(sound_.opens, 0u);
  unplayable.reset();

  spec.header.tracks = {PlayableTrack(22050)};
  sound_.failOpen = true;
  MoviePtr refused = OpenMemory(spec);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->soundTrack, kNone);
  EXPECT_EQ(refused->channel.ready, nullptr);
  EXPECT_EQ(refused->workersRegistered & kSoundClientRegistered, 0u);
}

TEST_F(OpenTest, SoundOpensWithItsFormatRingPrerollAndResyncLimit) {
  struct Case {
    uint32_t column2, column1, latencyMs, wantRate, wantBits, wantChannels, wantRing, wantPreroll;
  };
  const Case cases[] = {
      // 22,050 Hz mono: 750 ms of 16-bit sound is 33,075 bytes, rounded down to 33,072. The
      // ring holds column 1, the channel's block (1,024 here) and the preroll, rounded up to 256.
      {0xC0000000u | 22050, 8192, 0, 22050, 16, 1, 42496, 33072},
      {0xC0000000u | 22050, 40000, 0, 22050, 16, 1, 74240, 33072},
      {0xE0000000u | 44100, 200000, 250, 44100, 16, 2, 289280, 88200},
      {0x80000000u | 11025, 100000, 0, 11025, 8, 1, 117760, 16536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.column2);
    sound_.latencyMs = c.latencyMs;
    auto spec = SimpleSpec(40, 30, 1);
    spec.header.tracks = {{.column1 = c.column1, .column2 = c.column2, .id = 0}};
    MoviePtr m = OpenMemory(spec);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->soundTrack, 0u);
    EXPECT_EQ(sound_.rate, c.wantRate);
    EXPECT_EQ(sound_.bits, c.wantBits);
    EXPECT_EQ(sound_.channels, c.wantChannels);
    EXPECT_EQ(m->eightBitOutput, c.wantBits == 8 ? 1u : 0u);
    EXPECT_EQ(m->soundRingSize, c.wantRing);
    EXPECT_EQ(m->prerollBytes, c.wantPreroll);
    EXPECT_EQ(m->soundRunning, 1u);
    EXPECT_EQ(m->lastResyncFrame, 40u - 22u) << "three quarters of a second before the end";
    EXPECT_EQ(m->clockSpeed, 0x10000u);
  }
}

TEST_F(OpenTest, ResynchronisationEndsThreeQuartersOfASecondBeforeTheEnd) {
  struct Case {
    uint32_t frames, num, den, lastResyncFrame;
  };
  const Case cases[] = {
      // At 30/1 three quarters of a second is 22 frames, more than the movie: never.
      {10, 30, 1, 0},
      // About four frames a second: 2 frames (3 x 4,294,967,295 passes 32 bits).
      {10, 0xFFFFFFFFu, 0x40000000u, 8},
      // A frame every 71 million seconds: no frame at all (4 x the denominator passes 32 bits).
      {10, 15, 0x40000000u, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.num << "/" << c.den);
    auto spec = SimpleSpec(c.frames, c.num, c.den);
    spec.header.tracks = {PlayableTrack(22050)};
    MoviePtr m = OpenMemory(spec);
    ASSERT_TRUE(m) << MovieLastError();
    ASSERT_EQ(m->soundTrack, 0u);
    EXPECT_EQ(m->lastResyncFrame, c.lastResyncFrame);
  }
}

TEST_F(OpenTest, OverriddenFrameRateScalesTheSoundRate) {
  struct Case {
    uint32_t fileNum, fileDen, num, den, rate, want;
  };
  const Case cases[] = {
      {15, 1, 30, 1, 22050, 44100},
      {15, 1, 15, 2, 22050, 11025},
      {30000, 1001, 30000, 1001, 44100, 44100},
      {0, 1, 30, 1, 22050, 22050},  // a file rate of 0 has no speed to scale from
      {15, 1, 0, 1, 22050, 22050},  // as fast as possible: left alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.fileNum << "/" << c.fileDen << " -> " << c.num << "/" << c.den);
    auto spec = SimpleSpec(3, c.fileNum, c.fileDen);
    spec.header.tracks = {PlayableTrack(c.rate)};
    MovieSetFrameRate(c.num, c.den);
    MoviePtr m = OpenMemory(spec, kOpenFrameRate);
    ASSERT_TRUE(m);
    EXPECT_EQ(sound_.rate, c.want);
  }
}

TEST_F(OpenTest, ClockSpeedComesFromTheChannel) {
  auto spec = SimpleSpec(3);
  spec.header.tracks = {PlayableTrack(22050)};
  sound_.clockSpeed = 0x8000;
  MoviePtr m = OpenMemory(spec);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->clockSpeed, 0x8000u);
}

TEST_F(OpenTest, MemoryMovieUsesTheCallersBytesAndLeavesThemAlone) {
  auto spec = SimpleSpec(4);
  spec.header.tracks = {PlayableTrack(22050)};
  spec.frames[2].picture = {9, 8, 7, 6};
  bytes_ = encode::BuildContainer(spec);
  const std::vector<uint8_t> before = bytes_;
  Movie* m = MovieOpen(bytes_.data(), kOpenMemory);
  ASSERT_NE(m, nullptr) << MovieLastError();
  EXPECT_EQ(m->workersRegistered & kReaderClientRegistered, 0u);
  EXPECT_GE(m->preload, bytes_.data());
  EXPECT_LT(m->preload, bytes_.data() + bytes_.size());
  MovieReadFrame(m, 3);
  EXPECT_EQ(m->frameData, bytes_.data() + (m->frameIndex[2] & ~1u));
  MovieClose(m);
  EXPECT_EQ(bytes_, before);  // and the address sanitizer sees no free of the caller's block
}

TEST_F(OpenTest, DescriptorAtAnOffsetIsReadAndLeftOpen) {
  auto spec = SimpleSpec(5);
  spec.frames[4].picture = {5, 5, 5, 5};
  std::vector<uint8_t> file(1000, 0xAA);  // something else in front of the movie
  const std::vector<uint8_t> movie = encode::BuildContainer(spec);
  file.insert(file.end(), movie.begin(), movie.end());
  const std::string path = dir_.File("bundle.bin");
  WriteFile(path, file);
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 1000, SEEK_SET), 1000);

  Movie* m = MovieOpen(&fd, kOpenDescriptor);
  ASSERT_NE(m, nullptr) << MovieLastError();
  MovieReadFrame(m, 5);
  ASSERT_EQ(m->frameLength, 4u);
  EXPECT_EQ(m->frameData[0], 5);
  MovieClose(m);
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's descriptor stays open";
  close(fd);
}

// Every refusal, with its message; the address sanitizer's leak check sees nothing left over.
TEST_F(OpenTest, RefusalsAndTheirMessages) {
  struct Case {
    const char* name;
    std::function<void(encode::ContainerSpec&)> damage;
    const char* message;  // null: what the container check says, not checked word for word
  };
  const Case cases[] = {
      {"bad magic", [](auto& s) { s.header.version = 'j'; }, "Not a Vexo file."},
      {"old magic", [](auto& s) { s.header.version = 'e'; }, "Not a Vexo file."},
      {"no frames", [](auto& s) { s.overrides.frameCount = 0; },
       "The file doesn't contain any compressed frames yet."},
      {"zero denominator", [](auto& s) { s.header.rateDenominator = 0; }, "Not a Vexo file."},
      {"zero width", [](auto& s) { s.header.width = 0; }, nullptr},
      {"index shorter than the frame count", [](auto& s) { s.overrides.frameCount = 4; }, nullptr},
      {"index goes backwards",
       [](auto& s) {
         s.overrides.indexEntries = {{2, 100}};
       },
       nullptr},
      {"frame longer than the largest", [](auto& s) { s.overrides.largestFrameSize = 1; }, nullptr},
      {"size field too small for the index", [](auto& s) { s.overrides.size = 40; }, nullptr},
      {"picture too large to allocate", [](auto& s) { s.header.width = s.header.height = 65536; },
       "Out of memory."},
  };
  for (const Case& c : cases) {
    for (bool fromFile : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (fromFile ? " (file)" : " (memory)"));
      auto spec = SimpleSpec(3);
      c.damage(spec);
      MoviePtr m = fromFile ? OpenFile(spec) : OpenMemory(spec);
      EXPECT_FALSE(m);
      if (c.message) {
        EXPECT_STREQ(MovieLastError(), c.message);
      } else {
        EXPECT_STRNE(MovieLastError(), "");
      }
    }
  }
  // A streamed movie whose frame buffer cannot be had (a small ring keeps it from preloading).
  auto huge = SimpleSpec(3);
  huge.overrides.largestFrameSize = 0xFFFFFFF0u;
  MovieSetIOSize(0);
  EXPECT_FALSE(OpenFile(huge, kOpenIOSize));
  EXPECT_STREQ(MovieLastError(), "Out of memory.");

  EXPECT_FALSE(MovieOpen(dir_.File("missing.qvk").c_str(), 0));
  EXPECT_STREQ(MovieLastError(), "Error opening file.");
  for (const uint32_t flags : {0u, uint32_t{kOpenMemory}, uint32_t{kOpenDescriptor}}) {
    MovieSetError("");
    EXPECT_FALSE(MovieOpen(nullptr, flags)) << "no name, flags " << flags;
    EXPECT_STREQ(MovieLastError(), "Error opening file.");
  }

  const std::string shortFile = dir_.File("short.qvk");
  WriteFile(shortFile, {'Q', 'V', 'K', 'i', 0, 0});
  EXPECT_FALSE(MovieOpen(shortFile.c_str(), 0));
  EXPECT_STREQ(MovieLastError(), "Not a Vexo file.");

  // A success clears the message.
  EXPECT_TRUE(OpenMemory(SimpleSpec(1)));
  EXPECT_STREQ(MovieLastError(), "");
}

TEST_F(OpenTest, LastErrorIsACopyOfTheText) {
  char text[] = "Error opening EXE file.";
  MovieSetError(text);
  text[0] = 'X';
  EXPECT_STREQ(MovieLastError(), "Error opening EXE file.");
  const std::string longText(400, 'a');
  MovieSetError(longText.c_str());
  EXPECT_EQ(std::strlen(MovieLastError()), 255u);
}

TEST_F(OpenTest, WorkersAreSharedAndGoneWithTheLastMovie) {
  auto spec = SimpleSpec(30);
  spec.header.tracks = {PlayableTrack(22050)};
  for (auto& f : spec.frames) f.picture.assign(4000, 0);
  MoviePtr a = OpenFile(spec);
  ASSERT_TRUE(a) << MovieLastError();
  EXPECT_EQ(a->workersRegistered, kReaderClientRegistered | kSoundClientRegistered);
  ServiceThread* reader = ReaderWorker();
  ServiceThread* sound = SoundWorker();
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(sound, nullptr);

  MoviePtr b = OpenFile(spec, 0, "second.qvk");
  ASSERT_TRUE(b);
  EXPECT_EQ(ReaderWorker(), reader);
  EXPECT_EQ(SoundWorker(), sound);
  a.reset();
  EXPECT_EQ(ReaderWorker(), reader);
  EXPECT_EQ(SoundWorker(), sound);
  b.reset();
  EXPECT_EQ(ReaderWorker(), nullptr);
  EXPECT_EQ(SoundWorker(), nullptr);

  // Without a reader worker asked for, and silent: no workers at all.
  MoviePtr quiet = OpenFile(SimpleSpec(3), kOpenNoReaderWorker);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->workersRegistered, 0u);
  EXPECT_EQ(ReaderWorker(), nullptr);
  EXPECT_EQ(SoundWorker(), nullptr);
}

TEST_F(OpenTest, SoundSystemRules) {
  // The fixture installed the fake, and this test binary has opened channels by now or will:
  // open one to be sure the count is non-zero.
  auto spec = SimpleSpec(2);
  spec.header.tracks = {PlayableTrack(22050)};
  ASSERT_TRUE(OpenMemory(spec));
  EXPECT_EQ(MovieSetSoundSystem(nullptr, 0), 0u);
  EXPECT_EQ(MovieSetSoundSystem([](uint32_t) -> SoundChannelOpen { return nullptr; }, 0), 0u)
      << "a different system is refused once a channel was opened";
  EXPECT_EQ(MovieSetSoundSystem(&FakeSound::Opener, 0), 1u) << "the same one is called again";
}

}  // namespace
}  // namespace vexo::test
