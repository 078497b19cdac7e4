// The file reader: direct reads, the ring and its repositioning, exhaustion, fill levels,
// simulated device speed on the fake clock, descriptors at an offset, and the worker's view.
#include "vexo/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "vexo/service.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Byte i of every test file; differs between neighbouring blocks at the same block offset.
uint8_t Pattern(uint32_t i) {
  return static_cast<uint8_t>(i * 131 + (i >> 12) * 7 + 1);
}

Bytes PatternBytes(uint32_t size, uint32_t from = 0) {
  Bytes b(size);
  for (uint32_t i = 0; i < size; ++i) b[i] = Pattern(from + i);
  return b;
}

class ReaderTest : public testing::Test {
 protected:
  ~ReaderTest() override {
    if (r_.CloseReader) r_.CloseReader(&r_);
  }

  // A file of fileSize pattern bytes read as a movie of dataSize bytes through a ring.
  void Open(uint32_t fileSize, uint32_t dataSize, uint32_t ringSize, uint32_t rate = 0) {
    path_ = dir_.File("movie.qvk");
    vexo::test::WriteFile(path_, PatternBytes(fileSize));
    ASSERT_EQ(OpenFileReader(&r_, path_.c_str(), 0), 1u);
    ring_.assign(ringSize, 0);
    r_.SetBuffer(&r_, ring_.data(), ringSize, dataSize, rate);
  }

  uint32_t Fill() {
    uint32_t blocks = 0;
    while (r_.FillStep(&r_) != 0) ++blocks;
    return blocks;
  }

  // Reads through the ring and checks the bytes against the file.
  void Stream(uint32_t offset, uint32_t size) {
    const uint32_t from = offset == kReaderCurrentPosition ? r_.consumerPosition : offset;
    Bytes got(size);
    ASSERT_EQ(r_.ReadStream(&r_, 0, offset, got.data(), size), size);
    ASSERT_EQ(got, PatternBytes(size, from)) << "at " << from;
    EXPECT_EQ(r_.consumerPosition, from + size);
  }

  void ExpectInvariants() {
    EXPECT_EQ(r_.buffered + r_.free, r_.ringSize);
    EXPECT_EQ(r_.devicePosition - r_.consumerPosition, r_.buffered);
    const size_t readAt = r_.ringRead - r_.ringStart, writeAt = r_.ringWrite - r_.ringStart;
    EXPECT_EQ((readAt + r_.buffered) % r_.ringSize, writeAt % r_.ringSize);
  }

  vexo::test::TempDir dir_;
  std::string path_;
  MovieReader r_{};
  Bytes ring_;
};

TEST_F(ReaderTest, RoundsBufferSizes) {
  Open(100, 100, 10000);
  EXPECT_EQ(r_.ringSize, 8192u);  // SetBuffer rounds down
  for (auto [in, out] : {std::pair{0u, 0u},
                         {1u, 4096u},
                         {4096u, 4096u},
                         {4097u, 8192u},
                         {0xFFFFF000u, 0xFFFFF000u}}) {
    EXPECT_EQ(r_.RoundBufferSize(&r_, in), out) << in;
  }
}

TEST_F(ReaderTest, StreamsWholeFileOnceThroughTheRing) {
  // 50,000 bytes: twelve whole blocks and a 848-byte tail that only a direct read fetches.
  const uint32_t size = 50000;
  Open(size, size, 16384);
  Bytes header(44);
  ASSERT_EQ(r_.ReadAt(&r_, 0, header.data(), 44), 44u);
  Bytes tables(100);
  ASSERT_EQ(r_.ReadAt(&r_, kReaderCurrentPosition, tables.data(), 100), 100u);
  EXPECT_EQ(tables, PatternBytes(100, 44));

  EXPECT_EQ(Fill(), 4u);  // the ring is full
  ExpectInvariants();
  Stream(kReaderCurrentPosition, 1000);
  EXPECT_EQ(r_.deviceBytes, 16384u);  // served from the ring (ReadAt is not counted)

  const uint32_t sizes[] = {1, 4095, 4096, 9000, 3, 7777};
  for (int i = 0; r_.consumerPosition < size; ++i) {
    Fill();
    ExpectInvariants();
    Stream(kReaderCurrentPosition, std::min(sizes[i % 6], size - r_.consumerPosition));
  }
  EXPECT_EQ(r_.deviceBytes, size - 144);  // every byte came from the device exactly once
  EXPECT_EQ(r_.highestFill, 16384u);
  EXPECT_EQ(r_.FillStep(&r_), 0u);
  EXPECT_EQ(r_.exhausted, 0u);
}

