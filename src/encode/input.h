// The encoder's inputs: pictures from a YUV4MPEG2 file (4:2:0) or a numbered PNG sequence, and
// sound files of any kind libsndfile reads. Used by `vexo encode`, the benchmarks and the tests.
// Every failure comes back as a message naming the file and the cause; nothing here exits.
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
// numbered from firstNumber on (kAnyStart: from 0 or 1); anything else is read as YUV4MPEG2,
// "-" from standard input. wantAlpha asks PNGs for their alpha channel (refused when they have
// none). Null with error set when it cannot be used.
constexpr int64_t kAnyStart = -1;
std::unique_ptr<PictureInput> OpenPictureInput(const std::string& path, bool wantAlpha,
                                               std::string* error, int64_t firstNumber = kAnyStart);
std::unique_ptr<PictureInput> OpenY4m(const std::string& path, std::string* error);
std::unique_ptr<PictureInput> OpenPngSequence(const std::string& pattern, bool wantAlpha,
                                              std::string* error, int64_t firstNumber = kAnyStart);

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
  uint32_t sourceRate = 0;  // what the file held, when read from one
  uint32_t sourceChannels = 0;
};

// The rates a movie's sound track is made at.
constexpr uint32_t kMinSoundRate = 8000;
constexpr uint32_t kMaxSoundRate = 48000;

// A sound file of any kind libsndfile reads (WAV with integer or floating samples, FLAC, AIFF,
// ...). More than two channels are mixed down to stereo (the channel positions the file names,
// or the usual order of multichannel WAV files: front left and right, centre, low frequencies,
// rear, side); the low-frequency channel is left out, centres go to both sides at -3 dB, and a
// mix louder than full scale is made quieter as a whole. The sound is resampled to wantedRate
// (8000 to 48000) when given, else to the nearest rate a track can carry (44100 Hz for a
// multiple of 11025 above 48000).
bool ReadSound(const std::string& path, uint32_t wantedRate, Sound* out, std::string* error);

// The rate a track takes for sound at rate when none is asked for.
uint32_t TrackRateFor(uint32_t rate);

// Interleaved samples of `channels` channels at the positions given (libsndfile's channel map
// values) mixed down to interleaved stereo, as ReadSound does.
void MixToStereo(const std::vector<double>& in, uint32_t channels,
                 const std::vector<int>& positions, std::vector<double>* out);

}  // namespace vexo::encode
