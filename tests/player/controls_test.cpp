// The pieces of the player's own controls that need no window: the picture fitted into any
// window, the volume steps and levels, the on-screen texts, and saved pictures (names, pixels,
// nothing overwritten).
#include "player/controls.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "movies/stand_in.h"
#include "player/snapshot.h"
#include "support/png_read.h"
#include "support/temp_dir.h"
#include "vexo/convert.h"

namespace vexo::player {
namespace {

TEST(Controls, FitKeepsTheAspectAndCentres) {
  const struct {
    uint32_t w, h;
    Area area, want;
  } cases[] = {
      {320, 240, {0, 0, 1280, 1024}, {0, 32, 1280, 960}},       // bars above and below
      {320, 240, {0, 0, 640, 200}, {186, 0, 267, 200}},         // bars left and right, rounded
      {160, 120, {0, 20, 160, 120}, {0, 20, 160, 120}},         // the same size, under a line
      {1600, 1200, {10, 10, 1280, 1024}, {10, 42, 1280, 960}},  // shrunk
      {1000, 1, {0, 0, 100, 100}, {0, 49, 100, 1}},             // never thinner than a pixel
      {16, 16, {0, 0, 0, 0}, {0, 0, 1, 1}},                     // an empty window
  };
  for (const auto& c : cases) {
    const Area got = FitPicture(c.w, c.h, c.area);
    EXPECT_EQ((std::array{got.x, got.y, got.w, got.h}),
              (std::array{c.want.x, c.want.y, c.want.w, c.want.h}))
        << c.w << "x" << c.h << " in " << c.area.w << "x" << c.area.h;
  }
  uint32_t w = 1600, h = 1200;
  FitWithin(&w, &h, 1280, 1024);
  EXPECT_EQ(w, 1280u);
  EXPECT_EQ(h, 960u);
  w = 1280, h = 1024;
  FitWithin(&w, &h, 1280, 1024);
  EXPECT_EQ(w, 1280u) << "a picture that fits stays as it is";
  EXPECT_EQ(h, 1024u);
}

// Down from full volume to silence and back up: every step changes the level by at least the
// step (bar the steps into silence, out of it and up to full volume), the ends are reached in a
// few dozen steps, and the ends hold.
TEST(Controls, VolumeStepsWalkTheTableBothWays) {
  for (const bool up : {false, true}) {
    uint32_t level = up ? 0 : kFullVolume;
    int steps = 0;
    while (level != (up ? kFullVolume : 0u) && steps < 100) {
      const uint32_t next = up ? VolumeStepUp(level) : VolumeStepDown(level);
      ASSERT_NE(next, level);
      ASSERT_EQ(next > level, up);
      if (next != 0 && level != 0 && next != kFullVolume) {
        EXPECT_GE(std::abs(VolumeLevelDb(next) - VolumeLevelDb(level)), kVolumeStepDb)
            << level << " -> " << next;
      }
      level = next;
      ++steps;
    }
    EXPECT_LT(steps, 40) << (up ? "up" : "down");
  }
  EXPECT_EQ(VolumeStepDown(0), 0u);
  EXPECT_EQ(VolumeStepUp(kFullVolume), kFullVolume);
  EXPECT_EQ(VolumeStepUp(500), kFullVolume) << "a level past the table counts as full";
}

TEST(Controls, VolumeOptionTakesDecibelsAtOrBelowZero) {
  const struct {
    const char* text;
    bool ok;
    int32_t db;  // of the level chosen, hundredths
  } cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"-6", true, -595},
      {"-2.5", true, -252},
      {"-42", true, -4208},
      {"-100", true, -10000},
      {"-1000000", true, -10000},
      {"6", false, 0},
      {"+6", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"-6dB", false, 0},
      {"-6.5.1", false, 0},
      {"--6", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t level = 99;
    EXPECT_EQ(ParseVolume(c.text, &level), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(VolumeLevelDb(level), c.db) << c.text;
    }
  }
}

TEST(Controls, ChannelVolumeForEachBackend) {
  // The ring backend turns its value back into the same table level.
  for (uint32_t level = 0; level <= kFullVolume; ++level)
    EXPECT_EQ(ChannelVolume(level, false) * 127 / 32767, level);
  EXPECT_EQ(ChannelVolume(kFullVolume, false), 32767u);
  // The queue backend's gain is linear.
  EXPECT_EQ(ChannelVolume(kFullVolume, true), 65535u);
  EXPECT_EQ(ChannelVolume(0, true), 0u);
  EXPECT_NEAR(ChannelVolume(64, true), 65535 * std::pow(10.0, -5.95 / 20), 2.0);
}

TEST(Controls, TextsOfTheOnScreenLine) {
  EXPECT_EQ(VolumeText(kFullVolume, false), "Volume: 0.0 dB");
  EXPECT_EQ(VolumeText(64, false), "Volume: -6.0 dB");
  EXPECT_EQ(VolumeText(1, false), "Volume: -42.1 dB");
  EXPECT_EQ(VolumeText(0, false), "Volume: silent");
  EXPECT_EQ(VolumeText(64, true), "Volume: muted");
  const struct {
    uint64_t position, duration;
    const char* text;
  } positions[] = {
      {0, 60000, "00:00 / 01:00"},
      {65999, 600000, "01:05 / 10:00"},
      {59999, 3599000, "00:59 / 59:59"},
      {0, 3600000, "0:00:00 / 1:00:00"},
      {3599999, 3600000, "0:59:59 / 1:00:00"},
      {37230000, 40000000, "10:20:30 / 11:06:40"},
  };
  for (const auto& p : positions) EXPECT_EQ(PositionText(p.position, p.duration), p.text);
}

TEST(Controls, SnapshotNames) {
  const struct {
    const char* file;
    uint32_t frame;
    const char* name;
  } cases[] = {
      {"/home/me/movies/trip.qvk", 123, "trip-000123.png"},
      {"trip", 1, "trip-000001.png"},
      {"dir/holiday.2024.qvk", 7, "holiday.2024-000007.png"},
      {"/data/archive.bin|4096", 42, "archive-000042.png"},
      {":122368", 3, "vexo-000003.png"},
      {"/movies/.qvk", 1, ".qvk-000001.png"},
      {"/movies/", 1, "vexo-000001.png"},
      {"x.qvk", 1234567, "x-1234567.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(SnapshotName(c.file, c.frame), c.name) << c.file;
}

// The picture goes to the current folder under its name, as the conversion shows it, and a
// second save of the same frame finds a new name instead of overwriting the first file (or a
// file that was there before).
TEST(Controls, SavedPictureHasTheShownPixelsAndNeverOverwrites) {
  test::TempDir dir;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // Odd sizes, a colour per frame whose channels all differ.
  const std::vector<uint8_t> bytes = movies::SolidMovie(
      35, 19, 5, 1, 3, [](uint32_t k) { return movies::FromRgb(200, 90, 30 * k); });
  Movie* m = MovieOpen(bytes.data(), kOpenMemory);
  ASSERT_NE(m, nullptr);
  MovieDecodeFrame(m);
  MovieNextFrame(m);
  MovieDecodeFrame(m);
  std::vector<uint8_t> want(35 * 19 * 4);
  CopyToBuffer(m, want.data(), 35 * 4, 19, 0, 0, kFormatRGB32 | kCopyWholeFrame | kCopyNeverSkip);
  std::ofstream(dir.File("clip-000002-2.png")) << "not a picture";

  std::string error;
  std::vector<std::string> saved;
  for (int i = 0; i < 3; ++i) saved.push_back(SavePicture(m, "/any/where/clip.qvk", 2, &error));
  MovieClose(m);
  std::filesystem::current_path(before);
  EXPECT_EQ(saved,
            (std::vector<std::string>{"clip-000002.png", "clip-000002-3.png", "clip-000002-4.png"}))
      << error;
  std::ifstream kept(dir.File("clip-000002-2.png"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a picture");
  uint32_t width = 0, height = 0;
  const std::vector<uint8_t> rgb =
      test::ReadPngFile(dir.File("clip-000002.png"), PNG_FORMAT_RGB, &width, &height);
  ASSERT_EQ(width, 35u);
  ASSERT_EQ(height, 19u);
  for (size_t i = 0; i < size_t{35} * 19; ++i) {
    ASSERT_EQ(rgb[3 * i], want[4 * i]) << i;
    ASSERT_EQ(rgb[3 * i + 1], want[4 * i + 1]) << i;
    ASSERT_EQ(rgb[3 * i + 2], want[4 * i + 2]) << i;
  }
  EXPECT_NE(want[0], want[2]) << "the frame's channels differ, so an exchange would show";
}

// A current folder that has gone (removed while the player ran): no file, and the reason.
TEST(Controls, SavingWhereNoFileCanBeMadeSaysWhy) {
  test::TempDir dir;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::create_directories(dir.path() / "gone");
  std::filesystem::current_path(dir.path() / "gone");
  std::filesystem::remove(dir.path() / "gone");
  const std::vector<uint8_t> bytes =
      movies::SolidMovie(16, 16, 5, 1, 1, [](uint32_t) { return movies::FromRgb(1, 2, 3); });
  Movie* m = MovieOpen(bytes.data(), kOpenMemory);
  ASSERT_NE(m, nullptr);
  MovieDecodeFrame(m);
  std::string error;
  EXPECT_EQ(SavePicture(m, "a.qvk", 1, &error), "");
  EXPECT_EQ(error, "No such file or directory");
  MovieClose(m);
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace vexo::player
