// The processor's vector features and the mask that every kernel family reads.
#include "runtime/cpu.h"

#include <gtest/gtest.h>

#include <thread>

namespace vexo::runtime {
namespace {

TEST(Cpu, DetectionFindsTheBaseLevelsAndTheMaskNarrowsThem) {
  const uint32_t detected = CpuDetected();
#if defined(__x86_64__)
  EXPECT_TRUE(detected & kCpuSse2) << "every x86-64 processor has SSE2";
#endif
  // The vector routines build on each other: the wide ones take the narrower ones' places.
  EXPECT_TRUE(!(detected & kCpuAvx512) || (detected & kCpuAvx2)) << detected;
  EXPECT_TRUE(!(detected & kCpuAvx2) || (detected & kCpuSse2)) << detected;

  // A mask set on one thread holds for the decoder on another.
  for (uint32_t mask : {0u, uint32_t{kCpuSse2}, ~uint32_t{kCpuAvx2}, uint32_t{kCpuAll}}) {
    std::thread([mask] { SetCpuMask(mask); }).join();
    EXPECT_EQ(CpuMask(), mask);
    EXPECT_EQ(CpuFlags(), detected & mask) << mask;
  }
}

}  // namespace
}  // namespace vexo::runtime
