/*
 * Reads a numbered PNG sequence as Pictures. NamePattern splits the pattern around its one number
 * field and builds each frame's name. PngInput::Open counts the unbroken run of existing files
 * from the first number, rejects a gap by listing the folder for a later number, and reads the
 * first image for the size and alpha. Read then loads one file per call, checks it against the
 * first, and converts it with RgbToPicture. Forward there inverts the player's YUV-to-RGB factors.
 */
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <filesystem>

#include "encode/input.h"

namespace vexo::encode {

namespace {

// The player turns Y', U' = Cb - 128 and V' = Cr - 128 (Y' = Y - 16) into
//   R = kY' + rV',  G = kY' - gU U' - gV V',  B = kY' + bU U'
// with these factors of 32768; the forward conversion is that system solved exactly.
constexpr double kLuma = 38154.0 / 32768, kRedV = 52299.0 / 32768, kGreenU = 12837.0 / 32768,
                 kGreenV = 26639.0 / 32768, kBlueU = 66101.0 / 32768;

struct Rgb {
  double y, u, v;  // Y', U', V' unrounded
};

// Substituting U' = (B - kY') / bU and V' = (R - kY') / rV into the G equation gives G + gu B + gv
// R = kY'(1 + gu + gv). For white (255, 255, 255), y = 255 / k ≈ 219.0 and U' = V' = 0, so luma is
// 235 after the +16. For black, luma is 16.
Rgb Forward(double r, double g, double b) {
  const double gu = kGreenU / kBlueU, gv = kGreenV / kRedV;
  const double y = (g + gu * b + gv * r) / (kLuma * (1 + gu + gv));
  return {y, (b - kLuma * y) / kBlueU, (r - kLuma * y) / kRedV};
}

uint8_t ToByte(double v) {
  // Rounds to nearest and clamps, so -3.2 becomes 0 and 300 becomes 255.
  return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// The number field of a frame-name pattern: "%d", "%4d" or "%04d"; "%%" stands for "%".
struct NamePattern {
  std::string before, after;
  uint32_t width = 0;
  bool zeros = false;

  // Characters before the field go into before and those after it into after. "%04d" sets zeros
  // and width 4. A second field, a missing 'd' or a width above 9 fails, and so does a pattern
  // with no field.
  bool Parse(const std::string& p) {
    bool found = false;
    std::string* part = &before;
    for (size_t i = 0; i < p.size(); ++i) {
      if (p[i] != '%') {
        part->push_back(p[i]);
        continue;
      }
      if (i + 1 < p.size() && p[i + 1] == '%') {
        part->push_back('%');
        ++i;
        continue;
      }
      if (found) return false;
      found = true;
      ++i;
      if (i < p.size() && p[i] == '0') zeros = true;
      // Only a leading '0' marks zero padding. Later digits just build the width.
      while (i < p.size() && p[i] >= '0' && p[i] <= '9')
        width = width * 10 + static_cast<uint32_t>(p[i++] - '0');
      if (i >= p.size() || p[i] != 'd' || width > 9) return false;
      part = &after;
    }
    return found;
  }

  // The largest number at or above `from` whose file exists, found by listing the folder of the
  // first name part; `from` - 1 when there is none.
  uint64_t LastFrom(uint32_t from) const {
    namespace fs = std::filesystem;
    // The prefix is the file-name part of before, and its folder is listed, or "." when there is
    // none.
    const fs::path lead(before);
    const std::string prefix = lead.filename().string();
    std::error_code ec;
    uint64_t last = uint64_t{from} - 1;
    const fs::path folder = lead.has_parent_path() ? lead.parent_path() : fs::path(".");
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      // Skips the space padding that Name uses when zeros is false. When nothing follows the
      // prefix, at is npos and the name is skipped as having no digits.
      size_t at = name.find_first_not_of(' ', prefix.size());
      uint64_t n = 0;
      size_t digits = 0;
      for (; at < name.size() && name[at] >= '0' && name[at] <= '9' && digits < 10; ++at, ++digits)
        n = n * 10 + static_cast<uint64_t>(name[at] - '0');
      // Only numbers above the current best are checked. The check against Name(n) confirms the
      // file carries the exact padding and suffix that the pattern builds.
      if (digits == 0 || n > 0xFFFFFFFFu || n <= last) continue;
      if (fs::exists(Name(static_cast<uint32_t>(n)), ec)) last = n;
    }
    return last;
  }

  std::string Name(uint32_t n) const {
    std::string digits = std::to_string(n);
    // With width 4, 7 becomes "0007", or "   7" without zeros. Longer numbers are never cut.
    if (digits.size() < width) digits.insert(0, width - digits.size(), zeros ? '0' : ' ');
    return before + digits + after;
  }
};

struct PngImage {
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;  // 8 bits a channel, RGB or RGBA
};

// Reads any PNG as 8-bit RGB or RGBA (palettes, gray and 16-bit samples are expanded).
bool ReadPng(const std::string& path, PngImage* out, std::string* why) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *why = std::strerror(errno);
    return false;
  }
  // libpng reports through these (quietly) and leaves by longjmp to the setjmp below.
  auto onError = [](png_structp p, png_const_charp) { png_longjmp(p, 1); };
  auto onWarning = [](png_structp, png_const_charp) {};
  // Errors jump back to the setjmp below, and warnings are dropped.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_bytep> rows;
  // Volatile because it is written after setjmp and read after a possible longjmp.
  volatile bool ok = false;
  if (png && info) {
    if (setjmp(png_jmpbuf(png))) {
      *why = "not a readable PNG file";
    } else {
      uint8_t signature[8];
      // The signature is read by hand, so png_set_sig_bytes tells libpng that 8 bytes are already
      // consumed.
      if (std::fread(signature, 1, 8, f) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        *why = "not a PNG file";
      } else {
        png_init_io(png, f);
        png_set_sig_bytes(png, 8);
        // Larger images raise an error and end as "not a readable PNG file".
        png_set_user_limits(png, 16384, 16384);
        png_read_info(png, info);
        // Palettes and low-depth gray expand to 8 bits, and 16-bit samples are cut to 8. Gray
        // becomes RGB, so gray with alpha arrives as 4 channels. Interlace handling lets
        // png_read_image return whole rows.
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        out->width = png_get_image_width(png, info);
        out->height = png_get_image_height(png, info);
        out->channels = png_get_channels(png, info);
        if (out->channels != 3 && out->channels != 4) {
          *why = "unsupported pixel layout";
        } else {
          out->pixels.resize(size_t{out->width} * out->height * out->channels);
          rows.resize(out->height);
          for (uint32_t r = 0; r < out->height; ++r)
            rows[r] = out->pixels.data() + size_t{r} * out->width * out->channels;
          png_read_image(png, rows.data());
          png_read_end(png, nullptr);
          ok = true;
        }
      }
    }
  } else {
    *why = "out of memory";
  }
  // Runs on every path, including after a longjmp, so the structures and the file are always
  // released.
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  std::fclose(f);
  return ok;
}

