// vexoplay: plays the movies named on its command line, one after another. main() reads the
// command line (a bad one shows the help text and ends with exit code 1) and runs the player.
#include <cstdio>
#include <cstring>

#include "platform/desktop.h"
#include "platform/events.h"
#include "platform/message_box.h"
#include "platform/video.h"
#include "player/command_line.h"
#include "player/default_line.h"
#include "player/help_text.h"
#include "player/player.h"
#include "player/saved_defaults.h"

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

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help")) {
      std::printf("%s\n\n%s", kHelpText, kPathRule);
      return 0;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::printf("%s\n\n%s", kVersionLine, kPathRule);
      return 0;
    }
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
  const int code = BuildCommandLine(line, DefaultCommandLine(), TypedLine(argc - 1, argv + 1)) &&
                           ParseCommandLine(line, &options, services)
                       ? RunPlayer(line, options)
                       : ShowHelp();
  if (video) vexo::platform::VideoStop();
  vexo::platform::PlatformShutdown();
  return code;
}
