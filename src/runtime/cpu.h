// The processor's vector features, detected once, and the process-wide mask that limits which
// of them the engine uses. Every kernel family (conversion, inverse transform, PCM output)
// picks its routines from CpuFlags(); tests and `--plain` narrow the mask to compare or to run
// the plain code alone. The routines of every level write the same bytes.
#pragma once

#include <cstdint>

namespace vexo::runtime {

enum : uint32_t {
  kCpuSse2 = 1,  // also set on WebAssembly SIMD, which the SSE2 routines build over
  kCpuAvx2 = 2,
  kCpuAvx512 = 4,  // AVX-512 F and BW
  kCpuAll = 0xFFFFFFFFu,
};

// What the processor (and the system, for the wide registers) supports.
uint32_t CpuDetected();
// CpuDetected() ANDed with the mask: what the kernels may use now.
uint32_t CpuFlags();
// Any thread; kernels chosen after the call follow it (0: plain code only, kCpuAll: all).
void SetCpuMask(uint32_t mask);
uint32_t CpuMask();

}  // namespace vexo::runtime
