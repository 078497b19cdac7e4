// Pixel helpers of the display buffer: the bytes of a surface format's pixel, the rows of a
// memory surface, and black in every format. Internal to the display buffer.
#pragma once

#include <cstdint>

namespace vexo::display {

// Memory-surface rows start on 32-bit boundaries and hold a whole number of pixels.
void MemoryGeometry(uint32_t width, uint32_t bytesPerPixel, uint32_t* memoryWidth,
                    uint32_t* memoryPitch);

uint32_t BytesPerPixel(uint32_t formatCode);
// Black in the format: zero bytes for RGB, Y 0 with chroma 128 for packed YUV, Y 16 and
// chroma 128 for planar.
void ClearPixels(uint8_t* pixels, int32_t pitch, uint32_t width, uint32_t height,
                 uint32_t formatCode);

}  // namespace vexo::display
