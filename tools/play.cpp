// Placeholder until this command is built.
#include "commands.h"

namespace vexo::tool {
int CommandPlay(int, char**) { return Fail("play", "not available yet"); }
}  // namespace vexo::tool
