// The planar destination (format 15): luma rows, then the V and U planes at half the pitch
// and half the rows of the caller's buffer. Called by CopyToBuffer on either path.
#pragma once

#include <cstdint>

#include "convert/converter.h"

namespace vexo::convert {

// Copies the picture (a.width x a.height from the plane origin) to (a.x, a.y) of a buffer of
// destHeight luma rows at a.pitch (not negative). Positions and extents are made even.
void CopyPlanar(const FrameArgs& a, uint32_t destHeight);

}  // namespace vexo::convert
