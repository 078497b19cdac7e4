// Placeholder until this command is built.
#include "commands.h"

namespace vexo::tool {
int CommandEncode(int, char**) { return Fail("encode", "not available yet"); }
}  // namespace vexo::tool
