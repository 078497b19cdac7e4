// The encoder's readers: YUV4MPEG2, numbered PNG sequences (with the colour conversion that the
// player inverts) and sound files, each refusing malformed files with a message that names the
// file.
#include "encode/input.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vexo::encode {
namespace {

using test::TempDir;
using test::WriteFile;

// Copies the characters of s one byte each, with no terminator, so a header string can be placed
// in a byte buffer as it stands.
std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Builds a YUV4MPEG2 stream: the header line, then `frames` frames, each a FRAME line and
// `frameBytes` bytes. Odd-numbered frames carry "FRAME Ixyz", so the reader must skip parameters
// on frame lines. Byte i of frame f is f * 10 + i % 7, which tells the frames apart.
std::vector<uint8_t> Y4m(const std::string& header, uint32_t frames, size_t frameBytes,
                         size_t lastCut = 0) {
  std::vector<uint8_t> out = Bytes(header + "\n");
  for (uint32_t f = 0; f < frames; ++f) {
    const std::vector<uint8_t> h = Bytes(f % 2 ? "FRAME Ixyz\n" : "FRAME\n");
    out.insert(out.end(), h.begin(), h.end());
    // Only the last frame loses `lastCut` bytes, which produces a file cut off mid-frame. lastCut
    // must not exceed frameBytes, because the subtraction is unsigned.
    for (size_t i = 0; i < frameBytes - (f + 1 == frames ? lastCut : 0); ++i)
      out.push_back(static_cast<uint8_t>(f * 10 + i % 7));
  }
  return out;
}

// With odd sizes the chroma planes round up: 5 x 3 gives 3 x 2 chroma.
TEST(Y4mTest, ReadsEveryFrameWithOddSizes) {
  TempDir dir;
  const std::string path = dir.File("in.y4m");
  // 5 x 3: chroma 3 x 2, 15 + 2 x 6 = 27 bytes a frame.
  WriteFile(path, Y4m("YUV4MPEG2 W5 H3 F30000:1001 Ip A1:1 C420mpeg2 XYSCSS=420MPEG2", 3, 27));
  std::string error;
  auto in = OpenY4m(path, &error);
  ASSERT_TRUE(in) << error;
  EXPECT_EQ(in->info().width, 5u);
  EXPECT_EQ(in->info().height, 3u);
  EXPECT_EQ(in->info().rateNumerator, 30000u);
  EXPECT_EQ(in->info().rateDenominator, 1001u);
  EXPECT_EQ(in->info().frameCount, 3u);
  Picture p;
  for (uint32_t f = 0; f < 3; ++f) {
    ASSERT_TRUE(in->Read(&p, &error)) << error;
    // The first luma byte is byte 0 of its frame, so it reads f * 10.
    EXPECT_EQ(p.y[0], f * 10);
    EXPECT_EQ(p.cb.size(), 6u);
    // cr[5] is byte 15 + 6 + 5 = 26 of the frame (luma, then cb, then cr). For frame 1 it reads 10
    // + 26 % 7 = 15.
    EXPECT_EQ(p.cr[5], static_cast<uint8_t>(f * 10 + (15 + 6 + 5) % 7));
  }
  // Reading past the last frame returns false with an empty error, which separates a clean end
  // from a failure.
  EXPECT_FALSE(in->Read(&p, &error));
  EXPECT_TRUE(error.empty());
}

TEST(Y4mTest, RefusesMalformedFiles) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // The case "frame 2 is cut short" cuts the second of two frames by 5 bytes, so the message
  // counts frames from 1. The case with no frames is a header with nothing after it.
  const Case cases[] = {
      {Bytes("P6\n4 4 255\n"), "not a YUV4MPEG2 file"},
      {Y4m("YUV4MPEG2 W4 H4 F25:1 C444", 1, 48), "is not 8-bit 4:2:0"},
      {Y4m("YUV4MPEG2 W4 H4 F25:1 C420p10 XYSCSS=420P10", 1, 48), "is not 8-bit 4:2:0"},
      {Y4m("YUV4MPEG2 H4 F25:1", 1, 24), "no picture size"},
      {Y4m("YUV4MPEG2 W4 H4 F25:0", 1, 24), "bad frame rate"},
      {Y4m("YUV4MPEG2 W4 H4 F25:1", 2, 24, 5), "frame 2 is cut short"},
      {Y4m("YUV4MPEG2 W4 H4 F25:1", 0, 0), "no frames"},
      {Bytes("YUV4MPEG2 W4 H4\nFRAMX\n"), "bad frame header"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.File("bad.y4m");
    WriteFile(path, c.bytes);
    std::string error;
    EXPECT_FALSE(OpenY4m(path, &error));
    // Every refusal must name the file as well as the cause.
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  std::string error;
  // The general opener also names a file that does not exist.
  EXPECT_FALSE(OpenPictureInput(dir.File("missing.y4m"), false, &error));
  EXPECT_NE(error.find("missing.y4m"), std::string::npos);
}

// Writes an 8-bit RGB or RGBA PNG. Rows are taken from `pixels` one after another, w * 3 or w * 4
// bytes apart.
void WritePng(const std::string& path, uint32_t w, uint32_t h, bool alpha,
              const std::vector<uint8_t>& pixels) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t r = 0; r < h; ++r)
    png_write_row(png, pixels.data() + size_t{r} * w * (alpha ? 4 : 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// The player's conversion of one sample (its plain routine: table lookups that truncate).
std::array<int, 3> PlayerRgb(int y, int u, int v) {
  auto clamp = [](int x) { return std::clamp(x, 0, 255); };
  // Limited-range luma 16..235 is stretched by 38154 / 32768 (about 1.164), and the integer
  // division truncates. For example, y = 235 gives 219 * 38154 / 32768 = 254, not 255, which is
  // one reason for the tolerance of 3 below.
  const int luma = (std::clamp(y, 16, 235) - 16) * 38154 / 32768;
  const int r = 52299 * (v - 128) / 32768,
            g = -12837 * (u - 128) / 32768 + -26639 * (v - 128) / 32768,
            b = 66101 * (u - 128) / 32768;
  // Each channel is clamped to 0..255 only after luma and the chroma term are added.
  return {clamp(luma + r), clamp(luma + g), clamp(luma + b)};
}

TEST(PngTest, ColoursComeBackThroughThePlayersConversion) {
  TempDir dir;
  // Flat 2 x 2 squares of one colour each, so that chroma sharing does not blur them.
  const std::array<std::array<uint8_t, 3>, 6> colours = {
      {{0, 0, 0}, {255, 255, 255}, {200, 30, 40}, {20, 180, 60}, {30, 60, 220}, {128, 128, 128}}};
  // Twelve columns of two rows: column c has colour c / 2 and alpha c * 20, so each colour fills
  // one 2 x 2 chroma block.
  const uint32_t w = 12, h = 2;
  std::vector<uint8_t> rgba;
  for (uint32_t r = 0; r < h; ++r) {
    for (uint32_t c = 0; c < w; ++c) {
      for (uint8_t ch : colours[c / 2]) rgba.push_back(ch);
      rgba.push_back(static_cast<uint8_t>(c * 20));
    }
  }
  WritePng(dir.File("f1.png"), w, h, true, rgba);
  WritePng(dir.File("f2.png"), w, h, true, rgba);
  std::string error;
  // The "%d" pattern finds f1.png and f2.png, so a sequence numbered from 1 is taken.
  auto in = OpenPictureInput(dir.File("f%d.png"), true, &error);
  ASSERT_TRUE(in) << error;
  EXPECT_EQ(in->info().frameCount, 2u);
  EXPECT_TRUE(in->info().hasAlpha);
  Picture p;
  ASSERT_TRUE(in->Read(&p, &error)) << error;
  for (uint32_t c = 0; c < w; c += 2) {
    // The first chroma row has w / 2 = 6 samples, one per colour, so column c pairs with chroma
    // sample c / 2.
    const std::array<int, 3> back = PlayerRgb(p.y[c], p.cb[c / 2], p.cr[c / 2]);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(back[k], colours[c / 2][k], 3) << "colour " << c / 2 << " channel " << k;
    // Index w + c is row 1, column c: alpha is kept per pixel on every row, not just the first.
    EXPECT_EQ(p.alpha[w + c], c * 20);
  }
  // Without --alpha the alpha channel is not taken.
  auto plain = OpenPictureInput(dir.File("f%d.png"), false, &error);
  // When alpha is not asked for, the same files open and alpha stays empty even though the PNGs
  // carry it.
  ASSERT_TRUE(plain->Read(&p, &error));
  EXPECT_TRUE(p.alpha.empty());
}

TEST(PngTest, RefusesWhatDoesNotFit) {
  TempDir dir;
  std::vector<uint8_t> rgb(4 * 4 * 3, 100);
  WritePng(dir.File("a0000.png"), 4, 4, false, rgb);
  WritePng(dir.File("a0001.png"), 2, 4, false, std::vector<uint8_t>(2 * 4 * 3, 9));
  WriteFile(dir.File("b0.png"), {1, 2, 3});
  std::string error;
  // Alpha is checked against the first file when the sequence is opened.
  EXPECT_FALSE(OpenPictureInput(dir.File("a%04d.png"), true, &error));
  EXPECT_NE(error.find("a0000.png: no alpha channel"), std::string::npos) << error;
  auto in = OpenPictureInput(dir.File("a%04d.png"), false, &error);
  ASSERT_TRUE(in) << error;
  Picture p;
  // A picture size that differs from the first is only found when that file is read. So the first
  // Read succeeds and the second fails, naming both sizes.
  EXPECT_TRUE(in->Read(&p, &error));
  EXPECT_FALSE(in->Read(&p, &error));
  EXPECT_NE(error.find("a0001.png: 2 x 4 where the first picture is 4 x 4"), std::string::npos)
      << error;
  EXPECT_FALSE(OpenPictureInput(dir.File("b%d.png"), false, &error));
  EXPECT_NE(error.find("b0.png: not a PNG file"), std::string::npos) << error;
  EXPECT_FALSE(OpenPictureInput(dir.File("c%d.png"), false, &error));
  EXPECT_NE(error.find("no such files"), std::string::npos) << error;
  // Patterns with two conversions, or with a non-integer conversion, are refused.
  EXPECT_FALSE(OpenPictureInput(dir.File("%d-%d.png"), false, &error));
  EXPECT_FALSE(OpenPictureInput(dir.File("%s.png"), false, &error));
}

// Frames 0-29 with 12 missing once gave a 12-frame movie and no word of the rest.
TEST(PngTest, AGapInTheNumbersIsAnErrorNamingTheMissingFile) {
  TempDir dir;
  const std::vector<uint8_t> rgb(2 * 2 * 3, 60);
  // f0000 to f0029 are written without f0012. The error must name the missing file and the last
  // one found.
  for (uint32_t n = 0; n < 30; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04u.png", n);
    if (n != 12) WritePng(dir.File(name), 2, 2, false, rgb);
  }
  // "%d" matches g1, g2, g3 and g10 without padding, so g4 is the first gap.
  WritePng(dir.File("g1.png"), 2, 2, false, rgb);  // numbered from 1, %d: 1, 2, 3, 10
  WritePng(dir.File("g2.png"), 2, 2, false, rgb);
  WritePng(dir.File("g3.png"), 2, 2, false, rgb);
  WritePng(dir.File("g10.png"), 2, 2, false, rgb);
  std::string error;
  EXPECT_FALSE(OpenPictureInput(dir.File("f%04d.png"), false, &error));
  EXPECT_NE(error.find(dir.File("f0012.png") + ": missing from the sequence, which goes on to " +
                       dir.File("f0029.png")),
            std::string::npos)
      << error;
  EXPECT_FALSE(OpenPictureInput(dir.File("g%d.png"), false, &error));
  EXPECT_NE(error.find(dir.File("g4.png") + ": missing"), std::string::npos) << error;
  // Other files beside the sequence are no gap.
  std::filesystem::remove(dir.File("g10.png"));
  WriteFile(dir.File("g10.txt"), {1});
  WriteFile(dir.File("g.png"), {1});
  auto in = OpenPictureInput(dir.File("g%d.png"), false, &error);
  ASSERT_TRUE(in) << error;
  EXPECT_EQ(in->info().frameCount, 3u);
}

// A sequence may start at any number when told where; without it at 0 or 1 only.
TEST(PngTest, StartsAtTheNumberGiven) {
  TempDir dir;
  for (uint32_t n : {118u, 119u, 120u})
    WritePng(dir.File("s" + std::to_string(n) + ".png"), 2, 2, false,
             std::vector<uint8_t>(12, static_cast<uint8_t>(n)));
  std::string error;
  // Without a start number, a sequence beginning at 118 is refused, because only 0 or 1 are tried.
  EXPECT_FALSE(OpenPictureInput(dir.File("s%d.png"), false, &error));
  auto in = OpenPictureInput(dir.File("s%d.png"), false, &error, 119);
  ASSERT_TRUE(in) << error;
  EXPECT_EQ(in->info().frameCount, 2u);
  Picture p;
  ASSERT_TRUE(in->Read(&p, &error)) << error;
  ASSERT_TRUE(in->Read(&p, &error)) << error;
  auto last = OpenPictureInput(dir.File("s%d.png"), false, &error, 120);
  ASSERT_TRUE(last) << error;
  EXPECT_EQ(last->info().frameCount, 1u);
  Picture q;
  ASSERT_TRUE(last->Read(&q, &error)) << error;
  // p now holds the second picture read from 119, which is s120.png, the same file the start at
  // 120 reads first.
  EXPECT_EQ(p.y, q.y);  // the second from 119 is the first from 120
  EXPECT_FALSE(OpenPictureInput(dir.File("s%d.png"), false, &error, 121));
  // A start past the last file names the file that was looked for.
  EXPECT_NE(error.find("no such files (" + dir.File("s121.png") + ")"), std::string::npos) << error;
}

// Hand-made RIFF WAVE data: a RIFF size of 0, a 16-byte fmt chunk, then a LIST chunk of odd length
// 3 followed by its pad byte, then the data chunk. The byte rate is rate * channels * bits / 8,
// for example 22050 * 2 * 16 / 8 = 88200. The data length is always 2 bytes per sample.
std::vector<uint8_t> Wav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                         const std::vector<int16_t>& samples, bool withData = true) {
  std::vector<uint8_t> out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  for (char c : std::string("RIFF")) out.push_back(static_cast<uint8_t>(c));
  u32(0);
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<uint8_t>(c));
  u32(16);
  u16(format);
  u16(channels);
  u32(rate);
  u32(rate * channels * bits / 8);
  u16(static_cast<uint16_t>(channels * bits / 8));
  u16(bits);
  for (char c : std::string("LIST")) out.push_back(static_cast<uint8_t>(c));
  u32(3);
  out.insert(out.end(), {'a', 'b', 'c', 0});  // odd chunk, padded
  // With withData false the file ends before any data chunk, giving a WAVE with no sound.
  if (!withData) return out;
  for (char c : std::string("data")) out.push_back(static_cast<uint8_t>(c));
  u32(static_cast<uint32_t>(2 * samples.size()));
  for (int16_t s : samples) u16(static_cast<uint16_t>(s));
  return out;
}

// A 16-bit file made by hand (an odd chunk before the data) comes back sample for sample; files
// that hold no sound are refused with the cause.
TEST(SoundFileTest, Reads16BitExactlyAndRefusesWhatIsNotSound) {
  TempDir dir;
  const std::string path = dir.File("s.wav");
  // Format 1 is PCM. The four samples are two stereo frames, and -32768 checks the extreme value.
  WriteFile(path, Wav(1, 2, 22050, 16, {1, -2, 300, -32768}));
  Sound s;
  std::string error;
  // A rate of 0 keeps the file's own rate, 22050.
  ASSERT_TRUE(ReadSound(path, 0, &s, &error)) << error;
  EXPECT_EQ(s.sampleRate, 22050u);
  EXPECT_EQ(s.channels, 2u);
  EXPECT_EQ(s.samples, (std::vector<int16_t>{1, -2, 300, -32768}));

  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t rate;
    const char* message;
  };
  // An empty message only requires "path: " in the error. A requested rate of 7999 or 48001 is
  // refused with its number, although TrackRateFor would move such a rate.
  const Case cases[] = {
      {Bytes("RIFX...."), 0, ""},
      {Bytes(""), 0, ""},
      {Wav(1, 1, 8000, 16, {}, false), 0, ""},
      {Wav(1, 1, 22050, 16, {1, 2}), 7999, "cannot be made 7999 Hz"},
      {Wav(1, 1, 22050, 16, {1, 2}), 48001, "cannot be made 48001 Hz"},
  };
  for (const Case& c : cases) {
    WriteFile(path, c.bytes);
    EXPECT_FALSE(ReadSound(path, c.rate, &s, &error));
    EXPECT_NE(error.find(path + ": " + c.message), std::string::npos) << error;
  }
  EXPECT_FALSE(ReadSound(dir.File("missing.wav"), 0, &s, &error));
  EXPECT_NE(error.find("missing.wav: "), std::string::npos) << error;
}

