/*
 * Reads YUV4MPEG2 streams of 8-bit 4:2:0 pictures as a PictureInput. Open parses the stream header
 * (W, H, F, C tags) and works out the bytes per frame. It then runs CountFrames, which walks every
 * FRAME header to fill info_.frameCount and seeks back to the first frame. Standard input is first
 * spooled into a temporary file so that this seek-based count works. Each Read call then takes one
 * frame header and the Y, Cb and Cr planes in that order.
 */
#include <cerrno>
#include <cstring>
#include <vector>

#include "encode/input.h"

namespace vexo::encode {

// Luma starts at 0, both chroma planes at 128 with chromaWidth() x chromaHeight() samples, and
// alpha at 255, or empty when withAlpha is false.
void Picture::Allocate(uint32_t w, uint32_t h, bool withAlpha) {
  width = w;
  height = h;
  y.assign(size_t{w} * h, 0);
  cb.assign(size_t{chromaWidth()} * chromaHeight(), 128);
  cr.assign(cb.size(), 128);
  alpha.assign(withAlpha ? y.size() : 0, 255);
}

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads one line (without its '\n') of at most `limit` bytes; false at the end of the file or
// when the line is longer.
bool ReadLine(std::FILE* f, std::string* line, size_t limit) {
  // The size is checked before each push, so a line of exactly limit bytes followed by '\n'
  // succeeds. Hitting the end of the file mid-line returns false with the partial text kept, which
  // lets callers tell a clean end from a torn header.
  line->clear();
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') return true;
    if (line->size() == limit) return false;
    line->push_back(static_cast<char>(c));
  }
  return false;
}

bool ParseUint(const std::string& text, uint32_t* out) {
  // Nine digits at most keeps v at or below 999,999,999, so it cannot overflow uint32_t; empty
  // text fails.
  if (text.empty() || text.size() > 9) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  *out = v;
  return true;
}

class Y4mInput : public PictureInput {
 public:
  bool Open(const std::string& path, std::string* error) {
    path_ = path;
    // "-" means standard input; path_ is renamed so that messages read "standard input: ...".
    if (path == "-") {
      path_ = "standard input";
      if (!Spool(stdin, error)) return false;
    } else {
      file_.reset(std::fopen(path.c_str(), "rb"));
    }
    if (!file_) return Fail(error, std::strerror(errno));
    std::string line;
    // The header must start with "YUV4MPEG2" and a space; a shorter line compares unequal and is
    // refused.
    if (!ReadLine(file_.get(), &line, 4096) || line.compare(0, 10, "YUV4MPEG2 ") != 0) {
      return Fail(error, "not a YUV4MPEG2 file");
    }
    // A header without a C tag is taken as 420jpeg.
    std::string colour = "420jpeg";
    size_t at = 10;
    while (at < line.size()) {
      size_t end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      const std::string token = line.substr(at, end - at);
      // Tokens are split on single spaces; a doubled space yields an empty token, which is
      // skipped.
      at = end + 1;
      if (token.empty()) continue;
      const std::string value = token.substr(1);
      switch (token[0]) {
        case 'W':
          if (!ParseUint(value, &info_.width)) return Fail(error, "bad width \"" + token + "\"");
          break;
        case 'H':
          if (!ParseUint(value, &info_.height)) return Fail(error, "bad height \"" + token + "\"");
          break;
        case 'F': {
          const size_t colon = value.find(':');
          // F needs a numerator:denominator pair, both nonzero, for example F30000:1001.
          if (colon == std::string::npos ||
              !ParseUint(value.substr(0, colon), &info_.rateNumerator) ||
              !ParseUint(value.substr(colon + 1), &info_.rateDenominator) ||
              info_.rateNumerator == 0 || info_.rateDenominator == 0) {
            return Fail(error, "bad frame rate \"" + token + "\"");
          }
          break;
        }
        case 'C':
          colour = value;
          break;
        default:  // interlacing, aspect and extensions do not change the samples
          break;
      }
    }
    if (info_.width == 0 || info_.height == 0) return Fail(error, "no picture size in the header");
    if (info_.width > 16384 || info_.height > 16384)
      return Fail(error, "pictures larger than 16384 x 16384");
    // 8-bit 4:2:0 in any of its chroma sitings; deeper samples and other layouts are refused.
    if (colour != "420jpeg" && colour != "420paldv" && colour != "420mpeg2" && colour != "420") {
      return Fail(error, "colour space C" + colour + " is not 8-bit 4:2:0");
    }
    // Chroma dimensions round up: a 5 x 3 picture has 3 x 2 = 6 chroma samples per plane, so a
    // frame is 15 + 12 = 27 bytes.
    const uint64_t chroma = uint64_t{(info_.width + 1) / 2} * ((info_.height + 1) / 2);
    frameBytes_ = uint64_t{info_.width} * info_.height + 2 * chroma;
    return CountFrames(error);
  }

