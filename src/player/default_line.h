// The default command line reserved in the player's executable: 512 characters in its data,
// after a marker that `vexo bundle` looks for in a copy of the executable, to write ":OFFSET"
// of the movie it appends. A plain player's area is all "~", so it plays nothing by itself.
#pragma once

#include <cstddef>
#include <string>

namespace vexo::player {

inline constexpr size_t kDefaultLineArea = 512;
// The bytes right before the area, terminator included; they occur once in the executable.
inline constexpr char kDefaultLineMarker[] = "VexoPlay default command line:";
inline constexpr size_t kDefaultLineMarkerSize = sizeof kDefaultLineMarker;
// The padding character that ends the used part and reserves room for a longer line.
inline constexpr char kDefaultLinePad = '~';

// The used part of this executable's area (at most 510 characters).
std::string DefaultCommandLine();

}  // namespace vexo::player
