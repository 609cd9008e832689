// Byte-level scanning shared by the JSON writer and reader.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zav::scan {

// Which bytes end a run of bytes that can be copied or skipped as they are.
// Every kind stops at the quotation mark, the backslash and control bytes.
enum class Run : std::uint8_t {
  validating,  // raw non-ASCII passes; it is only checked when decoded
  decoding,    // non-ASCII stops the run so that it can be checked
  encoding,    // as decoding, and also '<', '>' and '&', which we escape
};

inline constexpr std::uint64_t ones = 0x0101010101010101ULL;
inline constexpr std::uint64_t highs = 0x8080808080808080ULL;

inline constexpr std::uint64_t hasZero(std::uint64_t w) { return (w - ones) & ~w & highs; }
inline constexpr std::uint64_t hasByte(std::uint64_t w, unsigned char c) { return hasZero(w ^ (ones * c)); }
// Exact as a yes/no answer for n <= 128.
inline constexpr std::uint64_t hasLess(std::uint64_t w, unsigned char n) { return (w - ones * n) & ~w & highs; }

template <Run kind>
inline constexpr bool stops(unsigned char c) {
  if (c < 0x20 || c == '"' || c == '\\') return true;
  if constexpr (kind != Run::validating) {
    if (c >= 0x80) return true;
  }
  if constexpr (kind == Run::encoding) {
    if (c == '<' || c == '>' || c == '&') return true;
  }
  return false;
}

// The scan behind plainRun, many bytes a step: replies and tokens are
// mostly long plain runs, and every byte of a reply is scanned more than once.
template <Run kind>
std::size_t scanRun(std::string_view s, std::size_t pos) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = pos;
#if defined(__SSE2__)
  // Sixteen bytes a step; the lowest bit of the mask is the first stop.
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  const auto is = [](__m128i w, char c) { return _mm_cmpeq_epi8(w, _mm_set1_epi8(c)); };
  for (; i + 16 <= n; i += 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(w, lastControl), w), _mm_or_si128(is(w, '"'), is(w, '\\')));
    if constexpr (kind == Run::encoding) {
      hit = _mm_or_si128(hit, _mm_or_si128(is(w, '<'), _mm_or_si128(is(w, '>'), is(w, '&'))));
    }
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if constexpr (kind != Run::validating) mask |= static_cast<unsigned>(_mm_movemask_epi8(w));  // non-ASCII
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask)) - pos;
  }
#else
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, 8);
    std::uint64_t hit = hasLess(w, 0x20) | hasByte(w, '"') | hasByte(w, '\\');
    if constexpr (kind != Run::validating) hit |= w & highs;
    if constexpr (kind == Run::encoding) hit |= hasByte(w, '<') | hasByte(w, '>') | hasByte(w, '&');
    if (hit != 0) break;
  }
#endif
  while (i < n && !stops<kind>(static_cast<unsigned char>(p[i]))) ++i;
  return i - pos;
}

// Length of the run at s[pos] that needs no attention. The first byte is
// looked at here, always inline, as escapes often come one after another.
template <Run kind>
[[gnu::always_inline]] inline std::size_t plainRun(std::string_view s, std::size_t pos) {
  if (pos < s.size() && stops<kind>(static_cast<unsigned char>(s[pos]))) return 0;
  return scanRun<kind>(s, pos);
}

// The byte each one-letter escape ("\n") stands for, 0 for any other
// letter: looked up rather than branched to, as replies can be made mostly
// of escapes in no pattern.
inline constexpr auto unescapedBytes = [] {
  std::array<char, 256> bytes{};
  for (const char* pair : {"\"\"", "\\\\", "//", "b\b", "f\f", "n\n", "r\r", "t\t"}) {
    bytes[static_cast<unsigned char>(pair[0])] = pair[1];
  }
  return bytes;
}();
inline constexpr char unescaped(char letter) { return unescapedBytes[static_cast<unsigned char>(letter)]; }

inline constexpr bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

inline constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// hexValue of every byte, looked up: a reply can hold thousands of \u
// escapes, four digits each.
inline constexpr auto hexValues = [] {
  std::array<signed char, 256> values{};
  for (std::size_t c = 0; c < values.size(); ++c) values[c] = static_cast<signed char>(hexValue(static_cast<char>(c)));
  return values;
}();

// The four hex digits at s[pos], or -1.
inline long hex4(std::string_view s, std::size_t pos) {
  if (pos + 4 > s.size()) return -1;
  const auto digit = [&](std::size_t i) { return long{hexValues[static_cast<unsigned char>(s[pos + i])]}; };
  const long d0 = digit(0), d1 = digit(1), d2 = digit(2), d3 = digit(3);
  if ((d0 | d1 | d2 | d3) < 0) return -1;
  return d0 << 12 | d1 << 8 | d2 << 4 | d3;
}

}  // namespace zav::scan
