// FloatsToPcm16 four samples at a time; the tail goes to the plain version.
#include <emmintrin.h>

#include "audio/decoder.h"

namespace vexo::audio {

namespace {

// Round to nearest, ties to even, of lanes within +-2^22: adding 1.5 x 2^23 leaves the rounded
// integer in the low mantissa bits. The same as a conversion instruction, with only an add and
// an integer subtract, which every vector unit has.
inline __m128i RoundToInt(__m128 v) {
  const __m128 magic = _mm_set1_ps(12582912.0f);
  return _mm_sub_epi32(_mm_castps_si128(_mm_add_ps(v, magic)), _mm_castps_si128(magic));
}

}  // namespace

void FloatsToPcm16_sse2(int16_t* output, const float* values, float scale, uint32_t n) {
  const __m128 s = _mm_set1_ps(scale);
  const __m128 high = _mm_set1_ps(32767.0f), low = _mm_set1_ps(-32768.0f);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128 a = _mm_mul_ps(_mm_loadu_ps(values + i), s);
    __m128 b = _mm_mul_ps(_mm_loadu_ps(values + i + 4), s);
    // NaN to 0, then clamp in float so that no value leaves the 16-bit range; the rounding is
    // to nearest, ties to even, as the plain version's lrint does.
    a = _mm_max_ps(_mm_min_ps(_mm_and_ps(a, _mm_cmpord_ps(a, a)), high), low);
    b = _mm_max_ps(_mm_min_ps(_mm_and_ps(b, _mm_cmpord_ps(b, b)), high), low);
    const __m128i packed = _mm_packs_epi32(RoundToInt(a), RoundToInt(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), packed);
  }
  FloatsToPcm16_c(output + i, values + i, scale, n - i);
}

void pcm_init_sse2(PcmKernels* k) {
  k->floatsToPcm16 = FloatsToPcm16_sse2;
}

}  // namespace vexo::audio
