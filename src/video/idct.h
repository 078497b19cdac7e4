// Sample reconstruction of transform and residue blocks: the scaled fast inverse DCT in its
// three stores, and residue addition. Called by the plane decoder for Intra, Inter, scaled
// Intra and Residue blocks. Results keep their low 8 bits: nothing is clamped.
#pragma once

#include <cstdint>

namespace vexo::video {

// coefficients: 64 in natural order (8 x vertical frequency + horizontal); table: 64 factors.
void IdctPut(uint8_t* dst, uint32_t pitch, const int16_t* coefficients, const uint32_t* table);
// Each sample becomes a 2 x 2 square: writes 16 x 16.
void IdctPutScaled(uint8_t* dst, uint32_t pitch, const int16_t* coefficients,
                   const uint32_t* table);
// Adds onto work (8 x 8, 8 bytes a row).
void IdctAdd(uint8_t* dst, uint32_t pitch, const int16_t* coefficients, const uint32_t* table,
             const uint8_t* work);
// residue: 64 differences by scan index.
void AddResidue(uint8_t* dst, uint32_t pitch, const int8_t* residue, const uint8_t* work);

// The three transforms as a kernel family: idct_init_c fills it with the plain ones above,
// idct_init_avx2 (and idct_init_wasm in the web build) put in the vector ones, which give the
// same bytes.
struct IdctKernels {
  void (*put)(uint8_t* dst, uint32_t pitch, const int16_t* coefficients, const uint32_t* table);
  void (*putScaled)(uint8_t* dst, uint32_t pitch, const int16_t* coefficients,
                    const uint32_t* table);
  void (*add)(uint8_t* dst, uint32_t pitch, const int16_t* coefficients, const uint32_t* table,
              const uint8_t* work);
};
void idct_init_c(IdctKernels* kernels);
void idct_init_avx2(IdctKernels* kernels);
void idct_init_wasm(IdctKernels* kernels);
// The kernels for the processor features in cpuFlags (runtime::kCpu...), which must be ones the
// processor has: the decoder passes runtime::CpuFlags(). Static: they live as long as the process.
const IdctKernels& IdctKernelsFor(uint32_t cpuFlags);

}  // namespace vexo::video
