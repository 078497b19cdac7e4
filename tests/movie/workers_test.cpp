// Movies and the background workers: two movies streaming and sounding at once through the
// shared workers, one closed while the other plays (run under the thread sanitizer too), and a
// movie that goes on without a worker that could not be started.
#include <chrono>
#include <thread>

#include "movie/movie_internal.h"
#include "movie_fixture.h"
#include "runtime/test_hooks.h"
#include "vexo/service.h"

namespace vexo::test {
namespace {

class WorkersTest : public MovieTest {
 protected:
  // A movie of 3,000-byte pictures streamed through an 8 KiB ring, so the reader worker has
  // work on every frame.
  MoviePtr OpenStreamed(const SoundMovie& movie, const char* name) {
    WriteFile(dir_.File(name), encode::BuildContainer(movie.spec));
    MovieSetIOSize(8192);
    return MoviePtr(MovieOpen(dir_.File(name).c_str(), kOpenIOSize));
  }
  static void Step(Movie* m) {
    ASSERT_EQ(MovieDecodeFrame(m), 0u);
    MovieWait(m);
    if (m->currentFrame < m->frameCount) MovieNextFrame(m);
  }
  static std::vector<uint8_t> Received(Movie* m) {
    MovieServiceSound(m);
    LockClient(&m->soundClient);
    std::vector<uint8_t> bytes = FakeSound::Of(m).bytes;
    UnlockClient(&m->soundClient);
    return bytes;
  }
};

TEST_F(WorkersTest, TwoMoviesShareTheWorkersAndOneClosesWhileTheOtherPlays) {
  sound_.blockInputBytes = 0;
  const SoundMovie movie = MakeSoundMovie(40, 22050, 1, 15, 1, 3000);
  MoviePtr a = OpenStreamed(movie, "a.qvk");
  MoviePtr b = OpenStreamed(movie, "b.qvk");
  ASSERT_TRUE(a && b) << MovieLastError();
  ASSERT_EQ(a->ringSize, 8192u);
  ASSERT_EQ(a->workersRegistered, kReaderClientRegistered | kSoundClientRegistered);
  ASSERT_EQ(b->workersRegistered, kReaderClientRegistered | kSoundClientRegistered);
  ServiceThread* reader = ReaderWorker();
  ServiceThread* sound = SoundWorker();

  for (uint32_t f = 1; f <= 15; ++f) {
    Step(a.get());
    Step(b.get());
    std::this_thread::sleep_for(
        std::chrono::milliseconds(4));  // let the workers run between frames
  }
  a.reset();
  EXPECT_EQ(ReaderWorker(), reader);
  EXPECT_EQ(SoundWorker(), sound);
  for (uint32_t f = 16; f <= 40; ++f) {
    Step(b.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  EXPECT_EQ(b->readError, 0u);
  EXPECT_EQ(b->framesDecoded, 40u);
  EXPECT_EQ(Received(b.get()), movie.Pcm(1, 40));
  b.reset();
  EXPECT_EQ(ReaderWorker(), nullptr);
  EXPECT_EQ(SoundWorker(), nullptr);
}

TEST_F(WorkersTest, AMovieGoesOnWithoutAWorkerThatCouldNotStart) {
  struct Case {
    uint32_t failures;
    uint32_t registered;
  };
  // The sound worker is created first, then the reader worker.
  const Case cases[] = {{1, kReaderClientRegistered}, {2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.failures << " failed starts");
    sound_.blockInputBytes = 0;
    const SoundMovie movie = MakeSoundMovie(30, 22050, 1, 15, 1, 3000);
    ServiceFailNextCreates(c.failures);
    MoviePtr m = OpenStreamed(movie, "alone.qvk");
    ServiceFailNextCreates(0);
    ASSERT_TRUE(m) << MovieLastError();
    EXPECT_EQ(m->workersRegistered, c.registered);
    EXPECT_EQ(SoundWorker(), nullptr);
    EXPECT_EQ(ReaderWorker() != nullptr, (c.registered & kReaderClientRegistered) != 0);
    for (uint32_t f = 1; f <= 30; ++f) Step(m.get());
    EXPECT_EQ(m->readError, 0u);
    EXPECT_EQ(Received(m.get()), movie.Pcm(1, 30)) << "the main thread feeds the sound itself";
    m.reset();
    EXPECT_EQ(ReaderWorker(), nullptr);
  }
}

}  // namespace
}  // namespace vexo::test
