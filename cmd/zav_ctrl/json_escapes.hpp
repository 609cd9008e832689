// The scanners of text made mostly of escapes, the plain one and its SSE2
// twin: included at the end of json_scan.hpp, whose tables they need.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav::scan {

inline const char* Plain::escaped(const char* p, const char* end) {
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (plainAscii[c]) {
      ++p;
      continue;
    }
    if (c != '\\' || end - p < 2) return p;
    const std::size_t length = escapeLengths[static_cast<unsigned char>(p[1])];
    if (length == 0 || (length == 6 && (end - p < 6 || !isHex4(p + 2)))) return p;
    p += length;
  }
  return p;
}

}  // namespace zav::scan

#if defined(__SSE2__) && !defined(ZAV_CTRL_NO_SIMD)
#include <emmintrin.h>

#include <bit>

namespace zav::scan {
namespace detail {

// What escaped() needs to know of sixteen bytes, a bit for each.
struct EscapeBits {
  unsigned backslash, stop, u, letter, hex;
};
inline EscapeBits escapeBits(__m128i w) {
  const __m128i backslash = Sse2::is(w, '\\');
  const __m128i quote = Sse2::is(w, '"');
  const __m128i u = Sse2::is(w, 'u');
  // Control bytes, and non-ASCII, which is below 0x20 as signed bytes.
  const __m128i stop = _mm_or_si128(quote, Sse2::below(w, 0x20));
  const __m128i letter =
      _mm_or_si128(_mm_or_si128(_mm_or_si128(backslash, quote), _mm_or_si128(u, Sse2::is(w, '/'))),
                   _mm_or_si128(_mm_or_si128(Sse2::is(w, 'b'), Sse2::is(w, 'f')),
                                _mm_or_si128(Sse2::is(w, 'n'), _mm_or_si128(Sse2::is(w, 'r'), Sse2::is(w, 't')))));
  // Hex digits: 0-9, and a-f in either case, each range moved to the
  // lowest signed bytes, to be compared once.
  const __m128i lower = _mm_or_si128(w, _mm_set1_epi8(0x20));
  const __m128i digit = Sse2::below(_mm_sub_epi8(lower, _mm_set1_epi8(static_cast<char>('0' + 0x80))), 10 - 0x80);
  const __m128i af = Sse2::below(_mm_sub_epi8(lower, _mm_set1_epi8(static_cast<char>('a' + 0x80))), 6 - 0x80);
  return {Sse2::bits(backslash), Sse2::bits(stop), Sse2::bits(u), Sse2::bits(letter),
          Sse2::bits(_mm_or_si128(digit, af))};
}

}  // namespace detail

inline const char* Sse2::escaped(const char* p, const char* end) {
  constexpr std::uint64_t even = 0x5555555555555555U;
  while (end - p >= 64) {
    const detail::EscapeBits k0 = detail::escapeBits(load(p)), k1 = detail::escapeBits(load(p + 16));
    const detail::EscapeBits k2 = detail::escapeBits(load(p + 32)), k3 = detail::escapeBits(load(p + 48));
    const auto join = [](unsigned a, unsigned b, unsigned c, unsigned d) {
      return std::uint64_t{a} | std::uint64_t{b} << 16 | std::uint64_t{c} << 32 | std::uint64_t{d} << 48;
    };
    const std::uint64_t backslash = join(k0.backslash, k1.backslash, k2.backslash, k3.backslash);
    const std::uint64_t stop = join(k0.stop, k1.stop, k2.stop, k3.stop);
    // Plain text after a run of escapes is left to text(), which passes
    // it many times faster.
    if ((backslash | stop) == 0) return p;
    const std::uint64_t u = join(k0.u, k1.u, k2.u, k3.u);
    const std::uint64_t letter = join(k0.letter, k1.letter, k2.letter, k3.letter);
    const std::uint64_t hex = join(k0.hex, k1.hex, k2.hex, k3.hex);
    // Adding a run's start to it clears the run: added at the even
    // starts, what is left of the backslashes are the runs that start at
    // an odd byte. A run escapes at its start and every other byte on.
    const std::uint64_t starts = backslash & ~(backslash << 1);
    const std::uint64_t evenRuns = backslash & ~(backslash + (starts & even));
    const std::uint64_t escaping = (evenRuns & even) | (backslash & ~evenRuns & ~even);
    const std::uint64_t letters = escaping << 1;
    const std::uint64_t us = letters & u;
    const std::uint64_t digits = us << 1 | us << 2 | us << 3 | us << 4;
    // A quotation mark that is no letter ends the text, as a control byte
    // or non-ASCII does anywhere.
    const std::uint64_t wrong = (letters & ~letter) | (digits & ~hex) | (stop & ~letters);
    const std::uint64_t begins = ~(letters | digits);
    if (wrong != 0) {
      // The last start at or before the first wrong byte; byte 0 is one.
      const std::uint64_t upTo = begins & (wrong ^ (wrong - 1));
      return p + (63 - std::countl_zero(upTo));
    }
    p += 58 + std::countr_zero(begins >> 58);
  }
  return Plain::escaped(p, end);
}

inline std::size_t Sse2::letters(const char* p, char* at, std::ptrdiff_t room) {
  const __m128i w = load(p);
  // Letters that stand for themselves, and those that stand for a control.
  const __m128i same = _mm_or_si128(_mm_or_si128(is(w, '"'), is(w, '\\')), is(w, '/'));
  const __m128i b = is(w, 'b'), f = is(w, 'f'), n = is(w, 'n'), r = is(w, 'r'), t = is(w, 't');
  const __m128i letter = _mm_or_si128(_mm_or_si128(same, _mm_or_si128(b, f)), _mm_or_si128(n, _mm_or_si128(r, t)));
  // A backslash at each even byte and a letter after it; the first pair
  // that is not one ends the run.
  const unsigned pairs = bits(is(w, '\\')) & (bits(letter) >> 1) & 0x5555U;
  const auto count = static_cast<std::size_t>(std::countr_zero((~pairs & 0x5555U) | 0x10000U)) / 2;
  // The eight bytes land on what has been read: the text before p, and
  // the escapes taken.
  if (count == 0 || room + static_cast<std::ptrdiff_t>(2 * count) < 8) return 0;
  const __m128i bytes = _mm_or_si128(
      _mm_or_si128(_mm_and_si128(w, same), _mm_and_si128(b, _mm_set1_epi8('\b'))),
      _mm_or_si128(_mm_or_si128(_mm_and_si128(f, _mm_set1_epi8('\f')), _mm_and_si128(n, _mm_set1_epi8('\n'))),
                   _mm_or_si128(_mm_and_si128(r, _mm_set1_epi8('\r')), _mm_and_si128(t, _mm_set1_epi8('\t')))));
  // Each letter is the high byte of its pair: moved down, packed to eight.
  const __m128i odd = _mm_srli_epi16(bytes, 8);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(odd, odd));
  return count;
}

}  // namespace zav::scan
#endif
