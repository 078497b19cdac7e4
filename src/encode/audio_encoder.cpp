#include "encode/audio_encoder.h"

#include <algorithm>
#include <cmath>

#include "audio/decoder.h"
#include "vexo/container.h"

namespace vexo::encode {
namespace {

// The lowest index whose step is at least step.
uint8_t QuantiserFor(double step) {
  uint32_t q = 0;
  if (step > 1) q = static_cast<uint32_t>(std::max(0.0, std::floor(std::log10(step) / 0.0664)));
  while (q > 0 && audio::QuantiserStep(q - 1) >= step) --q;
  while (q < 255 && audio::QuantiserStep(q) < step) ++q;
  return static_cast<uint8_t>(std::min<uint32_t>(q, 255));
}

}  // namespace

AudioBlockEncoder::AudioBlockEncoder(uint32_t sampleRate, uint32_t channels,
                                     const AudioEncoderOptions& options)
    : n_(audio::BlockLength(sampleRate, channels)), options_(options) {
  bandCount_ = audio::MakeBandEdges(sampleRate, channels, n_, bandEdges_);
}

AudioBlock AudioBlockEncoder::Analyse(std::span<const float> signal) {
  const uint32_t n = n_;
  float a[audio::kMaxBlockLength];
  std::copy_n(signal.begin(), n, a);
  audio::RealFft(static_cast<int32_t>(n), 1, a, tables_.work, tables_.table);
  // The decoder's inverse gives N/2 times these coefficients, then scales by 2/sqrt(N).
  const double unit = 1.0 / std::sqrt(static_cast<double>(n));

  AudioBlock block;
  block.dc = PackAudioFloat(a[0] * unit);
  block.nyquist = PackAudioFloat(a[1] * unit);
  block.quantisers.resize(bandCount_);
  block.coefficients.assign(n, 0);

  // Mean power per coefficient of each band, and of the loudest band.
  double power[audio::kMaxBands] = {};
  double loudest = 0;
  for (uint32_t b = 0; b < bandCount_; ++b) {
    const uint32_t begin = 2 * bandEdges_[b], end = 2 * bandEdges_[b + 1];
    double sum = 0;
    for (uint32_t c = begin; c < end; ++c) sum += double{a[c]} * a[c] * unit * unit;
    power[b] = end > begin ? sum / (end - begin) : 0;
    loudest = std::max(loudest, power[b]);
  }
  // A uniform step s leaves noise of s^2 / 12 per coefficient.
  const double bandRatio = std::pow(10.0, -options_.bandSnrDb / 10);
  const double rangeRatio = std::pow(10.0, -options_.rangeDb / 10);
  for (uint32_t b = 0; b < bandCount_; ++b) {
    const uint32_t begin = 2 * bandEdges_[b], end = 2 * bandEdges_[b + 1];
    double peak = 0;
    for (uint32_t c = begin; c < end; ++c) peak = std::max(peak, std::fabs(a[c] * unit));
    const double noise = std::max(power[b] * bandRatio, loudest * rangeRatio);
    const double step = std::max(std::sqrt(12 * noise), peak / 32767.0);
    const uint8_t q = QuantiserFor(step);
    block.quantisers[b] = q;
    const double inverse = 1.0 / audio::QuantiserStep(q);
    for (uint32_t c = begin; c < end; ++c) {
      const double v = std::nearbyint(a[c] * unit * inverse);
      block.coefficients[c] = static_cast<int16_t>(std::clamp(v, -32767.0, 32767.0));
    }
  }
  return block;
}

uint32_t AudioTrackColumn2(uint32_t sampleRate, uint32_t channels) {
  return kTrackPlayable | kTrackSixteenBit | (channels == 2 ? uint32_t{kTrackStereo} : 0u) |
         (sampleRate & 0xFFFF);
}

EncodedAudioTrack EncodeAudioTrack(std::span<const int16_t> pcm, uint32_t sampleRate,
                                   uint32_t channels, uint32_t rateNumerator,
                                   uint32_t rateDenominator, uint32_t frameCount,
                                   const AudioEncoderOptions& options) {
  EncodedAudioTrack track;
  track.column2 = AudioTrackColumn2(sampleRate, channels);
  track.packets.resize(frameCount);
  if (frameCount == 0 || rateNumerator == 0 || rateDenominator == 0 || channels < 1 ||
      channels > 2) {
    return track;
  }
  // Sample frames due by the end of frame f (0-based).
  const uint64_t available = pcm.size() / channels;
  auto due = [&](uint64_t f) -> uint64_t {
    const unsigned __int128 t =
        static_cast<unsigned __int128>(f + 1) * sampleRate * rateDenominator / rateNumerator;
    return t < available ? static_cast<uint64_t>(t) : available;
  };
  const uint64_t total = due(frameCount - 1) * channels;  // samples over all channels
  // Each packet runs the lead ahead of its frame, so the first packet fills the player's
  // sound ring and device buffer before the first picture is shown.
  const uint64_t lead = uint64_t{sampleRate} * options.leadMs / 1000;
  auto target = [&](uint64_t f) { return std::min<uint64_t>(total, (due(f) + lead) * channels); };

  AudioBlockEncoder encoder(sampleRate, channels, options);
  const uint32_t n = encoder.blockLength();
  const uint32_t hop = encoder.hop();
  std::vector<float> signal(n);
  uint64_t emitted = 0;  // output samples of the blocks written so far
  for (uint32_t f = 0; f < frameCount; ++f) {
    std::vector<std::vector<uint8_t>> blocks;
    uint64_t bytes = 0;
    while (emitted < target(f)) {
      // Block b covers samples b * hop .. b * hop + N - 1; past the end of the sound it is silent.
      for (uint32_t i = 0; i < n; ++i) {
        const uint64_t at = emitted + i;
        signal[i] = at < total ? static_cast<float>(pcm[at]) : 0.0f;
      }
      blocks.push_back(AudioBlockBytes(encoder.Analyse(signal)));
      const uint64_t out = std::min<uint64_t>(hop, total - emitted);
      bytes += 2 * out;
      emitted += out;
    }
    if (blocks.empty()) continue;
    track.packets[f] = AudioPacket(static_cast<uint32_t>(bytes), blocks);
    track.column1 = std::max(track.column1, static_cast<uint32_t>(bytes));
  }
  track.samples = emitted;
  return track;
}

}  // namespace vexo::encode
