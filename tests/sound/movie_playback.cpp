// Each backend playing a movie with a tone through the movie core, on a manual device with a
// fake clock: the device must play the decoded PCM in order after nothing but silence, and
// pausing, switching off and on, and a stalled main thread must behave as the player expects.
// Then the two device backends in real time on the system's audio device, whose disk driver
// keeps every byte the device played. Once a movie has had sound a process cannot change its
// sound system, so each group runs in a process of its own: --gtest_filter=Ring/*, Queue/*,
// Recording/*, NoDevice.*, DiskRing/* or DiskQueue/* (CMakeLists registers the six runs).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <thread>

#include "backend_fixture.h"
namespace vexo::movie {}  // namespace vexo::movie
#include "movie/movie_fixture.h"
#include "runtime/test_hooks.h"
#include "support/foreign_movies.h"
#include "support/stall_watch.h"
#include "support/temp_dir.h"
#include "vexo/service.h"

namespace vexo::test {
namespace {

constexpr uint32_t kStepMs = 5;
constexpr uint32_t kFrames = 45;  // three seconds at 15 frames a second

class MoviePlayback : public BackendTest {
 protected:
  void TearDown() override {
    movie_.reset();
    BackendTest::TearDown();
  }

  void Start(Backend backend, const Format& f, uint32_t frames = kFrames) {
    backend_ = backend;
    format_ = f;
    ASSERT_EQ(MovieSetSoundSystem(OpenerOf(backend), 0), 1u);
    sound_ = MakeSoundMovie(frames, f.rate, f.channels);
    if (f.bits == 8) sound_.spec.header.tracks[0].column2 &= ~0x40000000u;
    bytes_ = encode::BuildContainer(sound_.spec);
    movie_.reset(MovieOpen(bytes_.data(), kOpenMemory));
    ASSERT_TRUE(movie_) << MovieLastError();
    ASSERT_NE(movie_->soundTrack, kNoSoundTrack);
    ASSERT_EQ(movie_->channel.bits, f.bits);
    preroll_ = movie_->prerollBytes * f.bits / 16;
  }

  // A movie of the foreign corpus, playing the track with this ID.
  void StartForeign(Backend backend, const ForeignShape& shape, uint32_t id) {
    backend_ = backend;
    ASSERT_EQ(MovieSetSoundSystem(OpenerOf(backend), 0), 1u);
    const ForeignMovie foreign = BuildForeignMovie(shape);
    const size_t t = foreign.Position(id);
    const ForeignTrack& track = shape.tracks.at(t);
    format_ = {track.rate, track.bits, track.channels};
    bytes_ = foreign.bytes;
    MovieSetSoundTrack(id);
    movie_.reset(MovieOpen(bytes_.data(), kOpenMemory | kOpenSoundTrack));
    ASSERT_TRUE(movie_) << MovieLastError();
    ASSERT_EQ(movie_->soundTrack, t);
    foreignPcm_ = InChannelFormat(foreign.Pcm(t), track.bits);
  }

  platform::AudioDevice* Device() { return DeviceOf(backend_, &movie_->channel); }

  // Five milliseconds pass: the device plays them (into `played`, or `into`), and unless the main
  // thread is stalled the player asks whether a frame is due and, when it is, decodes it and moves
  // on. After the last frame it lets the sound play out, as the player does before closing.
  void Step(bool mainThreadWorks = true, std::vector<uint8_t>* into = nullptr) {
    clock.Advance(kStepMs);
    elapsedMs += kStepMs;
    const uint32_t frame = format_.bits / 8 * format_.channels;
    const uint64_t due = elapsedMs * frame * format_.rate / 1000 / frame * frame;
    if (platform::AudioDevice* d = Device()) {
      std::vector<uint8_t>& out = into ? *into : played;
      const size_t at = out.size();
      out.resize(at + (due - devicePos));
      platform::AudioDevicePull(d, out.data() + at, static_cast<uint32_t>(due - devicePos));
    }
    devicePos = due;
    if (!mainThreadWorks) return;
    Movie* m = movie_.get();
    if (lastDecoded_) {
      MovieSoundLeft(m);
      return;
    }
    if (MovieWait(m) != 0) return;
    MovieDecodeFrame(m);
    if (m->currentFrame == m->frameCount) {
      lastDecoded_ = true;
      return;
    }
    const uint32_t skips = m->soundSkips;
    const uint32_t decoded = m->currentFrame;
    MovieNextFrame(m);
    if (m->soundSkips != skips) {
      resyncAt_ = played.size();
      resyncFrame_ = decoded;
    }
  }
  void PlayUntilFrame(uint32_t frame) {
    while (movie_->currentFrame < frame && !lastDecoded_) Step();
  }
  // To the last frame, then until the sound has played out (and 100 ms more).
  void PlayToTheEnd() {
    while (!lastDecoded_) Step();
    for (int i = 0; i < 600 && MovieSoundLeft(movie_.get()) != 0; ++i) Step();
    EXPECT_EQ(MovieSoundLeft(movie_.get()), 0u) << "the sound plays out";
    for (int i = 0; i < 20; ++i) Step();
  }

