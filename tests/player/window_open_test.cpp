// vexoplay's window opens on every launch, also against a display server that resets itself
// whenever its last client leaves (Xvfb's default). The player once asked for the screen size on
// a connection of its own and closed it just before opening the window's: with no other client
// the server reset in between and refused the window about one launch in five. And when the
// window cannot be made, the toolkit's own reason is printed beside the fixed text.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "player/closing_movie.h"
#include "support/temp_dir.h"
#include "x_session.h"

#ifdef VEXOPLAY_PATH

namespace vexo::player {
namespace {

using test::Child;
using test::SleepMs;

// A profile saying the version reminder ran today, so no question box holds the player up.
void WriteProfile(const test::TempDir& dir) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char line[128];
  std::snprintf(line, sizeof line, "[Orle Video Tools]\nLastVersionCheckDate=%04d-%02d-%02d\n",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  std::filesystem::create_directories(dir.path() / "vexo");
  const std::string text = line;
  test::WriteFile(dir.File("vexo/vexo.ini"), std::vector<uint8_t>(text.begin(), text.end()));
}

constexpr char kWindowError[] = "Error creating window.";

TEST(WindowOpenTest, OpensOnEveryLaunchAgainstAServerThatResets) {
  if (!test::Capture({"sh", "-c", "command -v Xvfb"})) GTEST_SKIP() << "Xvfb is not installed";
  test::Xvfb x(640, 480, 24);  // without -noreset: the server resets when its last client goes
  ASSERT_TRUE(x.ok()) << x.why();
  test::TempDir dir;
  WriteProfile(dir);
  const std::span<const uint8_t> movie = ClosingMovieData();
  test::WriteFile(dir.File("movie.qvk"), std::vector<uint8_t>(movie.begin(), movie.end()));
  const std::vector<std::string> env = {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                                        "XDG_CONFIG_HOME=" + dir.path().string()};
  int failures = 0;
  std::string reasons;
  for (int launch = 0; launch < 30; ++launch) {
    {
      Child player({VEXOPLAY_PATH, dir.File("movie.qvk"), "/B2"}, env, dir.path().string());
      ASSERT_TRUE(player.started());
      // The window is made within moments of the start; the player is then ended (and with it
      // the server's last client, so the server resets).
      for (int waited = 0; waited < 600; waited += 20) {
        if (player.Wait(20) || player.Err().find(kWindowError) != std::string::npos) break;
      }
      if (player.Err().find(kWindowError) != std::string::npos) {
        ++failures;
        reasons += player.Err();
      }
    }
    SleepMs(300);  // the reset is over before the next launch
  }
  EXPECT_EQ(failures, 0) << reasons;
}

TEST(WindowOpenTest, AFailedWindowSaysWhyInTheToolkitsWords) {
  test::TempDir dir;
  WriteProfile(dir);
  const std::span<const uint8_t> movie = ClosingMovieData();
  test::WriteFile(dir.File("movie.qvk"), std::vector<uint8_t>(movie.begin(), movie.end()));
  // A display that is not there.
  Child player({VEXOPLAY_PATH, dir.File("movie.qvk")},
               {"SDL_VIDEODRIVER=x11", "DISPLAY=:9999", "SDL_AUDIODRIVER=dummy",
                "XDG_CONFIG_HOME=" + dir.path().string()},
               dir.path().string());
  ASSERT_EQ(player.Wait(60000), 1);
  const std::string err = player.Err();
  const size_t at = err.find(std::string(kWindowError) + " (");
  ASSERT_NE(at, std::string::npos) << err;
  const size_t close = err.find(')', at);
  ASSERT_NE(close, std::string::npos) << err;
  EXPECT_GT(close, at + sizeof kWindowError + 1) << "an empty reason: " << err;
}

}  // namespace
}  // namespace vexo::player

#endif  // VEXOPLAY_PATH
