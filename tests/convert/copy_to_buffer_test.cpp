// CopyToBuffer's own work: the late-frame skip decision and its counters, the reader top-up,
// bottom-up destinations, the planar format's parity rules, and the calls that write nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "convert/tables.h"
#include "movie_fixture.h"
#include "support/fake_clock.h"
#include "vexo/convert.h"

namespace vexo::test {
namespace {

constexpr uint32_t kWhole3 = 3 | kCopyWholeFrame;

class SkipTest : public testing::Test {
 protected:
  SkipTest() : m_(32, 16, false), clock_(5000), out_(32 * 16 * 4, 0xEE) {
    Movie* mv = m_.movie();
    mv->soundTrack = 0;
    mv->rateNumerator = 30;
    mv->rateDenominator = 1;
    mv->latenessThreshold = 66;
    mv->clockOrigin = 1000;
    mv->framesAtOrigin = 0;
    mv->framesDecoded = 1;  // due 33 ms after the origin
  }
  // Sets the clock `late` ms after frame 1's due time.
  void LateBy(uint32_t late) { clock_.Set(1000 + 33 + late); }
  int32_t Copy(uint32_t flags = kWhole3) {
    std::fill(out_.begin(), out_.end(), 0xEE);
    return CopyToBuffer(m_.movie(), out_.data(), 128, 16, 0, 0, flags);
  }
  bool Written() const { return out_[3] == 0; }  // the fourth byte of pixel 0

  TestMovie m_;
  FakeClock clock_;
  std::vector<uint8_t> out_;
};

TEST_F(SkipTest, FourLateFramesInARowSkipThreeAndConvertTheFourth) {
  Movie* mv = m_.movie();
  LateBy(67);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Copy(), 1);
    EXPECT_FALSE(Written());
    EXPECT_EQ(mv->lastCopySkipped, 1u);
  }
  EXPECT_EQ(mv->skippedBlits, 3u);
  EXPECT_EQ(Copy(), 0);
  EXPECT_TRUE(Written());
  EXPECT_EQ(mv->skippedBlits, 3u);
  EXPECT_EQ(mv->consecutiveLate, 0u);
  // The converted frame is shown: the accumulated changes may be cleared again.
  EXPECT_EQ(mv->lastCopySkipped, 0u);
  EXPECT_EQ(Copy(), 1);  // the count starts again
  EXPECT_EQ(mv->skippedBlits, 4u);
}

TEST_F(SkipTest, NeverSkipConvertsLateFramesAndStillReportsThem) {
  Movie* mv = m_.movie();
  LateBy(500);
  EXPECT_EQ(Copy(kWhole3 | kCopyNeverSkip), 1);
  EXPECT_TRUE(Written());
  mv->flags = kOpenNeverSkip;  // the movie's own flag does the same
  EXPECT_EQ(Copy(), 1);
  EXPECT_TRUE(Written());
  EXPECT_EQ(mv->skippedBlits, 0u);
  EXPECT_EQ(mv->lastCopySkipped, 0u);
}

TEST_F(SkipTest, FramesLateWithinTheThresholdOrOnTimeEndARun) {
  Movie* mv = m_.movie();
  for (uint32_t late : {66u, 0u}) {
    LateBy(1000);
    EXPECT_EQ(Copy(), 1);
    EXPECT_EQ(Copy(), 1);
    EXPECT_EQ(mv->consecutiveLate, 2u);
    LateBy(late);
    EXPECT_EQ(Copy(), 0);
    EXPECT_EQ(mv->consecutiveLate, 0u);
    EXPECT_EQ(mv->lastCopySkipped, 0u);
  }
  clock_.Set(1000 + 10);  // early
  mv->consecutiveLate = 2;
  mv->lastCopySkipped = 1;
  EXPECT_EQ(Copy(), 0);
  EXPECT_EQ(mv->lastCopySkipped, 0u);
  EXPECT_EQ(mv->consecutiveLate, 0u);
}

TEST_F(SkipTest, NoDecisionWithoutSoundWithoutRateOrWhilePaused) {
  Movie* mv = m_.movie();
  LateBy(1000);
  struct Case {
    uint32_t track, numerator, paused;
  };
  for (Case c : {Case{0xFFFFFFFFu, 30, 0}, Case{0, 0, 0}, Case{0, 30, 1}}) {
    mv->soundTrack = c.track;
    mv->rateNumerator = c.numerator;
    mv->paused = c.paused;
    EXPECT_EQ(Copy(), 0);
    EXPECT_TRUE(Written());
  }
  EXPECT_EQ(mv->skippedBlits, 0u);
}

