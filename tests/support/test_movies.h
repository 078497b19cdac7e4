// Small movies for tests of the movie core and of the tools that play movies: pictures that
// decode to a defined image from no data, and tracks of a coded tone together with the PCM each
// frame's packet decodes to.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "encode/audio_encoder.h"
#include "encode/container_writer.h"
#include "vexo/audio.h"
#include "vexo/runtime.h"

namespace vexo::test {

// A movie of `frames` frames whose pictures are empty (the decoder reads zero bits: a defined
// picture) and whose tracks carry empty packets unless the test fills them.
inline encode::ContainerSpec SimpleSpec(uint32_t frames, uint32_t num = 15, uint32_t den = 1,
                                        uint32_t width = 16, uint32_t height = 16) {
  encode::ContainerSpec spec;
  spec.header.width = width;
  spec.header.height = height;
  spec.header.rateNumerator = num;
  spec.header.rateDenominator = den;
  for (uint32_t i = 0; i < frames; ++i)
    spec.frames.push_back({.key = true, .packets = {}, .picture = {0, 0}});
  return spec;
}

// A playable 16-bit mono track at `rate` Hz.
inline encode::TrackEntry PlayableTrack(uint32_t rate, uint32_t id = 0, uint32_t column1 = 8192,
                                        bool sixteen = true, bool stereo = false) {
  uint32_t column2 = 0x80000000u | rate;
  if (sixteen) column2 |= 0x40000000u;
  if (stereo) column2 |= 0x20000000u;
  return {.column1 = column1, .column2 = column2, .id = id};
}

// A movie with one coded track of a tone, and the PCM each frame's packet decodes to (what
// the movie must hand its sound channel, frame by frame).
struct SoundMovie {
  encode::ContainerSpec spec;
  std::vector<std::vector<uint8_t>> pcm;  // per frame, 16-bit little-endian

  std::vector<uint8_t> Pcm(uint32_t fromFrame, uint32_t toFrame) const {  // 1-based, inclusive
    std::vector<uint8_t> out;
    for (uint32_t f = fromFrame; f <= toFrame; ++f)
      out.insert(out.end(), pcm[f - 1].begin(), pcm[f - 1].end());
    return out;
  }
};

inline SoundMovie MakeSoundMovie(uint32_t frames, uint32_t rate, uint32_t channels,
                                 uint32_t num = 15, uint32_t den = 1, uint32_t pictureBytes = 2,
                                 double pitch = 0.07, uint32_t id = 1) {
  SoundMovie movie{SimpleSpec(frames, num, den), {}};
  std::vector<int16_t> tone(uint64_t{frames} * rate * den / num * channels + rate);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(8000 * std::sin(i * pitch) + 3000 * std::sin(i * 0.011));
  const encode::EncodedAudioTrack track =
      encode::EncodeAudioTrack(tone, rate, channels, num, den, frames);
  movie.spec.header.tracks = {{.column1 = track.column1, .column2 = track.column2, .id = id}};
  AudioDecoder* decoder = AudioDecoderCreate(rate, channels, 1);
  for (uint32_t f = 0; f < frames; ++f) {
    const std::vector<uint8_t>& packet = track.packets[f];
    movie.spec.frames[f].packets = {packet};
    movie.spec.frames[f].picture.assign(pictureBytes, 0);
    std::vector<uint8_t> pcm;
    uint32_t total = 0;
    if (packet.size() >= 4) std::memcpy(&total, packet.data(), 4);
    const uint8_t* in = packet.data() + 4;
    const uint8_t* end = packet.data() + packet.size();
    int16_t* samples;
    uint32_t bytes;
    while (total > 0 && AudioDecodeBlock(decoder, &samples, &bytes, in, end, &in)) {
      const uint32_t n = std::min(bytes, total);
      const auto* b = reinterpret_cast<const uint8_t*>(samples);
      pcm.insert(pcm.end(), b, b + n);
      total -= n;
    }
    movie.pcm.push_back(std::move(pcm));
  }
  MemFree(decoder);
  return movie;
}

}  // namespace vexo::test
