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

  // Of the sixteen bytes of text w: where the stops are, and which bytes
  // break UTF-8, each judged with the bytes one, two and three before it,
  // which `one`, `two` and `three` hold at its place.
  struct TextBits {
    unsigned stop, wrong;
  };
  static TextBits textBits(__m128i w, __m128i one, __m128i two, __m128i three) {
    // A byte is at least `least`, unsigned, when the lesser of the two is it.
    const auto atLeast = [](__m128i v, int least) {
      const __m128i bound = _mm_set1_epi8(static_cast<char>(least));
      return _mm_cmpeq_epi8(_mm_min_epu8(v, bound), bound);
    };
    // As signed bytes, 80..BF continue a sequence; C0..FF lead one, E0..FF
    // one of three bytes or more, F0..FF one of four.
    const __m128i nonAscii = _mm_cmplt_epi8(w, _mm_setzero_si128());
    const __m128i cont = below(w, 0xC0);
    // Continuation bytes must be where the leads before them want them,
    // and nowhere else.
    const __m128i wanted = _mm_or_si128(atLeast(one, 0xC0), _mm_or_si128(atLeast(two, 0xE0), atLeast(three, 0xF0)));
    // Leads that are never valid, and the second bytes that E0, ED, F0 and
    // F4 limit, each against the byte before it.
    const __m128i below90 = below(w, 0x90);
    const __m128i belowA0 = below(w, 0xA0);
    const __m128i never =
        _mm_or_si128(is(_mm_and_si128(w, _mm_set1_epi8(static_cast<char>(0xFE))), static_cast<char>(0xC0)),
                     _mm_andnot_si128(below(w, 0xF5), nonAscii));
    const __m128i e0 = _mm_and_si128(is(one, static_cast<char>(0xE0)), belowA0);
    const __m128i ed = _mm_and_si128(is(one, static_cast<char>(0xED)), _mm_andnot_si128(belowA0, cont));
    const __m128i f0 = _mm_and_si128(is(one, static_cast<char>(0xF0)), below90);
    const __m128i f4 = _mm_and_si128(is(one, static_cast<char>(0xF4)), _mm_andnot_si128(below90, cont));
    const __m128i rare = _mm_or_si128(_mm_or_si128(never, e0), _mm_or_si128(ed, _mm_or_si128(f0, f4)));
    return {stopBits(w), bits(_mm_or_si128(_mm_xor_si128(wanted, cont), rare))};
  }

  // Plain text: ASCII blocks pass at once; a block with non-ASCII is checked
  // as UTF-8 by masks of its bytes' kinds, one bit a byte.
  static const char* text(const char* p, const char* end) {
    // Most text is plain ASCII with nothing to stop at: two blocks are
    // looked at together while it is, their bytes' kinds merged.
    while (end - p >= 32) {
      const __m128i a = load(p);
      const __m128i b = load(p + 16);
      const __m128i least = _mm_min_epu8(a, b);
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(least, _mm_set1_epi8(0x1F)), least);
      const __m128i quote = _mm_or_si128(is(a, '"'), is(b, '"'));
      const __m128i backslash = _mm_or_si128(is(a, '\\'), is(b, '\\'));
      if (bits(_mm_or_si128(_mm_or_si128(control, _mm_or_si128(quote, backslash)), _mm_or_si128(a, b))) != 0) break;
      p += 32;
    }
    // Blocks with non-ASCII: every step is sixteen bytes, whatever crosses
    // its end, so that no load waits on what the step before found. A
    // sequence that crosses is checked with the step after, which loads
    // the bytes before it again, already known to be text; before the
    // first block lies no part of the text, whatever the bytes there.
    const char* const first = p;
    for (; end - p >= 16; p += 16) {
      const __m128i w = load(p);
      const TextBits k = p == first ? textBits(w, _mm_slli_si128(w, 1), _mm_slli_si128(w, 2), _mm_slli_si128(w, 3))
                                    : textBits(w, load(p - 1), load(p - 2), load(p - 3));
      if (k.stop != 0) {
        // Up to the stop, and the stop itself, which a sequence before it
        // must not want.
        const auto at = static_cast<unsigned>(std::countr_zero(k.stop));
        if ((k.wrong & ((2U << at) - 1)) == 0) return p + at;
        break;
      }
      if (k.wrong != 0) break;
    }
    // What is left, or a block found wrong, is the plain code's, from the
    // start of the last character that began before the block: all before
    // it has been checked whole.
    if (p != first) {
      --p;
      while (p != first && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) --p;
    }
    return Plain::text(p, end);
  }

  static const char* shortString(const char* p, const char* end) {
    if (end - p < 16) return Plain::shortString(p, end);
    // The first byte that ends a string's plain ASCII must be its quote.
    // As signed bytes, control bytes and non-ASCII are those below 0x20.
    const __m128i w = load(p);
    const unsigned quotes = bits(is(w, '"'));
    const unsigned ends = quotes | bits(_mm_or_si128(_mm_cmplt_epi8(w, _mm_set1_epi8(0x20)), is(w, '\\')));
    if (ends == 0) return nullptr;
    const auto first = static_cast<unsigned>(std::countr_zero(ends));
    return (quotes >> first & 1U) != 0 ? p + first : nullptr;
  }

  static TextEnds textEnds(const char* p) {
    TextEnds w{p, 0};
    for (unsigned i = 0; i < 64; i += 16) {
      // As signed bytes, control bytes and non-ASCII are those below 0x20.
      const __m128i v = load(p + i);
      const __m128i low = _mm_cmpgt_epi8(_mm_set1_epi8(0x20), v);
      w.ends |= std::uint64_t{bits(_mm_or_si128(low, _mm_or_si128(is(v, '"'), is(v, '\\'))))} << i;
    }
    return w;
  }

  // Text made mostly of escapes, 64 bytes a step, one bit a byte: which
  // backslashes escape follows from the runs of them, as every other
  // backslash of a run does, counted from the run's start; from that, where
  // each escape's letter and hex digits are. A step starts where a character
  // or an escape does, so nothing is carried from the step before; it ends
  // at the first one begun in its last six bytes, so that every escape
  // before that lies whole within it. A wrong byte ends the scan at the
  // start of the character or escape it belongs to, where the plain scan
  // would stop too; a step of plain ASCII ends it at its start.
  static const char* escaped(const char* p, const char* end);
  // Up to eight one-letter escapes at a step, when writing eight bytes at
  // `at` overwrites nothing that is still to be read.
  static std::size_t letters(const char* p, char* at, std::ptrdiff_t room);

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

  static const char* numbers(const char* p, const char* end) {
    // The first look at the first window here, the rest out of line: once
    // past that look, the rest reads a whole run of numbers at once, and
    // is called seldom enough that the walk keeps its registers.
    if (end - p < numberWindow || !startsList(load(p))) [[likely]] {
      return p;
    }
    return numberWindows(p, end);
  }
  [[gnu::noinline]] static const char* numberWindows(const char* p, const char* end) {
    return numberLists(p, end, numberList);
  }

  // Whether the first block of a window is all commas and number bytes, a
  // comma among them. Those are '+' to '9' but '/', and the letter.
  static bool startsList(__m128i w) {
    if (bits(is(w, ',')) == 0) return false;
    const __m128i range = _mm_cmplt_epi8(_mm_sub_epi8(w, _mm_set1_epi8(static_cast<char>('+' + 0x80))),
                                         _mm_set1_epi8(static_cast<char>('9' - '+' + 1 - 0x80)));
    const __m128i listed =
        _mm_or_si128(_mm_andnot_si128(is(w, '/'), range), is(_mm_or_si128(w, _mm_set1_epi8(0x20)), 'e'));
    return bits(listed) == 0xFFFF;
  }

  // A window is judged at once, one bit a byte in a mask of each kind of
  // byte. The masks are filled a block at a time: all four blocks at once
  // would want more registers than there are.
  static const char* numberList(const char* p) {
    std::uint64_t digit = 0, plusOrZero = 0, minus = 0, dot = 0, letter = 0, comma = 0;
    const auto put = [&](std::ptrdiff_t i) {
      const __m128i w = load(p + 16 * i);
      const auto add = [i](std::uint64_t& mask, __m128i kind) { mask |= std::uint64_t{bits(kind)} << (16 * i); };
      add(digit, _mm_cmplt_epi8(_mm_sub_epi8(w, _mm_set1_epi8(static_cast<char>('0' + 0x80))),
                                _mm_set1_epi8(static_cast<char>(10 - 0x80))));
      add(plusOrZero, _mm_or_si128(is(w, '+'), is(w, '0')));
      add(minus, is(w, '-'));
      add(dot, is(w, '.'));
      add(letter, is(_mm_or_si128(w, _mm_set1_epi8(0x20)), 'e'));
      add(comma, is(w, ','));
    };
#pragma GCC unroll 1
    for (std::ptrdiff_t i = 0; i < 4; ++i) put(i);
    const std::uint64_t plus = plusOrZero & ~digit;
    const std::uint64_t number = digit | plus | minus | dot | letter;
    const std::uint64_t other = ~(number | comma);
    // As startsList, on the masks.
    if ((other & 0xFFFF) != 0 || (comma & 0xFFFF) == 0) return p;
    // The list runs to the last comma before the first byte that is neither
    // a comma nor a number's.
    const std::uint64_t commas = comma & ((other & (0 - other)) - 1);  // all of them when other is 0
    if (commas == 0) return p;
    const int last = 63 - std::countl_zero(commas);
    const std::uint64_t before = (std::uint64_t{1} << last) - 1;
    // Each byte must be one that may follow the byte before it, a comma or
    // the start being what comes before a number: then every number starts
    // with '-' or a digit and ends with a digit, none is empty, a sign comes
    // first or after the exponent's letter and a digit after it, and a point
    // comes between digits.
    const std::uint64_t afterComma = (comma << 1) | 1;
    const std::uint64_t afterLetter = letter << 1;
    std::uint64_t bad = (dot | letter | comma) & (before | (before + 1)) & ~(digit << 1);
    bad |= minus & before & ~(afterComma | afterLetter);
    bad |= plus & before & ~afterLetter;
    // No zero leads other digits.
    bad |= plusOrZero & digit & before & (afterComma | ((afterComma & minus) << 1)) & (digit >> 1);
    // At most one point and one exponent in a number, the point first: a
    // carry from a number's first of a kind runs through to its end,
    // clearing every byte on the way, and stops at the comma after it.
    const std::uint64_t within = number & before;
    const std::uint64_t fromDot = within & ~(within + (dot & before));
    const std::uint64_t fromLetter = within & ~(within + (letter & before));
    bad |= (dot & before & ~fromDot) | (letter & before & ~fromLetter) | (dot & fromLetter);
    return bad == 0 ? p + last : p;
  }

  static std::size_t matching(const char* p, const char* end, const char* want, std::size_t most) {
    std::size_t n = 0;
    while (n < most && end - (p + n) >= 16) {
      const auto differ = ~bits(_mm_cmpeq_epi8(load(p + n), load(want + n))) & 0xFFFFU;
      const std::size_t same = differ != 0 ? static_cast<std::size_t>(std::countr_zero(differ)) : 16;
      if (same >= most - n) return most;
      n += same;
      if (same < 16) return n;
    }
    return n + Plain::matching(p + n, end, want + n, most - n);
  }
};

}  // namespace zav::scan