TEST_F(SkipTest, TheClockStartsAtTheFirstCopyAndHonoursSpeedAndAdjustment) {
  Movie* mv = m_.movie();
  mv->clockOrigin = 0;
  mv->framesDecoded = 7;
  clock_.Set(4242);
  EXPECT_EQ(Copy(), 0);
  EXPECT_EQ(mv->clockOrigin, 4242u);
  EXPECT_EQ(mv->framesAtOrigin, 6u);
  // Two frames on, due at 66 ms; at speed 0.5, 33 ms: 33 + 66 is the last time within the
  // threshold.
  mv->framesDecoded = 8;
  mv->clockSpeed = 0x8000;
  clock_.Set(4242 + 33 + 66);
  EXPECT_EQ(Copy(), 0);
  clock_.Set(4242 + 33 + 67);
  EXPECT_EQ(Copy(), 1);
  mv->clockAdjustment = 1;  // the clock is held back by a millisecond
  EXPECT_EQ(Copy(), 0);
}

// The reader gets one top-up when its ring is below 75 % and nobody else is reading.
struct ReaderCalls {
  static inline uint32_t tries, unlocks, yields;
  static inline bool grant;
  static uint32_t TryLock(ServiceClient*) { return ++tries, grant ? 1u : 0u; }
  static void Unlock(ServiceClient*) { ++unlocks; }
  static void Yield() { ++yields; }
};

TEST(TopUp, OneFillStepWhenTheRingRunsLow) {
  struct Case {
    uint32_t buffered, ring;
    bool preload, readingNow, grant, noWorker;
    uint32_t fills, yields;
  };
  const Case cases[] = {
      {740, 999, false, false, true, false, 1, 0},  // 74 %
      {749, 999, false, false, true, false, 0, 0},  // (749 + 1) * 100 / 1000 = 75 %
      {0, 0xFFFFFFFF, false, false, true, false, 1, 0},
      {64000000, 64000000, false, false, true, false, 0,
       0},  // a full ring is 100 %, not a wrapped 32 %
      {0, 1000, true, false, true, false, 0, 0},
      {0, 1000, false, true, true, false, 0, 0},
      {0, 1000, false, false, false, false, 0, 1},  // lock busy: yield once
      {0, 1000, false, false, false, true, 0, 0},   // ... but not without a background reader
  };
  static const uint8_t kPreload[1] = {0};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buffered << "/" << c.ring);
    TestMovie m(16, 16, false);
    Movie* mv = m.movie();
    mv->reader.buffered = c.buffered;
    mv->reader.ringSize = c.ring;
    mv->reader.readingNow = c.readingNow;
    mv->preload = c.preload ? kPreload : nullptr;
    mv->flags = c.noWorker ? kOpenNoReaderWorker : 0;
    mv->reader.tryLock = ReaderCalls::TryLock;
    mv->reader.unlock = ReaderCalls::Unlock;
    mv->reader.yield = ReaderCalls::Yield;
    ReaderCalls::tries = ReaderCalls::unlocks = ReaderCalls::yields = 0;
    ReaderCalls::grant = c.grant;
    std::vector<uint8_t> out(16 * 16 * 4);
    CopyToBuffer(mv, out.data(), 64, 16, 0, 0, kWhole3);
    EXPECT_EQ(m.fillSteps(), c.fills);
    EXPECT_EQ(ReaderCalls::yields, c.yields);
    EXPECT_EQ(ReaderCalls::unlocks, c.fills);
    EXPECT_EQ(mv->reader.mainBusy, 0u);
  }
}

TEST(CopyToBufferCalls, NullArgumentsAndFormatZeroWriteNothing) {
  TestMovie m(16, 16, false);
  std::vector<uint8_t> out(16 * 16 * 4, 0xEE);
  EXPECT_EQ(CopyToBuffer(nullptr, out.data(), 64, 16, 0, 0, 3), 0);
  EXPECT_EQ(CopyToBuffer(m.movie(), nullptr, 64, 16, 0, 0, 3), 0);
  EXPECT_EQ(CopyToBuffer(m.movie(), out.data(), 64, 16, 0, 0, kCopyWholeFrame), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(16 * 16 * 4, 0xEE));
  m.movie()->flags =
      0x20000000 | kOpenGrayscale | kOpenAlpha;  // option and gray join the copy's flags
  CopyToBuffer(m.movie(), out.data(), 64, 16, 0, 0, kCopyWholeFrame);
  EXPECT_EQ(m.movie()->lastCopyFlags, kCopyWholeFrame | 0x20000000u | kOpenGrayscale);
}

