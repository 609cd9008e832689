// The tokens of JSON other than strings: a number, by its grammar, and the
// three literals; and the bytes that may follow one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zav::tokens {

inline constexpr bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? from p: past it, or where
// it breaks, with `bad` set. It reads no bound: the text must end in a byte
// no number holds, as every text the reader reads ends in a NUL.
inline const char* numberEnd(const char* p, bool& bad) {
  const auto digits = [](const char* q) {
    while (isDigit(*q)) ++q;
    return q;
  };
  if (*p == '-') ++p;
  if (!isDigit(*p)) {
    bad = true;
    return p;
  }
  p = *p == '0' ? p + 1 : digits(p + 1);
  if (*p == '.') {
    const char* const start = ++p;
    p = digits(p);
    if (p == start) {
      bad = true;
      return p;
    }
  }
  if ((*p | 0x20) == 'e') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    const char* const start = p;
    p = digits(p);
    bad = p == start;
  }
  return p;
}

// Whether a token may be followed by the byte: a structural character, a
// quote or whitespace. The end of the text may follow one too.
inline constexpr std::array<bool, 256> endsToken = [] {
  std::array<bool, 256> ends{};
  for (const char c : {' ', '\t', '\n', '\r', '"', '{', '}', '[', ']', ',', ':'})
    ends[static_cast<unsigned char>(c)] = true;
  return ends;
}();

// Whitespace by one compare and a bit test: the four bytes are all at or
// below the space.
inline constexpr bool isSpace(char c) {
  constexpr std::uint64_t spaces =
      std::uint64_t{1} << ' ' | std::uint64_t{1} << '\n' | std::uint64_t{1} << '\r' | std::uint64_t{1} << '\t';
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' && (spaces >> u & 1) != 0;
}

}  // namespace zav::tokens
