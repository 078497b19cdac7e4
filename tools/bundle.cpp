// Placeholder until this command is built.
#include "commands.h"

namespace vexo::tool {
int CommandBundle(int, char**) { return Fail("bundle", "not available yet"); }
}  // namespace vexo::tool