// A bottom-up copy is the top-down copy with its rows in reverse order, for every format,
// display option (the doubled and interlaced rows included), path and routine set. The pitch
// is a multiple of 4, so both copies start at equally aligned addresses.
TEST(NegativePitch, TheTopLineGoesToTheRowCountedFromTheBottom) {
  convert::SetTimestampSource(
      nullptr);  // no votes: the same heads and doubling way for both copies
  const uint32_t width = 45, height = 37, destHeight = 2 * height + 14, y = 10;
  for (uint32_t format = 1; format <= 14; ++format) {
    const bool alpha = format >= 5 && format <= 8;
    TestMovie m(width, height, alpha);
    m.MarkSomeBlocks();
    const uint32_t pitch = (2 * width + 3) * 4;
    for (uint32_t option = 0; option < 8; ++option) {
      for (uint32_t extra :
           {kCopyWholeFrame, 0u, kCopyWholeFrame | kCopyNoSimd, uint32_t(kCopyNoSimd)}) {
        SCOPED_TRACE(testing::Message()
                     << "format " << format << " option " << option << " flags " << extra);
        const uint32_t flags = format | option << 28 | extra;
        std::vector<uint8_t> up(pitch * destHeight, 0xEE), down(pitch * destHeight, 0xEE);
        CopyToBuffer(m.movie(), up.data(), pitch, destHeight, 3, 0, flags);
        CopyToBuffer(m.movie(), down.data(), -static_cast<int32_t>(pitch), destHeight, 3, y, flags);
        for (uint32_t row = 0; row < destHeight; ++row) {
          // Top-down row k lands on memory row destHeight - y - 1 - k; the rows above stay
          // untouched.
          const uint32_t k = destHeight - y - 1 - row;
          std::vector<uint8_t> got(down.begin() + row * pitch, down.begin() + (row + 1) * pitch);
          std::vector<uint8_t> want(pitch, 0xEE);
          if (row <= destHeight - y - 1)
            want.assign(up.begin() + k * pitch, up.begin() + (k + 1) * pitch);
          ASSERT_EQ(got, want) << "memory row " << row;
        }
      }
    }
  }
  convert::ResetTimestampSource();
}

TEST(Planar, PositionsAndExtentsAreMadeEvenAndChromaFollowsTheLuma) {
  const uint32_t pitch = 40, destHeight = 20;
  for (uint32_t extra : {0u, uint32_t(kCopySwapRedBlue), uint32_t(kCopyGrayscale)}) {
    SCOPED_TRACE(extra);
    TestMovie m(21, 13, false);
    Movie* mv = m.movie();
    std::vector<uint8_t> out(pitch * destHeight * 3 / 2 + 16, 0xEE);
    EXPECT_EQ(CopyToBuffer(mv, out.data(), pitch, destHeight, 3, 1, 15 | extra), 0);
    std::vector<uint8_t> want(out.size(), 0xEE);
    // x 3 -> 4 and y 1 -> 2, each extent one shorter and then even: 20 x 12 luma, 10 x 6 chroma.
    for (uint32_t r = 0; r < 12; ++r) {
      for (uint32_t c = 0; c < 20; ++c) want[(2 + r) * pitch + 4 + c] = m.Y(r, c);
    }
    const uint8_t* v = m.firstChroma();
    const uint8_t* u = m.secondChroma();
    if (extra == kCopySwapRedBlue) std::swap(u, v);
    for (uint32_t r = 0; r < 6; ++r) {
      for (uint32_t c = 0; c < 10; ++c) {
        size_t at = pitch * destHeight + (1 + r) * (pitch / 2) + 2 + c;
        bool gray = extra == kCopyGrayscale;
        want[at] = gray ? 128 : v[r * mv->chromaWidth + c];
        want[at + (pitch / 2) * (destHeight / 2)] = gray ? 128 : u[r * mv->chromaWidth + c];
      }
    }
    EXPECT_EQ(out, want);
    // Bottom-up planar buffers get nothing.
    std::vector<uint8_t> untouched(out.size(), 0xEE);
    EXPECT_EQ(CopyToBuffer(mv, untouched.data() + pitch * (destHeight - 1),
                           -static_cast<int32_t>(pitch), destHeight, 0, 0, 15),
              0);
    EXPECT_EQ(untouched, std::vector<uint8_t>(out.size(), 0xEE));
  }
}

// A picture as wide as the buffer's pitch and its own planes goes over in one block per plane:
// planes large enough for the string move (64 KB and up), at odd destination addresses and a
// row offset, with the bytes around them untouched.
TEST(Planar, WholePlanesGoOverInOneBlockEach) {
  const uint32_t size = 512, destHeight = size + 4;
  TestMovie m(size, size, false);
  Movie* mv = m.movie();
  ASSERT_EQ(mv->alignedWidth, size);
  const size_t planeBytes = size * size, chromaBytes = planeBytes / 4;
  ASSERT_GE(chromaBytes, 64u * 1024);
  for (uint32_t misalign : {0u, 3u}) {
    for (uint32_t y : {0u, 2u}) {
      SCOPED_TRACE(testing::Message() << "misalign " << misalign << " y " << y);
      std::vector<uint8_t> out(misalign + size_t{size} * destHeight * 3 / 2 + 64, 0xEE);
      uint8_t* dest = out.data() + misalign;
      EXPECT_EQ(CopyToBuffer(mv, dest, size, destHeight, 0, y, 15), 0);
      std::vector<uint8_t> want(out.size(), 0xEE);
      uint8_t* w = want.data() + misalign;
      std::memcpy(w + size_t{y} * size, m.luma(), planeBytes);
      uint8_t* v = w + size_t{size} * destHeight;
      uint8_t* u = v + size_t{size / 2} * (destHeight / 2);
      std::memcpy(v + size_t{y / 2} * (size / 2), m.firstChroma(), chromaBytes);
      std::memcpy(u + size_t{y / 2} * (size / 2), m.secondChroma(), chromaBytes);
      EXPECT_EQ(out, want);
    }
  }
}

}  // namespace
}  // namespace vexo::test
