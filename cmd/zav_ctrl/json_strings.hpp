// A JSON string's escapes checked or decoded, a lone surrogate as U+FFFD,
// its text moved down over its own bytes as its escapes shrink, and broken
// UTF-8 replaced.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "json_scan.hpp"

namespace zav::strings {

using scan::hexValue;
using scan::letterByte;

// The four hex digits at p, all there to read, as a number; negative when
// any is none, as a -1 sets every bit above it.
inline long hex4(const char* p) {
  long value = 0;
  for (int i = 0; i < 4; ++i) value = value << 4 | hexValue[static_cast<unsigned char>(p[i])];
  return value;
}

inline constexpr std::uint32_t replacement = 0xFFFD;
// The bytes of U+FFFD: the most a byte of broken UTF-8 grows to.
inline constexpr std::size_t replacementLength = 3;

// Writes the UTF-8 of `cp` at `out`; past it.
inline char* putUtf8(char* out, std::uint32_t cp) {
  const auto byte = [](std::uint32_t b) { return static_cast<char>(b); };
  if (cp < 0x80) {
    *out++ = byte(cp);
  } else if (cp < 0x800) {
    *out++ = byte(0xC0 | cp >> 6);
    *out++ = byte(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = byte(0xE0 | cp >> 12);
    *out++ = byte(0x80 | (cp >> 6 & 0x3F));
    *out++ = byte(0x80 | (cp & 0x3F));
  } else {
    *out++ = byte(0xF0 | cp >> 18);
    *out++ = byte(0x80 | (cp >> 12 & 0x3F));
    *out++ = byte(0x80 | (cp >> 6 & 0x3F));
    *out++ = byte(0x80 | (cp & 0x3F));
  }
  return out;
}

// The longest escape, a surrogate pair: \uD83D\uDE00.
inline constexpr std::ptrdiff_t longestEscape = 12;

// Writes what the escape at p, before end, stands for at `out`; past it, or
// nullptr when it is none. Its digits are read once, checked and decoded. A
// high surrogate and a low one after it are one code point; any other
// surrogate is U+FFFD. What follows a high half is checked only for what it
// completes: when wrong it is met again. Unchecked, the caller has seen
// longestEscape bytes from p before end.
template <bool checked = true>
inline const char* decodeEscape(const char* p, const char* end, char*& out) {
  assert(checked || end - p >= longestEscape);
  if (checked && end - p < 2) return nullptr;
  if (p[1] != 'u') {
    const char byte = letterByte[static_cast<unsigned char>(p[1])];
    if (byte == 0) return nullptr;
    *out++ = byte;
    return p + 2;
  }
  if (checked && end - p < 6) return nullptr;
  const long digits = hex4(p + 2);
  if (digits < 0) return nullptr;
  const auto cp = static_cast<std::uint32_t>(digits);
  if ((cp & 0xF800) != 0xD800) {
    out = putUtf8(out, cp);
    return p + 6;
  }
  const bool room = !checked || end - p >= longestEscape;
  const long low = cp < 0xDC00 && room && p[6] == '\\' && p[7] == 'u' ? hex4(p + 8) : -1;
  if ((low & 0xFC00) != 0xDC00) {
    out = putUtf8(out, replacement);
    return p + 6;
  }
  out = putUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00));
  return p + longestEscape;
}

// Moves the text from `from` to `to` down to `out`, never above `from`; past
// it. Text between escapes is mostly a few bytes, moved in a loop, not a call.
inline char* moveDown(char* out, const char* from, const char* to) {
  assert(out <= from);
  const auto n = static_cast<std::size_t>(to - from);
  // Escapes often follow one another, with no text between.
  if (n == 0 || out == from) return out + n;
  if (n > 16) {
    std::memmove(out, from, n);
    return out + n;
  }
  while (from < to) *out++ = *from++;
  return out;
}

// Writes `text` at `out` with each byte of no valid UTF-8 as U+FFFD; past
// it. `out` holds replacementLength bytes a byte of `text`, and lies below
// it or not over it at all.
inline char* repairUtf8(const char* p, const char* end, char* out) {
  while (p < end) {
    const std::size_t n = scan::utf8Length(p, end);
    if (n == 0) {
      out = putUtf8(out, replacement);
      ++p;
    }
    for (std::size_t i = 0; i < n; ++i) *out++ = *p++;
  }
  return out;
}

}  // namespace zav::strings
