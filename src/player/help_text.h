// The player's help text, shown in a box captioned kHelpCaption and on the terminal when the
// command line is bad or names no movie, and the note on how paths and switches are told apart
// on this system (--help, --version).
#pragma once

namespace vexo::player {

extern const char kHelpCaption[];
extern const char kVersionLine[];
extern const char kHelpText[];  // lines joined by line feeds, no final one
extern const char kPathRule[];  // ends with a line feed
extern const char kNewKeys[];   // the keys and long options beside the classic ones; ends with
                                // a line feed

}  // namespace vexo::player
