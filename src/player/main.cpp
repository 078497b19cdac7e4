// vexoplay: plays the movies named on its command line, one after another. main() reads the
// command line (a bad one shows the help text and ends with exit code 1) and runs the player.
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/desktop.h"
#include "platform/events.h"
#include "platform/message_box.h"
#include "platform/video.h"
#include "player/command_line.h"
#include "player/controls.h"
#include "player/default_line.h"
#include "player/help_text.h"
#include "player/player.h"
#include "player/saved_defaults.h"
#include "runtime/seconds.h"

#if defined(__SANITIZE_ADDRESS__)
// The desktop's message-bus library, which the toolkit starts, keeps one allocation until the
// process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
#endif

namespace {

using namespace vexo::player;

int ShowHelp() {
  std::fprintf(stderr, "%s\n", kHelpText);
  vexo::platform::ShowMessageBox(nullptr, kHelpCaption, kHelpText,
                                 vexo::platform::BoxIcon::kInformation, false);
  return 1;
}

PlayerOptions WithLongOptions(PlayerOptions options, const PlayerOptions& longOptions) {
  options.classic = longOptions.classic;
  options.startNumerator = longOptions.startNumerator;
  options.startDenominator = longOptions.startDenominator;
  options.fullscreen = longOptions.fullscreen;
  options.volumeLevel = longOptions.volumeLevel;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help")) {
      std::printf("%s\n\n%s\n%s", kHelpText, kPathRule, kNewKeys);
      return 0;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::printf("%s\n\n%s", kVersionLine, kPathRule);
      return 0;
    }
  }
  // Long options come out of the arguments before the line is built: they are never switches.
  PlayerOptions longOptions;
  std::vector<const char*> rest;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "--", 2) != 0) {
      rest.push_back(a);
    } else if (!std::strcmp(a, "--classic")) {
      longOptions.classic = true;
    } else if (!std::strcmp(a, "--fullscreen")) {
      longOptions.fullscreen = true;
    } else if (!std::strcmp(a, "--volume")) {
      if (i + 1 >= argc || !ParseVolume(argv[i + 1], &longOptions.volumeLevel)) {
        std::fprintf(stderr,
                     "vexoplay: --volume needs a level in decibels, 0 or below (-6, -12.5)\n");
        return 1;
      }
      ++i;
    } else if (!std::strcmp(a, "--start")) {
      if (i + 1 >= argc || !vexo::ParseSeconds(argv[i + 1], &longOptions.startNumerator,
                                               &longOptions.startDenominator)) {
        std::fprintf(stderr, "vexoplay: --start needs a number of seconds\n");
        return 1;
      }
      ++i;
    } else {
      std::fprintf(stderr, "vexoplay: unknown option %s (vexoplay --help lists them)\n", a);
      return 1;
    }
  }

  if (longOptions.classic && (longOptions.fullscreen || longOptions.volumeLevel != kFullVolume)) {
    // The classic player has neither.
    std::fprintf(stderr, "vexoplay: warning: --classic plays without --fullscreen and --volume\n");
  }

  // One connection to the display for the whole run. Were the screen size asked for on a
  // connection of its own, closed before the window's opens, a display server whose only client
  // this is would reset itself in between and refuse the window ("Error creating window.").
  const bool video = vexo::platform::VideoStart();
  unsigned screenWidth = 0, screenHeight = 0;
  vexo::platform::DesktopSize(&screenWidth, &screenHeight);
  const ParseServices services{screenWidth, screenHeight, SavedDefaultSwitches};
  static char line[kLineSize];
  PlayerOptions options;
  const int code = BuildCommandLine(line, DefaultCommandLine(),
                                    TypedLine(static_cast<int>(rest.size()), rest.data())) &&
                           ParseCommandLine(line, &options, services)
                       ? RunPlayer(line, WithLongOptions(options, longOptions))
                       : ShowHelp();
  if (video) vexo::platform::VideoStop();
  vexo::platform::PlatformShutdown();
  return code;
}
