// The kinds of a block's bytes and where a text's UTF-8 breaks, sixteen
// bytes a step with SSE2, which every x86-64 has: what json_blocks.hpp gives.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "json_blocks.hpp"

namespace zav::blocks {

struct Sse2 {
  static __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  // Sixteen bits, whatever the type says.
  static std::uint64_t bits(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
  static __m128i is(__m128i w, char c) { return _mm_cmpeq_epi8(w, _mm_set1_epi8(c)); }
  // Below `n` as signed bytes: 0x80..(n-1) when n is 0x80 or above.
  static __m128i below(__m128i w, int n) { return _mm_cmplt_epi8(w, _mm_set1_epi8(static_cast<char>(n))); }
  // At least `n`, unsigned.
  static __m128i atLeast(__m128i w, int n) {
    const __m128i bound = _mm_set1_epi8(static_cast<char>(n));
    return _mm_cmpeq_epi8(_mm_min_epu8(w, bound), bound);
  }
  static __m128i control(__m128i w) { return _mm_cmpeq_epi8(_mm_min_epu8(w, _mm_set1_epi8(0x1F)), w); }

  static const char* quietEnd(const char* p, const char* end) {
    for (; end - p > static_cast<std::ptrdiff_t>(blockSize); p += blockSize) {
      const __m128i a = load(p), b = load(p + 16), c = load(p + 32), d = load(p + 48);
      const auto stops = [](__m128i w) { return _mm_or_si128(is(w, '"'), is(w, '\\')); };
      // A control byte anywhere leaves one at its place in the least of the four.
      const __m128i least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
      const __m128i any = _mm_or_si128(_mm_or_si128(stops(a), stops(b)), _mm_or_si128(stops(c), stops(d)));
      if (bits(_mm_or_si128(any, control(least))) != 0) return p;
    }
    return p;
  }

  // The four lanes of a block as one mask of 64 bits.
  static std::uint64_t join(__m128i a, __m128i b, __m128i c, __m128i d) {
    return bits(a) | bits(b) << 16 | bits(c) << 32 | bits(d) << 48;
  }

  // The kinds of a block's bytes a string wants.
  [[gnu::always_inline]] static Kinds kinds(const char* p) {
    const __m128i w[4] = {load(p), load(p + 16), load(p + 32), load(p + 48)};
    const auto each = [&w](auto kind) { return join(kind(w[0]), kind(w[1]), kind(w[2]), kind(w[3])); };
    Kinds k;
    k.quote = each([](__m128i v) { return is(v, '"'); });
    k.backslash = each([](__m128i v) { return is(v, '\\'); });
    // Most blocks hold no control bytes: one look at all four lanes shows it.
    const __m128i least = _mm_min_epu8(_mm_min_epu8(w[0], w[1]), _mm_min_epu8(w[2], w[3]));
    if (bits(control(least)) != 0) k.control = each(Sse2::control);
    return k;
  }

  // The rest of them, for a block not all string.
  [[gnu::always_inline]] static void outside(const char* p, Kinds& k) {
    const __m128i w[4] = {load(p), load(p + 16), load(p + 32), load(p + 48)};
    const auto each = [&w](auto kind) { return join(kind(w[0]), kind(w[1]), kind(w[2]), kind(w[3])); };
    // { and [, } and ], differ only in the bit 0x20.
    k.op = each([](__m128i v) {
      const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
      return _mm_or_si128(_mm_or_si128(is(folded, '{'), is(folded, '}')), _mm_or_si128(is(v, ','), is(v, ':')));
    });
    // With no control byte, whitespace is the space alone.
    if (k.control != 0) {
      k.space = each([](__m128i v) {
        return _mm_or_si128(_mm_or_si128(is(v, ' '), is(v, '\t')), _mm_or_si128(is(v, '\n'), is(v, '\r')));
      });
    } else {
      k.space = each([](__m128i v) { return is(v, ' '); });
    }
  }

  // Where UTF-8 breaks among sixteen bytes `w`, a bit a byte, each judged
  // with the three before it, which `one`, `two` and `three` hold at its
  // place. A continuation byte must be where a lead before wants one and
  // nowhere else; leads never valid, and second bytes out of what E0, ED,
  // F0 and F4 allow, are wrong too. A sequence cut short marks the byte
  // that cuts it.
  static std::uint64_t wrongBits(__m128i w, __m128i one, __m128i two, __m128i three) {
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

  // What brokenUtf8Plain finds, sixteen bytes a step, or 64 where ASCII.
  static const char* brokenUtf8(const char* p, const char* end) {
    const char* const begin = p;
    std::uint64_t wrong = 0;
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
      assert(end - p < 16 && (p == begin || p - begin >= 3));
      std::memset(copy, ' ', sizeof copy);
      if (p != begin) std::memcpy(copy, p - 3, 3);
      std::memcpy(copy + 3, p, static_cast<std::size_t>(end - p));
      wrong = wrongBits(load(copy + 3), load(copy + 2), load(copy + 1), load(copy));
      if (wrong == 0) return end;
    }
    const char* const at = p + std::countr_zero(wrong);
    assert(at <= end);
    // Where the mark falls on a byte a lead wants, the lead begins the
    // broken sequence; no other lead can be open before the first mark.
    static constexpr unsigned leastLead[] = {0xC0, 0xE0, 0xF0};
    for (std::ptrdiff_t back = 1; back <= 3 && back <= at - begin; ++back) {
      if (static_cast<unsigned char>(at[-back]) >= leastLead[back - 1]) return at - back;
    }
    return at;
  }
};

}  // namespace zav::blocks
