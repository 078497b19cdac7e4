// A movie file read into memory and checked as the opener checks it (header, then index), for
// the decode subcommands that walk a movie's frames themselves. The bytes are read, not mapped:
// a file that shrinks while a mapping is in use would end the process with a bus error.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexo/container.h"

namespace vexo::tool {

class MovieFile {
 public:
  MovieFile() = default;
  MovieFile(const MovieFile&) = delete;
  MovieFile& operator=(const MovieFile&) = delete;

  // Empty on success, else why the file is refused. A file cut short (holding less than its
  // size field gives, but all of its tables) is refused too, unless acceptCutShort: then only
  // its first CompleteFrames() frames may be read.
  std::string Open(const std::string& path, bool acceptCutShort = false) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot read " + path;
    const bool read = ReadAll(fd);
    close(fd);
    if (!read) return "cannot read " + path;
    const uint32_t available = static_cast<uint32_t>(std::min<size_t>(size_, kMovieHeaderSize));
    if (!data_ || !MovieHeaderParse(data_, available, &header_)) return kMessageNotVexo;
    if (const char* fault = MovieHeaderCheck(&header_, acceptCutShort ? kUnknownFileLength : size_))
      return fault;
    if (FrameIndexEnd(&header_) > size_) return kMessageFileShort;
    index_.resize(uint64_t{header_.indexFrameCount} + 1);
    std::memcpy(index_.data(), data_ + FrameIndexOffset(&header_), index_.size() * 4);
    if (const char* fault = FrameIndexCheck(&header_, index_.data())) return fault;
    complete_ = 0;
    while (complete_ < header_.frameCount && FrameOffset(index_.data(), complete_ + 1) <= size_)
      ++complete_;
    return {};
  }

  // Frames wholly inside the file: the frame count unless the file is cut short.
  uint32_t CompleteFrames() const { return complete_; }
  // The bytes the movie should have (size field + 8).
  uint64_t MovieBytes() const { return uint64_t{header_.size} + 8; }

  const MovieHeader& header() const { return header_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  // Track-table column c (0, 1, 2) of the track at position t.
  uint32_t Column(uint32_t c, uint32_t t) const {
    uint32_t v;
    std::memcpy(&v, data_ + kMovieHeaderSize + 4 * (uint64_t{c} * header_.audioTrackCount + t), 4);
    return v;
  }

  // Frame k (0-based, below CompleteFrames()), inside the file once Open succeeded.
  std::span<const uint8_t> Frame(uint32_t k) const {
    return {data_ + FrameOffset(index_.data(), k), FrameLength(index_.data(), k)};
  }
  // Frame k's picture data; none when its packets do not walk (it has no picture decode, and
  // the newest picture stays).
  std::optional<std::span<const uint8_t>> Picture(uint32_t k) const {
    const std::span<const uint8_t> frame = Frame(k);
    FrameParts parts;
    if (!FrameSplit(frame.data(), static_cast<uint32_t>(frame.size()), header_.audioTrackCount,
                    0xFFFFFFFF, &parts))
      return std::nullopt;
    return std::span<const uint8_t>(parts.picture, parts.pictureLength);
  }
  bool IsKey(uint32_t k) const { return FrameIsKey(index_.data(), k) != 0; }
  bool AllKeyFrames() const {
    for (uint32_t k = 0; k < header_.frameCount; ++k) {
      if (!IsKey(k)) return false;
    }
    return true;
  }

 private:
  // Reads the whole file, or as much of it as is there when it shrinks meanwhile.
  bool ReadAll(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    try {
      bytes_.resize(static_cast<size_t>(std::max<off_t>(st.st_size, 0)));
    } catch (const std::bad_alloc&) {
      return false;
    }
    size_t got = 0;
    while (got < bytes_.size()) {
      const ssize_t n = ::read(fd, bytes_.data() + got, bytes_.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    size_ = got;  // a file cut meanwhile counts at the length read
    data_ = size_ ? bytes_.data() : nullptr;
    return true;
  }

  std::vector<uint8_t> bytes_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  MovieHeader header_{};
  std::vector<uint32_t> index_;
  uint32_t complete_ = 0;
};

}  // namespace vexo::tool
