// Whole movies through the encoder and back through the player's decoders: every picture
// decodes to what the encoder reconstructed, close to its source, for every kind of content,
// size and plane layout; key frames stand alone; the bitrate lands; sound tracks survive.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <array>

#include "audio/audio_helpers.h"
#include "encode/audio_encoder.h"
#include "encode/input.h"
#include "encode_fixture.h"
#include "video/block_types.h"

namespace vexo::test {
namespace {

using encode::EncoderSettings;

// The picture area of plane p (0 luma, 1 red, 2 blue) of a decoded frame against the source.
double Psnr(const Movie& m, const DecodedFrame& d, const Picture& src, int p) {
  const PictureSizes& z = m.sizes;
  const size_t luma = size_t{z.alignedWidth} * z.alignedHeight,
               chroma = size_t{z.chromaWidth} * z.chromaHeight;
  if (p == 0) return PlanePsnr(d.picture.data(), z.alignedWidth, src.y, src.width, src.height);
  const uint8_t* plane = d.picture.data() + luma + (p == 1 ? 0 : chroma);
  return PlanePsnr(plane, z.chromaWidth, p == 1 ? src.cr : src.cb, src.chromaWidth(),
                   src.chromaHeight());
}

struct ContentCase {
  const char* name;
  uint32_t width, height;
  uint32_t frames;
  uint32_t quality;
  std::function<Picture(uint32_t w, uint32_t h, uint32_t f)> make;
  uint8_t expectedType;  // a block type this content must bring out
  double minPsnr;        // luma, every frame
};

uint8_t Noise(uint32_t x, uint32_t y, uint32_t f) {
  uint32_t v = (x * 73856093u) ^ (y * 19349663u) ^ (f * 83492791u);
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  return static_cast<uint8_t>(v >> 24);
}

const ContentCase kContent[] = {
    {"MovingScene", 96, 64, 6, 70,
     [](uint32_t w, uint32_t h, uint32_t f) { return Scene(w, h, f); }, video::kMotion, 34},
    {"MovingSceneFine", 96, 64, 6, 95,
     [](uint32_t w, uint32_t h, uint32_t f) { return Scene(w, h, f); }, video::kInter, 42},
    {"StillScene", 64, 64, 4, 70, [](uint32_t w, uint32_t h, uint32_t) { return Scene(w, h, 0); },
     video::kSkip, 34},
    {"Flat", 64, 48, 2, 50,
     [](uint32_t w, uint32_t h, uint32_t f) {
       return Pattern(w, h, f, [](uint32_t, uint32_t, uint32_t f) { return uint8_t(90 + 40 * f); });
     },
     video::kScaled, 60},
    {"FlatSmallBlocks", 24, 24, 2, 50,
     [](uint32_t w, uint32_t h, uint32_t f) {
       return Pattern(w, h, f, [](uint32_t x, uint32_t y, uint32_t f) {
         return uint8_t(((x / 8 + y / 8 + f) % 3) * 60 + 30);
       });
     },
     video::kFill, 60},
    {"TwoColourText", 64, 64, 3, 60,
     [](uint32_t w, uint32_t h, uint32_t f) {
       return Pattern(w, h, f, [](uint32_t x, uint32_t y, uint32_t f) {
         return Noise(x / 2, y / 3, f) > 128 ? uint8_t(40) : uint8_t(220);
       });
     },
     video::kPattern, 30},
    {"FewColourStripes", 64, 64, 2, 85,
     [](uint32_t w, uint32_t h, uint32_t f) {
       return Pattern(w, h, f, [](uint32_t x, uint32_t y, uint32_t f) {
         return uint8_t(50 + 70 * ((x + 2 * y + f) / 3 % 3));
       });
     },
     video::kRun, 60},
    {"FreshNoise", 32, 32, 2, 100,
     [](uint32_t w, uint32_t h, uint32_t f) { return Pattern(w, h, f, Noise); }, video::kRaw, 60},
    {"NewDetail", 64, 64, 3, 80,
     [](uint32_t w, uint32_t h, uint32_t f) {
       return Pattern(w, h, f, [](uint32_t x, uint32_t y, uint32_t f) {
         return uint8_t(128 + 60 * std::sin(x * (0.3 + 0.2 * f)) * std::cos(y * (0.25 + 0.1 * f)));
       });
     },
     video::kIntra, 36},
    {"FlickeringTexture", 64, 64, 3, 97,
     [](uint32_t w, uint32_t h, uint32_t f) {
       return Pattern(w, h, f, [](uint32_t x, uint32_t y, uint32_t f) {
         return uint8_t(100 + (Noise(x, y, 0) >> 2) + (Noise(x, y, f + 1) & 1));
       });
     },
     video::kResidue, 44},
};

class ContentTest : public ::testing::TestWithParam<ContentCase> {};

TEST_P(ContentTest, DecodesAsReconstructedCloseToTheSource) {
  const ContentCase& c = GetParam();
  std::vector<Picture> pictures;
  for (uint32_t f = 0; f < c.frames; ++f) pictures.push_back(c.make(c.width, c.height, f));
  EncoderSettings settings;
  settings.quality = c.quality;
  const Encoded e = Encode(settings, pictures);
  EXPECT_EQ(e.stats.mismatchedFrames, 0u);
  EXPECT_GT(e.stats.blockTypes[c.expectedType], 0u)
      << "types: " << ::testing::PrintToString(e.stats.blockTypes);
  const std::vector<DecodedFrame> decoded = DecodeAll(e.movie);
  ASSERT_EQ(decoded.size(), pictures.size());
  for (uint32_t f = 0; f < c.frames; ++f) {
    EXPECT_GE(Psnr(e.movie, decoded[f], pictures[f], 0), c.minPsnr) << "frame " << f;
    EXPECT_GE(Psnr(e.movie, decoded[f], pictures[f], 1), c.minPsnr - 6) << "frame " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContentTest, ::testing::ValuesIn(kContent),
                         [](const auto& info) { return std::string(info.param.name); });

struct LayoutCase {
  const char* name;
  uint32_t width, height;
  bool gray, alpha;
  uint32_t speed;
  uint32_t displayOption;
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Odd sizes, grayscale, alpha and every speed: the header says what the pictures hold and
// every plane decodes as the encoder meant it.
TEST_P(LayoutTest, HeaderAndPlanesMatch) {
  const LayoutCase& c = GetParam();
  std::vector<Picture> pictures;
  for (uint32_t f = 0; f < 4; ++f) pictures.push_back(Scene(c.width, c.height, f, 1, 2, c.alpha));
  EncoderSettings settings;
  settings.gray = c.gray;
  settings.alpha = c.alpha;
  settings.speed = c.speed;
  settings.displayOption = c.displayOption;
  settings.quality = 80;
  const Encoded e = Encode(settings, pictures);
  const MovieHeader& h = e.movie.header;
  EXPECT_EQ(std::string(h.magic, 4), "QVKi");
  EXPECT_EQ(h.width, c.width);
  EXPECT_EQ(h.height, c.height);
  EXPECT_EQ(h.frameCount, 4u);
  EXPECT_EQ(h.videoFlags, (c.gray ? uint32_t{kVideoFlagGray} : 0u) |
                              (c.alpha ? uint32_t{kVideoFlagAlpha} : 0u) | (c.displayOption << 28));
  EXPECT_EQ(e.stats.mismatchedFrames, 0u);
  const std::vector<DecodedFrame> decoded = DecodeAll(e.movie);
  for (uint32_t f = 0; f < 4; ++f) {
    EXPECT_GE(Psnr(e.movie, decoded[f], pictures[f], 0), 36) << "frame " << f;
    if (!c.gray) {
      EXPECT_GE(Psnr(e.movie, decoded[f], pictures[f], 2), 36) << "frame " << f;
    }
    if (c.alpha) {
      EXPECT_GE(PlanePsnr(decoded[f].alpha.data(), e.movie.sizes.alignedWidth, pictures[f].alpha,
                          c.width, c.height),
                36);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest,
                         ::testing::Values(LayoutCase{"Plain", 64, 48, false, false, 2, 0},
                                           LayoutCase{"OddSize", 37, 23, false, false, 2, 0},
                                           LayoutCase{"NarrowTall", 9, 70, false, false, 1, 0},
                                           LayoutCase{"Gray", 50, 34, true, false, 2, 0},
                                           LayoutCase{"Alpha", 40, 30, false, true, 2, 3},
                                           LayoutCase{"GrayAlpha", 33, 17, true, true, 3, 6},
                                           LayoutCase{"Slowest", 48, 40, false, false, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Key frames come at the interval, carry the index's key bit, and decode the same with no
// earlier picture at all.
TEST(EncoderTest, KeyFramesStandAlone) {
  std::vector<Picture> pictures;
  for (uint32_t f = 0; f < 9; ++f) pictures.push_back(Scene(48, 32, f));
  EncoderSettings settings;
  settings.keyInterval = 4;
  const Encoded e = Encode(settings, pictures);
  const std::vector<DecodedFrame> decoded = DecodeAll(e.movie);
  for (uint32_t f = 0; f < 9; ++f) EXPECT_EQ(decoded[f].key, f % 4 == 0) << "frame " << f;
  EXPECT_EQ(e.stats.keyFrames, 3u);

  // Frame 4 alone, onto pictures of garbage.
  Movie alone = e.movie;
  const std::span<const uint8_t> frame = alone.Frame(4);
  const PictureSizes& z = alone.sizes;
  const size_t bytes =
      size_t{z.alignedWidth} * z.alignedHeight + 2 * size_t{z.chromaWidth} * z.chromaHeight;
  std::vector<uint8_t> out(bytes, 0x5A), garbage(bytes, 0xC3), mask(z.blockCount + 16);
  std::vector<std::vector<uint8_t>> streams;
  uint8_t* buffers[kVideoStreamCount];
  for (uint32_t k = 0; k < kVideoStreamCount; ++k) {
    streams.emplace_back(VideoStreamBufferSize(k, z.alignedWidth));
    buffers[k] = streams.back().data();
  }
  DecodeFrameVideo(out.data(), garbage.data(), nullptr, nullptr, mask.data(), 48, 32,
                   z.alignedWidth, z.alignedHeight, frame.data(),
                   static_cast<uint32_t>(frame.size()), 1, buffers, 0, 0);
  for (uint32_t y = 0; y < 32; ++y) {
    ASSERT_EQ(std::memcmp(out.data() + y * z.alignedWidth,
                          decoded[4].picture.data() + y * z.alignedWidth, 48),
              0)
        << "row " << y;
  }
}

// Over a whole movie the file lands within 5% of the asked bitrate, low and high, and the
// pictures on the bits per pixel asked.
TEST(EncoderTest, BitrateLands) {
  std::vector<Picture> pictures;
  for (uint32_t f = 0; f < 45; ++f) pictures.push_back(Scene(96, 64, f, f < 20 ? 1 : 3, 1));
  for (uint64_t bitrate : {40000u, 120000u}) {
    EncoderSettings settings;
    settings.bitrate = bitrate;
    settings.rateNumerator = 15;
    const Encoded e = Encode(settings, pictures);
    const double reached = 8.0 * e.movie.bytes.size() / (45.0 / 15);
    EXPECT_NEAR(reached / bitrate, 1.0, 0.05) << bitrate;
    EXPECT_EQ(e.stats.fileBytes, e.movie.bytes.size());
  }
  // Without a bitrate, bits per pixel of picture.
  EncoderSettings settings;
  settings.bitsPerPixel = 0.4;
  settings.rateNumerator = 15;
  const Encoded e = Encode(settings, pictures);
  EXPECT_NEAR(8.0 * e.stats.pictureBytes / (96 * 64 * 45), 0.4, 0.02);
}

// The workers code bands of block rows side by side; the movie is the same byte for byte for
// any number of them, under rate control and at constant quality, with alpha and odd sizes.
TEST(EncoderTest, SameMovieOnAnyNumberOfThreads) {
  std::vector<Picture> pictures;
  for (uint32_t f = 0; f < 8; ++f) pictures.push_back(Scene(203, 157, f, f < 4 ? 2 : -3, 1, true));
  for (const bool rateControl : {false, true}) {
    EncoderSettings settings;
    settings.alpha = true;
    settings.keyInterval = 5;
    if (rateControl) settings.bitrate = 300000;
    // At half size too, under rate control (the sizes halve to odd ones).
    if (rateControl) settings.halfSize = encode::HalfSize::kOn;
    std::vector<uint8_t> first;
    for (uint32_t threads : {1u, 2u, 3u, 7u, 0u}) {
      settings.threads = threads;
      const Encoded e = Encode(settings, pictures);
      EXPECT_EQ(e.stats.mismatchedFrames, 0u);
      if (first.empty()) {
        first = e.movie.bytes;
        continue;
      }
      EXPECT_TRUE(e.movie.bytes == first) << threads << " threads, rate control " << rateControl;
    }
  }
}

// Below the rate where a full-size picture starves, the movie is coded at half width (rounded
// up) with display option 3, lower still at half width and height with option 4, and the
// player's doubling brings it back close to the source; a display option asked for, or a rate
// that suffices, keeps the full size.
TEST(EncoderTest, HalfSizeMoviesAreShownDoubled) {
  struct Case {
    const char* name;
    uint32_t width, height;
    encode::HalfSize half;
    uint64_t bitrate;  // 0: constant quality 70
    uint32_t displayOption;
    uint32_t shiftX, shiftY;  // halved across, down
  };
  // At 160 x 96 and 15 frames/s, 10000 bit/s is 0.043 bits per pixel, 13000 is 0.056.
  const Case cases[] = {
      {"On", 203, 157, encode::HalfSize::kOn, 0, 0, 1, 1},
      {"Width", 203, 157, encode::HalfSize::kWidth, 0, 0, 1, 0},
      {"AutoLowRate", 160, 96, encode::HalfSize::kAuto, 10000, 0, 1, 1},
      {"AutoMiddleRate", 160, 96, encode::HalfSize::kAuto, 13000, 0, 1, 0},
      {"AutoHighRate", 160, 96, encode::HalfSize::kAuto, 400000, 0, 0, 0},
      {"AutoQuality", 160, 96, encode::HalfSize::kAuto, 0, 0, 0, 0},
      {"AutoWithOption", 160, 96, encode::HalfSize::kAuto, 10000, 2, 0, 0},
      {"Off", 160, 96, encode::HalfSize::kOff, 10000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Picture> pictures;
    for (uint32_t f = 0; f < 6; ++f) pictures.push_back(Scene(c.width, c.height, f));
    EncoderSettings settings;
    settings.halfSize = c.half;
    settings.bitrate = c.bitrate;
    settings.displayOption = c.displayOption;
    settings.rateNumerator = 15;
    const Encoded e = Encode(settings, pictures);
    const MovieHeader& h = e.movie.header;
    const bool halved = c.shiftX != 0;
    const uint32_t option = c.shiftY ? 4 : c.shiftX ? 3 : c.displayOption;
    EXPECT_EQ(e.stats.halfSize, halved);
    EXPECT_EQ(e.stats.mismatchedFrames, 0u);
    const uint32_t w = (c.width + c.shiftX) >> c.shiftX, ht = (c.height + c.shiftY) >> c.shiftY;
    EXPECT_EQ(h.width, w);
    EXPECT_EQ(h.height, ht);
    EXPECT_EQ(e.stats.codedWidth, w);
    EXPECT_EQ(e.stats.displayOption, option);
    EXPECT_EQ((h.videoFlags & kVideoFlagOptionMask) >> 28, option);
    if (!halved) continue;
    // Every picture doubled as the player shows it, against the full-size source; the
    // encoder's own measure is of the same.
    const std::vector<DecodedFrame> frames = DecodeAll(e.movie);
    ASSERT_EQ(frames.size(), pictures.size());
    double sum = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
      const uint8_t* y = frames[f].picture.data();
      double sse = 0;
      for (uint32_t r = 0; r < c.height; ++r) {
        for (uint32_t x = 0; x < c.width; ++x) {
          const double d = static_cast<double>(
                               y[(r >> c.shiftY) * e.movie.sizes.alignedWidth + (x >> c.shiftX)]) -
                           pictures[f].y[size_t{r} * c.width + x];
          sse += d * d;
        }
      }
      const double psnr = 10 * std::log10(255.0 * 255.0 * c.width * c.height / sse);
      EXPECT_GT(psnr, 24) << "frame " << f;
      sum += psnr;
    }
    EXPECT_NEAR(e.stats.psnrLuma, sum / static_cast<double>(frames.size()), 0.01);
  }
}

// Finer quality spends more bits and comes closer to the source.
TEST(EncoderTest, QualityOrdersSizeAndError) {
  std::vector<Picture> pictures;
  for (uint32_t f = 0; f < 3; ++f) pictures.push_back(Scene(64, 48, f));
  double lastPsnr = 0;
  size_t lastSize = 0;
  for (uint32_t q : {20u, 50u, 80u, 100u}) {
    EncoderSettings settings;
    settings.quality = q;
    const Encoded e = Encode(settings, pictures);
    EXPECT_GT(e.stats.psnrLuma, lastPsnr) << q;
    EXPECT_GT(e.movie.bytes.size(), lastSize) << q;
    lastPsnr = e.stats.psnrLuma;
    lastSize = e.movie.bytes.size();
  }
}

// Several tracks of different layouts: the table describes each, every frame carries each
// track's packet, and the sound decodes back close to its source, in step with the pictures.
TEST(EncoderTest, SoundTracksRoundTrip) {
  struct Track {
    uint32_t rate, channels, id;
  };
  const Track kTracks[] = {{44100, 2, 7}, {22050, 1, 3}, {8000, 1, 0}};
  const uint32_t frames = 30, num = 30;
  std::vector<encode::SoundTrack> tracks;
  for (const Track& t : kTracks) {
    encode::SoundTrack s;
    s.id = t.id;
    s.sound.sampleRate = t.rate;
    s.sound.channels = t.channels;
    const uint32_t n = t.rate;  // one second, as long as the pictures
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t c = 0; c < t.channels; ++c) {
        const double v = 8000 * std::sin(2 * 3.14159265 * (440.0 + 110 * c) * i / t.rate) +
                         3000 * std::sin(2 * 3.14159265 * 1234.5 * i / t.rate);
        s.sound.samples.push_back(static_cast<int16_t>(v));
      }
    }
    tracks.push_back(s);
  }
  std::vector<Picture> pictures;
  for (uint32_t f = 0; f < frames; ++f) pictures.push_back(Scene(32, 32, f));
  EncoderSettings settings;
  settings.rateNumerator = num;
  const Encoded e = Encode(settings, pictures, tracks);
  ASSERT_EQ(e.movie.tracks.size(), 3u);
  EXPECT_EQ(e.stats.mismatchedFrames, 0u);
  for (size_t t = 0; t < 3; ++t) {
    const Track& k = kTracks[t];
    const AudioTrackInfo& info = e.movie.tracks[t];
    EXPECT_EQ(info.id, k.id);
    EXPECT_EQ(info.rateAndFormat, kTrackPlayable | kTrackSixteenBit |
                                      (k.channels == 2 ? uint32_t{kTrackStereo} : 0u) | k.rate);
    DecoderPtr decoder = MakeDecoder(k.rate, k.channels);
    std::vector<int16_t> pcm;
    uint32_t largest = 0;
    for (uint32_t f = 0; f < frames; ++f) {
      const std::vector<int16_t> part =
          DecodePacket(decoder.get(), e.movie.Packet(f, static_cast<uint32_t>(t)));
      largest = std::max<uint32_t>(largest, static_cast<uint32_t>(2 * part.size()));
      pcm.insert(pcm.end(), part.begin(), part.end());
      // In step: by the end of frame f the sound of f + 1 frames and the lead that fills the
      // player's ring has been given, up to one block more, and never past the sound's end.
      const double total = static_cast<double>(tracks[t].sound.samples.size());
      const double due = std::min(
          ((f + 1.0) / num + encode::AudioEncoderOptions{}.leadMs / 1000.0) * k.rate * k.channels,
          total);
      EXPECT_LE(static_cast<double>(pcm.size()), due + 4096) << "track " << t << " frame " << f;
      EXPECT_GE(static_cast<double>(pcm.size()), due - k.channels)
          << "track " << t << " frame " << f;
    }
    EXPECT_EQ(info.largestDecodedBytes, largest);
    // Signal to noise ratio over the middle of the sound (the first block fades in). The coder
    // keeps its noise about 36 dB below each band; these tones come back at 35 to 38 dB.
    const std::vector<int16_t>& src = tracks[t].sound.samples;
    double signal = 0, noise = 0;
    for (size_t i = src.size() / 4; i < src.size() * 3 / 4 && i < pcm.size(); ++i) {
      signal += static_cast<double>(src[i]) * src[i];
      noise += (static_cast<double>(src[i]) - pcm[i]) * (static_cast<double>(src[i]) - pcm[i]);
    }
    EXPECT_GT(10 * std::log10(signal / noise), 32) << "track " << t;
  }
}

// Sound files of every kind people have, read, mixed down and resampled as `vexo encode` does,
// then coded into a movie and decoded back: each comes as close to the sound it stands for as a
// 16-bit stereo WAV at 48000 Hz does.
TEST(EncoderTest, SoundFilesRoundTripLikeThe16BitPath) {
  constexpr double kPi = 3.14159265358979;
  // The stereo sound every file stands for, at any rate.
  auto tone = [&](uint32_t side, double t) {
    return 0.25 * std::sin(2 * kPi * (440.0 + 220 * side) * t) +
           0.1 * std::sin(2 * kPi * 1234.5 * t);
  };
  const double h = std::sqrt(0.5);
  // A 5.1 file whose mix is that sound: the centre and rears carry parts of it, the
  // low-frequency channel a loud hum that the mix leaves out.
  auto surround = [&](uint32_t c, double t) {
    const double shared = 0.1 * std::sin(2 * kPi * 1234.5 * t);
    switch (c) {
      case 0:
      case 1:
        return 0.25 * std::sin(2 * kPi * (440.0 + 220 * c) * t);
      case 2:
        return shared / 2 / h;
      case 3:
        return 0.9 * std::sin(2 * kPi * 50 * t);
      default:
        return shared / 2 / h;
    }
  };
  struct Case {
    const char* name;
    int format;
    uint32_t rate, channels, wanted;
  };
  const Case kCases[] = {
      {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 0},
      {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, 0},
      {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 48000, 2, 0},
      {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, 0},
      {"f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 48000, 2, 0},
      {"s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, 0},
      {"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 2, 0},
      {"s16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 48000, 2, 0},
      {"51.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 6, 0},
      {"51.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 6, 0},
      {"96k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2, 0},
      {"176k.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 176400, 2, 0},
      {"6k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6000, 2, 0},
      {"44k-to-32k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 32000},
  };
  TempDir dir;
  const uint32_t frames = 30;
  std::vector<Picture> pictures;
  for (uint32_t f = 0; f < frames; ++f) pictures.push_back(Scene(16, 16, f));
  double baseline = 0;
  for (const Case& k : kCases) {
    const std::string path = dir.File(k.name);
    SF_INFO info{};
    info.samplerate = static_cast<int>(k.rate);
    info.channels = static_cast<int>(k.channels);
    info.format = k.format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f) << k.name << ": " << sf_strerror(nullptr);
    std::vector<double> pcm;
    for (uint32_t i = 0; i < k.rate; ++i) {  // one second
      const double t = static_cast<double>(i) / k.rate;
      for (uint32_t c = 0; c < k.channels; ++c)
        pcm.push_back(k.channels == 6 ? surround(c, t) : tone(c, t));
    }
    ASSERT_EQ(sf_writef_double(f, pcm.data(), k.rate), static_cast<sf_count_t>(k.rate));
    sf_close(f);

    encode::SoundTrack track;
    std::string error;
    ASSERT_TRUE(encode::ReadSound(path, k.wanted, &track.sound, &error)) << error;
    const uint32_t rate = k.wanted ? k.wanted : encode::TrackRateFor(k.rate);
    EXPECT_EQ(track.sound.sampleRate, rate) << k.name;
    EXPECT_EQ(track.sound.channels, 2u) << k.name;
    EXPECT_EQ(track.sound.sourceRate, k.rate) << k.name;
    EXPECT_EQ(track.sound.sourceChannels, k.channels) << k.name;
    EncoderSettings settings;
    const Encoded e = Encode(settings, pictures, {track});
    DecoderPtr decoder = MakeDecoder(rate, 2);
    std::vector<int16_t> decoded;
    for (uint32_t fr = 0; fr < frames; ++fr) {
      const std::vector<int16_t> part = DecodePacket(decoder.get(), e.movie.Packet(fr, 0));
      decoded.insert(decoded.end(), part.begin(), part.end());
    }
    ASSERT_GE(decoded.size(), 2 * size_t{rate} * 3 / 4) << k.name;
    double signal = 0, noise = 0;
    for (size_t i = rate / 4; i < rate * 3 / 4; ++i) {
      for (uint32_t c = 0; c < 2; ++c) {
        const double want = 32768 * tone(c, static_cast<double>(i) / rate);
        const double d = want - decoded[2 * i + c];
        signal += want * want;
        noise += d * d;
      }
    }
    const double snr = 10 * std::log10(signal / noise);
    if (baseline == 0) baseline = snr;
    EXPECT_GT(snr, baseline - 1.5) << k.name << " (16-bit WAV: " << baseline << " dB)";
    std::printf("%s: %.1f dB\n", k.name, snr);
  }
  EXPECT_GT(baseline, 32);
}

TEST(EncoderTest, RefusesWhatCannotBeCoded) {
  TempDir dir;
  encode::MovieEncoder encoder;
  std::string error;
  EncoderSettings settings;
  settings.width = 16;
  settings.height = 16;
  settings.frameCount = 1;
  settings.rateDenominator = 0;
  EXPECT_FALSE(encoder.Open(dir.File("a.qvk"), settings, {}, &error));
  EXPECT_NE(error.find("frame rate"), std::string::npos);
  settings.rateDenominator = 1;
  settings.displayOption = 7;
  EXPECT_FALSE(encoder.Open(dir.File("a.qvk"), settings, {}, &error));
  settings.displayOption = 0;
  encode::SoundTrack loud;
  loud.sound.channels = 3;
  loud.sound.sampleRate = 8000;
  EXPECT_FALSE(encoder.Open(dir.File("a.qvk"), settings, {loud}, &error));
  ASSERT_TRUE(encoder.Open(dir.File("a.qvk"), settings, {}, &error)) << error;
  EXPECT_FALSE(encoder.AddFrame(Scene(8, 16, 0), &error));  // not the announced size
  EXPECT_FALSE(encoder.Finish(&error));                     // a frame short
}

}  // namespace
}  // namespace vexo::test
