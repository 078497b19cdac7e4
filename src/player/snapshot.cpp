#include "player/snapshot.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "player/controls.h"
#include "vexo/convert.h"

namespace vexo::player {
namespace {

// The picture into an open file; false when the library gave up.
bool Encode(FILE* file, const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height) {
  std::vector<png_const_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = rgb.data() + size_t(y) * width * 3;
  png_structp png = png_create_write_struct(
      PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
      [](png_structp, png_const_charp) {});
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Writes the rows to a file that must not exist yet. False with errno EEXIST when it does.
bool WritePng(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width,
              uint32_t height, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    *error = std::strerror(errno);
    close(fd);
    unlink(path.c_str());
    return false;
  }
  bool ok = Encode(file, rgb, width, height);
  ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    *error = "the PNG could not be written";
    unlink(path.c_str());
  }
  return ok;
}

}  // namespace

std::string SavePicture(Movie* movie, const std::string& movieFile, uint32_t frame,
                        std::string* error) {
  const uint32_t width = movie->width, height = movie->height;
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  CopyToBuffer(movie, pixels.data(), int32_t(width * 4), height, 0, 0,
               kFormatRGB32 | kCopyWholeFrame | kCopyNeverSkip);
  // The converted picture goes on being shown: only the next copy needs the whole frame, and the
  // player asks for that itself where it must.
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  for (size_t i = 0, o = 0; o < rgb.size(); i += 4, o += 3) std::memcpy(&rgb[o], &pixels[i], 3);

  const std::string name = SnapshotName(movieFile, frame);
  const std::string stem = name.substr(0, name.size() - 4);
  for (int copy = 1; copy < 1000; ++copy) {
    const std::string path = copy == 1 ? name : stem + "-" + std::to_string(copy) + ".png";
    errno = 0;
    if (WritePng(path, rgb, width, height, error)) return path;
    if (errno != EEXIST) return {};
  }
  *error = "every name for it is taken";
  return {};
}

}  // namespace vexo::player