TEST_F(ReaderTest, LastPartialBlockIsReadDirectly) {
  Open(10000, 10000, 65536);
  EXPECT_EQ(Fill(), 2u);            // 8192 bytes; 1808 are less than a block
  EXPECT_EQ(r_.fillTarget, 8192u);  // so the ring counts as full there
  EXPECT_EQ(ReaderFillPercent(&r_), 100u);
  Stream(0, 10000);
  EXPECT_EQ(r_.deviceBytes, 10000u);
  EXPECT_EQ(r_.exhausted, 0u);
}

TEST_F(ReaderTest, SkipsForwardInsideTheRingWithoutTheDevice) {
  Open(100000, 100000, 16384);
  Fill();
  Stream(0, 8192);
  EXPECT_EQ(Fill(), 2u);  // the write pointer wraps to the ring's start
  const uint32_t device = r_.deviceBytes;
  // 8192 further is exactly the ring's end: the read pointer stops there, and the next
  // read takes its bytes from the start.
  Stream(16384, 100);
  EXPECT_EQ(r_.ringRead, r_.ringStart + 100);
  Stream(20000, 4000);
  EXPECT_EQ(r_.deviceBytes, device);
  ExpectInvariants();
  EXPECT_EQ(r_.buffered, 24576u - 24000u);
}

TEST_F(ReaderTest, SeeksBackwardsAndBeyondByEmptyingTheRing) {
  for (uint32_t target : {0u, 5000u, 10009u, 26395u, 60001u}) {
    SCOPED_TRACE(target);
    Open(100000, 100000, 16384);
    Stream(10000, 10);  // a reposition with an empty ring: direct read
    Fill();
    ASSERT_EQ(r_.devicePosition, 10010u + 16384u);
    const uint32_t device = r_.deviceBytes;
    Stream(target, 3000);
    EXPECT_EQ(r_.deviceBytes, device + 3000);
    EXPECT_EQ(r_.buffered, 0u);
    EXPECT_EQ(r_.free, 16384u);
    Fill();
    Stream(kReaderCurrentPosition, 16384);  // the ring refills from the new place
    r_.CloseReader(&r_);
  }
}

TEST_F(ReaderTest, ShortReadStopsTheDeviceButTheRingIsStillHandedOut) {
  // The file holds 10,000 bytes of a 20,000-byte movie.
  Open(10000, 20000, 65536);
  EXPECT_EQ(r_.FillStep(&r_), 4096u);
  EXPECT_EQ(r_.FillStep(&r_), 4096u);
  EXPECT_EQ(r_.FillStep(&r_), 1808u);
  EXPECT_EQ(r_.exhausted, 1u);
  EXPECT_EQ(r_.FillStep(&r_), 0u);
  // Everything read ahead of the end comes out, through a skip inside the ring as well.
  Stream(0, 3000);
  Stream(5000, 4000);
  ExpectInvariants();
  // A read reaching past the end delivers what is left and no more, without the device.
  const uint32_t device = r_.deviceBytes;
  Bytes out(2000, 0xEE);
  EXPECT_EQ(r_.ReadStream(&r_, 0, kReaderCurrentPosition, out.data(), 2000), 1000u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 1000), PatternBytes(1000, 9000));
  EXPECT_EQ(Bytes(out.begin() + 1000, out.end()), Bytes(1000, 0xEE));
  EXPECT_EQ(r_.ReadStream(&r_, 0, kReaderCurrentPosition, out.data(), 100), 0u);
  EXPECT_EQ(r_.FillStep(&r_), 0u);
  EXPECT_EQ(r_.deviceBytes, device);
  // Going back (a seek) reads the device again from there, up to the end once more.
  for (uint32_t offset : {0u, 9000u}) {
    EXPECT_EQ(r_.ReadStream(&r_, 0, offset, out.data(), 2000), offset ? 1000u : 2000u) << offset;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + (offset ? 1000 : 2000)),
              PatternBytes(offset ? 1000 : 2000, offset))
        << offset;
  }
  EXPECT_EQ(r_.exhausted, 1u);
  EXPECT_EQ(r_.FillStep(&r_), 0u);

  // The same through a direct read, without a ring.
  r_.CloseReader(&r_);
  Open(10000, 20000, 0);
  Bytes all(20000);
  EXPECT_EQ(r_.ReadStream(&r_, 0, 0, all.data(), 20000), 10000u);
  EXPECT_EQ(r_.exhausted, 1u);
  EXPECT_EQ(r_.ReadStream(&r_, 0, kReaderCurrentPosition, all.data(), 1), 0u);
}

