// The user's profile: string keys in sections of one INI file, $XDG_CONFIG_HOME/vexo/vexo.ini
// ($HOME/.config when the variable is unset or not absolute). The player reads its saved
// default switches and keeps the date of its last version reminder here.
#pragma once

#include <cstddef>
#include <string>

namespace vexo::platform {

// The profile file's path (it may not exist yet).
std::string ProfilePath();

// The value of `key` in `section` (names compare without regard to case), or `fallback` when
// the file, section or key is missing; at most `maxChars` characters of it.
std::string ProfileGetString(const char* section, const char* key, const char* fallback,
                             size_t maxChars);

// Sets `key` in `section`, keeping every other line of the file; creates the file and its
// folder when needed. Returns 1, or 0 when the file cannot be written.
int ProfileWriteString(const char* section, const char* key, const char* value);

}  // namespace vexo::platform
