// The audio encoder: 16-bit PCM in, one audio packet per movie frame out. Each block of N
// samples goes through the forward transform; every band gets the coarsest quantiser that
// keeps its noise a set distance below the band (or below the block's loudest band), and the
// block is written with the fewest-bit grouping.
//
//   EncodedAudioTrack t = EncodeAudioTrack(pcm, 44100, 2, 30000, 1001, frameCount);
//   // t.packets[f] is frame f's packet payload, t.column1 and t.column2 its track-table row.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio/fft.h"
#include "encode/audio_writer.h"

namespace vexo::encode {

struct AudioEncoderOptions {
  double bandSnrDb = 36;  // quantisation noise at least this far below each band's level
  double rangeDb = 66;    // ... or this far below the block's loudest band, whichever is louder
  // How far each packet's sound runs ahead of its frame. The player fills its sound ring and
  // the device's buffer with this much before the first picture, and puts the same amount of
  // silence in front when it restarts sound in the middle of a movie.
  uint32_t leadMs = 750;
};

// Turns blocks of N interleaved samples into coded blocks, for one track's rate and channels.
class AudioBlockEncoder {
 public:
  AudioBlockEncoder(uint32_t sampleRate, uint32_t channels,
                    const AudioEncoderOptions& options = {});

  uint32_t blockLength() const { return n_; }
  // Samples a block adds to the output: N less the part cross-faded into the next block.
  uint32_t hop() const { return n_ - (n_ >> 4); }
  uint32_t bandCount() const { return bandCount_; }

  // signal holds N samples, interleaved when stereo, in 16-bit units.
  AudioBlock Analyse(std::span<const float> signal);

 private:
  uint32_t n_;
  uint32_t bandCount_;
  uint32_t bandEdges_[26];
  AudioEncoderOptions options_;
  audio::FftTables tables_{};
};

// Column 2 of a track: rate, stereo, 16-bit, coded for the audio decoder.
uint32_t AudioTrackColumn2(uint32_t sampleRate, uint32_t channels);

struct EncodedAudioTrack {
  std::vector<std::vector<uint8_t>> packets;  // one per frame; empty: no sound in that frame
  uint32_t column1 = 0;                       // the largest output byte count of a packet
  uint32_t column2 = 0;
  uint64_t samples = 0;  // samples (over all channels) the packets yield
};

// pcm is interleaved when stereo. Frame f's packet carries whole blocks until the output
// reaches the sound due by the end of frame f (f + 1 frames at num/den frames per second) plus
// the lead, so the sound runs ahead of the picture by the lead and less than one block, and
// never drifts; the last packet stops the output at the end of the sound, and the frames of
// the last lead carry no sound. Sound past the last frame's end is left out.
// rate 1-65535, channels 1 or 2, num and den not 0.
EncodedAudioTrack EncodeAudioTrack(std::span<const int16_t> pcm, uint32_t sampleRate,
                                   uint32_t channels, uint32_t rateNumerator,
                                   uint32_t rateDenominator, uint32_t frameCount,
                                   const AudioEncoderOptions& options = {});

}  // namespace vexo::encode
