// One audio track of a mapped movie, decoded packet by packet as the movie core takes it
// (output byte count, then blocks while it lasts), for the subcommands that walk a movie's
// frames themselves (decode --audio, bench).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/packet.h"
#include "movie_file.h"
#include "vexo/audio.h"
#include "vexo/container.h"
#include "vexo/runtime.h"

namespace vexo::tool {

class TrackDecoder {
 public:
  explicit TrackDecoder(const MovieFile& movie) : movie_(movie) {}

  // Chooses the track with this ID (0xFFFFFFFF: position 0); empty on success, else why not.
  std::string Choose(uint32_t id) {
    const uint32_t tracks = movie_.header().audioTrackCount;
    if (tracks == 0) return "the movie has no audio tracks";
    position_ = 0;
    if (id != 0xFFFFFFFF) {
      while (position_ < tracks && movie_.Column(2, position_) != id) ++position_;
      if (position_ == tracks) return "the movie has no track with ID " + std::to_string(id);
    }
    const uint32_t format = movie_.Column(1, position_);
    if (!TrackPlayable(format)) {
      return "track ID " + std::to_string(movie_.Column(2, position_)) +
             " is not coded for the audio decoder (format bit 31 is clear)";
    }
    rate_ = TrackRate(format);
    channels_ = TrackChannels(format);
    decoder_.reset(AudioDecoderCreate(rate_, channels_, 1));
    return decoder_ ? std::string() : std::string("Out of memory.");
  }

  uint32_t rate() const { return rate_; }
  uint32_t channels() const { return channels_; }

  // Appends frame k's decoded PCM (16-bit, interleaved) to pcm.
  void DecodeFrame(uint32_t k, std::vector<uint8_t>* pcm) {
    const std::span<const uint8_t> frame = movie_.Frame(k);
    FrameParts parts;
    FrameSplit(frame.data(), static_cast<uint32_t>(frame.size()), movie_.header().audioTrackCount,
               position_, &parts);
    vexo::audio::PacketBlocks blocks(decoder_.get(), parts.packet, parts.packetLength);
    const uint8_t* p;
    uint32_t bytes;
    while (blocks.Next(&p, &bytes)) pcm->insert(pcm->end(), p, p + bytes);
  }

 private:
  struct DecoderFree {
    void operator()(AudioDecoder* d) const { MemFree(d); }
  };
  const MovieFile& movie_;
  uint32_t position_ = 0, rate_ = 0, channels_ = 0;
  std::unique_ptr<AudioDecoder, DecoderFree> decoder_;
};

}  // namespace vexo::tool
