// Pixel-format codes of surfaces, memory-surface geometry and clearing to black, without a screen.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "display/display_state.h"
#include "display/pixels.h"
#include "platform/video.h"
#include "vexo/convert.h"
#include "vexo/display.h"

namespace vexo::test {
namespace {

using platform::FourCC;

// Pairs a surface description, given in the order fourCC, bit count, red, green, blue and alpha
// mask, with the code SurfaceFormatCode must return; -1 means no code at all and is a separate
// answer from kFormatNone.
struct FormatCase {
  SurfacePixelFormat format;
  int32_t code;
};

// The cases show how the code is chosen. A fourCC picks a YUV code by itself, and IYUV gets -1
// even at 12 bits like YV12. With no fourCC, the bit count and all four masks must match: the 555
// masks give 1555 with alpha 0x8000 and 555 without, but -1 at a bit count of 15. An 8-bit surface
// with zero masks is kFormatNone, while 4 bits is -1.
TEST(SurfaceFormatCode, MasksAndCodes) {
  const FormatCase cases[] = {
      {{FourCC('U', 'Y', 'V', 'Y'), 16, 0, 0, 0, 0}, kFormatUYVY},
      {{FourCC('Y', 'V', '1', '2'), 12, 0, 0, 0, 0}, kFormatYV12},
      {{FourCC('Y', 'U', 'Y', '2'), 16, 0, 0, 0, 0}, kFormatYUY2},
      {{FourCC('I', 'Y', 'U', 'V'), 12, 0, 0, 0, 0}, -1},
      {{0, 8, 0, 0, 0, 0}, kFormatNone},
      {{0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, kFormatBGR24},
      {{0, 24, 0xFF, 0xFF00, 0xFF0000, 0}, kFormatRGB24},
      {{0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, kFormatBGR32},
      {{0, 32, 0xFF, 0xFF00, 0xFF0000, 0}, kFormatRGB32},
      {{0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, kFormatBGRA32},
      {{0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}, kFormatRGBA32},
      {{0, 16, 0xF800, 0x07E0, 0x001F, 0}, kFormat565},
      {{0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000}, kFormat1555},
      {{0, 16, 0x7C00, 0x03E0, 0x001F, 0}, kFormat555},
      // The packings the converters write for codes 11 and 12.
      {{0, 16, 0xF800, 0x07C0, 0x003F, 0}, kFormat556},
      {{0, 16, 0xF000, 0x0FC0, 0x003F, 0}, kFormat466},
      {{0, 16, 0x0F00, 0x00F0, 0x000F, 0xF000}, kFormat4444},
      // Masks that no converter writes.
      {{0, 16, 0xFC00, 0x03E0, 0x001F, 0}, -1},
      {{0, 16, 0x001F, 0x07E0, 0xF800, 0}, -1},
      {{0, 16, 0x0F00, 0x00F0, 0x000F, 0}, -1},
      {{0, 15, 0x7C00, 0x03E0, 0x001F, 0}, -1},
      {{0, 4, 0, 0, 0, 0}, -1},
  };
  // The message prints the bit count in decimal and the fourCC and masks in hex, switching the
  // stream's base around each part.
  for (const FormatCase& c : cases) {
    EXPECT_EQ(SurfaceFormatCode(&c.format), c.code)
        << std::hex << "bits " << std::dec << c.format.bitCount << std::hex << " fourCC "
        << c.format.fourCC << " r " << c.format.redMask << " g " << c.format.greenMask << " b "
        << c.format.blueMask << " a " << c.format.alphaMask;
  }
  // A null description is answered with -1, the same as an unknown layout.
  EXPECT_EQ(SurfaceFormatCode(nullptr), -1);
}

// Every format the platform knows gets the code whose bytes it holds; the rest get none.
TEST(SurfaceFormatCode, EveryPlatformFormat) {
  // Keyed by the platform's format names. Any format listed by the platform but not found here
  // must get -1.
  const std::map<std::string, int32_t> expected = {
      {"SDL_PIXELFORMAT_INDEX8", kFormatNone},
      {"SDL_PIXELFORMAT_RGB332", kFormatNone},  // 8 bits: a palette screen to conversion
      {"SDL_PIXELFORMAT_RGB555", kFormat555},
      {"SDL_PIXELFORMAT_ARGB4444", kFormat4444},
      {"SDL_PIXELFORMAT_ARGB1555", kFormat1555},
      {"SDL_PIXELFORMAT_RGB565", kFormat565},
      {"SDL_PIXELFORMAT_RGB24", kFormatRGB24},
      {"SDL_PIXELFORMAT_BGR24", kFormatBGR24},
      {"SDL_PIXELFORMAT_RGB888", kFormatBGR32},
      {"SDL_PIXELFORMAT_BGR888", kFormatRGB32},
      {"SDL_PIXELFORMAT_ARGB8888", kFormatBGRA32},
      {"SDL_PIXELFORMAT_ABGR8888", kFormatRGBA32},
      // 32-bit layouts with red elsewhere take the R, G, B, 0 code, alpha adding 2.
      {"SDL_PIXELFORMAT_RGBX8888", kFormatRGB32},
      {"SDL_PIXELFORMAT_BGRX8888", kFormatRGB32},
      {"SDL_PIXELFORMAT_RGBA8888", kFormatRGBA32},
      {"SDL_PIXELFORMAT_BGRA8888", kFormatRGBA32},
      {"SDL_PIXELFORMAT_ARGB2101010", kFormatRGBA32},
      {"SDL_PIXELFORMAT_YV12", kFormatYV12},
      {"SDL_PIXELFORMAT_YUY2", kFormatYUY2},
      {"SDL_PIXELFORMAT_UYVY", kFormatUYVY},
  };
  // The size check keeps a short or empty list from letting the loop below pass without testing
  // anything.
  auto formats = platform::PixelFormats();
  ASSERT_GE(formats.size(), 30u);
  size_t matched = 0;
  for (const auto& f : formats) {
    // Copies the platform layout into the record field by field, in the record's declaration
    // order.
    SurfacePixelFormat format{f.layout.fourCC,    f.layout.bitCount, f.layout.redMask,
                              f.layout.greenMask, f.layout.blueMask, f.layout.alphaMask};
    auto it = expected.find(f.name);
    int32_t want = it == expected.end() ? -1 : it->second;
    // Adds 1 for each expected name the platform really lists, so the count below can show whether
    // every entry was reached.
    matched += it != expected.end();
    EXPECT_EQ(SurfaceFormatCode(&format), want) << f.name;
  }
  // A renamed platform format would fall to -1 in the loop without failing, so a count below the
  // map's size is what catches it.
  EXPECT_EQ(matched, expected.size()) << "a platform format name changed";
}

// Pitch is the smallest multiple of 32 bytes that holds width × bytes, and memoryWidth is the
// number of whole pixels that fit in it. For example, 321 × 3 = 963 rounds up to 992, and 992 / 3
// = 330; 321 × 4 = 1284 gives 1312 and 328; a single 3-byte pixel gives 32 and 10.
TEST(MemorySurface, RowsHoldWholePixelsOn32BitBoundaries) {
  struct Case {
    uint32_t width, bytes, memoryWidth, pitch;
  } cases[] = {
      {321, 3, 330, 992},  // 963 bytes round up to 992
      {320, 3, 320, 960}, {321, 4, 328, 1312}, {321, 2, 336, 672},
      {1, 3, 10, 32},     {640, 2, 640, 1280},
  };
  for (const Case& c : cases) {
    uint32_t memoryWidth, pitch;
    display::MemoryGeometry(c.width, c.bytes, &memoryWidth, &pitch);
    EXPECT_EQ(memoryWidth, c.memoryWidth) << c.width << " at " << c.bytes;
    EXPECT_EQ(pitch, c.pitch) << c.width << " at " << c.bytes;
    // Padding can only add pixels, so the memory width is never less than the asked-for width.
    EXPECT_GE(memoryWidth, c.width);
  }
}

// A memory-style record over a test array: its lock hands out the array, so clearing can be
// checked byte for byte for every format, with the bytes past each row's picture untouched.
TEST(BlitBufferClear, BlackInEveryFormat) {
  // A 32-byte pitch is wider than the widest cleared row (6 × 4 = 24 bytes), so every row has
  // spare bytes after the picture that clearing must leave alone.
  constexpr uint32_t kWidth = 6, kHeight = 4, kPitch = 32;
  constexpr uint8_t kCanary = 0xAA;
  struct Case {
    uint32_t code;
    // Black is all zero bytes for the RGB codes. For the packed YUV codes it is luma 0 and chroma
    // 128, in each format's own byte order.
    std::vector<uint8_t> row;  // a cleared row's picture bytes
  } cases[] = {
      {kFormatBGR24, std::vector<uint8_t>(18, 0)},
      {kFormatRGB24, std::vector<uint8_t>(18, 0)},
      {kFormatBGR32, std::vector<uint8_t>(24, 0)},
      {kFormatRGBA32, std::vector<uint8_t>(24, 0)},
      {kFormat4444, std::vector<uint8_t>(12, 0)},
      {kFormat555, std::vector<uint8_t>(12, 0)},
      {kFormat565, std::vector<uint8_t>(12, 0)},
      {kFormat466, std::vector<uint8_t>(12, 0)},
      {kFormatYUY2, {0, 128, 0, 128, 0, 128, 0, 128, 0, 128, 0, 128}},
      {kFormatUYVY, {128, 0, 128, 0, 128, 0, 128, 0, 128, 0, 128, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> memory(kPitch * kHeight, kCanary);
    BlitBuffer b{};
    b.width = kWidth;
    b.height = kHeight;
    b.style = kBlitMemory;
    // copyFlags carries the format code that clearing writes in, and memoryBits with memoryPitch
    // describe the test array as the surface's rows.
    b.copyFlags = c.code;
    b.memorySurface = &memory;
    b.memoryBits = memory.data();
    b.memoryPitch = kPitch;
    // Clearing returns 1 when it could lock the record.
    ASSERT_EQ(BlitBufferClear(&b), 1u);
    for (uint32_t y = 0; y < kHeight; ++y) {
      const uint8_t* row = memory.data() + y * kPitch;
      EXPECT_TRUE(std::equal(c.row.begin(), c.row.end(), row))
          << "format " << c.code << " row " << y;
      // ASSERT stops this case at the first stray byte so that a runaway write is reported once.
      for (size_t x = c.row.size(); x < kPitch; ++x) {
        ASSERT_EQ(row[x], kCanary) << "format " << c.code << " wrote past row " << y;
      }
    }
    // pixels is null again afterwards, so clearing unlocks what it locked.
    EXPECT_EQ(b.pixels, nullptr);
  }
}

TEST(BlitBufferClear, PlanarLumaThenTwoChromaBlocksAtHalfPitch) {
  constexpr uint32_t kWidth = 6, kHeight = 5, kPitch = 8;
  // The 40 luma bytes are followed by 2 × 4 × 3 = 24 chroma bytes: two planes of three rows at
  // half pitch, so the expected two rows per plane sit next to bytes that must stay 0xAA.
  std::vector<uint8_t> memory(kPitch * kHeight + 2 * (kPitch / 2) * 3, 0xAA);
  BlitBuffer b{};
  b.width = kWidth;
  b.height = kHeight;
  b.style = kBlitMemory;
  b.copyFlags = kFormatYV12;
  b.memorySurface = &memory;
  b.memoryBits = memory.data();
  b.memoryPitch = kPitch;
  ASSERT_EQ(BlitBufferClear(&b), 1u);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kPitch; ++x) {
      // Planar black has luma 16 across the picture's 6 columns; the 2 padding bytes of each row
      // stay 0xAA.
      EXPECT_EQ(memory[y * kPitch + x], x < kWidth ? 16 : 0xAA) << x << "," << y;
    }
  }
  // Two blocks of height / 2 = 2 rows, 3 bytes each, at pitch 4; the third chroma row of each
  // plane (an odd height's) is not the converters' and stays.
  const uint8_t* chroma = memory.data() + kPitch * kHeight;
  // The six half-pitch rows span the whole chroma area. Rows 0–3 are the two 2-row planes back to
  // back, and within them only the first kWidth / 2 = 3 bytes of each row are set to 128.
  for (uint32_t row = 0; row < 6; ++row) {
    for (uint32_t x = 0; x < kPitch / 2; ++x) {
      uint8_t want = row < 4 && x < kWidth / 2 ? 128 : 0xAA;
      EXPECT_EQ(chroma[row * (kPitch / 2) + x], want) << "chroma row " << row << " x " << x;
    }
  }
}

TEST(BlitBufferClear, FailsWhenItCannotLock) {
  // Clearing reports 0 when it is handed no record at all.
  EXPECT_EQ(BlitBufferClear(nullptr), 0u);
}

}  // namespace
}  // namespace vexo::test
