// Window alignment, scaling classes, the player's display-mode numbers and the depth orders of a
// display-mode change, on records and fakes without a screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "display/display_state.h"
#include "vexo/display.h"

namespace vexo::test {
namespace {

BlitBuffer Record(uint32_t width, uint32_t height, uint32_t screenBits, bool primary) {
  BlitBuffer b{};
  b.width = width;
  b.height = height;
  b.onScreenWidth = width;
  b.onScreenHeight = height;
  b.screenWidth = 1024;
  b.screenHeight = 768;
  b.screenBitsPerPixel = screenBits;
  b.isPrimary = primary;
  b.style = primary ? kBlitPrimary : kBlitMemory;
  return b;
}

TEST(BlitBufferAlignWindow, ClientColumnAlignedByPixelSize) {
  struct Case {
    uint32_t bits;
    int32_t offsetX, windowX, wantX;
  } cases[] = {
      {24, 0, 13, 16},  // 3 bytes: multiples of 8 pixels
      {32, 0, 13, 14},  // 4 bytes: even pixels
      {16, 0, 13, 16},  // 2 bytes: multiples of 4
      {32, 0, 14, 14},
      {24, 5, 8, 11},    // the client column (8 + 5 = 13) is aligned, not the frame's
      {24, 0, -13, -8},  // off the left edge a non-primary buffer still rounds up
  };
  for (const Case& c : cases) {
    BlitBuffer b = Record(320, 240, c.bits, false);
    b.clientOffsetX = c.offsetX;
    b.clientOffsetY = 7;
    int32_t x = c.windowX, y = -50;
    BlitBufferAlignWindow(&b, &x, &y);
    EXPECT_EQ(x, c.wantX) << c.bits << " bits, window x " << c.windowX;
    EXPECT_EQ(y, -50) << "only the primary moves vertically";
  }
}

TEST(BlitBufferAlignWindow, PrimaryStaysOnTheScreen) {
  // 318 wide on a 1024-wide screen: the last column that keeps it on the screen is 706.
  struct Case {
    uint32_t bits;
    int32_t windowX, windowY, wantX, wantY;
  } cases[] = {
      {32, -20, -30, 0, 0},   {32, 2000, 2000, 706, 528},
      {24, 700, 10, 704, 10}, {24, 705, 10, 704, 10},  // rounding up to 712 would pass the edge
      {16, 705, 10, 704, 10}, {32, 705, 10, 706, 10},
  };
  for (const Case& c : cases) {
    BlitBuffer b = Record(318, 240, c.bits, true);
    int32_t x = c.windowX, y = c.windowY;
    BlitBufferAlignWindow(&b, &x, &y);
    EXPECT_EQ(x, c.wantX) << c.bits << " bits at " << c.windowX << "," << c.windowY;
    EXPECT_EQ(y, c.wantY) << c.bits << " bits at " << c.windowX << "," << c.windowY;
    EXPECT_LE(x + 318, 1024);
  }
}

struct ScaleCase {
  uint32_t caps, width, height, result, onWidth, onHeight;
};

TEST(BlitBufferSetScale, EachAxisNeedsItsAbility) {
  const ScaleCase cases[] = {
      // Whole multiples: a memory surface takes them, the primary keeps its size.
      {kScaleMask, 1280, 960, 1, 1280, 960},
      {0, 1280, 960, 0, 640, 480},
      {kScaleStretchXWhole | kScaleStretchYWhole, 1280, 960, 1, 1280, 960},
      {kScaleStretchXAny | kScaleStretchYAny, 1280, 960, 0, 640, 480},
      {kScaleStretchXAny | kScaleStretchYAny, 800, 600, 1, 800, 600},
      {kScaleShrinkXWhole | kScaleShrinkYWhole, 320, 240, 1, 320, 240},
      {kScaleShrinkXWhole | kScaleShrinkYWhole, 400, 300, 0, 640, 480},
      {kScaleShrinkXAny | kScaleShrinkYAny, 400, 300, 1, 400, 300},
      // One axis takes its size even when the other cannot.
      {kScaleStretchXWhole, 1280, 960, 0, 1280, 480},
      {kScaleStretchXWhole, 1280, 480, 1, 1280, 480},
      {0, 640, 480, 1, 640, 480},
      // 0 asks for the screen's size.
      {kScaleMask, 0, 0, 1, 1024, 768},
  };
  for (const ScaleCase& c : cases) {
    BlitBuffer b = Record(640, 480, 32, c.caps == 0);
    b.scalingCaps = c.caps;
    b.frameWidthTotal = 8;
    b.frameHeightTotal = 30;
    EXPECT_EQ(BlitBufferSetScale(&b, c.width, c.height), c.result)
        << std::hex << c.caps << std::dec << " to " << c.width << "x" << c.height;
    EXPECT_EQ(b.onScreenWidth, c.onWidth);
    EXPECT_EQ(b.onScreenHeight, c.onHeight);
    EXPECT_EQ(b.windowWidth, c.onWidth + 8);
    EXPECT_EQ(b.windowHeight, c.onHeight + 30);
  }
}

TEST(DisplayModeFromNumber, ResolutionAndDepthTables) {
  struct Case {
    uint32_t n, ok, width, height, depthChoice;
  } cases[] = {
      {8, 1, 640, 480, 16},    {1, 1, 320, 200, 16},   {113, 1, 1280, 1024, 24},
      {211, 1, 1024, 768, 32}, {302, 1, 320, 240, 8},  {409, 1, 800, 600, 1},
      {510, 1, 960, 720, 2},   {612, 1, 1152, 864, 3}, {0, 0, 0, 0, 0},
      {14, 0, 0, 0, 0},        {700, 0, 0, 0, 0},      {708, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t w = 0, h = 0, d = 0;
    EXPECT_EQ(DisplayModeFromNumber(c.n, &w, &h, &d), c.ok) << c.n;
    EXPECT_EQ(w, c.width) << c.n;
    EXPECT_EQ(h, c.height) << c.n;
    EXPECT_EQ(d, c.depthChoice) << c.n;
  }
}

// A screen that accepts some depths, and one that accepts every change but keeps its depth.
struct FakeScreen {
  std::vector<uint32_t> accepted;
  bool keepsDepth = false;
  uint32_t bits = 8;
  std::vector<uint32_t> tried;
  uint32_t undone = 0;

  display::ModeOps Ops() {
    return {this,
            [](void* c, uint32_t, uint32_t, uint32_t depth) {
              auto* s = static_cast<FakeScreen*>(c);
              s->tried.push_back(depth);
              bool ok =
                  depth == 0 || s->keepsDepth ||
                  std::find(s->accepted.begin(), s->accepted.end(), depth) != s->accepted.end();
              if (ok && depth && !s->keepsDepth) s->bits = depth;
              return ok;
            },
            [](void* c) { return static_cast<FakeScreen*>(c)->bits; },
            [](void* c) { ++static_cast<FakeScreen*>(c)->undone; }};
  }
};

TEST(DisplayMode, DepthChoicesTryTheirOrder) {
  struct Case {
    uint32_t choice;
    std::vector<uint32_t> accepted;
    bool keepsDepth, sizeOnlyLast, changed;
    std::vector<uint32_t> tried;
    uint32_t undone;
  } cases[] = {
      {1, {16, 24, 32}, false, true, true, {16}, 0},
      {1, {24}, false, true, true, {16, 32, 24}, 0},
      {2, {16, 24, 32}, false, true, true, {32}, 0},
      {2, {16}, false, true, true, {32, 24, 16}, 0},
      {3, {24}, false, true, true, {32, 24}, 0},
      {3, {16}, false, true, true, {32, 24, 0}, 0},  // then the size alone
      {3, {16}, false, false, false, {32, 24}, 0},   // the surface device has no size-alone try
      {24, {24}, false, true, true, {24}, 0},
      {8, {}, false, true, true, {8, 0}, 0},
      // Changes that report success at another depth are undone, then the next depth tried.
      {2, {}, true, true, true, {32, 24, 16, 0}, 3},
      {1, {}, true, false, false, {16, 32, 24}, 3},
      {0, {32}, false, true, true, {0}, 0},
  };
  for (const Case& c : cases) {
    FakeScreen screen;
    screen.accepted = c.accepted;
    screen.keepsDepth = c.keepsDepth;
    bool changed = display::ChangeModeByChoice(screen.Ops(), {640, 480, c.choice}, c.sizeOnlyLast);
    EXPECT_EQ(changed, c.changed) << "choice " << c.choice;
    EXPECT_EQ(screen.tried, c.tried) << "choice " << c.choice;
    EXPECT_EQ(screen.undone, c.undone) << "choice " << c.choice;
  }
}

}  // namespace
}  // namespace vexo::test
