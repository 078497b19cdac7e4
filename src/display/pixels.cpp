// The pixel-format codes of surfaces, the rows of memory surfaces, and black in every format.
#include "display/pixels.h"

#include <cstddef>
#include <cstring>

#include "platform/video.h"
#include "vexo/convert.h"
#include "vexo/display.h"

using namespace vexo;

// Returns -1 for a null format, an unknown FourCC or masks it does not recognise. Any 8-bit format
// is kFormatNone, whatever its masks.
int32_t SurfaceFormatCode(const SurfacePixelFormat* f) {
  if (!f) return -1;
  if (f->fourCC) {
    if (f->fourCC == platform::kFourCCUYVY) return kFormatUYVY;
    if (f->fourCC == platform::kFourCCYV12) return kFormatYV12;
    if (f->fourCC == platform::kFourCCYUY2) return kFormatYUY2;
    return -1;
  }
  const uint32_t r = f->redMask, g = f->greenMask, b = f->blueMask, a = f->alphaMask;
  switch (f->bitCount) {
    case 8:
      return kFormatNone;
    case 24:
      // Red in the top byte (0xFF0000) means BGR order; any other red mask means RGB.
      return r == 0xFF0000 ? kFormatBGR24 : kFormatRGB24;
    case 32:
      // Any alpha mask adds 2, giving the alpha code that lies two above each plain 32-bit code.
      return (r == 0xFF0000 ? kFormatBGR32 : kFormatRGB32) + (a ? 2 : 0);
    case 16:
      if (r == 0xF800 && g == 0x07E0 && b == 0x001F) return kFormat565;
      // The 5-5-5 packing with its top bit as alpha is 1555.
      if (r == 0x7C00 && g == 0x03E0 && b == 0x001F) return a == 0x8000 ? kFormat1555 : kFormat555;
      // Codes 11 and 12 take the packings the converters produce for them: red in the top
      // field, blue in the low one (5-5-6 and 4-6-6 bits).
      if (r == 0xF800 && g == 0x07C0 && b == 0x003F) return kFormat556;
      if (r == 0xF000 && g == 0x0FC0 && b == 0x003F) return kFormat466;
      if (a == 0xF000 && r == 0x0F00 && g == 0x00F0 && b == 0x000F) return kFormat4444;
      return -1;
    default:
      return -1;
  }
}

namespace vexo::display {

void MemoryGeometry(uint32_t width, uint32_t bytesPerPixel, uint32_t* memoryWidth,
                    uint32_t* memoryPitch) {
  const uint64_t bytes = bytesPerPixel ? bytesPerPixel : 1;
  // Rows are rounded up to a multiple of 32 bytes, then cut to whole pixels. For width 11 at 3
  // bytes, 33 bytes become 64, which is 21 pixels, with pitch 63 rounded to 64. A zero byte size
  // counts as 1.
  const uint64_t pixels = ((bytes * width + 31) & ~uint64_t(31)) / bytes;
  *memoryWidth = uint32_t(pixels);
  *memoryPitch = uint32_t((pixels * bytes + 3) & ~uint64_t(3));
}

uint32_t BytesPerPixel(uint32_t formatCode) {
  // These ranges depend on the codes' order: code values up to kFormatRGB24 take 3 bytes, up to
  // kFormatRGBA32 take 4, and the rest take 2.
  if (formatCode == kFormatNone) return 1;
  if (formatCode <= kFormatRGB24) return 3;
  if (formatCode <= kFormatRGBA32) return 4;
  return 2;
}

void ClearPixels(uint8_t* pixels, int32_t pitch, uint32_t width, uint32_t height,
                 uint32_t formatCode) {
  auto fillRows = [&](uint8_t* first, int32_t rowPitch, uint32_t rows, size_t bytes,
                      uint8_t value) {
    for (uint32_t y = 0; y < rows; ++y) std::memset(first + ptrdiff_t(y) * rowPitch, value, bytes);
  };
  switch (formatCode) {
    case kFormatYUY2:
    case kFormatUYVY: {
      // YUY2 stores luma first, so it gets Y 0 then chroma 0x80. UYVY stores chroma first, so it
      // gets 0x80 then Y 0.
      const uint8_t low = formatCode == kFormatYUY2 ? 0x00 : 0x80;
      for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = pixels + ptrdiff_t(y) * pitch;
        for (uint32_t x = 0; x < width; ++x) {
          row[2 * x] = low;
          row[2 * x + 1] = low ^ 0x80;
        }
      }
      break;
    }
    case kFormatYV12: {
      fillRows(pixels, pitch, height, width, 16);
      uint8_t* chroma = pixels + ptrdiff_t(pitch) * height;
      // The two chroma planes follow the luma plane at half pitch. Writing height / 2 * 2 rows
      // fills both planes in one pass: height 5 gives 4 rows, 2 for each plane.
      fillRows(chroma, pitch / 2, height / 2 * 2, width / 2, 128);
      break;
    }
    default:
      // Every RGB layout, alpha ones included, is black with all bytes zero.
      fillRows(pixels, pitch, height, size_t(width) * BytesPerPixel(formatCode), 0);
  }
}

}  // namespace vexo::display
