// The picture on show written to a PNG file in the current folder.
#pragma once

#include <cstdint>
#include <string>

#include "vexo/movie.h"

namespace vexo::player {

// Converts the movie's current picture at its display size and writes it as an RGB PNG named
// SnapshotName(movieFile, frame), or NAME-000123-2.png, -3 … when that file exists: nothing is
// ever overwritten. Returns the name written; empty with `error` set on failure.
std::string SavePicture(Movie* movie, const std::string& movieFile, uint32_t frame,
                        std::string* error);

}  // namespace vexo::player
