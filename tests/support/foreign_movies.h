// Movies shaped the way other writers may shape them: valid by the container's rules, but with
// packet timings, table values and track layouts our encoder never makes (packets carrying just
// their frame's sound or running up to a second ahead, column 1 exactly the largest packet, empty
// packets, sound shorter or longer than the picture, several tracks whose IDs are not their
// positions, 8-bit tracks, odd rates). Written with the container writer from hand-made audio
// blocks (the PCM each frame's packet decodes to) and pictures of one colour per plane, for
// playback, decoding and cut-file tests.
//
//   for (const ForeignShape& shape : ForeignCorpus()) {
//     const ForeignMovie movie = BuildForeignMovie(shape);
//     WriteFile(dir.File(shape.name + ".qvk"), movie.bytes);
//     // movie.Pcm(t) is what `vexo decode --audio --track <shape.tracks[t].id>` writes;
//     // movie.Pcm(t, k) the sound of the first k frames; movie.frames[k] where frame k + 1 lies.
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexo::test {

struct ForeignTrack {
  uint32_t id = 0;  // column 3
  uint32_t rate = 22050;
  uint32_t channels = 2;
  uint32_t bits = 16;       // 8: column 2 says 8-bit samples (the packets still decode to 16)
  uint32_t leadMs = 0;      // how far each packet's sound runs ahead of its frame (0 to 1000)
  int32_t extraMs = 0;      // the sound runs this much longer (or, negative, shorter) than the
                            // picture; sound past the last frame goes with the last packet
  uint32_t emptyEvery = 0;  // every n-th frame has an empty packet; the next one catches up
  bool cutBlocks = false;   // each packet yields exactly the sound due, ending inside a block
                            // (the rest of that block is never heard); else whole blocks
  uint32_t column1 = 0;     // stored in column 1; 0: exactly the largest packet's output
};

struct ForeignShape {
  std::string name;  // usable as a file name and a test name
  uint32_t frames = 15;
  uint32_t rateNumerator = 15, rateDenominator = 1;
  uint32_t width = 32, height = 32;
  std::vector<ForeignTrack> tracks;
};

struct ForeignFrame {
  uint32_t start, end;  // the frame's bytes in the file
};

struct ForeignMovie {
  ForeignShape shape;
  std::vector<uint8_t> bytes;  // the whole file
  std::vector<ForeignFrame> frames;
  std::vector<uint32_t> column1;  // per track position, as stored
  // framePcm[t][k]: the 16-bit little-endian PCM (interleaved when stereo) that frame k + 1's
  // packet of track position t decodes to.
  std::vector<std::vector<std::vector<uint8_t>>> framePcm;

  // Track t's sound of the first `frames` frames (all by default).
  std::vector<uint8_t> Pcm(size_t t, uint32_t frames = 0xFFFFFFFF) const;
  // The position of the track with this ID.
  size_t Position(uint32_t id) const;
};

// The corpus: a handful of small movies (one to three seconds) covering the shapes above. Its
// first entry is a 3 s, 15 frames-per-second movie with one 22050 Hz stereo 16-bit track whose
// packets carry whole blocks up to exactly their frame's sound (column 1 = 7680).
const std::vector<ForeignShape>& ForeignCorpus();

ForeignMovie BuildForeignMovie(const ForeignShape& shape);

// 16-bit PCM as a channel of `bits` plays it: as it is, or each sample's high byte + 128.
std::vector<uint8_t> InChannelFormat(const std::vector<uint8_t>& pcm16, uint32_t bits);

}  // namespace vexo::test
