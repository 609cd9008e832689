// The validating scanners of one string, on either set of byte scanners:
// the document walk's string tokens.
#pragma once

#include <cstdint>
#include <cstring>

#include "json.hpp"
#include "json_scan.hpp"

namespace zav::token {

// Whether a backslash is among the eight bytes at p, the few before end.
inline bool backslashNear(const char* p, const char* end) {
  if (end - p < 8) return p < end && *p == '\\';
  std::uint64_t bytes;
  std::memcpy(&bytes, p, 8);
  bytes ^= 0x5C5C5C5C5C5C5C5CU;  // a backslash is now a zero byte
  return ((bytes - 0x0101010101010101U) & ~bytes & 0x8080808080808080U) != 0;
}

// Past the closing quote of the string that opens at p, with its marks;
// or, with `bad` set, the first byte that breaks the grammar.
template <class Scan>
const char* scanString(const char* p, const char* end, unsigned& marks, bool& bad) {
  ++p;
  marks = 0;
  while (true) {
    // Once a byte is not UTF-8 the string is decoded anyway: no need to look.
    p = (marks & invalidMark) != 0 ? Scan::template run<scan::Run::validating>(p, end) : Scan::text(p, end);
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c >= 0x80) {
      marks |= invalidMark;
      ++p;
      continue;
    }
    if (c != '\\') break;  // a raw control byte
    marks |= escapedMark;
    // Escapes come alone, a few together, or in long runs with text
    // between: a few are looked at one by one, and where more follow close
    // by, the rest of the run many bytes a step.
    bool wrong = false;
    for (int few = 0; few < 4 && p < end && *p == '\\'; ++few) {
      const std::size_t length = end - p < 2 ? 0 : scan::escapeLengths[static_cast<unsigned char>(p[1])];
      wrong = length == 0 || (length == 6 && (end - p < 6 || !scan::isHex4(p + 2)));
      if (wrong) break;
      p += length;
    }
    if (wrong) break;
    if (backslashNear(p, end)) {
      p = Scan::escaped(p, end);
      // A backslash where that stops begins no whole escape.
      if (p < end && *p == '\\') break;
    }
  }
  bad = true;
  return p;
}

// scanString, with names and most values, which are short ASCII ending
// within one block, seen to at once.
template <class Scan>
[[gnu::always_inline]] inline const char* stringAt(const char* p, const char* end, unsigned& marks, bool& bad) {
  if (const char* const quote = Scan::shortString(p + 1, end)) {
    marks = 0;
    return quote + 1;
  }
  return scanString<Scan>(p, end, marks, bad);
}

}  // namespace zav::token
