// vexoplay's main loop and window: plays the movies that parsing left in the command line one
// after another (the whole list as often as /L says), then the closing picture, and returns
// the process exit code. main() calls RunPlayer once; tests call it with their own setup.
#pragma once

#include <cstdint>
#include <span>

#include "player/command_line.h"

namespace vexo::player {

struct PlayerSetup {
  // The closing movie; empty: the one built into the player.
  std::span<const uint8_t> closingMovie;
};

// `line` (kLineSize bytes) holds the file list; it is used up as the movies are taken from it.
// Returns 0 after a normal end (the window closed), 1 after an error.
int RunPlayer(char* line, const PlayerOptions& options, const PlayerSetup& setup = {});

}  // namespace vexo::player