TEST(ReaderFill, Percentages) {
  struct {
    uint32_t buffered, target, percent;
  } rows[] = {
      {0, 0, 100},  // nothing wanted counts as full
      {0, 99, 1},
      {48, 99, 49},
      {49, 99, 50},
      {64000000, 64000000, 100},     // a full 64 MB ring: no 32-bit wrap
      {0xFFFFFFFF, 0, 0xFFFFFFFFu},  // saturates
  };
  for (auto row : rows) {
    MovieReader r{};
    r.buffered = row.buffered;
    r.fillTarget = row.target;
    EXPECT_EQ(ReaderFillPercent(&r), row.percent) << row.buffered << "/" << row.target;
  }
}

TEST_F(ReaderTest, FillTargetCountsWithinOneBlockAsFull) {
  Open(200000, 200000, 65536);
  Fill();
  Stream(0, 100);
  // 65,436 buffered of a target of 65,536: within a block, so the target drops to buffered.
  EXPECT_EQ(r_.fillTarget, r_.buffered);
  Stream(kReaderCurrentPosition, 10000);
  EXPECT_EQ(r_.fillTarget, 65536u);
  EXPECT_EQ(ReaderFillPercent(&r_), (55436u + 1) * 100 / 65537);
}

TEST_F(ReaderTest, SimulatedRatePacesOnTheClock) {
  vexo::test::FakeClock clock;
  clock.SetStepPerRead(1);  // each reading moves on 1 ms, so the waiting loop ends
  // 1,000,000 bytes at 100,000 bytes a second.
  Open(1000000, 1000000, 65536, 100000);
  const uint32_t start = clock.Now();
  while (r_.consumerPosition < 1000000) {
    Fill();
    Stream(kReaderCurrentPosition, std::min(65536u, 1000000 - r_.consumerPosition));
  }
  EXPECT_NEAR(double(clock.Now() - start), 10000.0, 300.0);
  EXPECT_GE(r_.deviceTime, 9700u);
  EXPECT_EQ(r_.deviceBytes, 1000000u);
}

TEST_F(ReaderTest, CountsIdleAndBackgroundReadTime) {
  vexo::test::FakeClock clock;
  clock.SetStepPerRead(1);
  Open(100000, 100000, 65536);
  r_.FillStep(&r_);
  EXPECT_GT(r_.idleReadTime, 0u);
  EXPECT_EQ(r_.backgroundReadTime, 0u);
  r_.mainBusy = 1;
  r_.FillStep(&r_);
  EXPECT_GT(r_.backgroundReadTime, 0u);
  EXPECT_EQ(r_.deviceTime, r_.idleReadTime + r_.backgroundReadTime);
  EXPECT_EQ(r_.readingNow, 0u);
  const uint32_t foreground = r_.foregroundTime;
  Stream(0, 10);
  EXPECT_GT(r_.foregroundTime, foreground);
}

TEST_F(ReaderTest, ReadsThroughADescriptorAtAnOffset) {
  // 777 bytes of something else, then the movie; the reader counts from the movie's start.
  path_ = dir_.File("bundle");
  Bytes file(777, 0x5A);
  Bytes movie = PatternBytes(30000);
  file.insert(file.end(), movie.begin(), movie.end());
  vexo::test::WriteFile(path_, file);
  const int fd = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 777, SEEK_SET), 777);
  ASSERT_EQ(OpenFileReader(&r_, &fd, 0x00800000), 1u);
  EXPECT_EQ(r_.baseOffset, 777u);
  EXPECT_EQ(ReaderFileLength(&r_), 30000u);

  Bytes header(44);
  ASSERT_EQ(r_.ReadAt(&r_, 0, header.data(), 44), 44u);
  EXPECT_EQ(header, PatternBytes(44));
  ring_.assign(8192, 0);
  r_.SetBuffer(&r_, ring_.data(), 8192, 30000, 0);
  Fill();
  Stream(100, 20000);
  Stream(5, 10);

  r_.CloseReader(&r_);
  r_.CloseReader = nullptr;
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 777);  // the caller's descriptor is open and unmoved
  close(fd);
}

TEST(ReaderOpen, MissingFile) {
  MovieReader r{};
  EXPECT_EQ(OpenFileReader(&r, "/nonexistent/movie.qvk", 0), 0u);
}

// Lock callbacks that record what the reader asked for.
struct LockLog {
  int locks = 0, unlocks = 0, tries = 0, yields = 0;
  bool refuse = false;
};
LockLog gLog;

