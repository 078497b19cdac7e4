// Placeholder until this command is built.
#include "commands.h"

namespace vexo::tool {
int DecodeY4m(const DecodeOptions&) { return Fail("decode", "not available yet"); }
int DecodeAlpha(const DecodeOptions&) { return Fail("decode", "not available yet"); }
}  // namespace vexo::tool
