// The movie encoder: pictures and sound tracks in, a movie file out. Each picture is coded
// plane by plane (alpha, luma, the red and the blue difference) by the block coder at the
// lambda the rate control or the constant quality gives, written as the frame's picture data
// and decoded again with the player's own decoder to serve as the next frame's reference. The
// sound tracks are coded before the first picture, one packet per frame. Used by
// `vexo encode`, the benchmarks and the tests.
//
//   MovieEncoder encoder;
//   if (!encoder.Open("out.qvk", settings, tracks, &error)) ...
//   while (input->Read(&picture, &error)) if (!encoder.AddFrame(picture, &error)) ...
//   if (!encoder.Finish(&error)) ...
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encode/input.h"

namespace vexo::encode {

// Whether the pictures are coded at half their width and height (kOn), or half their width
// alone (kWidth), for the player to double them back (display option 4, or 3): at low rates a
// smaller picture with every block predicted from the last one beats a full-size picture
// starved of bits.
enum class HalfSize { kAuto, kOff, kOn, kWidth };

struct EncoderSettings {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rateNumerator = 30;
  uint32_t rateDenominator = 1;
  uint32_t frameCount = 0;     // pictures that AddFrame will receive
  uint64_t bitrate = 0;        // bits per second of the whole file; 0: constant quality
  uint32_t quality = 70;       // 0 (smallest) to 100 (finest), without a bitrate
  double bitsPerPixel = 0;     // without a bitrate: picture bits per pixel to aim at; 0: quality
  uint32_t threads = 0;        // threads that code each picture; 0: one per core
  uint32_t keyInterval = 0;    // a key frame at least every this many frames; 0: every 2 seconds
  bool gray = false;           // luma only
  bool alpha = false;          // pictures carry an alpha plane
  uint32_t displayOption = 0;  // 0 to 6, the player's default doubling or interlacing
  uint32_t speed = 2;          // 0 (slowest, best) to 3 (fastest)
  // kAuto: when a bitrate or bits per pixel is asked for and no display option is given, half
  // size below kHalfSizeBitsPerPixel, half width below kHalfWidthBitsPerPixel.
  HalfSize halfSize = HalfSize::kAuto;
};

struct SoundTrack {
  Sound sound;
  uint32_t id = 0;
};

struct EncoderStats {
  uint32_t frames = 0;
  uint32_t keyFrames = 0;
  uint64_t pictureBytes = 0;      // picture data of all frames
  uint64_t soundBytes = 0;        // audio packets with their length fields
  uint64_t fileBytes = 0;         // set by Finish
  double psnrLuma = 0;            // mean over frames, dB (frames without error count as 100 dB)
  double psnrAll = 0;             // all samples of luma and chroma together
  uint32_t mismatchedFrames = 0;  // frames whose decoded picture differs from the encoder's own
  std::array<uint64_t, 10> blockTypes{};  // luma blocks by type
  bool halfSize = false;  // coded at half size (or half width), doubled by the player; PSNR
                          // is then of the doubled picture against the full-size one
  uint32_t codedWidth = 0, codedHeight = 0;  // the movie's own picture size
  uint32_t displayOption = 0;                // the movie's default display option
};

class MovieEncoder {
 public:
  MovieEncoder();
  ~MovieEncoder();
  MovieEncoder(const MovieEncoder&) = delete;
  MovieEncoder& operator=(const MovieEncoder&) = delete;

  // Codes the tracks and opens the file. false, with error set, on bad settings or sound that
  // cannot be coded, or when the file cannot be written.
  bool Open(const std::string& path, const EncoderSettings& settings,
            const std::vector<SoundTrack>& tracks, std::string* error);
  // Codes the next picture (of the settings' size; its alpha plane is read when alpha is set).
  bool AddFrame(const Picture& picture, std::string* error);
  bool Finish(std::string* error);

  const EncoderStats& stats() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What `vexo encode` aims at without a bitrate or a quality: sensible at every picture size.
constexpr double kDefaultBitsPerPixel = 0.15;

// Picture bits per pixel of the full-size picture below which HalfSize::kAuto codes at half
// size, and at half width.
constexpr double kHalfSizeBitsPerPixel = 0.045;
constexpr double kHalfWidthBitsPerPixel = 0.08;

// The lambda a constant quality of 0 to 100 stands for.
double LambdaForQuality(uint32_t quality);

}  // namespace vexo::encode
