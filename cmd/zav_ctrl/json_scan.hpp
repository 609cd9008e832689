// The runs of bytes the request writer copies as they are, found by a
// plain scan or sixteen bytes a step with SSE2, and the length of a UTF-8
// sequence, which the writer and the decoder of strings share.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) && !defined(ZAV_CTRL_NO_SIMD)
#include <emmintrin.h>

#include <bit>
#endif

namespace zav::scan {

// Which bytes end a run of bytes that can be copied or skipped as they are.
// Every kind stops at the quotation mark, the backslash and control bytes.
enum class Run : std::uint8_t {
  validating,  // raw non-ASCII passes
  encoding,    // non-ASCII, and '<', '>' and '&', which we escape, stop too
};

template <Run kind>
inline constexpr bool stops(unsigned char c) {
  if (c < 0x20 || c == '"' || c == '\\') return true;
  if constexpr (kind == Run::encoding) {
    if (c >= 0x80 || c == '<' || c == '>' || c == '&') return true;
  }
  return false;
}

inline constexpr bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at p (p < end), or 0 when its first
// byte does not begin a complete, valid sequence (truncated, overlong,
// surrogate, above U+10FFFF).
inline std::size_t utf8Length(const char* p, const char* end) {
  const auto at = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
  const std::ptrdiff_t left = end - p;
  const unsigned char c0 = at(0);
  if (c0 < 0x80) return 1;
  if (c0 < 0xC2) return 0;  // continuation byte or overlong two-byte form
  if (c0 < 0xE0) return left >= 2 && isContinuation(at(1)) ? 2 : 0;
  if (c0 < 0xF0) {
    // E0 would be overlong below A0; ED above 9F would encode a surrogate.
    const unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;
    return left >= 3 && at(1) >= lo && at(1) <= hi && isContinuation(at(2)) ? 3 : 0;
  }
  if (c0 < 0xF5) {
    // F0 would be overlong below 90; F4 above 8F would pass U+10FFFF.
    const unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && at(1) >= lo && at(1) <= hi && isContinuation(at(2)) && isContinuation(at(3)) ? 4 : 0;
  }
  return 0;
}

// One byte at a time: the reference, and what a target without SSE2 runs.
struct Plain {
  // The first byte at or after p that ends a run of `kind`, or end.
  template <Run kind>
  static const char* run(const char* p, const char* end) {
    while (p < end && !stops<kind>(static_cast<unsigned char>(*p))) ++p;
    return p;
  }
};

#if defined(__SSE2__) && !defined(ZAV_CTRL_NO_SIMD)
struct Sse2 {
  template <Run kind>
  static const char* run(const char* p, const char* end) {
    const auto is = [](__m128i w, char c) { return _mm_cmpeq_epi8(w, _mm_set1_epi8(c)); };
    for (; end - p >= 16; p += 16) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(w, _mm_set1_epi8(0x1F)), w);
      auto mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(is(w, '"'), is(w, '\\')))));
      if constexpr (kind == Run::encoding) {
        mask |=
            static_cast<unsigned>(_mm_movemask_epi8(w)) |
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(is(w, '<'), _mm_or_si128(is(w, '>'), is(w, '&')))));
      }
      if (mask != 0) return p + std::countr_zero(mask);
    }
    return Plain::run<kind>(p, end);
  }
};
using Fast = Sse2;
#else
using Fast = Plain;
#endif

}  // namespace zav::scan