  // The decoded PCM of frames from … to, as the channel plays it.
  std::vector<uint8_t> Pcm(uint32_t from, uint32_t to) const {
    return InDeviceFormat(sound_.Pcm(from, to), format_.bits);
  }
  uint8_t Silence() const { return platform::AudioSilenceByte(format_.bits); }

  // Closes the movie; for the recording backend what it was given becomes `played`.
  void Finish() {
    const uint32_t skips = movie_->soundSkips;
    movie_.reset();
    soundSkips_ = skips;
    if (backend_ != Backend::kRecording) return;
    RecordingSoundInfo info{};
    ASSERT_EQ(RecordingSoundGet(nullptr, &info), 1u);
    played.assign(info.data, info.data + info.bytes);
  }

  // played[from, to) is silence and then the start of `expected`.
  void ExpectStartOf(const std::vector<uint8_t>& expected, size_t from, size_t to) {
    std::vector<uint8_t> part(played.begin() + from, played.begin() + to);
    const size_t skipPlayed = LeadingSilence(part, Silence());
    const size_t skipExpected = LeadingSilence(expected, Silence());
    part.erase(part.begin(), part.begin() + skipPlayed);
    ASSERT_LE(part.size() + skipExpected, expected.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), expected.begin() + skipExpected))
        << "not in order";
  }

  // From byte `from` on, the channel got (recording) or played (device) silence and then the
  // whole of `expected`. The silence the recording got is the preroll when sound starts anywhere
  // but at frame 1.
  void ExpectFrom(size_t from, const std::vector<uint8_t>& expected, bool preroll = true) {
    if (backend_ == Backend::kRecording) {
      std::vector<uint8_t> whole(preroll ? preroll_ : 0, Silence());
      whole.insert(whole.end(), expected.begin(), expected.end());
      EXPECT_EQ(std::vector<uint8_t>(played.begin() + from, played.end()), whole);
      return;
    }
    played.erase(played.begin(), played.begin() + from);
    ExpectPlayedInOrder(expected, Silence());
  }

  Backend backend_ = Backend::kRing;
  Format format_{};
  SoundMovie sound_;
  std::vector<uint8_t> bytes_;
  MoviePtr movie_;
  uint32_t preroll_ = 0;             // in the channel's bytes
  std::vector<uint8_t> foreignPcm_;  // the foreign movie's track as the channel plays it
  bool lastDecoded_ = false;
  size_t resyncAt_ = 0;
  uint32_t resyncFrame_ = 0;
  uint32_t soundSkips_ = 0;
};

struct PlaybackCase {
  Backend backend;
  Format format;
};

class SteadyPlayback : public MoviePlayback, public testing::WithParamInterface<PlaybackCase> {};

TEST_P(SteadyPlayback, TheDevicePlaysTheDecodedSoundAfterOnlySilence) {
  Start(GetParam().backend, GetParam().format);
  PlayToTheEnd();
  Finish();
  EXPECT_EQ(soundSkips_, 0u) << "steady playback never fell behind";
  ExpectFrom(0, Pcm(1, kFrames), false);
}

std::vector<PlaybackCase> Cases(Backend backend) {
  const Format formats[] = {{11025, 8, 1},  {11025, 16, 2}, {22050, 16, 2},
                            {22050, 8, 2},  {32000, 8, 1},  {44100, 16, 1},
                            {44100, 16, 2}, {48000, 8, 2},  {48000, 16, 2}};
  std::vector<PlaybackCase> cases;
  for (const Format& f : formats) cases.push_back({backend, f});
  return cases;
}

