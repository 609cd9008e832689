// Byte-level scanning shared by the JSON writer and reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

// Length of the run at s[pos] that needs no attention, eight bytes a step:
// replies and tokens are mostly long plain runs.
template <Run kind>
std::size_t plainRun(std::string_view s, std::size_t pos) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = pos;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, 8);
    std::uint64_t hit = hasLess(w, 0x20) | hasByte(w, '"') | hasByte(w, '\\');
    if constexpr (kind != Run::validating) hit |= w & highs;
    if constexpr (kind == Run::encoding) hit |= hasByte(w, '<') | hasByte(w, '>') | hasByte(w, '&');
    if (hit != 0) break;
  }
  while (i < n && !stops<kind>(static_cast<unsigned char>(p[i]))) ++i;
  return i - pos;
}

inline constexpr bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at s[pos], or -1.
inline long hex4(std::string_view s, std::size_t pos) {
  if (pos + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int h = hexValue(s[pos + i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace zav::scan
