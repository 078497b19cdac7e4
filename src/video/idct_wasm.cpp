// The inverse transforms on WebAssembly SIMD, four lanes at a time: each pass runs on two
// halves of four columns (the column pass on the rows of coefficients, the row pass on the
// transposed result), and a last transpose gives rows of samples. Every lane computes exactly
// what the plain code does, products wrapping in 32 bits. Only the web build compiles this
// file.
#include <wasm_simd128.h>

#include <cstring>

#include "video/idct.h"

namespace vexo::video {

namespace {

inline v128_t M(v128_t a, int32_t c) {
  return wasm_i32x4_shr(wasm_i32x4_mul(a, wasm_i32x4_splat(c)), 11);
}

// The one-dimensional transform on x[0], x[2], ... x[14] (one half of four lanes), written to
// out likewise.
inline void Transform(const v128_t* x, v128_t* out) {
  const v128_t tmp10 = wasm_i32x4_add(x[0], x[8]), tmp11 = wasm_i32x4_sub(x[0], x[8]);
  const v128_t tmp13 = wasm_i32x4_add(x[4], x[12]);
  const v128_t tmp12 = wasm_i32x4_sub(M(wasm_i32x4_sub(x[4], x[12]), 2896), tmp13);
  const v128_t e0 = wasm_i32x4_add(tmp10, tmp13), e3 = wasm_i32x4_sub(tmp10, tmp13);
  const v128_t e1 = wasm_i32x4_add(tmp11, tmp12), e2 = wasm_i32x4_sub(tmp11, tmp12);
  const v128_t z13 = wasm_i32x4_add(x[10], x[6]), z10 = wasm_i32x4_sub(x[10], x[6]);
  const v128_t z11 = wasm_i32x4_add(x[2], x[14]), z12 = wasm_i32x4_sub(x[2], x[14]);
  const v128_t o0 = wasm_i32x4_add(z11, z13);
  const v128_t z5 = M(wasm_i32x4_add(z10, z12), 3784);
  const v128_t o1 = wasm_i32x4_add(wasm_i32x4_sub(M(z10, -5352), o0), z5);
  const v128_t o2 = wasm_i32x4_sub(M(wasm_i32x4_sub(z11, z13), 2896), o1);
  const v128_t o3 = wasm_i32x4_add(wasm_i32x4_sub(M(z12, 2217), z5), o2);
  out[0] = wasm_i32x4_add(e0, o0);
  out[14] = wasm_i32x4_sub(e0, o0);
  out[2] = wasm_i32x4_add(e1, o1);
  out[12] = wasm_i32x4_sub(e1, o1);
  out[4] = wasm_i32x4_add(e2, o2);
  out[10] = wasm_i32x4_sub(e2, o2);
  out[8] = wasm_i32x4_add(e3, o3);
  out[6] = wasm_i32x4_sub(e3, o3);
}

// r[2 * i + h]: lanes 4h .. 4h + 3 of row i. Turns rows into columns.
inline void Transpose(v128_t* r) {
  v128_t t[16];
  for (int rb = 0; rb < 2; ++rb) {
    for (int h = 0; h < 2; ++h) {
      const v128_t* in = r + 8 * rb + h;  // rows 4rb .. 4rb + 3, half h
      const v128_t a = wasm_i32x4_shuffle(in[0], in[2], 0, 4, 1, 5);
      const v128_t b = wasm_i32x4_shuffle(in[0], in[2], 2, 6, 3, 7);
      const v128_t c = wasm_i32x4_shuffle(in[4], in[6], 0, 4, 1, 5);
      const v128_t d = wasm_i32x4_shuffle(in[4], in[6], 2, 6, 3, 7);
      v128_t* out = t + 8 * h + rb;  // columns 4h .. 4h + 3, half rb
      out[0] = wasm_i32x4_shuffle(a, c, 0, 1, 4, 5);
      out[2] = wasm_i32x4_shuffle(a, c, 2, 3, 6, 7);
      out[4] = wasm_i32x4_shuffle(b, d, 0, 1, 4, 5);
      out[6] = wasm_i32x4_shuffle(b, d, 2, 3, 6, 7);
    }
  }
  std::memcpy(r, t, sizeof t);
}

// s[2v], s[2v + 1]: the eight samples of row v, before their low 8 bits are taken.
inline void Idct(const int16_t* c, const uint32_t* q, v128_t* s) {
  v128_t x[16], temp[16];
  for (int v = 0; v < 8; ++v) {
    const v128_t coefficients = wasm_v128_load(c + 8 * v);
    x[2 * v] = wasm_i32x4_shr(
        wasm_i32x4_mul(wasm_i32x4_extend_low_i16x8(coefficients), wasm_v128_load(q + 8 * v)), 11);
    x[2 * v + 1] = wasm_i32x4_shr(
        wasm_i32x4_mul(wasm_i32x4_extend_high_i16x8(coefficients), wasm_v128_load(q + 8 * v + 4)),
        11);
  }
  Transform(x, temp);
  Transform(x + 1, temp + 1);
  Transpose(temp);
  Transform(temp, s);
  Transform(temp + 1, s + 1);
  const v128_t round = wasm_i32x4_splat(127);
  for (int i = 0; i < 16; ++i) s[i] = wasm_i32x4_shr(wasm_i32x4_add(s[i], round), 8);
  Transpose(s);
}

// The low 8 bits of rows v and v + 1 (s[0..3]), row v in the low 8 bytes.
inline v128_t Bytes(const v128_t* s) {
  const v128_t mask = wasm_i32x4_splat(0xFF);
  const v128_t a = wasm_i16x8_narrow_i32x4(wasm_v128_and(s[0], mask), wasm_v128_and(s[1], mask));
  const v128_t b = wasm_i16x8_narrow_i32x4(wasm_v128_and(s[2], mask), wasm_v128_and(s[3], mask));
  return wasm_u8x16_narrow_i16x8(a, b);
}

inline void Store8(uint8_t* dst, v128_t v, int lane) {
  const int64_t bytes = lane ? wasm_i64x2_extract_lane(v, 1) : wasm_i64x2_extract_lane(v, 0);
  std::memcpy(dst, &bytes, 8);
}

void IdctPut_wasm(uint8_t* dst, uint32_t pitch, const int16_t* coefficients,
                  const uint32_t* table) {
  v128_t s[16];
  Idct(coefficients, table, s);
  for (int v = 0; v < 8; v += 2, dst += 2 * pitch) {
    const v128_t b = Bytes(s + 2 * v);
    Store8(dst, b, 0);
    Store8(dst + pitch, b, 1);
  }
}

void IdctPutScaled_wasm(uint8_t* dst, uint32_t pitch, const int16_t* coefficients,
                        const uint32_t* table) {
  v128_t s[16];
  Idct(coefficients, table, s);
  for (int v = 0; v < 8; v += 2) {
    const v128_t b = Bytes(s + 2 * v);
    const v128_t rows[2] = {
        wasm_i8x16_shuffle(b, b, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7),
        wasm_i8x16_shuffle(b, b, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15)};
    for (const v128_t& row : rows) {
      wasm_v128_store(dst, row);
      wasm_v128_store(dst + pitch, row);
      dst += 2 * pitch;
    }
  }
}

void IdctAdd_wasm(uint8_t* dst, uint32_t pitch, const int16_t* coefficients, const uint32_t* table,
                  const uint8_t* work) {
  v128_t s[16];
  Idct(coefficients, table, s);
  for (int v = 0; v < 8; v += 2, dst += 2 * pitch) {
    // Rows v and v + 1 of work, widened to 32-bit lanes and added.
    const v128_t w = wasm_v128_load(work + 8 * v);
    const v128_t lo = wasm_u16x8_extend_low_u8x16(w), hi = wasm_u16x8_extend_high_u8x16(w);
    const v128_t sum[4] = {wasm_i32x4_add(s[2 * v], wasm_u32x4_extend_low_u16x8(lo)),
                           wasm_i32x4_add(s[2 * v + 1], wasm_u32x4_extend_high_u16x8(lo)),
                           wasm_i32x4_add(s[2 * v + 2], wasm_u32x4_extend_low_u16x8(hi)),
                           wasm_i32x4_add(s[2 * v + 3], wasm_u32x4_extend_high_u16x8(hi))};
    const v128_t b = Bytes(sum);
    Store8(dst, b, 0);
    Store8(dst + pitch, b, 1);
  }
}

}  // namespace

void idct_init_wasm(IdctKernels* k) {
  k->put = IdctPut_wasm;
  k->putScaled = IdctPutScaled_wasm;
  k->add = IdctAdd_wasm;
}

}  // namespace vexo::video