std::string CaseName(const testing::TestParamInfo<PlaybackCase>& info) {
  return FormatName(testing::TestParamInfo<Format>(info.param.format, info.index));
}

INSTANTIATE_TEST_SUITE_P(Ring, SteadyPlayback, testing::ValuesIn(Cases(Backend::kRing)), CaseName);
INSTANTIATE_TEST_SUITE_P(Queue, SteadyPlayback, testing::ValuesIn(Cases(Backend::kQueue)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Recording, SteadyPlayback, testing::ValuesIn(Cases(Backend::kRecording)),
                         CaseName);

// Movies shaped unlike our encoder's (packets carrying just their frame's sound or running up to
// a second ahead, column 1 exact, empty packets, sound shorter or longer than the picture): the
// device plays the whole track, in order, to its last sample, and nothing is skipped.
struct ForeignCase {
  Backend backend;
  size_t shape;
  uint32_t trackId;
};

class ForeignPlayback : public MoviePlayback, public testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignPlayback, TheDevicePlaysTheWholeTrack) {
  StartForeign(GetParam().backend, ForeignCorpus()[GetParam().shape], GetParam().trackId);
  PlayToTheEnd();
  Finish();
  EXPECT_EQ(soundSkips_, 0u) << "nothing was dropped or resynchronised";
  if (backend_ == Backend::kRecording) {
    EXPECT_EQ(played, foreignPcm_) << "the recording got every byte once";
    return;
  }
  ExpectPlayedInOrder(foreignPcm_, Silence());
  const size_t end = LeadingSilence(played, Silence()) + foreignPcm_.size() -
                     LeadingSilence(foreignPcm_, Silence());
  ASSERT_LE(end, played.size());
  EXPECT_EQ(std::vector<uint8_t>(played.begin() + end, played.end()),
            std::vector<uint8_t>(played.size() - end, Silence()))
      << "only silence after the end";
}

std::vector<ForeignCase> ForeignCases(Backend backend) {
  std::vector<ForeignCase> cases;
  for (size_t s = 0; s < ForeignCorpus().size(); ++s) {
    for (const ForeignTrack& t : ForeignCorpus()[s].tracks) cases.push_back({backend, s, t.id});
  }
  return cases;
}

std::string ForeignName(const testing::TestParamInfo<ForeignCase>& info) {
  return ForeignCorpus()[info.param.shape].name + "_track" + std::to_string(info.param.trackId);
}

INSTANTIATE_TEST_SUITE_P(Ring, ForeignPlayback, testing::ValuesIn(ForeignCases(Backend::kRing)),
                         ForeignName);
INSTANTIATE_TEST_SUITE_P(Queue, ForeignPlayback, testing::ValuesIn(ForeignCases(Backend::kQueue)),
                         ForeignName);
INSTANTIATE_TEST_SUITE_P(Recording, ForeignPlayback,
                         testing::ValuesIn(ForeignCases(Backend::kRecording)), ForeignName);

// A device that ran dry in the last three quarters of a second is not restarted: what the movie
// still gives it is less than the amount the device waits for before it plays. It must play all
// the same once the movie has no more to give.
class DryNearTheEnd : public MoviePlayback, public testing::WithParamInterface<Backend> {};

TEST_P(DryNearTheEnd, WhatIsLeftStillPlays) {
  StartForeign(GetParam(), ForeignCorpus()[0], 0);  // sound just as long as each frame
  ASSERT_EQ(movie_->lastResyncFrame, 45u - 11u);
  PlayUntilFrame(40);
  for (int i = 0; i < 240; ++i) Step(false);  // 1.2 s without any feeding: the device runs dry
  PlayToTheEnd();
  Finish();
  EXPECT_EQ(soundSkips_, 0u) << "no restart this near the end";
  // The sound arrives with a gap of silence in it, but whole and in order.
  auto sound = [this](const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out;
    std::copy_if(bytes.begin(), bytes.end(), std::back_inserter(out),
                 [this](uint8_t b) { return b != Silence(); });
    return out;
  };
  EXPECT_EQ(sound(played), sound(foreignPcm_));
}

INSTANTIATE_TEST_SUITE_P(Queue, DryNearTheEnd, testing::Values(Backend::kQueue));
INSTANTIATE_TEST_SUITE_P(Recording, DryNearTheEnd, testing::Values(Backend::kRecording));

