// Writes movies: header, the track table column by column, the frame index with its key-frame
// bits, and frames of audio packets and picture bytes. Tests build whole movies in memory with
// BuildContainer (with overrides for malformed files); the encoder streams to a file with
// ContainerFileWriter.
//
//   ContainerSpec spec;
//   spec.header = {.width = 64, .height = 48, .tracks = {{.column1 = 4096, .column2 = 0x80000000 |
//   22050, .id = 7}}}; spec.frames.push_back({.key = true, .packets = {packet}, .picture =
//   picture}); std::vector<uint8_t> movie = BuildContainer(spec);
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vexo::encode {

// One row of the track table: largest decoded bytes per frame, rate and format, track ID.
struct TrackEntry {
  uint32_t column1 = 0;
  uint32_t column2 = 0;
  uint32_t id = 0;
};

struct ContainerHeader {
  char version = 'i';  // f, g, h or i (any byte is written, so tests can write others)
  uint32_t width = 16;
  uint32_t height = 16;
  uint32_t rateNumerator = 15;
  uint32_t rateDenominator = 1;
  uint32_t videoFlags = 0;
  std::vector<TrackEntry> tracks{};
};

// One frame. packets[t] is the L payload bytes of track t's packet (its length field is
// written for it); tracks beyond packets.size() get an empty packet.
struct FrameEntry {
  bool key = true;
  std::vector<std::vector<uint8_t>> packets{};
  std::vector<uint8_t> picture{};
};

// Values written in place of what the writer derives, for malformed files. An index frame
// count override also sets how many index entries are written (F + 1; entries past the last
// frame hold the end offset); the other header overrides change only the header field.
struct ContainerOverrides {
  std::optional<uint32_t> size;
  std::optional<uint32_t> frameCount;
  std::optional<uint32_t> largestFrameSize;
  std::optional<uint32_t> indexFrameCount;
  std::optional<uint32_t> audioTrackCount;
  std::vector<std::pair<uint32_t, uint32_t>> indexEntries;  // (entry number, value stored)
};

struct ContainerSpec {
  ContainerHeader header;
  std::vector<FrameEntry> frames;
  ContainerOverrides overrides;
  std::vector<uint8_t> trailing;  // bytes after the movie's end
};

// The whole movie. Frames are padded to an even length with a zero byte (frame offsets carry
// the key bit in bit 0), so the pad becomes the last picture byte.
std::vector<uint8_t> BuildContainer(const ContainerSpec& spec);

// Streams a movie to a file. With the frame count known at Open, frames go straight to their
// place and Finish writes the header, tables and index in front of them; with 0 they are held
// in a temporary file and copied behind the index by Finish. Writing fewer frames than
// announced leaves the spare index entries at the end offset (index frame count above the
// frame count), which readers accept.
class ContainerFileWriter {
 public:
  ContainerFileWriter() = default;
  ~ContainerFileWriter();
  ContainerFileWriter(const ContainerFileWriter&) = delete;
  ContainerFileWriter& operator=(const ContainerFileWriter&) = delete;

  bool Open(const std::string& path, const ContainerHeader& header, uint32_t expectedFrames);
  bool WriteFrame(bool key, std::span<const std::vector<uint8_t>> packets,
                  std::span<const uint8_t> picture);
  bool WriteFrame(const FrameEntry& frame) {
    return WriteFrame(frame.key, frame.packets, frame.picture);
  }
  bool Finish();

  // Why the last call failed.
  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& message);

  ContainerHeader header_;
  std::FILE* file_ = nullptr;
  std::FILE* spool_ = nullptr;  // frames, when their count was not known
  uint32_t expected_ = 0;
  uint64_t written_ = 0;  // frame bytes so far
  uint32_t largest_ = 0;
  std::vector<uint32_t> starts_;  // frame offsets relative to the first frame, key bit in bit 0
  std::string error_;
};

}  // namespace vexo::encode
