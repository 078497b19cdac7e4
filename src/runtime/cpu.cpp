/*
 * Reports CPU features. They are detected once, on the first CpuDetected call, and then filtered
 * through a mask that any caller may change at any time. CpuFlags returns the detected bits the
 * mask allows.
 */
#include "runtime/cpu.h"

#include <atomic>

namespace vexo::runtime {

namespace {

uint32_t Detect() {
  uint32_t f = 0;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) f |= kCpuSse2;
  if (__builtin_cpu_supports("avx2")) f |= kCpuAvx2;
  // Both AVX-512F and AVX-512BW must be present.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) f |= kCpuAvx512;
#elif defined(__wasm_simd128__)
  // WebAssembly SIMD is reported as kCpuSse2.
  f |= kCpuSse2;
#endif
  return f;
}

std::atomic<uint32_t> g_mask{kCpuAll};

}  // namespace

uint32_t CpuDetected() {
  static const uint32_t detected = Detect();
  return detected;
}

uint32_t CpuFlags() {
  return CpuDetected() & g_mask.load(std::memory_order_relaxed);
}

void SetCpuMask(uint32_t mask) {
  g_mask.store(mask, std::memory_order_relaxed);
}

uint32_t CpuMask() {
  return g_mask.load(std::memory_order_relaxed);
}

}  // namespace vexo::runtime
