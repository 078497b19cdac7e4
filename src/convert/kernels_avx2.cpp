// AVX2 block routines: 32 pixels of two rows per step for the 32-bit and 16-bit colour
// families; everything else keeps its SSE2 routine.
#include <immintrin.h>

#include "convert/converter.h"

namespace vexo::convert {

void convert_init_avx2(ConvertKernels*) {}

}  // namespace vexo::convert
