// libvexo installed into a temporary prefix and used the way a game's build uses it: the
// examples built as a separate CMake project (shared and static library) and frames_to_png with
// a pkg-config compile line, each run on a test movie with alpha and sound. The PNGs' pixels must
// equal what the installed `vexo decode --pixels 6` writes (R, G, B, A per pixel).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "encode/encoder.h"
#include "support/png_read.h"
#include "support/temp_dir.h"

namespace vexo::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 52, kHeight = 38, kFrames = 12;

// Runs a shell command line with its output in a log; on failure the log is the message.
::testing::AssertionResult RunCommand(const std::string& command, const std::string& log) {
  const int rc = std::system((command + " >" + log + " 2>&1").c_str());
  if (rc == 0) return ::testing::AssertionSuccess();
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  return ::testing::AssertionFailure() << command << "\nexit " << rc << "\n" << text.str();
}

// A movie with moving colours, a varying alpha plane and a sound track, 15 frames a second.
[[maybe_unused]] void MakeMovie(const std::string& path) {
  encode::EncoderSettings s;
  s.width = kWidth;
  s.height = kHeight;
  s.frameCount = kFrames;
  s.rateNumerator = 15;
  s.alpha = true;
  s.keyInterval = 5;
  s.speed = 3;
  encode::SoundTrack track;
  track.sound.sampleRate = 22050;
  track.sound.channels = 1;
  for (uint32_t i = 0; i < 22050; ++i)
    track.sound.samples.push_back(static_cast<int16_t>(6000 * std::sin(i * 0.05)));
  encode::MovieEncoder encoder;
  std::string error;
  ASSERT_TRUE(encoder.Open(path, s, {track}, &error)) << error;
  for (uint32_t f = 0; f < kFrames; ++f) {
    encode::Picture p;
    p.Allocate(kWidth, kHeight, true);
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        p.y[y * kWidth + x] = static_cast<uint8_t>(40 + ((x * 4 + y * 2 + f * 9) % 180));
        p.alpha[y * kWidth + x] = static_cast<uint8_t>(x * 255 / (kWidth - 1));
      }
    }
    for (size_t i = 0; i < p.cb.size(); ++i) {
      p.cb[i] = static_cast<uint8_t>(90 + (i * 3 + f * 5) % 80);
      p.cr[i] = static_cast<uint8_t>(170 - (i + f * 7) % 90);
    }
    ASSERT_TRUE(encoder.AddFrame(p, &error)) << error;
  }
  ASSERT_TRUE(encoder.Finish(&error)) << error;
}

// The RGBA pixels of a PNG file, empty when it cannot be read.
std::vector<uint8_t> ReadPng(const std::string& path, uint32_t* width, uint32_t* height) {
  return ReadPngFile(path, PNG_FORMAT_RGBA, width, height);
}

class InstalledLibrary : public ::testing::Test {
 protected:
#ifdef VEXO_SANITIZED
  // A program that links a sanitized library needs the sanitizer's runtime loaded first: these
  // check packaging, which the plain build covers.
  void SetUp() override {
    GTEST_SKIP() << "the installed library is sanitized in this build";
  }
  static void SetUpTestSuite() {}
#else
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    prefix_ = dir_->File("prefix");
    movie_ = dir_->File("movie.qvk");
    // Installed the way a user does; the installed tool writes the reference pixels.
    ASSERT_TRUE(RunCommand(
        std::string(VEXO_CMAKE) + " --install " + VEXO_BUILD_DIR + " --prefix " + prefix_,
        dir_->File("install.log")));
    MakeMovie(movie_);
    ASSERT_TRUE(RunCommand(
        prefix_ + "/bin/vexo decode " + movie_ + " --pixels 6 -o " + dir_->File("reference.raw"),
        dir_->File("reference.log")));
    reference_ = ReadFile(dir_->File("reference.raw"));
  }