  bool Read(Picture* picture, std::string* error) override {
    error->clear();
    std::string line;
    if (!ReadLine(file_.get(), &line, 4096)) {
      // At a clean end, with no partial header and the file at EOF, Read returns false with the
      // error left empty (cleared above). Any other failure sets the error.
      if (line.empty() && std::feof(file_.get())) return false;
      return Fail(error, "bad frame header after frame " + std::to_string(read_));
    }
    // Only the first five bytes are checked, so frame parameters after "FRAME" are accepted and
    // ignored.
    if (line.compare(0, 5, "FRAME") != 0)
      return Fail(error, "bad frame header after frame " + std::to_string(read_));
    picture->Allocate(info_.width, info_.height, false);
    std::FILE* f = file_.get();
    if (std::fread(picture->y.data(), 1, picture->y.size(), f) != picture->y.size() ||
        std::fread(picture->cb.data(), 1, picture->cb.size(), f) != picture->cb.size() ||
        std::fread(picture->cr.data(), 1, picture->cr.size(), f) != picture->cr.size()) {
      return Fail(error, "frame " + std::to_string(read_ + 1) + " is cut short");
    }
    ++read_;
    return true;
  }

 private:
  // A pipe is copied to an unnamed temporary file first: the frames must be counted before the
  // movie is begun.
  bool Spool(std::FILE* in, std::string* error) {
    // std::tmpfile gives a file that is removed when it is closed.
    file_.reset(std::tmpfile());
    if (!file_) return Fail(error, std::string("no temporary file: ") + std::strerror(errno));
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
      if (n == 0) break;
      if (std::fwrite(buffer.data(), 1, n, file_.get()) != n)
        return Fail(error, std::string("temporary file: ") + std::strerror(errno));
    }
    if (std::ferror(in)) return Fail(error, std::strerror(errno));
    if (std::fflush(file_.get()) != 0)
      return Fail(error, std::string("temporary file: ") + std::strerror(errno));
    std::rewind(file_.get());
    return true;
  }

  bool Fail(std::string* error, const std::string& why) {
    *error = path_ + ": " + why;
    return false;
  }

  // Walks the frame headers once so that the frame count is known before encoding; a file that
  // ends inside a frame is refused here.
  bool CountFrames(std::string* error) {
    std::FILE* f = file_.get();
    // start is the first byte after the stream header; it is restored at the end so that Read
    // begins at the first frame.
    const long start = std::ftell(f);
    std::string line;
    uint32_t count = 0;
    while (ReadLine(f, &line, 4096)) {
      if (line.compare(0, 5, "FRAME") != 0)
        return Fail(error, "bad frame header after frame " + std::to_string(count));
      const long here = std::ftell(f);
      // The space left after each frame header is measured by seeking to the end; fewer than
      // frameBytes_ bytes means the frame is truncated.
      if (std::fseek(f, 0, SEEK_END) != 0) return Fail(error, "cannot seek");
      const long end = std::ftell(f);
      if (static_cast<uint64_t>(end - here) < frameBytes_) {
        return Fail(error, "frame " + std::to_string(count + 1) + " is cut short");
      }
      std::fseek(f, here + static_cast<long>(frameBytes_), SEEK_SET);
      ++count;
    }
    // The loop stops when ReadLine fails; leftover text means a partial or over-long header at the
    // end of the file.
    if (!line.empty()) return Fail(error, "bad frame header after frame " + std::to_string(count));
    if (count == 0) return Fail(error, "no frames");
    info_.frameCount = count;
    std::fseek(f, start, SEEK_SET);
    return true;
  }

  std::string path_;
  File file_;
  uint64_t frameBytes_ = 0;
  // Frames returned by Read so far, used to number frames in error messages.
  uint32_t read_ = 0;
};

}  // namespace

// Returns null with *error set when the header or the frame count fails.
std::unique_ptr<PictureInput> OpenY4m(const std::string& path, std::string* error) {
  auto input = std::make_unique<Y4mInput>();
  if (!input->Open(path, error)) return nullptr;
  return input;
}

std::unique_ptr<PictureInput> OpenPictureInput(const std::string& path, bool wantAlpha,
                                               std::string* error, int64_t firstNumber) {
  // A '%' in the path marks a numbered PNG sequence, the only input here that can carry alpha.
  if (path.find('%') != std::string::npos)
    return OpenPngSequence(path, wantAlpha, error, firstNumber);
  if (wantAlpha) {
    *error = path + ": only PNG sequences carry an alpha channel";
    return nullptr;
  }
  return OpenY4m(path, error);
}

}  // namespace vexo::encode
