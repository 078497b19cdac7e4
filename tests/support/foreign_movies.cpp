/*
 * Builds the corpus of foreign movies for tests. For each track, MakePackets lays out one packet
 * per frame of synthetic blocks from MadeBlock, timed by the track's lead, extra, empty and cut
 * options. DecodeTrack then runs those packets through one audio decoder to record the PCM each
 * frame's packet yields. BuildForeignMovie decodes each track's packets before moving them into
 * the container spec, writes the file with one-colour pictures, and reads each frame's byte range
 * back from the file's offset table. ForeignCorpus builds its list of shapes once, on the first
 * call.
 */
#include "support/foreign_movies.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "encode/audio_encoder.h"
#include "encode/audio_writer.h"
#include "encode/container_writer.h"
#include "support/filled_picture.h"
#include "vexo/audio.h"
#include "vexo/runtime.h"

namespace vexo::test {
namespace {

// Block b of a track: a few spectral lines whose places and strengths change from block to
// block, so that a lost, repeated or misplaced block shows in the PCM.
std::vector<uint8_t> MadeBlock(uint32_t n, uint32_t bands, uint32_t b) {
  encode::AudioBlock block;
  block.dc = encode::PackAudioFloat(0);
  block.nyquist = encode::PackAudioFloat(0);
  block.quantisers.assign(bands, 46);
  block.coefficients.assign(n, 0);
  const uint32_t lines = n / 2;
  for (uint32_t k = 0; k < 3; ++k) {
    // Each of the three lines falls in 3 .. 2 + lines/4. With 256 lines (64 to a quarter), block 2
    // with k = 1 lands on 3 + (14 + 29) % 64 = 46.
    const uint32_t line = 3 + (b * 7 + k * 29) % (lines / 4);
    // Magnitudes stay in 20 .. 59, so strengths also change from block to block.
    const int16_t magnitude = static_cast<int16_t>(20 + (b * 13 + k * 5) % 40);
    // Coefficients come in pairs per line. The middle line's first value is negated, and each
    // pair's second value is half the magnitude.
    block.coefficients[2 * line] = k == 1 ? static_cast<int16_t>(-magnitude) : magnitude;
    block.coefficients[2 * line + 1] = static_cast<int16_t>(magnitude / 2);
  }
  return encode::AudioBlockBytes(block);
}

struct TrackPackets {
  std::vector<std::vector<uint8_t>> packets;  // per frame; empty: no sound in that frame
  uint32_t largest = 0;                       // the largest output byte count
};

// Splits a track's sound over the frames. Each packet brings the sound up to a per-frame target,
// counted in sample frames (one value per channel). The largest byte count any packet promises is
// noted for column 1.
TrackPackets MakePackets(const ForeignShape& shape, const ForeignTrack& t) {
  TrackPackets out;
  out.packets.resize(shape.frames);
  const encode::AudioBlockEncoder layout(t.rate, t.channels);
  const uint32_t n = layout.blockLength(), hop = layout.hop();
  // Sample frames due by the end of frame f (0-based), and the whole sound's length.
  auto due = [&](uint64_t f) {
    // For 22050 Hz at 15 fps, due(0) = 1 * 22050 * 1 / 15 = 1470 and due(44) = 66150.
    return (f + 1) * t.rate * shape.rateDenominator / shape.rateNumerator;
  };
  const int64_t pictureFrames = static_cast<int64_t>(due(shape.frames - 1));
  // A negative extra shortens the sound: -400 ms at 8000 Hz gives -3200. The total below is
  // clamped at 0.
  const int64_t extra = int64_t{t.extraMs} * t.rate / 1000;
  const uint64_t total = static_cast<uint64_t>(std::max<int64_t>(pictureFrames + extra, 0));
  // Lead in sample frames: 1000 ms at 8000 Hz is 8000.
  const uint64_t lead = uint64_t{t.leadMs} * t.rate / 1000;
  uint64_t emitted = 0;  // sample frames the packets so far yield
  uint32_t blocks = 0;
  for (uint32_t f = 0; f < shape.frames; ++f) {
    // With emptyEvery = 4, frames 4, 8, 12 (1-based) get no packet. The last frame never skips,
    // and the next packet's target covers what a skipped one missed.
    if (t.emptyEvery != 0 && (f + 1) % t.emptyEvery == 0 && f + 1 != shape.frames) continue;
    // Only the last packet carries sound past the picture, or stops short of it. Every other
    // packet runs up to lead past its frame, but never past the total.
    const uint64_t target = f + 1 == shape.frames ? total : std::min(total, due(f) + lead);
    // A packet whose target was already reached, through lead or whole-block overshoot, stays
    // empty.
    if (emitted >= target) continue;
    std::vector<std::vector<uint8_t>> coded;
    uint64_t samples = 0;  // over all channels
    if (t.cutBlocks) {
      // Cut mode promises exactly the missing sound and adds blocks of hop samples until they
      // cover it. For example, 3000 samples with a hop of 960 take four blocks, and the last one
      // is heard only in part.
      samples = (target - emitted) * t.channels;
      for (uint64_t s = 0; s < samples; s += hop)
        coded.push_back(MadeBlock(n, layout.bandCount(), blocks++));
    } else {
      // Whole blocks until the target is reached; the last one stops at the end of the sound.
      const uint64_t end = total * t.channels;
      uint64_t at = emitted * t.channels;
      // The last block may overshoot the target, but a step never goes past the end of the sound,
      // so emitted never exceeds total.
      while (at < target * t.channels) {
        coded.push_back(MadeBlock(n, layout.bandCount(), blocks++));
        const uint64_t step = std::min<uint64_t>(hop, end - at);
        samples += step;
        at += step;
      }
    }
    emitted += samples / t.channels;
    // Two bytes per 16-bit sample. DecodeTrack reads this count from the packet's first four bytes
    // and stops output there.
    const uint32_t bytes = static_cast<uint32_t>(2 * samples);
    out.packets[f] = encode::AudioPacket(bytes, coded);
    // This becomes the default column 1.
    out.largest = std::max(out.largest, bytes);
  }
  return out;
}

// Column 2 is built the same way PlayableTrack builds it: the top bit, the rate in the low 16
// bits, 0x20000000 for stereo and 0x40000000 for 16-bit.
uint32_t Column2(const ForeignTrack& t) {
  uint32_t c = 0x80000000u | (t.rate & 0xFFFF);
  if (t.channels == 2) c |= 0x20000000u;
  if (t.bits == 16) c |= 0x40000000u;
  return c;
}

// Reads four bytes in host byte order; memcpy allows any alignment of p.
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// What the movie core hands its sound ring for one track, packet by packet.
std::vector<std::vector<uint8_t>> DecodeTrack(const ForeignTrack& t,
                                              const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<std::vector<uint8_t>> pcm;
  // One decoder serves the whole track, so its state carries from packet to packet.
  std::unique_ptr<AudioDecoder, void (*)(void*)> decoder(AudioDecoderCreate(t.rate, t.channels, 1),
                                                         MemFree);
  for (const std::vector<uint8_t>& packet : packets) {
    // Every packet gets an entry, empty ones included, so pcm[k] stays the sound of frame k.
    std::vector<uint8_t>& out = pcm.emplace_back();
    if (packet.size() < 4) continue;
    uint32_t total = Load32(packet.data());
    const uint8_t* in = packet.data() + 4;
    const uint8_t* const end = packet.data() + packet.size();
    int16_t* samples;
    uint32_t bytes;
    // Decodes blocks until the packet's promised byte count is met or no block decodes. The last
    // block is trimmed to what is left, which is how cut blocks lose their tail.
    while (total > 0 && AudioDecodeBlock(decoder.get(), &samples, &bytes, in, end, &in)) {
      const uint32_t take = std::min(bytes, total);
      const auto* b = reinterpret_cast<const uint8_t*>(samples);
      out.insert(out.end(), b, b + take);
      total -= take;
    }
  }
  return pcm;
}

}  // namespace

// Concatenates the first count frames of track position t. at() throws for a bad position, and a
// count of 0 gives an empty vector.
std::vector<uint8_t> ForeignMovie::Pcm(size_t t, uint32_t count) const {
  std::vector<uint8_t> out;
  const auto& frames = framePcm.at(t);
  for (size_t k = 0; k < frames.size() && k < count; ++k)
    out.insert(out.end(), frames[k].begin(), frames[k].end());
  return out;
}

// Returns tracks.size() when no track has this ID.
size_t ForeignMovie::Position(uint32_t id) const {
  for (size_t t = 0; t < shape.tracks.size(); ++t) {
    if (shape.tracks[t].id == id) return t;
  }
  return shape.tracks.size();
}

const std::vector<ForeignShape>& ForeignCorpus() {
  // Built once, on the first call. Fields left out keep the defaults of ForeignShape and
  // ForeignTrack.
  static const std::vector<ForeignShape> corpus = [] {
    std::vector<ForeignShape> c;
    c.push_back({.name = "exact_22050_stereo_15fps",
                 .frames = 45,
                 .tracks = {{.id = 0, .rate = 22050, .channels = 2}}});
    c.push_back(
        {.name = "lead1s_8000_mono8_24fps_short",
         .frames = 36,
         .rateNumerator = 24,
         .tracks = {
             {.id = 3, .rate = 8000, .channels = 1, .bits = 8, .leadMs = 1000, .extraMs = -400}}});
    c.push_back(
        {.name = "three_tracks_25fps",
         .frames = 30,
         .rateNumerator = 25,
         .width = 48,
         .height = 16,
         .tracks = {
             {.id = 9, .rate = 11025, .channels = 1, .leadMs = 250, .emptyEvery = 4},
             {.id = 4, .rate = 48000, .channels = 2, .extraMs = 500, .cutBlocks = true},
             {.id = 12, .rate = 32000, .channels = 2, .bits = 8, .leadMs = 600, .emptyEvery = 3}}});
    c.push_back(
        {.name = "ntsc_44100_stereo_long",
         .frames = 40,
         .rateNumerator = 30000,
         .rateDenominator = 1001,
         .tracks = {{.id = 2, .rate = 44100, .channels = 2, .extraMs = 300, .cutBlocks = true}}});
    c.push_back(
        {.name = "two_tracks_15fps",
         .frames = 20,
         .tracks = {
             {.id = 5, .rate = 16000, .channels = 1, .bits = 8, .leadMs = 100, .extraMs = -700},
             {.id = 1, .rate = 44100, .channels = 1, .leadMs = 500, .emptyEvery = 2}}});
    return c;
  }();
  return corpus;
}

ForeignMovie BuildForeignMovie(const ForeignShape& shape) {
  ForeignMovie movie;
  movie.shape = shape;
  encode::ContainerSpec spec;
  spec.header.width = shape.width;
  spec.header.height = shape.height;
  spec.header.rateNumerator = shape.rateNumerator;
  spec.header.rateDenominator = shape.rateDenominator;
  spec.frames.resize(shape.frames);
  for (uint32_t k = 0; k < shape.frames; ++k) {
    // A whole picture whose luma tells the frames apart.
    const uint8_t colors[4] = {0, static_cast<uint8_t>(16 + 3 * k), 100, 150};
    // Plane 1 takes 16, 19, 22, ... and stays distinct for up to 80 frames without wrapping.
    spec.frames[k].picture = FilledPicture(shape.width, shape.height, {}, colors, 0);
  }
  for (const ForeignTrack& t : shape.tracks) {
    TrackPackets p = MakePackets(shape, t);
    // A nonzero column1 in the track overrides the largest packet's byte count.
    const uint32_t column1 = t.column1 ? t.column1 : p.largest;
    spec.header.tracks.push_back({.column1 = column1, .column2 = Column2(t), .id = t.id});
    movie.column1.push_back(column1);
    // The packets must be decoded here, before the loop below moves them out of p.
    movie.framePcm.push_back(DecodeTrack(t, p.packets));
    for (uint32_t f = 0; f < shape.frames; ++f)
      spec.frames[f].packets.push_back(std::move(p.packets[f]));
  }
  movie.bytes = encode::BuildContainer(spec);
  // Frame offsets follow a 44-byte header and 12 bytes per track; with three tracks they start at
  // 80. Entries k and k + 1 give frame k's start and end, each with bit 0 cleared.
  const uint32_t index = 44 + 12 * static_cast<uint32_t>(shape.tracks.size());
  for (uint32_t k = 0; k < shape.frames; ++k) {
    movie.frames.push_back({Load32(&movie.bytes[index + 4 * k]) & ~1u,
                            Load32(&movie.bytes[index + 4 * (k + 1)]) & ~1u});
  }
  return movie;
}

// The high byte is byte 2i + 1 of each little-endian sample, and adding 128 wraps in uint8_t. For
// example, 0x1234 gives 0x92, and -1 (0xFFFF) gives 0x7F.
std::vector<uint8_t> InChannelFormat(const std::vector<uint8_t>& pcm16, uint32_t bits) {
  if (bits == 16) return pcm16;
  std::vector<uint8_t> out(pcm16.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(pcm16[2 * i + 1] + 128);
  return out;
}

}  // namespace vexo::test