class PngInput : public PictureInput {
 public:
  bool Open(const std::string& pattern, bool wantAlpha, int64_t firstNumber, std::string* error) {
    if (!pattern_.Parse(pattern)) {
      *error = pattern + ": a PNG sequence is named with one number field such as %04d";
      return false;
    }
    wantAlpha_ = wantAlpha;
    namespace fs = std::filesystem;
    std::error_code ec;
    if (firstNumber > 999999999) {
      *error = pattern + ": start number " + std::to_string(firstNumber) + " (at most 999999999)";
      return false;
    }
    // Without a given start, 0 is used when its file exists, else 1.
    first_ = firstNumber >= 0                   ? static_cast<uint32_t>(firstNumber)
             : fs::exists(pattern_.Name(0), ec) ? 0
                                                : 1;
    uint32_t count = 0;
    while (fs::exists(pattern_.Name(first_ + count), ec)) ++count;
    if (count == 0) {
      *error = pattern + ": no such files (" +
               (firstNumber >= 0 ? pattern_.Name(first_)
                                 : pattern_.Name(0) + " or " + pattern_.Name(1)) +
               ")";
      return false;
    }
    // A gap would silently end the movie early: the frames after it would be lost.
    const uint32_t missing = first_ + count;
    // For files 1 to 3 and 5, count is 3 and missing is 4. LastFrom finds 5, so the open fails
    // instead of encoding three frames.
    if (const uint64_t last = pattern_.LastFrom(missing); last >= missing) {
      *error = pattern_.Name(missing) + ": missing from the sequence, which goes on to " +
               pattern_.Name(static_cast<uint32_t>(last));
      return false;
    }
    for (uint32_t n = 0; n < count; ++n) info_.files.push_back(pattern_.Name(first_ + n));
    PngImage image;
    // The first image fixes the size and alpha for every later frame. Read loads it again for
    // frame 0.
    if (!Load(first_, &image, error)) return false;
    info_.width = image.width;
    info_.height = image.height;
    info_.hasAlpha = image.channels == 4;
    info_.frameCount = count;
    if (wantAlpha && !info_.hasAlpha) {
      *error = pattern_.Name(first_) + ": no alpha channel";
      return false;
    }
    return true;
  }

