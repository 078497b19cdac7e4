// Sound files through libsndfile (WAV of any sample kind, FLAC, AIFF, and the rest it reads),
// mixed down to stereo past two channels and resampled with libsoxr to a rate the movie's
// sound tracks can carry.
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>

#include "encode/input.h"

namespace vexo::encode {

namespace {

struct SndCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

// Left and right weights of one channel of a file, by its position.
struct Weights {
  double left, right;
};

constexpr double kSide = 0.7071067811865476;  // -3 dB

Weights WeightsFor(int position) {
  switch (position) {
    case SF_CHANNEL_MAP_MONO:
      return {1, 1};
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
      return {1, 0};
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
      return {0, 1};
    case SF_CHANNEL_MAP_LFE:
      return {0, 0};
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT:
      return {kSide, 0};
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
      return {0, kSide};
    default:  // centres and positions not known: both sides alike
      return {kSide, kSide};
  }
}

// The positions a file that names none has, in the usual order of multichannel WAV files.
std::vector<int> DefaultPositions(int channels) {
  static const int kOrder[] = {SF_CHANNEL_MAP_FRONT_LEFT,   SF_CHANNEL_MAP_FRONT_RIGHT,
                               SF_CHANNEL_MAP_FRONT_CENTER, SF_CHANNEL_MAP_LFE,
                               SF_CHANNEL_MAP_REAR_LEFT,    SF_CHANNEL_MAP_REAR_RIGHT,
                               SF_CHANNEL_MAP_SIDE_LEFT,    SF_CHANNEL_MAP_SIDE_RIGHT};
  std::vector<int> p(static_cast<size_t>(channels), SF_CHANNEL_MAP_INVALID);
  switch (channels) {
    case 4:  // quadraphonic
      p = {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
           SF_CHANNEL_MAP_REAR_RIGHT};
      break;
    case 5:  // 5.0
      p = {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_FRONT_CENTER,
           SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
      break;
    default:
      for (int c = 0; c < std::min(channels, 8); ++c) p[static_cast<size_t>(c)] = kOrder[c];
      break;
  }
  return p;
}

}  // namespace

uint32_t TrackRateFor(uint32_t rate) {
  if (rate < kMinSoundRate) return kMinSoundRate;
  if (rate <= kMaxSoundRate) return rate;
  return rate % 11025 == 0 ? 44100 : kMaxSoundRate;
}

void MixToStereo(const std::vector<double>& in, uint32_t channels,
                 const std::vector<int>& positions, std::vector<double>* out) {
  std::vector<Weights> w(channels);
  for (uint32_t c = 0; c < channels; ++c)
    w[c] = WeightsFor(c < positions.size() ? positions[c] : SF_CHANNEL_MAP_INVALID);
  const size_t frames = in.size() / channels;
  out->assign(2 * frames, 0);
  for (size_t i = 0; i < frames; ++i) {
    double l = 0, r = 0;
    for (uint32_t c = 0; c < channels; ++c) {
      const double v = in[i * channels + c];
      l += w[c].left * v;
      r += w[c].right * v;
    }
    (*out)[2 * i] = l;
    (*out)[2 * i + 1] = r;
  }
  // Loud channels added together may pass full scale: the whole track is then made quieter
  // by one factor rather than clipped.
  double peak = 0;
  for (double v : *out) peak = std::max(peak, std::fabs(v));
  if (peak > 1)
    for (double& v : *out) v /= peak;
}

bool ReadSound(const std::string& path, uint32_t wantedRate, Sound* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = path + ": " + why;
    return false;
  };
  if (wantedRate && (wantedRate < kMinSoundRate || wantedRate > kMaxSoundRate))
    return fail("cannot be made " + std::to_string(wantedRate) + " Hz (8000 to 48000 only)");
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) return fail(sf_strerror(nullptr));
  if (info.channels < 1 || info.samplerate < 1) return fail("no sound in the file");
  if (info.frames <= 0) return fail("no sound data");
  const uint32_t channels = static_cast<uint32_t>(info.channels);
  // Read as doubles: every integer sample kind up to 32 bits comes through exactly, and 16-bit
  // samples come back to their own values below.
  sf_command(file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  std::vector<double> pcm;
  const sf_count_t chunk = 65536;
  std::vector<double> block(static_cast<size_t>(chunk) * channels);
  for (;;) {
    const sf_count_t n = sf_readf_double(file.get(), block.data(), chunk);
    if (n <= 0) break;
    pcm.insert(pcm.end(), block.begin(), block.begin() + n * info.channels);
  }
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) return fail(sf_strerror(file.get()));
  if (pcm.empty()) return fail("no sound data");

  out->sourceRate = static_cast<uint32_t>(info.samplerate);
  out->sourceChannels = channels;
  if (channels > 2) {
    std::vector<int> positions(channels);
    if (!sf_command(file.get(), SFC_GET_CHANNEL_MAP_INFO, positions.data(),
                    static_cast<int>(positions.size() * sizeof(int)))) {
      positions = DefaultPositions(info.channels);
    }
    std::vector<double> stereo;
    MixToStereo(pcm, channels, positions, &stereo);
    pcm.swap(stereo);
  }
  out->channels = std::min(channels, 2u);

  const uint32_t rate = wantedRate ? wantedRate : TrackRateFor(out->sourceRate);
  out->sampleRate = rate;
  if (rate != out->sourceRate) {
    const size_t frames = pcm.size() / out->channels;
    const double ratio = static_cast<double>(rate) / out->sourceRate;
    std::vector<double> resampled(
        static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio) + 1) * out->channels);
    size_t made = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_error_t e = soxr_oneshot(out->sourceRate, rate, out->channels, pcm.data(), frames,
                                        nullptr, resampled.data(), resampled.size() / out->channels,
                                        &made, &io, &quality, nullptr);
    if (e) return fail(std::string("resampling failed: ") + e);
    resampled.resize(made * out->channels);
    pcm.swap(resampled);
  }

  out->samples.resize(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) {
    out->samples[i] =
        static_cast<int16_t>(std::clamp(std::lround(pcm[i] * 32768.0), -32768L, 32767L));
  }
  return true;
}

}  // namespace vexo::encode
