// The colour tables' telling values and the colour edge cases, single pixels through
// CopyToBuffer with the plain and the vector routines.
#include "convert/tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "movie_fixture.h"
#include "vexo/convert.h"

namespace vexo::test {
namespace {

using convert::Tables;

TEST(ColourTables, TellingValues) {
  InitColourTables(10);
  convert::SetRedBlueSwap(false);
  const convert::ColourTables& t = Tables();
  EXPECT_EQ(t.luma[16], 0);
  EXPECT_EQ(t.luma[235], 254);
  EXPECT_EQ(t.luma[0], 0);
  EXPECT_EQ(t.luma[255], 254);
  EXPECT_EQ(t.luma4[235], 4 * 254);
  EXPECT_EQ(t.vToRed[255], 202);
  EXPECT_EQ(t.vToRed[0], -204);  // toward zero, not -205
  EXPECT_EQ(t.uToBlue[0], -258);
  EXPECT_EQ(t.uToBlue[1], -256);
  EXPECT_EQ(t.uToBlue[255], 256);
  EXPECT_EQ(t.vToGreen[0], 104);
  EXPECT_EQ(t.uToGreen[255], -49);
  EXPECT_EQ(t.vToRedPair[0], 0xFF34FF34u);
  EXPECT_EQ(t.uToBluePair[255], 0x01000100u);
  // Clamp: zeros below 0 (including the slack for -258), then 0..255, then 255.
  EXPECT_EQ(convert::Clamp(t, -258), 0);
  EXPECT_EQ(convert::Clamp(t, -256), 0);
  EXPECT_EQ(convert::Clamp(t, 0), 0);
  EXPECT_EQ(convert::Clamp(t, 200), 200);
  EXPECT_EQ(convert::Clamp(t, 511), 255);
  EXPECT_EQ(t.clampAt[235][1], 255);
  EXPECT_EQ(t.clampAt[17][-258], 0);
  // 5-6-5: white packs to 0xFFFF, fields clamp below and above.
  EXPECT_EQ(convert::Pack16(t, 255, 255, 255), 0xFFFF);
  EXPECT_EQ(convert::Pack16(t, 400, -258, 0), 0xF800);
  EXPECT_EQ(convert::Pack16(t, 0, 4, 0), 1 << 5);
  EXPECT_EQ(t.gray16[235], 0xFFFF);
  EXPECT_EQ(t.gray32[235], 0xFFFFFFu);
  EXPECT_EQ(t.gray32[126], 128u * 0x010101u);  // 255 * 110 / 219 = 128
  EXPECT_EQ(t.gray16Pair[16], 0u);
  EXPECT_EQ(t.replication, 0x08410841u);
  EXPECT_EQ(t.grayFactor, 0x2542);
  EXPECT_EQ(t.grayBias, 0x7FE0);
}

TEST(ColourTables, SixteenBitLayoutsPerFormat) {
  struct Case {
    int32_t format;
    uint16_t red, green, blue;  // full fields
    uint32_t replication;
    uint16_t factor, bias;
    uint16_t vectorWhite;  // the computed gray's top level times the replication constant
  };
  const Case cases[] = {
      {7, 0x0F00, 0x00F0, 0x000F, 0x01110111, 0x12A1, 0x7FF0, 0x0FFF},
      {8, 0x7C00, 0x03E0, 0x001F, 0x04210421, 0x2542, 0x7FE0, 0x7FFF},
      {9, 0x7C00, 0x03E0, 0x001F, 0x04210421, 0x2542, 0x7FE0, 0x7FFF},
      {10, 0xF800, 0x07E0, 0x001F, 0x08410841, 0x2542, 0x7FE0, 0xFFDF},
      {11, 0xF800, 0x07C0, 0x003F, 0x08420842, 0x2542, 0x7FE0, 0xFFFE},
      {12, 0xF000, 0x0FC0, 0x003F, 0x11041104, 0x12A1, 0x7FF0, 0xFF3C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    InitColourTables(c.format);
    const convert::ColourTables& t = Tables();
    EXPECT_EQ(convert::Pack16(t, 255, 0, 0), c.red);
    EXPECT_EQ(convert::Pack16(t, 0, 300, 0), c.green);
    EXPECT_EQ(convert::Pack16(t, -5, -5, 255), c.blue);
    EXPECT_EQ(t.packPair[0][convert::ClampIndex(255)], c.red * 0x10001u);
    EXPECT_EQ(t.replication, c.replication);
    EXPECT_EQ(t.grayFactor, c.factor);
    EXPECT_EQ(t.grayBias, c.bias);
    EXPECT_EQ(t.gray16[255], c.red | c.green | c.blue);
    EXPECT_EQ((0x7FFFu - t.grayBias) * (t.replication & 0xFFFF) & 0xFFFF, c.vectorWhite);
  }
  InitColourTables(3);
  EXPECT_EQ(Tables().bits[0], 0u);
  EXPECT_EQ(convert::Pack16(Tables(), 255, 255, 255), 0);
}

TEST(ColourTables, RedBlueExchangeOnAndOffRestoresTheTables) {
  InitColourTables(3);
  convert::SetRedBlueSwap(false);
  std::vector<int32_t> before(Tables().vToRed, Tables().vToRed + 256);
  std::vector<uint32_t> beforePair(Tables().uToGreenPair, Tables().uToGreenPair + 256);
  convert::SetRedBlueSwap(true);
  EXPECT_EQ(Tables().vToRed[0], -258);  // the V role now carries blue's factor
  EXPECT_EQ(Tables().uToBlue[255], 202);
  convert::SetRedBlueSwap(true);  // no change when already exchanged
  EXPECT_EQ(Tables().vToRed[0], -258);
  convert::SetRedBlueSwap(false);
  EXPECT_EQ(std::vector<int32_t>(Tables().vToRed, Tables().vToRed + 256), before);
  EXPECT_EQ(std::vector<uint32_t>(Tables().uToGreenPair, Tables().uToGreenPair + 256), beforePair);
}

// One 16x16 picture of a single colour, converted whole into format `format`; returns the
// first pixel's bytes.
std::vector<uint8_t> OnePixel(uint8_t y, uint8_t u, uint8_t v, uint32_t format,
                              uint32_t extraFlags) {
  TestMovie m(16, 16, false);
  Movie* mv = m.movie();
  std::memset(m.luma(), y, mv->alignedWidth * mv->alignedHeight);
  std::memset(m.firstChroma(), v, mv->chromaWidth * mv->chromaHeight);
  std::memset(m.secondChroma(), u, mv->chromaWidth * mv->chromaHeight);
  std::vector<uint8_t> out(16 * 16 * 4);
  CopyToBuffer(mv, out.data(), 64, 16, 0, 0, format | kCopyWholeFrame | extraFlags);
  // Pixel 4 of row 0 lies in the middle, which the vector routines write when in use.
  uint32_t bpp = format == 1 || format == 2 ? 3 : format <= 6 ? 4 : 2;
  return std::vector<uint8_t>(out.begin() + 4 * bpp, out.begin() + 5 * bpp);
}

TEST(ColourEdges, SamplesGiveTheStatedColours) {
  struct Case {
    uint8_t y, u, v;
    uint8_t plain[3];  // R, G, B
    uint8_t vector[3];
  };
  const Case cases[] = {
      {16, 128, 128, {0, 0, 0}, {0, 0, 0}},
      {235, 128, 128, {254, 254, 254}, {254, 254, 254}},
      {0, 128, 128, {0, 0, 0}, {0, 0, 0}},
      {255, 128, 128, {254, 254, 254}, {255, 255, 255}},  // vector luma keeps rising above 235
      {236, 128, 128, {254, 254, 254}, {255, 255, 255}},  // 256 before the clamp
      {235, 255, 128, {254, 205, 255}, {254, 205, 255}},  // blue clamps at 255
      {16, 0, 128, {0, 50, 0}, {0, 50, 0}},               // blue clamps at 0
      {17, 0, 128, {1, 51, 0}, {1, 51, 0}},               // 1 - 258 lies in front of -256..511
      {0, 0, 0, {0, 154, 0}, {0, 154, 0}},
  };
  for (const Case& c : cases) {
    for (bool vector : {false, true}) {
      SCOPED_TRACE(testing::Message() << "Y " << int(c.y) << " U " << int(c.u) << " V " << int(c.v)
                                      << (vector ? " vector" : " plain"));
      const uint8_t* want = vector ? c.vector : c.plain;
      std::vector<uint8_t> px = OnePixel(c.y, c.u, c.v, 3, vector ? 0 : kCopyNoSimd);
      EXPECT_EQ(px, (std::vector<uint8_t>{want[2], want[1], want[0], 0}));
    }
  }
}

TEST(ColourEdges, WhiteIn565AndSwappedRedBlue) {
  for (uint32_t plain : {0u, uint32_t(kCopyNoSimd)}) {
    EXPECT_EQ(OnePixel(235, 128, 128, 10, plain), (std::vector<uint8_t>{0xFF, 0xFF}));
    // R, G, B, 0 equals B, G, R, 0 with red and blue exchanged.
    EXPECT_EQ(OnePixel(82, 90, 240, 4, plain), OnePixel(82, 90, 240, 3, plain | kCopySwapRedBlue));
  }
}

}  // namespace
}  // namespace vexo::test
