/*
 * Builds whole movies in memory by collecting frames in a ContainerSpec and passing it to
 * BuildContainer. ClosingMovie is a single 224 x 252 key frame at 10 frames per second. DemoMovie
 * is 640 x 480 at 20 frames per second with a stereo 22050 Hz sound track. Each of its frames
 * after the first is coded against the previous canvas, so unchanged blocks are skipped.
 * SolidMovie makes one key frame of a single colour per frame. All three return an empty vector as
 * soon as any picture fails to code.
 */
#include "movies/stand_in.h"

#include <cmath>
#include <numbers>
#include <string>

#include "encode/audio_encoder.h"
#include "encode/container_writer.h"

namespace vexo::movies {
namespace {

// Movies are built whole; a frame whose picture could not be coded fails the movie.
bool AddFrame(encode::ContainerSpec* spec, bool key, std::vector<uint8_t> picture,
              std::vector<std::vector<uint8_t>> packets = {}) {
  if (picture.empty()) return false;
  spec->frames.push_back(
      {.key = key, .packets = std::move(packets), .picture = std::move(picture)});
  return true;
}

// A colour wheel position (0-1) at full saturation.
Yuv Hue(double h) {
  // The three channels are cosines a third of a turn apart. h = 0 gives red 255, with green and
  // blue at 63 each.
  const double r = 0.5 + 0.5 * std::cos(2 * std::numbers::pi * h);
  const double g = 0.5 + 0.5 * std::cos(2 * std::numbers::pi * (h - 1.0 / 3));
  const double b = 0.5 + 0.5 * std::cos(2 * std::numbers::pi * (h - 2.0 / 3));
  return FromRgb(uint8_t(r * 255), uint8_t(g * 255), uint8_t(b * 255));
}

// Horizontal bands of 8 rows, from `top` to `bottom` colour.
void Bands(Canvas& c, uint8_t r0, uint8_t g0, uint8_t b0, uint8_t r1, uint8_t g1, uint8_t b1) {
  // The closing picture's 252 rows give 32 bands, and band 31 reaches the end colour exactly.
  const int32_t bands = int32_t(c.height() + 7) / 8;
  for (int32_t i = 0; i < bands; ++i) {
    auto mix = [&](uint8_t a, uint8_t b) {
      // The max keeps a single band from dividing by zero.
      return uint8_t(a + (int32_t(b) - a) * i / std::max(bands - 1, 1));
    };
    // The band reaches past the picture width so the alignment columns get its colour as well. Put
    // clips whatever lies beyond the coded area.
    c.Fill(0, i * 8, int32_t(c.width()) + 16, 8, FromRgb(mix(r0, r1), mix(g0, g1), mix(b0, b1)));
  }
}

void CentredText(Canvas& c, int32_t y, const std::string& text, uint32_t scale, Yuv colour) {
  c.Text((int32_t(c.width()) - Canvas::TextWidth(text, scale)) / 2, y, text, scale, colour);
}

// A short tune: one note every quarter second over a held fifth, each note panned in turn.
std::vector<int16_t> DemoSound(uint32_t rate, uint32_t seconds) {
  constexpr double kNotes[] = {261.63, 329.63, 392.00, 523.25, 392.00, 329.63, 293.66, 349.23};
  const uint32_t samples = rate * seconds;
  // Interleaved stereo: left at even positions and right at odd ones.
  std::vector<int16_t> pcm(size_t{samples} * 2);
  for (uint32_t i = 0; i < samples; ++i) {
    const double t = double(i) / rate;
    // A new note every quarter second. The eight notes repeat every two seconds.
    const uint32_t note = uint32_t(t * 4);
    const double inNote = t * 4 - note;
    const double f = kNotes[note % std::size(kNotes)];
    const double melody = std::sin(2 * std::numbers::pi * f * t) * std::exp(-3 * inNote);
    const double drone = 0.3 * (std::sin(2 * std::numbers::pi * 130.81 * t) +
                                std::sin(2 * std::numbers::pi * 196.0 * t));
    // Fades in over the first quarter second and out over the last quarter second.
    const double fade = std::min({1.0, t * 4, (seconds - t) * 4});
    const double left = note % 2 ? 0.35 : 0.65;
    // At most 0.65 of melody plus 0.3 of drone, so |sample| ≤ 7000 × 0.95 = 6650, well inside
    // int16.
    pcm[2 * i] = int16_t(7000 * fade * (melody * left + drone * 0.5));
    pcm[2 * i + 1] = int16_t(7000 * fade * (melody * (1 - left) + drone * 0.5));
  }
  return pcm;
}

Canvas ClosingPicture() {
  Canvas c(224, 252, {});
  Bands(c, 10, 20, 70, 70, 10, 60);
  // A ring around a play sign, the name, and what a click does.
  c.Disc(112, 66, 48, FromRgb(240, 180, 40));
  // Covering the inner part of the outer disc leaves a ring 10 samples thick.
  c.Disc(112, 66, 38, FromRgb(20, 20, 60));
  // Each row starts at x 100, and its width shrinks from 33 samples at row 0 to none at row ±22.
  // The rows together form a right-pointing triangle.
  for (int32_t row = -22; row <= 22; ++row)
    c.Fill(100, 66 + row, 2 * (22 - std::abs(row)) * 3 / 4, 1, FromRgb(255, 255, 255));
  CentredText(c, 132, "VEXO", 6, FromRgb(255, 255, 255));
  CentredText(c, 190, "VIDEO PLAYER", 2, FromRgb(255, 255, 255));
  CentredText(c, 220, "CLICK FOR NEWS", 2, FromRgb(240, 180, 40));
  return c;
}

}  // namespace

std::vector<uint8_t> ClosingMovie() {
  encode::ContainerSpec spec;
  spec.header = {.width = 224, .height = 252, .rateNumerator = 10, .rateDenominator = 1};
  if (!AddFrame(&spec, true, ClosingPicture().Code())) return {};
  return encode::BuildContainer(spec);
}

std::vector<uint8_t> DemoMovie(uint32_t seconds) {
  constexpr uint32_t kWidth = 640, kHeight = 480, kRate = 20, kSoundRate = 22050;
  // Five seconds gives 100 frames, with audio encoded to the same frame count.
  const uint32_t frames = seconds * kRate;
  const std::vector<int16_t> pcm = DemoSound(kSoundRate, seconds);
  const encode::EncodedAudioTrack sound =
      encode::EncodeAudioTrack(pcm, kSoundRate, 2, kRate, 1, frames);
  encode::ContainerSpec spec;
  spec.header = {.width = kWidth,
                 .height = kHeight,
                 .rateNumerator = kRate,
                 .rateDenominator = 1,
                 .tracks = {{.column1 = sound.column1, .column2 = sound.column2, .id = 1}}};
  Canvas background(kWidth, kHeight, {});
  Bands(background, 20, 30, 90, 10, 90, 80);
  CentredText(background, 40, "VEXO DEMO", 8, FromRgb(255, 255, 255));
  Canvas previous = background;
  for (uint32_t k = 0; k < frames; ++k) {
    Canvas c = background;
    const double t = double(k) / kRate;
    // A ball bouncing off the floor and the side walls.
    const int32_t x = 80 + int32_t(std::lround(std::abs(std::fmod(t * 220, 960.0) - 480)));
    // y runs from 200 to 400, so the ball's lowest sample, row 436, stays above the floor line at
    // 440.
    const int32_t y = 400 - int32_t(std::lround(200 * std::abs(std::sin(t * 2.6))));
    c.Disc(x, y, 36, Hue(t / 5));
    c.Fill(0, 440, int32_t(kWidth), 2, FromRgb(200, 200, 200));
    // The bar grows with each frame and spans the full 640 on the last frame.
    c.Fill(0, 456, int32_t(kWidth * (k + 1) / frames), 8, FromRgb(240, 180, 40));
    c.Text(16, 144, "FRAME " + std::to_string(k + 1), 3, FromRgb(255, 255, 255));
    std::vector<std::vector<uint8_t>> packets;
    // Attaches packet k when the encoder produced one for that frame.
    if (k < sound.packets.size()) packets.push_back(sound.packets[k]);
    // Frame 0 is the only key frame and is coded whole. Each later frame skips the blocks it
    // shares with the frame before it.
    if (!AddFrame(&spec, k == 0, c.Code(k == 0 ? nullptr : &previous), std::move(packets)))
      return {};
    previous = std::move(c);
  }
  return encode::BuildContainer(spec);
}

std::vector<uint8_t> SolidMovie(uint32_t width, uint32_t height, uint32_t rateNumerator,
                                uint32_t rateDenominator, uint32_t frames,
                                const std::function<Yuv(uint32_t frame)>& colour) {
  encode::ContainerSpec spec;
  spec.header = {.width = width,
                 .height = height,
                 .rateNumerator = rateNumerator,
                 .rateDenominator = rateDenominator};
  for (uint32_t k = 0; k < frames; ++k) {
    // Every frame is a fresh canvas coded with no previous, so each one is a key frame with no
    // skipped blocks.
    if (!AddFrame(&spec, true, Canvas(width, height, colour(k)).Code())) return {};
  }
  return encode::BuildContainer(spec);
}

}  // namespace vexo::movies
