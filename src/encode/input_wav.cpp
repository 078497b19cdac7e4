/*
 * Reads a whole WAV file into memory and walks its RIFF chunks from byte 12. The format comes from
 * the "fmt " chunk and the samples from the first "data" chunk after it. Only 16-bit PCM, mono or
 * stereo, at 8000 to 48000 Hz is accepted, and every failure reports the path followed by the
 * reason. Samples are decoded little-endian straight into Sound.
 */
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "encode/input.h"

namespace vexo::encode {

namespace {

// p[3] is widened to uint32_t before the shift by 24 so its top bit does not land in int's sign
// bit; bytes 01 00 00 80 give 0x80000001.
uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

bool ReadWav(const std::string& path, Sound* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = path + ": " + why;
    return false;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return fail("not a WAV file");
  }
  bool haveFormat = false;
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  // The 8-byte chunk header (id and length) must lie wholly inside the bytes; a trailing fragment
  // shorter than that ends the walk.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint8_t* chunk = bytes.data() + at;
    const uint64_t length = Le32(chunk + 4);
    const size_t body = at + 8;
    const uint64_t available = bytes.size() - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The length is checked against what is left before the 16 fixed format bytes are read.
      if (length < 16 || length > available) return fail("bad format chunk");
      const uint8_t* f = bytes.data() + body;
      format = Le16(f);
      channels = Le16(f + 2);
      rate = Le32(f + 4);
      bits = Le16(f + 14);
      // An extensible header names its real format in the first two bytes of its sub-format.
      if (format == kFormatExtensible && length >= 26) format = Le16(f + 24);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return fail("sound data before its format");
      if (format != kFormatPcm || bits != 16) return fail("only 16-bit PCM is supported");
      if (channels != 1 && channels != 2)
        return fail(std::to_string(channels) + " channels (mono or stereo only)");
      if (rate < 8000 || rate > 48000)
        return fail(std::to_string(rate) + " Hz (8000 to 48000 only)");
      // A data chunk cut short by the end of the file keeps the samples that are there.
      const uint64_t take = std::min(length, available) / (2 * uint64_t{channels}) * 2 * channels;
      out->sampleRate = rate;
      out->channels = channels;
      // take counts bytes of whole frames only: stereo with 10 bytes present keeps 8, which gives
      // 4 samples.
      out->samples.resize(take / 2);
      for (size_t i = 0; i < out->samples.size(); ++i) {
        // The unsigned 16-bit value is reinterpreted as signed, so 0xFFFF becomes -1.
        out->samples[i] = static_cast<int16_t>(Le16(bytes.data() + body + 2 * i));
      }
      return true;
    }
    // Chunk bodies are padded to an even length, so an odd length skips one pad byte: length 5
    // puts the next chunk at body + 6.
    at = body + length + (length & 1);
  }
  return fail(haveFormat ? "no sound data" : "no format chunk");
}

}  // namespace vexo::encode
