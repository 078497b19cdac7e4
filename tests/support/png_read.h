// Reading back the PNG files the player saves.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vexo::test {

// Reads a PNG as 8-bit RGB, 3 bytes a pixel; empty when it is not one.
inline std::vector<uint8_t> ReadRgbPng(const std::string& path, uint32_t* width, uint32_t* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  *width = image.width;
  *height = image.height;
  return rgb;
}

}  // namespace vexo::test
