// Runs of bytes that the request writer copies and the reply reader passes
// as they are, a string's text up to its end with its escapes checked, and
// runs of valid UTF-8: found one byte at a time, or sixteen a step with
// SSE2. Beside them, what both ways share: the length of a UTF-8 sequence
// and of an escape.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

// The byte a one-letter escape stands for, by its letter; 0 for any other.
inline constexpr std::array<char, 256> letterByte = [] {
  std::array<char, 256> bytes{};
  const std::string_view letters = "\"\\/bfnrt", standFor = "\"\\/\b\f\n\r\t";
  for (std::size_t i = 0; i < letters.size(); ++i) bytes[static_cast<unsigned char>(letters[i])] = standFor[i];
  return bytes;
}();

// Each byte's value as a hex digit, or -1.
inline constexpr std::array<std::int8_t, 256> hexValue = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < 10; ++i) values['0' + i] = static_cast<std::int8_t>(i);
  for (std::size_t i = 0; i < 6; ++i) values['a' + i] = values['A' + i] = static_cast<std::int8_t>(10 + i);
  return values;
}();

// The length of the escape whose backslash is at p, before end, or 0 when
// JSON has no such escape. Where six bytes are there to read, its kind
// takes no branch: in most texts the kinds come in no order a predictor
// could learn, so it is summed, not tested.
inline std::ptrdiff_t escapeLength(const char* p, const char* end) {
  const auto at = [p](int i) { return static_cast<unsigned char>(p[i]); };
  if (end - p < 6) return end - p >= 2 && letterByte[at(1)] != 0 ? 2 : 0;
  const unsigned letter = letterByte[at(1)] != 0;
  // A -1 of any digit leaves the four or'ed negative.
  const unsigned digits = (hexValue[at(2)] | hexValue[at(3)] | hexValue[at(4)] | hexValue[at(5)]) >= 0;
  return 2 * letter + 6 * (static_cast<unsigned>(at(1) == 'u') & digits);
}

