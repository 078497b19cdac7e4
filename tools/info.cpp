// Placeholder until this command is built.
#include "commands.h"

namespace vexo::tool {
int CommandInfo(int, char**) { return Fail("info", "not available yet"); }
}  // namespace vexo::tool
