// The scanners of json_scan.hpp sixteen bytes a step with SSE2, which every
// x86-64 processor has. Each gives exactly what its Plain twin gives: every
// block that holds anything but the common case is left to the plain code,
// which then never looks further than that block.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace zav::scan {

struct Sse2 {
  static __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static unsigned bits(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
  static __m128i is(__m128i w, char c) { return _mm_cmpeq_epi8(w, _mm_set1_epi8(c)); }
  // Bytes below `n` as signed bytes: 0x80..(n-1) when n is 0x80 or above.
  static __m128i below(__m128i w, int n) { return _mm_cmplt_epi8(w, _mm_set1_epi8(static_cast<char>(n))); }

  // Quotation marks, backslashes and control bytes.
  static unsigned stopBits(__m128i w) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(w, _mm_set1_epi8(0x1F)), w);
    return bits(_mm_or_si128(control, _mm_or_si128(is(w, '"'), is(w, '\\'))));
  }

  template <Run kind>
  static const char* run(const char* p, const char* end) {
    for (; end - p >= 16; p += 16) {
      const __m128i w = load(p);
      unsigned mask = stopBits(w);
      if constexpr (kind == Run::encoding) {
        mask |= bits(w) | bits(_mm_or_si128(is(w, '<'), _mm_or_si128(is(w, '>'), is(w, '&'))));
      }
      if (mask != 0) return p + std::countr_zero(mask);
    }
    return Plain::run<kind>(p, end);
  }

  // Plain text: ASCII blocks pass at once; a block with non-ASCII is checked
  // as UTF-8 by masks of its bytes' kinds, one bit a byte. A sequence that
  // runs past the block is left whole to the next step.
  static const char* text(const char* p, const char* end) {
    while (end - p >= 16) {
      const __m128i w = load(p);
      const unsigned stop = stopBits(w);
      const unsigned high = bits(w);
      const unsigned limit = stop != 0 ? static_cast<unsigned>(std::countr_zero(stop)) : 16;
      if ((high & ((1U << limit) - 1)) == 0) {  // ASCII up to the stop or the block's end
        if (stop != 0) return p + limit;
        p += 16;
        continue;
      }
      const unsigned cont = high & bits(below(w, 0xC0));  // 80..BF
      const unsigned lead = high & ~cont;                 // C0..FF
      const unsigned lead3 = high & ~bits(below(w, 0xE0));
      const unsigned lead4 = high & ~bits(below(w, 0xF0));
      // A lead whose sequence would end past the block starts the next step.
      const unsigned across = (lead & 0x8000U) | (lead3 & 0xC000U) | (lead4 & 0xE000U);
      const unsigned cut = across != 0 ? static_cast<unsigned>(std::countr_zero(across)) : 16;
      const unsigned kept = (1U << std::min(cut, limit)) - 1;
      const unsigned l2 = lead & kept;
      const unsigned l3 = lead3 & kept;
      const unsigned l4 = lead4 & kept;
      // Where continuation bytes must be; they must be there and nowhere else.
      const unsigned wanted = (l2 << 1) | (l3 << 2) | (l4 << 3);
      const unsigned bad = ((wanted ^ cont) & kept) | (wanted & ~cont);
      // Leads that are never valid, and the second bytes E0, ED, F0 and F4
      // limit, each against the byte after it, in one mask.
      const __m128i next = _mm_srli_si128(w, 1);
      const __m128i nextBelow90 = below(next, 0x90);
      const __m128i nextBelowA0 = below(next, 0xA0);
      const __m128i nextBelowC0 = below(next, 0xC0);
      const __m128i ascii = _mm_cmpgt_epi8(w, _mm_set1_epi8(-1));
      const __m128i never =
          _mm_or_si128(is(_mm_and_si128(w, _mm_set1_epi8(static_cast<char>(0xFE))), static_cast<char>(0xC0)),
                       _mm_andnot_si128(_mm_or_si128(below(w, 0xF5), ascii), _mm_set1_epi8(-1)));
      const __m128i e0 = _mm_and_si128(is(w, static_cast<char>(0xE0)), nextBelowA0);
      const __m128i ed = _mm_and_si128(is(w, static_cast<char>(0xED)), _mm_andnot_si128(nextBelowA0, nextBelowC0));
      const __m128i f0 = _mm_and_si128(is(w, static_cast<char>(0xF0)), nextBelow90);
      const __m128i f4 = _mm_and_si128(is(w, static_cast<char>(0xF4)), _mm_andnot_si128(nextBelow90, nextBelowC0));
      const unsigned rare = bits(_mm_or_si128(_mm_or_si128(never, e0), _mm_or_si128(ed, _mm_or_si128(f0, f4))));
      if ((bad | (rare & kept)) != 0) return Plain::text(p, end);
      if (stop != 0 && limit <= cut) return p + limit;  // text up to the stop
      p += cut;
    }
    return Plain::text(p, end);
  }

  static const char* shortString(const char* p, const char* end) {
    if (end - p < 16) return Plain::shortString(p, end);
    const __m128i w = load(p);
    const unsigned stop = stopBits(w);
    if (stop == 0) return nullptr;
    const auto first = static_cast<unsigned>(std::countr_zero(stop));
    return p[first] == '"' && (bits(w) & ((1U << first) - 1)) == 0 ? p + first : nullptr;
  }

  static const char* digits(const char* p, const char* end) {
    for (; end - p >= 16; p += 16) {
      const __m128i w = load(p);
      const __m128i digit = _mm_cmplt_epi8(_mm_sub_epi8(w, _mm_set1_epi8(static_cast<char>('0' + 0x80))),
                                           _mm_set1_epi8(static_cast<char>(10 - 0x80)));
      const unsigned other = ~bits(digit) & 0xFFFFU;
      if (other != 0) return p + std::countr_zero(other);
    }
    return Plain::digits(p, end);
  }
};

}  // namespace zav::scan