TEST_F(ReaderTest, TakesItsLockAndGivesWayWhenBusy) {
  Open(100000, 100000, 16384);
  gLog = {};
  r_.lock = [](ServiceClient*) { ++gLog.locks; };
  r_.unlock = [](ServiceClient*) { ++gLog.unlocks; };
  r_.tryLock = [](ServiceClient*) -> uint32_t { return ++gLog.tries, gLog.refuse ? 0 : 1; };
  r_.yield = [] { ++gLog.yields; };

  gLog.refuse = true;
  EXPECT_EQ(r_.FillStep(&r_), 0xFFFFFFFFu);
  EXPECT_EQ(gLog.yields, 1);
  EXPECT_EQ(r_.deviceBytes, 0u);
  gLog.refuse = false;
  EXPECT_EQ(r_.FillStep(&r_), 4096u);
  EXPECT_EQ(gLog.unlocks, 1);

  Stream(kReaderCurrentPosition, 100);  // served from the ring: no lock
  EXPECT_EQ(gLog.locks, 0);
  Stream(50000, 100);  // repositions and reads directly, locked once
  EXPECT_EQ(gLog.locks, 1);
  EXPECT_EQ(gLog.locks + gLog.tries - 1, gLog.unlocks);
}

TEST_F(ReaderTest, WorkerNeed) {
  Open(100000, 20000, 16384);
  r_.fillTarget = 16384;
  // Empty: urgent, the emptier the more.
  EXPECT_EQ(ReaderServiceNeed(&r_, 5), 0xFFFFFFFFu - 0);
  ReaderServiceWork(&r_, 5);
  EXPECT_EQ(r_.lastServiceTick, 5u);
  EXPECT_EQ(ReaderServiceNeed(&r_, 5), 0xFFFFFFFFu - 25);
  ReaderServiceWork(&r_, 5);
  ReaderServiceWork(&r_, 5);
  // Half full: served once this tick, then it waits its turn by the tick of its last service.
  EXPECT_EQ(ReaderServiceNeed(&r_, 5), 0u);
  EXPECT_EQ(ReaderServiceNeed(&r_, 6), 0x80000000u - 5);
  ReaderServiceWork(&r_, 6);
  ReaderServiceWork(&r_, 6);
  EXPECT_EQ(r_.buffered, 16384u);

  // A FillStep that found nothing to do ends the reader's turn for this tick even below
  // half full, or the pass would spin on it.
  Stream(0, 16000);
  ReaderServiceWork(&r_, 7);  // 3,616 bytes of the movie left: less than a block
  EXPECT_EQ(r_.lastFillResult, 0u);
  r_.fillTarget = 16384;  // as a read on the main thread may set it meanwhile
  ASSERT_LT(ReaderFillPercent(&r_), 50u);
  EXPECT_EQ(ReaderServiceNeed(&r_, 7), 0u);
  EXPECT_EQ(ReaderServiceNeed(&r_, 8), 0xFFFFFFFFu - ReaderFillPercent(&r_));

  // An exhausted reader never needs service again.
  r_.exhausted = 1;
  EXPECT_EQ(ReaderServiceNeed(&r_, 8), 0u);
}

TEST_F(ReaderTest, StreamsWhileItsWorkerFillsTheRing) {
  const uint32_t size = 3000000;
  Open(size, size, 65536);
  r_.lock = LockClient;
  r_.tryLock = TryLockClient;
  r_.unlock = UnlockClient;
  r_.yield = YieldProcessor;
  ServiceThread* worker = CreateServiceThread(1000);
  ASSERT_NE(worker, nullptr);
  RegisterClient(
      worker, &r_.client,
      [](ServiceClient* c, uint32_t tick) {
        return ReaderServiceNeed(reinterpret_cast<MovieReader*>(reinterpret_cast<uint8_t*>(c) -
                                                                offsetof(MovieReader, client)),
                                 tick);
      },
      [](ServiceClient* c, uint32_t tick) {
        ReaderServiceWork(reinterpret_cast<MovieReader*>(reinterpret_cast<uint8_t*>(c) -
                                                         offsetof(MovieReader, client)),
                          tick);
      });
  ResumeService(worker);

  const uint32_t sizes[] = {5000, 1, 70000, 4096, 333};
  for (int i = 0; r_.consumerPosition < size; ++i) {
    if (i % 50 == 7 && r_.consumerPosition + 3010 <= size) {
      Stream(r_.consumerPosition + 3000, 10);  // a skip, inside the ring or not
    } else {
      Stream(kReaderCurrentPosition, std::min(sizes[i % 5], size - r_.consumerPosition));
    }
  }
  EXPECT_EQ(UnregisterClients(worker, &r_.client, nullptr, nullptr, 1), 1u);
  EXPECT_EQ(r_.exhausted, 0u);
}

}  // namespace
