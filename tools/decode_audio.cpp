// Placeholder until this command is built.
#include "commands.h"

namespace vexo::tool {
int DecodeAudio(const DecodeOptions&) { return Fail("decode", "not available yet"); }
}  // namespace vexo::tool