class PlaybackControl : public MoviePlayback, public testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override {
    MoviePlayback::SetUp();
    Start(GetParam(), {22050, 16, 2});
  }
};

TEST_P(PlaybackControl, PauseHoldsTheSoundAndResumeContinuesIt) {
  PlayUntilFrame(20);  // playing, past the first fill
  EXPECT_EQ(MoviePause(movie_.get(), 1), 1u);
  std::vector<uint8_t> duringPause;
  for (int i = 0; i < 200; ++i) Step(true, &duringPause);
  EXPECT_EQ(duringPause, std::vector<uint8_t>(duringPause.size(), Silence()));
  EXPECT_EQ(MoviePause(movie_.get(), 0), 0u);
  PlayToTheEnd();
  Finish();
  EXPECT_EQ(soundSkips_, 0u) << "a pause is not a fall behind";
  ExpectFrom(0, Pcm(1, kFrames), false);
}

TEST_P(PlaybackControl, SwitchedOnAgainItStartsFreshFromTheCurrentFrame) {
  PlayUntilFrame(20);
  EXPECT_EQ(MovieSoundOnOff(movie_.get(), 0), 0u);
  std::vector<uint8_t> whileOff;
  for (int i = 0; i < 100; ++i) Step(true, &whileOff);
  EXPECT_EQ(whileOff, std::vector<uint8_t>(whileOff.size(), Silence()));
  const uint32_t frame = movie_->currentFrame;
  const size_t before = played.size();
  EXPECT_EQ(MovieSoundOnOff(movie_.get(), 1), 1u);
  PlayToTheEnd();
  Finish();
  EXPECT_EQ(soundSkips_, 0u);
  // The sound of the frames before was cut off; from the current frame on it plays whole.
  const std::vector<uint8_t> tail = Pcm(frame, kFrames);
  ASSERT_GE(played.size(), preroll_ + tail.size());
  const size_t on =
      backend_ == Backend::kRecording ? played.size() - preroll_ - tail.size() : before;
  ExpectStartOf(Pcm(1, kFrames), 0, on);
  ExpectFrom(on, tail);
}

TEST_P(PlaybackControl, AStalledPlayerFallsBehindOnceAndResynchronises) {
  PlayUntilFrame(20);  // playing, past the first fill
  const size_t stall = played.size();
  // One second without the main thread; the sound worker still wakes every 50 ms.
  for (int i = 1; i <= 200; ++i) {
    Step(false);
    if (i % 10 == 0) MovieServiceSound(movie_.get());
  }
  PlayToTheEnd();
  const size_t resyncAt = resyncAt_;
  const uint32_t resyncFrame = resyncFrame_;
  Finish();
  EXPECT_EQ(soundSkips_, 1u) << "one fall behind, one resynchronisation";
  ASSERT_GE(resyncFrame, 20u);
  // After the resynchronisation the sound of the following frames plays whole.
  const std::vector<uint8_t> tail = Pcm(resyncFrame + 1, kFrames);
  if (backend_ == Backend::kRecording) {
    ASSERT_GE(played.size(), preroll_ + tail.size());
    ExpectFrom(played.size() - preroll_ - tail.size(), tail);
    return;
  }
  ExpectStartOf(Pcm(1, kFrames), 0, stall);
  ExpectFrom(resyncAt, tail);
}

INSTANTIATE_TEST_SUITE_P(Ring, PlaybackControl, testing::Values(Backend::kRing));
INSTANTIATE_TEST_SUITE_P(Queue, PlaybackControl, testing::Values(Backend::kQueue));
INSTANTIATE_TEST_SUITE_P(Recording, PlaybackControl, testing::Values(Backend::kRecording));

// A one-second movie played in real time the way the player plays it (the movie's own sound
// worker feeds the channel) onto the disk driver. Only a machine so loaded that threads stop
// running for a good part of a second may let the device run dry and the movie resynchronise.
class DiskPlayback : public MoviePlayback, public testing::WithParamInterface<PlaybackCase> {
 protected:
  static constexpr uint32_t kDiskFrames = 15;

