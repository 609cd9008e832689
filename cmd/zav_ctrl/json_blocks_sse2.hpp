// The kinds of a block's bytes, and where its UTF-8 breaks, sixteen bytes a
// step with SSE2, which every x86-64 processor has: bit for bit what the
// plain code of json_blocks.hpp gives.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "json_blocks.hpp"

namespace zav::blocks {

struct Sse2 {
  static __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static std::uint64_t bits(__m128i v) { return static_cast<std::uint16_t>(_mm_movemask_epi8(v)); }
  static __m128i is(__m128i w, char c) { return _mm_cmpeq_epi8(w, _mm_set1_epi8(c)); }
  // Below `n` as signed bytes: 0x80..(n-1) when n is 0x80 or above.
  static __m128i below(__m128i w, int n) { return _mm_cmplt_epi8(w, _mm_set1_epi8(static_cast<char>(n))); }
  // At least `n`, unsigned.
  static __m128i atLeast(__m128i w, int n) {
    const __m128i bound = _mm_set1_epi8(static_cast<char>(n));
    return _mm_cmpeq_epi8(_mm_min_epu8(w, bound), bound);
  }

  static const char* quietEnd(const char* p, const char* end) {
    for (; end - p > static_cast<std::ptrdiff_t>(blockSize); p += blockSize) {
      const __m128i a = load(p), b = load(p + 16), c = load(p + 32), d = load(p + 48);
      // Control bytes and non-ASCII are those below 0x20 as signed bytes.
      const auto stops = [](__m128i w) {
        return _mm_or_si128(_mm_cmplt_epi8(w, _mm_set1_epi8(0x20)), _mm_or_si128(is(w, '"'), is(w, '\\')));
      };
      if (bits(_mm_or_si128(_mm_or_si128(stops(a), stops(b)), _mm_or_si128(stops(c), stops(d)))) != 0) return p;
    }
    return p;
  }

  // The four lanes of a block as one mask of 64 bits.
  static std::uint64_t join(__m128i a, __m128i b, __m128i c, __m128i d) {
    return bits(a) | bits(b) << 16 | bits(c) << 32 | bits(d) << 48;
  }

  static Kinds kinds(const char* p) {
    const __m128i w[4] = {load(p), load(p + 16), load(p + 32), load(p + 48)};
    const auto each = [&w](auto kind) { return join(kind(w[0]), kind(w[1]), kind(w[2]), kind(w[3])); };
    Kinds k;
    k.quote = each([](__m128i v) { return is(v, '"'); });
    k.backslash = each([](__m128i v) { return is(v, '\\'); });
    // { and [, } and ], differ only in the bit 0x20.
    k.op = each([](__m128i v) {
      const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
      return _mm_or_si128(_mm_or_si128(is(folded, '{'), is(folded, '}')), _mm_or_si128(is(v, ','), is(v, ':')));
    });
    const auto control = [](__m128i v) { return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v); };
    // Most blocks hold neither control bytes nor non-ASCII: one look at all
    // four lanes shows it, and whitespace is then the space alone.
    const __m128i least = _mm_min_epu8(_mm_min_epu8(w[0], w[1]), _mm_min_epu8(w[2], w[3]));
    const __m128i most = _mm_max_epu8(_mm_max_epu8(w[0], w[1]), _mm_max_epu8(w[2], w[3]));
    if (bits(control(least)) != 0) {
      k.control = each(control);
      k.space = each([](__m128i v) {
        return _mm_or_si128(_mm_or_si128(is(v, ' '), is(v, '\t')), _mm_or_si128(is(v, '\n'), is(v, '\r')));
      });
    } else {
      k.space = each([](__m128i v) { return is(v, ' '); });
    }
    if (bits(most) != 0) k.high = join(w[0], w[1], w[2], w[3]);
    return k;
  }

  // wrongUtf8Plain's rules on sixteen bytes `w`, with `one`, `two` and
  // `three` holding at each byte's place the bytes one, two and three before.
  static std::uint64_t wrongBits(__m128i w, __m128i one, __m128i two, __m128i three) {
    // As signed bytes, 80..BF continue a sequence.
    const __m128i cont = below(w, 0xC0);
    const __m128i wanted = _mm_or_si128(atLeast(one, 0xC0), _mm_or_si128(atLeast(two, 0xE0), atLeast(three, 0xF0)));
    const __m128i never = _mm_or_si128(
        is(_mm_and_si128(w, _mm_set1_epi8(static_cast<char>(0xFE))), static_cast<char>(0xC0)), atLeast(w, 0xF5));
    const __m128i below90 = below(w, 0x90);
    const __m128i belowA0 = below(w, 0xA0);
    const __m128i e0 = _mm_and_si128(is(one, static_cast<char>(0xE0)), belowA0);
    const __m128i ed = _mm_and_si128(is(one, static_cast<char>(0xED)), _mm_andnot_si128(belowA0, cont));
    const __m128i f0 = _mm_and_si128(is(one, static_cast<char>(0xF0)), below90);
    const __m128i f4 = _mm_and_si128(is(one, static_cast<char>(0xF4)), _mm_andnot_si128(below90, cont));
    const __m128i rare = _mm_or_si128(_mm_or_si128(never, e0), _mm_or_si128(ed, _mm_or_si128(f0, f4)));
    return bits(_mm_or_si128(_mm_xor_si128(wanted, cont), rare));
  }

  static std::uint64_t wrongUtf8(const char* p, std::uint32_t before) {
    // The three bytes before the block at the top of a vector, the nearest last.
    const std::uint32_t up = (before & 0xFFU) << 16 | (before & 0xFF00U) | (before >> 16 & 0xFFU);
    __m128i prev = _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(up)), 13);
    std::uint64_t wrong = 0;
    for (unsigned i = 0; i < blockSize; i += 16) {
      const __m128i w = load(p + i);
      const __m128i one = _mm_or_si128(_mm_slli_si128(w, 1), _mm_srli_si128(prev, 15));
      const __m128i two = _mm_or_si128(_mm_slli_si128(w, 2), _mm_srli_si128(prev, 14));
      const __m128i three = _mm_or_si128(_mm_slli_si128(w, 3), _mm_srli_si128(prev, 13));
      wrong |= wrongBits(w, one, two, three) << i;
      prev = w;
    }
    return wrong;
  }
};

}  // namespace zav::blocks