// Rates a track cannot carry go to the nearest one that it can; 44100 for CD-like rates.
TEST(SoundFileTest, TrackRates) {
  // Multiples of 44100 above 48000 (88200, 352800) go to 44100. Other high rates go to 48000, and
  // low ones rise to 8000.
  const std::pair<uint32_t, uint32_t> kRates[] = {
      {1, 8000},      {7999, 8000},   {8000, 8000},   {32000, 32000},  {48000, 48000},
      {48001, 48000}, {88200, 44100}, {96000, 48000}, {192000, 48000}, {352800, 44100}};
  for (const auto& [in, out] : kRates) EXPECT_EQ(TrackRateFor(in), out) << in;
}

// Many channels to two: fronts to their sides, centres to both at -3 dB, low frequencies left
// out, the rest to its side at -3 dB; a mix past full scale is brought down as a whole.
TEST(SoundFileTest, MixesDownByPosition) {
  const std::vector<int> k51 = {SF_CHANNEL_MAP_FRONT_LEFT,   SF_CHANNEL_MAP_FRONT_RIGHT,
                                SF_CHANNEL_MAP_FRONT_CENTER, SF_CHANNEL_MAP_LFE,
                                SF_CHANNEL_MAP_REAR_LEFT,    SF_CHANNEL_MAP_REAR_RIGHT};
  std::vector<double> out;
  // One 5.1 frame: left = FL + h * C + h * RL, right = FR + h * C + h * RR, and the 0.9 on LFE is
  // dropped.
  MixToStereo({0.1, 0.2, 0.3, 0.9, 0.4, -0.5}, 6, k51, &out);
  const double h = std::sqrt(0.5);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NEAR(out[0], 0.1 + h * 0.3 + h * 0.4, 1e-9);
  EXPECT_NEAR(out[1], 0.2 + h * 0.3 - h * 0.5, 1e-9);
  // Unknown positions go to both sides; a peak of 2 + h brings everything down by that.
  MixToStereo({1, 1, 1, 0.25, 0, 0}, 3,
              {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_INVALID}, &out);
  // Two 3-channel frames. In frame 0, two front-lefts and an unknown channel give left 2 + h and
  // right h. The peak 2 + h scales every sample, so frame 0 becomes 1 and h / (2 + h), and frame 1
  // becomes 0.25 / (2 + h) and 0.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_NEAR(out[0], 1.0, 1e-9);
  EXPECT_NEAR(out[1], h / (2 + h), 1e-9);
  EXPECT_NEAR(out[2], 0.25 / (2 + h), 1e-9);
  EXPECT_NEAR(out[3], 0.0, 1e-9);
}

}  // namespace
}  // namespace vexo::encode
