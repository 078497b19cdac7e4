// FloatsToPcm16 four samples at a time; the tail goes to the plain version.
#include <emmintrin.h>

#include "audio/decoder.h"

namespace vexo::audio {

void FloatsToPcm16_sse2(int16_t* output, const float* values, float scale, uint32_t n) {
  const __m128 s = _mm_set1_ps(scale);
  const __m128 high = _mm_set1_ps(32767.0f), low = _mm_set1_ps(-32768.0f);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128 a = _mm_mul_ps(_mm_loadu_ps(values + i), s);
    __m128 b = _mm_mul_ps(_mm_loadu_ps(values + i + 4), s);
    // NaN to 0, then clamp in float so that no value leaves the 32-bit range; the conversion
    // rounds to nearest, ties to even, as the plain version's lrint does.
    a = _mm_max_ps(_mm_min_ps(_mm_and_ps(a, _mm_cmpord_ps(a, a)), high), low);
    b = _mm_max_ps(_mm_min_ps(_mm_and_ps(b, _mm_cmpord_ps(b, b)), high), low);
    const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), packed);
  }
  FloatsToPcm16_c(output + i, values + i, scale, n - i);
}

}  // namespace vexo::audio