// One byte at a time: the reference, and what a target without SSE2 runs.
struct Plain {
  // The first byte at or after p that ends a run of `kind`, or end.
  template <Run kind>
  static const char* run(const char* p, const char* end) {
    while (p < end && !stops<kind>(static_cast<unsigned char>(*p))) ++p;
    return p;
  }
  // Inside a string, from p, which no backslash escapes: the first byte
  // that ends the string or breaks it, a quote, a control byte or the
  // backslash of an escape JSON has not, or end; and whether an escape came
  // before it.
  static const char* stringEnd(const char* p, const char* end, bool& escaped) {
    while (true) {
      p = run<Run::string>(p, end);
      if (p == end || *p != '\\' || escapeLength(p, end) == 0) return p;
      escaped = true;
      // Where the next run starts waits on one byte, not on the check.
      p += 2 + 4 * static_cast<int>(p[1] == 'u');
    }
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
  // The control bytes, below 0x20.
  static __m128i controls(__m128i w) { return _mm_cmpeq_epi8(_mm_min_epu8(w, _mm_set1_epi8(0x1F)), w); }

  template <Run kind>
  static const char* run(const char* p, const char* end) {
    for (; end - p >= 16; p += 16) {
      const __m128i w = load(p);
      unsigned mask = bits(_mm_or_si128(controls(w), _mm_or_si128(is(w, '"'), is(w, '\\'))));
      if constexpr (kind == Run::encoding) {
        mask |= bits(w) | bits(_mm_or_si128(is(w, '<'), _mm_or_si128(is(w, '>'), is(w, '&'))));
      }
      if (mask != 0) return p + std::countr_zero(mask);
    }
    return Plain::run<kind>(p, end);
  }

  // What Plain::stringEnd finds, sixteen bytes a step. Most strings hold no
  // escape: their first stop ends them. One that holds one is read on by
  // escapedEnd(), out of line. Not run<Run::string>() and a look at its
  // stop: measured, the names of an object of many members took 4% more
  // instructions so.
  static const char* stringEnd(const char* p, const char* end, bool& escaped) {
    for (; end - p >= 16; p += 16) {
      const __m128i w = load(p);
      const unsigned stops = bits(_mm_or_si128(controls(w), _mm_or_si128(is(w, '"'), is(w, '\\'))));
      if (stops == 0) continue;
      const char* const stop = p + std::countr_zero(stops);
      if (*stop != '\\') return stop;
      escaped = true;
      return escapedEnd(p, end);
    }
    return Plain::stringEnd(p, end, escaped);
  }

  // The same for a string that holds an escape, from p, which no backslash
  // escapes. The steps do not wait on what the escapes are: in most texts
  // that have them they come in no order a predictor could learn, and a
  // step that waited on each would wait on the one before. Each step
  // carries whether its first byte is escaped by the last of the sixteen
  // before it.
  [[gnu::noinline]] static const char* escapedEnd(const char* p, const char* end) {
    unsigned escapedFirst = 0;
    while (end - p >= 32) {
      const __m128i w = load(p);
      const __m128i quotes = is(w, '"'), backslashes = is(w, '\\'), control = controls(w);
      const unsigned stops = bits(_mm_or_si128(control, _mm_or_si128(quotes, backslashes)));
      if (stops == 0) {
        p += 16;
        escapedFirst = 0;
        continue;
      }
      const unsigned backslash = bits(backslashes);
      if ((escapedFirst | (backslash & stops & (0 - stops))) == 0) return p + std::countr_zero(stops);
      const Escapes step = escapes(w, load(p + 16), bits(quotes), backslash, bits(control), escapedFirst);
      if (step.stops != 0) return p + std::countr_zero(step.stops);
      escapedFirst = step.escapedNext;
      p += 16;
    }
    // The escape that ends the last step is read again whole.
    bool escaped = true;
    return Plain::stringEnd(p - escapedFirst, end, escaped);
  }

  // Whether each byte is a hex digit, or a one-letter escape's letter.
  static __m128i within(__m128i w, char low, int count) {
    const __m128i from = _mm_sub_epi8(w, _mm_set1_epi8(low));
    return _mm_cmpeq_epi8(_mm_min_epu8(from, _mm_set1_epi8(static_cast<char>(count - 1))), from);
  }
  static __m128i hexDigit(__m128i w) {
    return _mm_or_si128(within(w, '0', 10), within(_mm_or_si128(w, _mm_set1_epi8(0x20)), 'a', 6));
  }
  static __m128i escapeLetter(__m128i w) {
    const __m128i a = _mm_or_si128(_mm_or_si128(is(w, '"'), is(w, '\\')), _mm_or_si128(is(w, '/'), is(w, 'b')));
    const __m128i b = _mm_or_si128(_mm_or_si128(is(w, 'f'), is(w, 'n')), _mm_or_si128(is(w, 'r'), is(w, 't')));
    return _mm_or_si128(a, b);
  }

  // Of sixteen bytes `w` of a string, with the sixteen after them: the
  // stops, quotes and control bytes that no backslash escapes and the
  // backslashes of escapes JSON has not, and whether the byte after them is
  // escaped. Of a run of backslashes, the first and every other one after
  // it begin an escape; each is checked with the bytes after it, up to five
  // of which lie in the next sixteen. `escapedFirst` is 1 when the sixteen
  // before escape the first byte.
  struct Escapes {
    unsigned stops;
    unsigned escapedNext;
  };
  [[gnu::always_inline]] static Escapes escapes(__m128i w, __m128i next, unsigned quote, unsigned backslashes,
                                                unsigned control, unsigned escapedFirst) {
    const unsigned backslash = backslashes & ~escapedFirst;
    const auto both = [](unsigned low, unsigned high) { return low | high << 16; };
    const unsigned letter = both(bits(escapeLetter(w)), bits(escapeLetter(next)));
    const unsigned u = both(bits(is(w, 'u')), bits(is(next, 'u')));
    const unsigned hex = both(bits(hexDigit(w)), bits(hexDigit(next)));
    // Adding the starts of the runs that begin at an even byte clears those
    // runs, which leaves the runs that begin at an odd one.
    constexpr unsigned even = 0x5555;
    const unsigned runStarts = backslash & ~(backslash << 1);
    const unsigned evenRuns = backslash & ~(backslash + (runStarts & even));
    const unsigned starts = (evenRuns & even) | (backslash & ~evenRuns & ~even);
    const unsigned good = (starts & letter >> 1) | (starts & u >> 1 & hex >> 2 & hex >> 3 & hex >> 4 & hex >> 5);
    // The escaped bytes are no stops, nor is a \u escape's digits: they
    // are checked as hex digits. The first byte's escape was checked before.
    const unsigned escapedBytes = starts << 1 | escapedFirst;
    return {((quote & ~escapedBytes) | control | (starts & ~good)) & 0xFFFF, starts >> 15 & 1};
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

inline const char* stringEnd(const char* p, const char* end, bool& escaped) { return Fast::stringEnd(p, end, escaped); }
inline const char* utf8End(const char* p, const char* end) { return Fast::utf8End(p, end); }

}  // namespace zav::scan
