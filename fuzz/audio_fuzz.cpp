// Decodes the input as one frame's audio packet of a track, block by block, the way the movie
// core walks a packet: its 4-byte count of decoded bytes, then blocks until the count is used
// up or a block would pass the packet's end.
//
// Input: 4 bytes of parameters, then the packet.
//   bytes 0-1  the track's 16-bit sample rate field
//   byte 2     bit 0: stereo
//   byte 3     packets decoded before this one: 1 + (byte 3 mod 4), all from the same bytes, so
//              that the cross-fade between blocks carries over from packet to packet
#include <cstdint>
#include <cstring>
#include <vector>

#include "vexo/audio.h"
#include "vexo/runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint32_t rate = data[0] | data[1] << 8;
  const uint32_t channels = (data[2] & 1) ? 2 : 1;
  const uint32_t packets = 1 + data[3] % 4;
  AudioDecoder* decoder = AudioDecoderCreate(rate, channels, 1);
  if (!decoder) return 0;
  // The packet in a block of its own size.
  const std::vector<uint8_t> packet(data + 4, data + size);
  const uint8_t* const end = packet.data() + packet.size();
  for (uint32_t p = 0; p < packets; ++p) {
    uint32_t total;
    std::memcpy(&total, packet.data(), 4);
    const uint8_t* in = packet.data() + 4;
    while (total > 0) {
      int16_t* samples;
      uint32_t bytes;
      if (!AudioDecodeBlock(decoder, &samples, &bytes, in, end, &in)) break;
      // A block holds at most 4096 samples; every byte it claims is copied, as into the ring.
      static uint8_t ring[2 * 4096];
      if (bytes > sizeof ring) __builtin_trap();
      std::memcpy(ring, samples, bytes);
      total -= bytes < total ? bytes : total;
    }
  }
  MemFree(decoder);
  return 0;
}
