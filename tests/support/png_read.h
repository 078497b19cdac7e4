// Reading back the PNG files the player and the library's examples write.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vexo::test {

// Reads a PNG as 8-bit pixels in `format` (PNG_FORMAT_RGB: 3 bytes a pixel, PNG_FORMAT_RGBA: 4);
// empty when it is not one.
inline std::vector<uint8_t> ReadPngFile(const std::string& path, uint32_t format, uint32_t* width,
                                        uint32_t* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = format;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  *width = image.width;
  *height = image.height;
  return pixels;
}

}  // namespace vexo::test
