/*
 * Lays out a movie as a 44-byte header, the track table column by column, F + 1 index entries and
 * the frames. Each frame is every track's length-prefixed packet, then the picture, padded to even
 * length. BuildContainer assembles all of it in memory and lets overrides replace derived fields.
 * ContainerFileWriter streams frames to disk and writes the head at offset 0 in Finish. Both share
 * FrameBytes, IndexEntries and HeaderAndTables, so their layouts agree.
 */
#include "encode/container_writer.h"

#include <algorithm>

namespace vexo::encode {
namespace {

// Four bytes ('Q', 'V', 'K', version) then ten 32-bit fields: 4 + 40 = 44.
constexpr uint64_t kHeaderSize = 44;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Offset of the first frame: header, 12 bytes per track row, then F + 1 four-byte index entries.
// One track and 3 frames give 44 + 12 + 16 = 72; every term is even, so the result is even.
uint64_t IndexEnd(size_t tracks, uint64_t indexFrames) {
  return kHeaderSize + 12 * uint64_t{tracks} + 4 * (indexFrames + 1);
}

// The fields a header needs beyond ContainerHeader.
struct Derived {
  uint32_t size, frameCount, largestFrameSize, indexFrameCount, trackCount;
};

// Header, the three track columns, and the index entries as given.
std::vector<uint8_t> HeaderAndTables(const ContainerHeader& h, const Derived& d,
                                     const std::vector<uint32_t>& index) {
  std::vector<uint8_t> out;
  out.reserve(kHeaderSize + 12 * h.tracks.size() + 4 * index.size());
  for (char c : {'Q', 'V', 'K', h.version}) out.push_back(static_cast<uint8_t>(c));
  for (uint32_t v : {d.size, d.frameCount, d.largestFrameSize, d.indexFrameCount, h.width, h.height,
                     h.rateNumerator, h.rateDenominator, h.videoFlags, d.trackCount}) {
    Put32(out, v);
  }
  // Every track's column1, then every column2, then every id, rather than row by row.
  for (const TrackEntry& t : h.tracks) Put32(out, t.column1);
  for (const TrackEntry& t : h.tracks) Put32(out, t.column2);
  for (const TrackEntry& t : h.tracks) Put32(out, t.id);
  for (uint32_t e : index) Put32(out, e);
  return out;
}

// One frame's bytes: each track's length field and packet, the picture, an even-length pad.
std::vector<uint8_t> FrameBytes(size_t trackCount, std::span<const std::vector<uint8_t>> packets,
                                std::span<const uint8_t> picture) {
  std::vector<uint8_t> out;
  for (size_t t = 0; t < trackCount; ++t) {
    const std::vector<uint8_t>* p = t < packets.size() ? &packets[t] : nullptr;
    // A track without a packet still gets a zero length field, so each frame has trackCount length
    // fields.
    Put32(out, p ? static_cast<uint32_t>(p->size()) : 0);
    if (p) out.insert(out.end(), p->begin(), p->end());
  }
  out.insert(out.end(), picture.begin(), picture.end());
  // Even frame lengths keep every frame offset even, leaving bit 0 free for the key bit; a 13-byte
  // frame becomes 14.
  if (out.size() & 1) out.push_back(0);
  return out;
}

// Index entries for frames at `starts` (relative to the first frame, key bit included) placed
// after the index: F + 1 entries, those past the last frame holding the end offset.
std::vector<uint32_t> IndexEntries(const std::vector<uint32_t>& starts, uint64_t first,
                                   uint64_t end, uint32_t indexFrames) {
  // Every entry starts at the end offset. Frames beyond the entry count get no entry, and entries
  // beyond the frames keep end.
  std::vector<uint32_t> index(uint64_t{indexFrames} + 1, static_cast<uint32_t>(end));
  for (size_t k = 0; k < starts.size() && k < index.size(); ++k)
    index[k] = static_cast<uint32_t>(first + starts[k]);
  return index;
}

}  // namespace

std::vector<uint8_t> BuildContainer(const ContainerSpec& spec) {
  const ContainerHeader& h = spec.header;
  const ContainerOverrides& o = spec.overrides;
  std::vector<uint8_t> frames;
  std::vector<uint32_t> starts;
  uint32_t largest = 0;
  for (const FrameEntry& f : spec.frames) {
    std::vector<uint8_t> bytes = FrameBytes(h.tracks.size(), f.packets, f.picture);
    // Offsets are even here, so OR-ing the key flag into bit 0 leaves the offset bits unchanged.
    starts.push_back(static_cast<uint32_t>(frames.size()) | (f.key ? 1 : 0));
    largest = std::max(largest, static_cast<uint32_t>(bytes.size()));
    frames.insert(frames.end(), bytes.begin(), bytes.end());
  }
  const uint32_t frameCount = static_cast<uint32_t>(spec.frames.size());
  // An overridden index count also changes IndexEnd, so every frame offset shifts with it.
  const uint32_t indexFrames = o.indexFrameCount.value_or(frameCount);
  const uint64_t first = IndexEnd(h.tracks.size(), indexFrames);
  const uint64_t end = first + frames.size();

  std::vector<uint32_t> index = IndexEntries(starts, first, end, indexFrames);
  // Applied after the derived entries, so they win; entry numbers past the index are ignored.
  for (auto [entry, value] : o.indexEntries) {
    if (entry < index.size()) index[entry] = value;
  }
  // The size field is the end offset minus 8: a 100-byte movie stores 92.
  const Derived d{o.size.value_or(static_cast<uint32_t>(end - 8)),
                  o.frameCount.value_or(frameCount), o.largestFrameSize.value_or(largest),
                  indexFrames, o.audioTrackCount.value_or(static_cast<uint32_t>(h.tracks.size()))};
  std::vector<uint8_t> out = HeaderAndTables(h, d, index);
  out.insert(out.end(), frames.begin(), frames.end());
  // Trailing bytes lie past the end offset and are not counted in the size field.
  out.insert(out.end(), spec.trailing.begin(), spec.trailing.end());
  return out;
}

ContainerFileWriter::~ContainerFileWriter() {
  if (file_) std::fclose(file_);
  if (spool_) std::fclose(spool_);
}

bool ContainerFileWriter::Fail(const std::string& message) {
  error_ = message;
  return false;
}

bool ContainerFileWriter::Open(const std::string& path, const ContainerHeader& header,
                               uint32_t expectedFrames) {
  if (file_) return Fail("the writer is already open");
  header_ = header;
  expected_ = expectedFrames;
  written_ = 0;
  largest_ = 0;
  starts_.clear();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return Fail("cannot create " + path);
  // With the count known, the head's size is fixed, so the file seeks past it and frames land in
  // place. With 0 they go to a temporary file until Finish knows the index size.
  if (expected_ == 0) {
    spool_ = std::tmpfile();
    if (!spool_) return Fail("cannot create a temporary file");
  } else if (std::fseek(file_, static_cast<long>(IndexEnd(header_.tracks.size(), expected_)),
                        SEEK_SET) != 0) {
    return Fail("cannot seek in " + path);
  }
  return true;
}

bool ContainerFileWriter::WriteFrame(bool key, std::span<const std::vector<uint8_t>> packets,
                                     std::span<const uint8_t> picture) {
  if (!file_) return Fail("the writer is not open");
  if (expected_ != 0 && starts_.size() == expected_) return Fail("more frames than announced");
  std::vector<uint8_t> bytes = FrameBytes(header_.tracks.size(), packets, picture);
  // Without an announced count the index grows by one entry per frame, so the limit counts this
  // frame's entry too.
  const uint64_t first =
      IndexEnd(header_.tracks.size(), expected_ ? expected_ : starts_.size() + 1);
  if (first + written_ + bytes.size() > 0xFFFFFFFFu) return Fail("the movie would pass 4 GiB");
  std::FILE* to = spool_ ? spool_ : file_;
  if (std::fwrite(bytes.data(), 1, bytes.size(), to) != bytes.size()) return Fail("write failed");
  starts_.push_back(static_cast<uint32_t>(written_) | (key ? 1 : 0));
  written_ += bytes.size();
  largest_ = std::max(largest_, static_cast<uint32_t>(bytes.size()));
  return true;
}

bool ContainerFileWriter::Finish() {
  if (!file_) return Fail("the writer is not open");
  const uint32_t frameCount = static_cast<uint32_t>(starts_.size());
  // Fewer frames than announced keep the announced index size, since the frames already sit behind
  // it; the spare entries hold the end offset.
  const uint32_t indexFrames = expected_ ? expected_ : frameCount;
  const uint64_t first = IndexEnd(header_.tracks.size(), indexFrames);
  const uint64_t end = first + written_;
  if (end > 0xFFFFFFFFu) return Fail("the movie would pass 4 GiB");
  const Derived d{static_cast<uint32_t>(end - 8), frameCount, largest_, indexFrames,
                  static_cast<uint32_t>(header_.tracks.size())};
  std::vector<uint8_t> head =
      HeaderAndTables(header_, d, IndexEntries(starts_, first, end, indexFrames));
  // The head overwrites the space reserved at Open, or fills the empty file ahead of the spooled
  // frames copied below.
  bool ok = std::fseek(file_, 0, SEEK_SET) == 0 &&
            std::fwrite(head.data(), 1, head.size(), file_) == head.size();
  if (ok && spool_) {
    std::rewind(spool_);
    std::vector<uint8_t> chunk(1 << 16);
    size_t n;
    while (ok && (n = std::fread(chunk.data(), 1, chunk.size(), spool_)) > 0) {
      ok = std::fwrite(chunk.data(), 1, n, file_) == n;
    }
    // fread returning 0 also means end of file; ferror tells a read failure apart.
    ok = ok && !std::ferror(spool_);
  }
  // The file is closed even after a failure, and a failing close also fails Finish.
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (spool_) std::fclose(spool_);
  spool_ = nullptr;
  return ok ? true : Fail("write failed");
}

}  // namespace vexo::encode
