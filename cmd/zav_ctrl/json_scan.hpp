// Runs of bytes that the request writer copies and the reply reader passes
// as they are, and runs of valid UTF-8, found one byte at a time or sixteen
// a step with SSE2; and the length of a UTF-8 sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The one choice of vector code in the program: SSE2 where the target has
// it, unless the build asks for the plain scan (-DZAV_CTRL_SIMD=OFF).
#if defined(__SSE2__) && !defined(ZAV_CTRL_NO_SIMD)
#define ZAV_CTRL_SSE2_RUNS 1
#include <emmintrin.h>

#include <bit>
#else
#define ZAV_CTRL_SSE2_RUNS 0
#endif

namespace zav::scan {

inline constexpr bool sse2 = ZAV_CTRL_SSE2_RUNS != 0;

// Which bytes end a run. Every kind stops at the quotation mark, the
// backslash and the control bytes.
enum class Run : std::uint8_t {
  string,    // inside a string that is read: any other byte is text
  encoding,  // the request's text: non-ASCII, '<', '>' and '&' stop too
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
  // The first byte from p of a sequence that is not whole, valid UTF-8, or
  // end.
  static const char* utf8End(const char* p, const char* end) {
    while (p < end) {
      const std::size_t n = utf8Length(p, end);
      if (n == 0) return p;
      p += n;
    }
    return end;
  }
};

#if ZAV_CTRL_SSE2_RUNS
struct Sse2 {
  static __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static unsigned bits(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
  static __m128i is(__m128i w, char c) { return _mm_cmpeq_epi8(w, _mm_set1_epi8(c)); }
  // Below `n` as signed bytes: 0x80..(n-1) when n is 0x80 or above.
  static __m128i below(__m128i w, int n) { return _mm_cmplt_epi8(w, _mm_set1_epi8(static_cast<char>(n))); }
  // At least `n`, unsigned.
  static __m128i atLeast(__m128i w, int n) {
    const __m128i bound = _mm_set1_epi8(static_cast<char>(n));
    return _mm_cmpeq_epi8(_mm_min_epu8(w, bound), bound);
  }

  template <Run kind>
  static const char* run(const char* p, const char* end) {
    for (; end - p >= 16; p += 16) {
      const __m128i w = load(p);
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(w, _mm_set1_epi8(0x1F)), w);
      unsigned mask = bits(_mm_or_si128(control, _mm_or_si128(is(w, '"'), is(w, '\\'))));
      if constexpr (kind == Run::encoding) {
        mask |= bits(w) | bits(_mm_or_si128(is(w, '<'), _mm_or_si128(is(w, '>'), is(w, '&'))));
      }
      if (mask != 0) return p + std::countr_zero(mask);
    }
    return Plain::run<kind>(p, end);
  }

  // Where UTF-8 breaks among sixteen bytes `w`, a bit a byte, each judged
  // with the three before it, which `one`, `two` and `three` hold at its
  // place. A continuation byte must be where a lead before wants one and
  // nowhere else; leads never valid, and second bytes out of what E0, ED,
  // F0 and F4 allow, are wrong too. A sequence cut short marks the byte
  // that cuts it.
  static unsigned wrongBits(__m128i w, __m128i one, __m128i two, __m128i three) {
    const auto over = [](__m128i v, int n) { return _mm_subs_epu8(v, _mm_set1_epi8(static_cast<char>(n))); };
    // As signed bytes, 80..BF continue a sequence.
    const __m128i cont = below(w, 0xC0);
    // Zero where no lead before wants a continuation.
    const __m128i wanted = _mm_or_si128(over(one, 0xBF), _mm_or_si128(over(two, 0xDF), over(three, 0xEF)));
    const __m128i never = _mm_or_si128(
        is(_mm_and_si128(w, _mm_set1_epi8(static_cast<char>(0xFE))), static_cast<char>(0xC0)), atLeast(w, 0xF5));
    const __m128i below90 = below(w, 0x90);
    const __m128i belowA0 = below(w, 0xA0);
    const __m128i e0 = _mm_and_si128(is(one, static_cast<char>(0xE0)), belowA0);
    const __m128i ed = _mm_and_si128(is(one, static_cast<char>(0xED)), _mm_andnot_si128(belowA0, cont));
    const __m128i f0 = _mm_and_si128(is(one, static_cast<char>(0xF0)), below90);
    const __m128i f4 = _mm_and_si128(is(one, static_cast<char>(0xF4)), _mm_andnot_si128(below90, cont));
    const __m128i rare = _mm_or_si128(_mm_or_si128(never, e0), _mm_or_si128(ed, _mm_or_si128(f0, f4)));
    // Unwanted and a continuation, or wanted and none.
    const __m128i unwanted = _mm_cmpeq_epi8(wanted, _mm_setzero_si128());
    return bits(_mm_or_si128(_mm_cmpeq_epi8(unwanted, cont), rare));
  }

  // What Plain::utf8End finds, sixteen bytes a step, or 64 where ASCII.
  static const char* utf8End(const char* p, const char* end) {
    const char* const begin = p;
    unsigned wrong = 0;
    // The first bytes have zeros before them; the bytes before any others
    // are read where they lie.
    if (end - p >= 16) {
      const __m128i w = load(p);
      wrong = wrongBits(w, _mm_slli_si128(w, 1), _mm_slli_si128(w, 2), _mm_slli_si128(w, 3));
      if (wrong == 0) p += 16;
    }
    while (wrong == 0 && end - p >= 16) {
      // ASCII after ASCII breaks nothing.
      if (bits(load(p - 16)) == 0) {
        for (; end - p >= 64; p += 64) {
          const __m128i a = _mm_or_si128(load(p), load(p + 16)), b = _mm_or_si128(load(p + 32), load(p + 48));
          if (bits(_mm_or_si128(a, b)) != 0) break;
        }
      }
      while (end - p >= 16) {
        const __m128i w = load(p);
        wrong = wrongBits(w, load(p - 1), load(p - 2), load(p - 3));
        if (wrong != 0) break;
        p += 16;
        if (bits(w) == 0) break;
      }
    }
    if (wrong == 0) {
      // The last bytes from a copy, after the three before them (ASCII
      // before the text), padded with ASCII, which marks a sequence cut short.
      char copy[3 + 16];
      std::memset(copy, ' ', sizeof copy);
      if (p != begin) std::memcpy(copy, p - 3, 3);
      std::memcpy(copy + 3, p, static_cast<std::size_t>(end - p));
      wrong = wrongBits(load(copy + 3), load(copy + 2), load(copy + 1), load(copy));
      if (wrong == 0) return end;
    }
    const char* const at = p + std::countr_zero(wrong);
    // Where the mark falls on a byte a lead wants, the lead begins the
    // broken sequence; no other lead can be open before the first mark.
    static constexpr unsigned leastLead[] = {0xC0, 0xE0, 0xF0};
    for (std::ptrdiff_t back = 1; back <= 3 && back <= at - begin; ++back) {
      if (static_cast<unsigned char>(at[-back]) >= leastLead[back - 1]) return at - back;
    }
    return at;
  }
};
using Fast = Sse2;
#else
using Fast = Plain;
#endif

template <Run kind>
inline const char* run(const char* p, const char* end) {
  return Fast::run<kind>(p, end);
}

inline const char* utf8End(const char* p, const char* end) { return Fast::utf8End(p, end); }

}  // namespace zav::scan
