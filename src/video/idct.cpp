/*
 * Rebuilds the samples of transform blocks and adds residue blocks. Idct dequantises each
 * coefficient through M, runs the 8-point Transform down the columns and then along the rows, and
 * turns a column or row whose only value is its DC into a copy of that value. The result is
 * shifted down by 8. The three stores write it plain, doubled into 16 x 16, or added to a
 * prediction. IdctKernelsFor picks, once per process, the kernel set for the processor.
 */
#include "video/idct.h"

#include <cstring>

#include "runtime/cpu.h"
#include "video/tables.h"

namespace vexo::video {

namespace {

// (a x c) >> 11 with the product wrapping in 32 bits, as the format defines it.
inline int32_t M(int32_t a, int32_t c) {
  // The product wraps modulo 2^32 before the arithmetic shift. Example: M(2048, 3) = 6144 >> 11 =
  // 3.
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(c)) >> 11;
}

// The one-dimensional transform on x[0], x[step], ... x[7 * step], written to out likewise.
// Sums stay inside 32 bits whatever the coefficients: M's results are below 2^20, the column
// pass grows them by less than 16 and the row pass by less than 16 again.
inline void Transform(const int32_t* x, int step, int32_t* out, int outStep) {
  const int32_t x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
  const int32_t x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
  const int32_t tmp10 = x0 + x4, tmp11 = x0 - x4, tmp13 = x2 + x6;
  const int32_t tmp12 = M(x2 - x6, 2896) - tmp13;
  const int32_t e0 = tmp10 + tmp13, e3 = tmp10 - tmp13, e1 = tmp11 + tmp12, e2 = tmp11 - tmp12;
  const int32_t z13 = x5 + x3, z10 = x5 - x3, z11 = x1 + x7, z12 = x1 - x7;
  const int32_t o0 = z11 + z13;
  const int32_t z5 = M(z10 + z12, 3784);
  const int32_t o1 = M(z10, -5352) - o0 + z5;
  const int32_t o2 = M(z11 - z13, 2896) - o1;
  const int32_t o3 = M(z12, 2217) - z5 + o2;
  out[0] = e0 + o0;
  out[7 * outStep] = e0 - o0;
  out[outStep] = e1 + o1;
  out[6 * outStep] = e1 - o1;
  out[2 * outStep] = e2 + o2;
  out[5 * outStep] = e2 - o2;
  out[4 * outStep] = e3 + o3;
  out[3 * outStep] = e3 - o3;
}

// The 64 samples before their low 8 bits are taken, in natural order.
void Idct(const int16_t* c, const uint32_t* q, int32_t* s) {
  int32_t temp[64];
  for (int u = 0; u < 8; ++u) {
    int32_t x[8];
    bool acZero = true;
    for (int v = 0; v < 8; ++v) {
      // Coefficient (row v, column u) is scaled by its own table factor, so the table must hold 64
      // entries in natural order.
      x[v] = M(c[8 * v + u], static_cast<int32_t>(q[8 * v + u]));
      if (v != 0 && x[v] != 0) acZero = false;
    }
    if (acZero) {
      // A lone DC transforms to itself in every output.
      for (int v = 0; v < 8; ++v) temp[8 * v + u] = x[0];
    } else {
      Transform(x, 1, temp + u, 8);
    }
  }
  for (int v = 0; v < 8; ++v) {
    int32_t out[8];
    const int32_t* row = temp + 8 * v;
    bool acZero = true;
    for (int u = 1; u < 8; ++u) acZero = acZero && row[u] == 0;
    if (acZero) {
      for (int u = 0; u < 8; ++u) out[u] = row[0];
    } else {
      Transform(row, 1, out, 1);
    }
    // Adds 127 and shifts by 8: 383 gives 1, 255 gives 0.
    for (int u = 0; u < 8; ++u) s[8 * v + u] = (out[u] + 127) >> 8;
  }
}

}  // namespace

void IdctPut(uint8_t* dst, uint32_t pitch, const int16_t* coefficients, const uint32_t* table) {
  int32_t s[64];
  Idct(coefficients, table, s);
  for (int v = 0; v < 8; ++v, dst += pitch) {
    // Only the low 8 bits are kept: 300 is stored as 44.
    for (int u = 0; u < 8; ++u) dst[u] = static_cast<uint8_t>(s[8 * v + u]);
  }
}

void IdctPutScaled(uint8_t* dst, uint32_t pitch, const int16_t* coefficients,
                   const uint32_t* table) {
  int32_t s[64];
  Idct(coefficients, table, s);
  for (int v = 0; v < 8; ++v, dst += 2 * pitch) {
    for (int u = 0; u < 8; ++u) dst[2 * u] = dst[2 * u + 1] = static_cast<uint8_t>(s[8 * v + u]);
    // The second row of each pair copies the 16 bytes just written.
    std::memcpy(dst + pitch, dst, 16);
  }
}

void IdctAdd(uint8_t* dst, uint32_t pitch, const int16_t* coefficients, const uint32_t* table,
             const uint8_t* work) {
  int32_t s[64];
  Idct(coefficients, table, s);
  for (int v = 0; v < 8; ++v, dst += pitch) {
    // The sum wraps modulo 256: prediction 250 plus 10 stores 4.
    for (int u = 0; u < 8; ++u) dst[u] = static_cast<uint8_t>(s[8 * v + u] + work[8 * v + u]);
  }
}

void AddResidue(uint8_t* dst, uint32_t pitch, const int8_t* residue, const uint8_t* work) {
  uint8_t block[64];
  for (int k = 0; k < 64; ++k) {
    // residue is indexed by scan position and work by natural position, so kCoefficientScan maps
    // one onto the other.
    const uint8_t n = kCoefficientScan[k];
    block[n] = static_cast<uint8_t>(work[n] + residue[k]);
  }
  for (int row = 0; row < 8; ++row, dst += pitch) std::memcpy(dst, block + 8 * row, 8);
}

void idct_init_c(IdctKernels* k) {
  k->put = IdctPut;
  k->putScaled = IdctPutScaled;
  k->add = IdctAdd;
}

const IdctKernels& IdctKernelsFor([[maybe_unused]] uint32_t cpuFlags) {
  // Built once, on the first call; the vector sets start from these plain kernels and replace only
  // what their init functions set.
  static const IdctKernels plain = [] {
    IdctKernels k;
    idct_init_c(&k);
    return k;
  }();
#if defined(__x86_64__) || defined(__i386__)
  static const IdctKernels avx2 = [] {
    IdctKernels k = plain;
    idct_init_avx2(&k);
    return k;
  }();
  if (cpuFlags & runtime::kCpuAvx2) return avx2;
#elif defined(__wasm_simd128__)
  static const IdctKernels wasm = [] {
    IdctKernels k = plain;
    idct_init_wasm(&k);
    return k;
  }();
  // In the web build, kCpuSse2 is the flag that selects the wasm kernels.
  if (cpuFlags & runtime::kCpuSse2) return wasm;
#endif
  return plain;
}

}  // namespace vexo::video
