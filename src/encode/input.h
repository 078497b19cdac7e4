// The encoder's inputs: pictures from a YUV4MPEG2 file (4:2:0) or a numbered PNG sequence, and
// 16-bit PCM sound from WAV files. Used by `vexo encode`, the benchmarks and the tests. Every
// failure comes back as a message naming the file and the cause; nothing here exits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vexo::encode {

// One source picture at its own size: luma width x height, each chroma plane
// ceil(width / 2) x ceil(height / 2) (Cb, Cr: the blue and red differences), and an alpha plane
// of the luma's size when the input gives one (else empty).
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> y, cb, cr, alpha;

  uint32_t chromaWidth() const { return (width + 1) / 2; }
  uint32_t chromaHeight() const { return (height + 1) / 2; }
  void Allocate(uint32_t w, uint32_t h, bool withAlpha);
};

struct InputInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rateNumerator = 0;  // 0 when the input does not say
  uint32_t rateDenominator = 0;
  uint32_t frameCount = 0;
  bool hasAlpha = false;           // PNG with an alpha channel
  std::vector<std::string> files;  // the files of a PNG sequence, in order
};

// A sequence of pictures read one after the other.
class PictureInput {
 public:
  virtual ~PictureInput() = default;
  const InputInfo& info() const { return info_; }
  // The next picture; false at the end (error empty) or on a fault (error says what).
  virtual bool Read(Picture* picture, std::string* error) = 0;

 protected:
  InputInfo info_;
};

// Opens INPUT: a path with a printf-style number field (frames/%04d.png) is a PNG sequence,
// numbered from 0 or 1 on; anything else is read as YUV4MPEG2. wantAlpha asks PNGs for their
// alpha channel (refused when they have none). Null with error set when it cannot be used.
std::unique_ptr<PictureInput> OpenPictureInput(const std::string& path, bool wantAlpha,
                                               std::string* error);
std::unique_ptr<PictureInput> OpenY4m(const std::string& path, std::string* error);
std::unique_ptr<PictureInput> OpenPngSequence(const std::string& pattern, bool wantAlpha,
                                              std::string* error);

// RGB (8 bits a channel) to the studio-range luma and chroma whose inverse the player's colour
// conversion applies; chroma is the mean over each 2 x 2 square (or the part of it inside the
// picture). rgb has `channels` bytes a pixel (3, or 4 with alpha taken when wantAlpha).
void RgbToPicture(const uint8_t* rgb, uint32_t channels, uint32_t width, uint32_t height,
                  bool wantAlpha, Picture* out);

// Interleaved 16-bit PCM, mono or stereo.
struct Sound {
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  std::vector<int16_t> samples;
};

// A RIFF WAVE file of 16-bit PCM (plain or extensible), 1 or 2 channels, 8000 to 48000 Hz.
bool ReadWav(const std::string& path, Sound* out, std::string* error);

}  // namespace vexo::encode
