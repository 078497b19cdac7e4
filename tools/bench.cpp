// Placeholder until this command is built.
#include "commands.h"

namespace vexo::tool {
int CommandBench(int, char**) { return Fail("bench", "not available yet"); }
}  // namespace vexo::tool