  bool Read(Picture* picture, std::string* error) override {
    error->clear();
    // At the end of the sequence, false with an empty error tells a clean end apart from a fault.
    if (next_ == info_.frameCount) return false;
    PngImage image;
    if (!Load(first_ + next_, &image, error)) return false;
    const std::string name = pattern_.Name(first_ + next_);
    if (image.width != info_.width || image.height != info_.height) {
      *error = name + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) +
               " where the first picture is " + std::to_string(info_.width) + " x " +
               std::to_string(info_.height);
      return false;
    }
    if (wantAlpha_ && image.channels != 4) {
      *error = name + ": no alpha channel";
      return false;
    }
    RgbToPicture(image.pixels.data(), image.channels, image.width, image.height, wantAlpha_,
                 picture);
    // Advances only on success, so a failed Read leaves the same frame next.
    ++next_;
    return true;
  }

 private:
  bool Load(uint32_t number, PngImage* image, std::string* error) {
    std::string why;
    if (ReadPng(pattern_.Name(number), image, &why)) return true;
    *error = pattern_.Name(number) + ": " + why;
    return false;
  }

  NamePattern pattern_;
  bool wantAlpha_ = false;
  uint32_t first_ = 0;
  uint32_t next_ = 0;
};

}  // namespace

void RgbToPicture(const uint8_t* rgb, uint32_t channels, uint32_t width, uint32_t height,
                  bool wantAlpha, Picture* out) {
  out->Allocate(width, height, wantAlpha && channels == 4);
  const uint32_t cw = out->chromaWidth(), ch = out->chromaHeight();
  // Sums and counts per chroma sample give the mean over the pixels inside the picture. For width
  // 5, the third chroma column averages only column 4, giving n = 2, or 1 at an odd-height corner.
  std::vector<double> u(size_t{cw} * ch, 0), v(u.size(), 0), n(u.size(), 0);
  for (uint32_t row = 0; row < height; ++row) {
    for (uint32_t col = 0; col < width; ++col) {
      const uint8_t* p = rgb + (size_t{row} * width + col) * channels;
      const Rgb c = Forward(p[0], p[1], p[2]);
      const size_t at = size_t{row} * width + col;
      out->y[at] = ToByte(c.y + 16);
      if (!out->alpha.empty()) out->alpha[at] = p[3];
      const size_t ca = size_t{row / 2} * cw + col / 2;
      u[ca] += c.u;
      v[ca] += c.v;
      n[ca] += 1;
    }
  }
  for (size_t i = 0; i < u.size(); ++i) {
    // The mean difference is centred on 128, so grey gives Cb = Cr = 128.
    out->cb[i] = ToByte(u[i] / n[i] + 128);
    out->cr[i] = ToByte(v[i] / n[i] + 128);
  }
}

std::unique_ptr<PictureInput> OpenPngSequence(const std::string& pattern, bool wantAlpha,
                                              std::string* error, int64_t firstNumber) {
  auto input = std::make_unique<PngInput>();
  // Open has already set error when it fails.
  if (!input->Open(pattern, wantAlpha, firstNumber, error)) return nullptr;
  return input;
}

}  // namespace vexo::encode