  void SetUp() override {
    ClockSetSource(nullptr, nullptr);  // the real clock: the device plays in real time
    file_ = dir_.File("device.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
  }
  void TearDown() override {
    MoviePlayback::TearDown();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
  }

  // True when the channel fell behind; with `fed`, whether sound was still waiting then.
  bool FellBehind(bool* fed = nullptr) {
    Movie* m = movie_.get();
    LockClient(&m->soundClient);
    const bool fell = m->channel.fellBehind != 0;
    if (fed) *fed = m->soundBuffered != 0;
    UnlockClient(&m->soundClient);
    return fell;
  }

  // Frame by frame on time, then until the last frame's sound has played out. Counts the times
  // it fell behind with sound still waiting. With `seekTo`, the frame after `seekAfter` is
  // `seekTo`: the player's Left or Right.
  void PlayInRealTime(uint32_t seekAfter = 0, uint32_t seekTo = 0, bool paused = false) {
    Movie* m = movie_.get();
    StallWatch watch;
    for (;;) {
      if (MovieWait(m) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      ASSERT_EQ(MovieDecodeFrame(m), 0u);
      if (m->currentFrame == m->frameCount) break;
      bool fed = false;
      if (FellBehind(&fed) && fed) ++fellBehind_;  // before the frame advance takes the flag
      if (seekTo && m->currentFrame == seekAfter) {
        // Paused: a while passes before the movie goes on, as when the user looks.
        if (paused) MoviePause(m, 1);
        ASSERT_EQ(MovieSeek(m, seekTo), 1u);
        if (paused) {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          MoviePause(m, 0);
        }
        seekTo = 0;
        continue;
      }
      MovieNextFrame(m);
    }
    for (int i = 0; i < 1000 && MovieSoundLeft(m) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    longestStallMs_ = watch.LongestMs();
    EXPECT_EQ(MovieSoundLeft(m), 0u) << "the sound plays out";
  }

  // Only the first sound in the file is sure to be whole once the device ran dry: the ring then
  // loops stale sound until it is checked, and switching the queue off and on opens a fresh
  // device, which starts the file again. It must still be decoded sound as the channel plays it.
  void ExpectTheFirstSoundIsDecodedSound(const std::vector<uint8_t>& expected, uint8_t silence) {
    const size_t j = LeadingSilence(played, silence);
    if (j == played.size()) return;
    const size_t probe = std::min<size_t>(64, played.size() - j);
    EXPECT_NE(std::search(expected.begin(), expected.end(), played.begin() + j,
                          played.begin() + j + probe),
              expected.end())
        << "the first sound played is nowhere in the decoded sound: a wrong format or byte order";
  }

  void SeekAndCompare(bool paused) {
    constexpr uint32_t kSeekFrames = 30, kSeekAfter = 5, kSeekTo = 20;
    Start(GetParam().backend, GetParam().format, kSeekFrames);
    PlayInRealTime(kSeekAfter, kSeekTo, paused);
    Finish();
    played = ReadFile(file_);
    if (fellBehind_ != 0 || soundSkips_ != 0) {
      ASSERT_GE(longestStallMs_, 100)
          << "the device fell behind " << fellBehind_ << " times though no thread stopped for "
          << longestStallMs_ << " ms";
      GTEST_SKIP() << "the machine stopped this process for " << longestStallMs_
                   << " ms and the device ran dry; the sound was not compared";
    }
    // The track from frame 20's time on (packets lead their frames: by time, not by packet).
    std::vector<uint8_t> whole = sound_.Pcm(1, kSeekFrames);
    const size_t start = size_t{kSeekTo - 1} * format_.rate / 15 * format_.channels * 2;
    const size_t lead = size_t{16} * format_.channels * 2;  // 16 samples just before that time
    ASSERT_LT(start, whole.size());
    const std::vector<uint8_t> before =
        InDeviceFormat(std::vector<uint8_t>(whole.begin() + std::ptrdiff_t(start - lead),
                                            whole.begin() + std::ptrdiff_t(start)),
                       format_.bits);
    whole.erase(whole.begin(), whole.begin() + std::ptrdiff_t(start));
    const std::vector<uint8_t> expected = InDeviceFormat(whole, format_.bits);
    const auto at =
        std::search(played.begin(), played.end(),
                    std::boyer_moore_horspool_searcher(expected.begin(), expected.end()));
    ASSERT_NE(at, played.end()) << "the sound from frame " << kSeekTo << " on is not there whole";
    EXPECT_FALSE(size_t(at - played.begin()) >= before.size() &&
                 std::equal(before.begin(), before.end(), at - std::ptrdiff_t(before.size())))
        << "the sound began before frame " << kSeekTo << "'s time";
    EXPECT_EQ(size_t(std::count(at + std::ptrdiff_t(expected.size()), played.end(), Silence())),
              size_t(played.end() - at) - expected.size())
        << "only silence after the movie's end";
  }

  TempDir dir_;
  std::string file_;
  uint32_t fellBehind_ = 0;
  int64_t longestStallMs_ = 0;
};

TEST_P(DiskPlayback, TheDeviceGetsTheDecodedSoundAfterOnlySilence) {
  Start(GetParam().backend, GetParam().format, kDiskFrames);
  PlayInRealTime();
  Finish();
  played = ReadFile(file_);
  const std::vector<uint8_t> expected = Pcm(1, kDiskFrames);
  if (fellBehind_ == 0 && soundSkips_ == 0) {
    ExpectPlayedInOrder(expected, Silence());
    return;
  }
  ASSERT_GE(longestStallMs_, 100) << "the device fell behind " << fellBehind_
                                  << " times though no thread stopped for " << longestStallMs_
                                  << " ms";
  ExpectTheFirstSoundIsDecodedSound(expected, Silence());
  GTEST_SKIP() << "the machine stopped this process for " << longestStallMs_
               << " ms and the device ran dry; only the first sound it played was compared";
}

// Two seconds played in real time, with a move from frame 5 to frame 20 (as the player's Right
// does), playing or paused: the device then gets the track from frame 20's time on, whole and in
// order, and then only silence. Before it comes whatever had been played of frames 1 to 5.
TEST_P(DiskPlayback, AfterASeekTheDeviceGetsTheSoundFromTheNewFrameOn) {
  SeekAndCompare(false);
}

TEST_P(DiskPlayback, AfterAPausedSeekTheDeviceGetsTheSoundFromTheNewFrameOn) {
  SeekAndCompare(true);
}

std::vector<PlaybackCase> DiskCases(Backend backend) {
  const Format formats[] = {
      {11025, 8, 1}, {22050, 16, 2}, {32000, 8, 2}, {44100, 16, 1}, {48000, 16, 2}};
  std::vector<PlaybackCase> cases;
  for (const Format& f : formats) cases.push_back({backend, f});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(DiskRing, DiskPlayback, testing::ValuesIn(DiskCases(Backend::kRing)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(DiskQueue, DiskPlayback, testing::ValuesIn(DiskCases(Backend::kQueue)),
                         CaseName);

// Without an audio device the movie opens without sound and keeps time by the clock alone.
TEST(NoDevice, TheMoviePlaysSilentlyOnTime) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  FakeClock clock(1000);
  EXPECT_EQ(MovieSetSoundSystem(DirectSoundSoundSystem, 0), 0u) << "the opener finds no device";
  const SoundMovie sound = MakeSoundMovie(kFrames, 22050, 2);
  const std::vector<uint8_t> bytes = encode::BuildContainer(sound.spec);
  for (const SoundSystemOpener opener :
       {SoundSystemOpener{DirectSoundSoundSystem}, SoundSystemOpener{WaveOutSoundSystem}}) {
    if (opener == WaveOutSoundSystem) {
      EXPECT_EQ(MovieSetSoundSystem(opener, 0), 1u) << "this opener never fails; its channel does";
    }
    MoviePtr m(MovieOpen(bytes.data(), kOpenMemory));
    ASSERT_TRUE(m) << MovieLastError();
    EXPECT_EQ(m->soundTrack, kNoSoundTrack);
    EXPECT_EQ(m->channel.ready, nullptr);
    std::vector<uint32_t> shown;
    const uint32_t t0 = clock.Now();
    while (shown.size() < kFrames) {
      if (MovieWait(m.get()) == 0) {
        MovieDecodeFrame(m.get());
        shown.push_back(clock.Now() - t0);
        MovieNextFrame(m.get());
      }
      clock.Advance(1);
    }
    for (uint32_t k = 0; k < kFrames; ++k) EXPECT_EQ(shown[k], k * 1000 / 15) << "frame " << k + 1;
  }
  unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
}  // namespace vexo::test