#endif
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Builds the examples project against the installed package into build/, static or shared.
  static ::testing::AssertionResult BuildExamples(const std::string& build, bool staticLibrary) {
    const std::string cmake = VEXO_CMAKE;
    auto configured =
        RunCommand(cmake + " -S " + VEXO_SOURCE_DIR + "/examples -B " + build + " -G Ninja" +
                       " -DCMAKE_MAKE_PROGRAM=" + VEXO_NINJA + " -DCMAKE_C_COMPILER=" + VEXO_CC +
                       " -DCMAKE_PREFIX_PATH=" + prefix_ +
                       " -DVEXO_EXAMPLES_STATIC=" + (staticLibrary ? "ON" : "OFF"),
                   build + ".configure.log");
    if (!configured) return configured;
    return RunCommand(cmake + " --build " + build, build + ".build.log");
  }

  // Runs frames_to_png for frames first .. first + count - 1 (all with count 0) and compares
  // every PNG with the reference frame.
  static void ExpectFrames(const std::string& program, uint32_t first, uint32_t count) {
    const std::string out =
        dir_->File("png_" + std::to_string(first) + "_" + std::to_string(count));
    fs::remove_all(out);
    fs::create_directories(out);
    std::string command = program + " " + movie_ + " " + out;
    if (first != 1 || count != 0) command += " " + std::to_string(first);
    if (count != 0) command += " " + std::to_string(count);
    ASSERT_TRUE(RunCommand(command, out + ".log"));
    const uint32_t last = count ? first + count - 1 : kFrames;
    const size_t frameBytes = size_t{kWidth} * kHeight * 4;
    ASSERT_EQ(reference_.size(), frameBytes * kFrames);
    uint32_t written = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
      (void)entry;
      ++written;
    }
    EXPECT_EQ(written, last - first + 1);
    for (uint32_t f = first; f <= last; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame_%05u.png", f);
      uint32_t w = 0, h = 0;
      const std::vector<uint8_t> png = ReadPng(out + name, &w, &h);
      ASSERT_EQ(w, kWidth) << name;
      ASSERT_EQ(h, kHeight) << name;
      const std::vector<uint8_t> want(reference_.begin() + (f - 1) * frameBytes,
                                      reference_.begin() + f * frameBytes);
      ASSERT_EQ(png, want) << name;
    }
  }

  static TempDir* dir_;
  static std::string prefix_, movie_;
  static std::vector<uint8_t> reference_;
};
TempDir* InstalledLibrary::dir_ = nullptr;
std::string InstalledLibrary::prefix_, InstalledLibrary::movie_;
std::vector<uint8_t> InstalledLibrary::reference_;

TEST_F(InstalledLibrary, InstallsHeadersLibrariesAndPackageFiles) {
  for (const char* f : {"include/vexo/vexo.h", "include/vexo/version.h", "include/vexo/movie.h",
                        "lib/libvexo.so.1", "lib/libvexo.so", "lib/libvexo.a",
                        "lib/pkgconfig/vexo.pc", "lib/cmake/Vexo/VexoConfig.cmake",
                        "lib/cmake/Vexo/VexoConfigVersion.cmake", "bin/vexo", "bin/vexoplay"}) {
    EXPECT_TRUE(fs::exists(prefix_ + "/" + f)) << f;
  }
  // The player's display buffer is not the engine's, and the test hooks are nobody's.
  EXPECT_FALSE(fs::exists(prefix_ + "/include/vexo/display.h"));
  EXPECT_FALSE(fs::exists(prefix_ + "/include/vexo/test_hooks.h"));
  EXPECT_TRUE(RunCommand(prefix_ + "/bin/vexoplay --version", dir_->File("vexoplay.log")));
  EXPECT_TRUE(RunCommand(prefix_ + "/bin/vexo info " + movie_, dir_->File("info.log")));
}

TEST_F(InstalledLibrary, CMakeProjectAgainstTheSharedLibrary) {
  const std::string build = dir_->File("examples-shared");
  ASSERT_TRUE(BuildExamples(build, false));
  ExpectFrames(build + "/frames_to_png", 1, 0);
  ExpectFrames(build + "/frames_to_png", 7, 4);  // starts on a frame that is not a key frame
  ExpectFrames(build + "/frames_to_png", kFrames, 1);
  EXPECT_FALSE(RunCommand(build + "/frames_to_png " + movie_ + " " + dir_->File("x") + " 0",
                          dir_->File("range.log")));

  // The player plays the whole movie (0.8 s) with its sound on SDL's dummy devices and ends.
  EXPECT_TRUE(RunCommand(
      "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 " + build + "/sdl_player " + movie_,
      dir_->File("sdl_player.log")));
  EXPECT_FALSE(RunCommand("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 " + build +
                              "/sdl_player " + dir_->File("install.log"),
                          dir_->File("sdl_player_bad.log")));
}

TEST_F(InstalledLibrary, CMakeProjectAgainstTheStaticLibrary) {
  const std::string build = dir_->File("examples-static");
  ASSERT_TRUE(BuildExamples(build, true));
  // Nothing of libvexo.so is needed at run time.
  EXPECT_FALSE(RunCommand("readelf -d " + build + "/frames_to_png | grep -q libvexo",
                          dir_->File("static_needed.log")));
  ExpectFrames(build + "/frames_to_png", 3, 5);
}

TEST_F(InstalledLibrary, PkgConfigCompileLine) {
  const std::string program = dir_->File("frames_to_png_pc");
  const std::string pc = "PKG_CONFIG_PATH=" + prefix_ + "/lib/pkgconfig pkg-config";
  ASSERT_TRUE(RunCommand(std::string(VEXO_CC) + " -std=c99 -Wall -Wextra -Werror " +
                             VEXO_SOURCE_DIR + "/examples/frames_to_png.c -o " + program + " $(" +
                             pc + " --cflags --libs vexo libpng) -Wl,-rpath,$(" + pc +
                             " --variable=libdir vexo)",
                         dir_->File("pkgconfig.log")));
  ExpectFrames(program, 1, 0);
}

}  // namespace
}  // namespace vexo::test
