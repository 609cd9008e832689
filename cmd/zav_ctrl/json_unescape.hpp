// Decoding a JSON string over itself while it is read, checked as the
// document walk checks every string, so that a large string result is
// looked at once. And the pieces it shares with the decoder of strings
// already checked.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "json.hpp"
#include "json_scan.hpp"

namespace zav::text {

// Writes the `n` bytes of `bytes`, lowest first, at `at` with one store of
// four; what lies beyond the n has been read already, or is room to spare.
inline char* put(char* at, std::uint32_t bytes, int n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &bytes, 4);
  } else {
    for (int i = 0; i < n; ++i) at[i] = static_cast<char>(bytes >> (8 * i));
  }
  return at + n;
}

// U+FFFD, as put() takes it.
inline constexpr std::uint32_t replacementBytes = 0xBDBFEF;

// Writes the UTF-8 of the code point of the \u escape at p at `at`, or of
// the pair of surrogates that starts with it; past what it used up. A lone
// half is U+FFFD. The escape after one needs checking only for what it
// completes: when it is wrong it is met again on its own.
[[gnu::always_inline]] inline const char* putCodePoint(std::uint32_t cp, const char* p, const char* end, char*& at) {
  if (cp < 0x80) {
    *at++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    at = put(at, 0x80C0 | cp >> 6 | (cp & 0x3F) << 8, 2);
  } else if ((cp & 0xF800) != 0xD800) {
    at = put(at, 0x8080E0 | cp >> 12 | (cp >> 6 & 0x3F) << 8 | (cp & 0x3F) << 16, 3);
  } else if (const long low = cp < 0xDC00 && end - p >= 12 && p[6] == '\\' && p[7] == 'u' ? scan::hex4(p + 8, end) : -1;
             (low & 0xFC00) == 0xDC00) {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
    at = put(at, 0x808080F0 | cp >> 18 | (cp >> 12 & 0x3F) << 8 | (cp >> 6 & 0x3F) << 16 | (cp & 0x3F) << 24, 4);
    return p + 12;
  } else {
    at = put(at, replacementBytes, 3);
  }
  return p + 6;
}

// Writes what the escape at p (a backslash) stands for at `at`; past it, or
// nullptr when it is none.
[[gnu::always_inline]] inline const char* unescapeOne(const char* p, const char* end, char*& at) {
  if (end - p < 2) return nullptr;
  if (const char byte = scan::unescaped(p[1]); byte != 0) {
    *at++ = byte;
    return p + 2;
  }
  // The four digits each looked up, which checks them on the way.
  const long cp = p[1] == 'u' ? scan::hex4(p + 2, end) : -1;
  if (cp < 0) return nullptr;
  return putCodePoint(static_cast<std::uint32_t>(cp), p, end, at);
}

// How a string read by unescapeString() ended.
enum class Unescaped : std::uint8_t {
  whole,  // at its closing quote: p is past it
  grows,  // at a byte of no valid UTF-8, whose U+FFFD may not fit: p is at it
  bad,    // at the first byte that breaks the grammar: p is at it
};

// Reads the string that opens at p and writes its text at `at`, which is
// where p + 1 lies in writable storage of the same bytes: the text never
// outgrows what has been read, so it goes over the string itself. Text
// that comes before any escape is where it belongs already and is not
// moved. A grammar fault is found at the byte scanString() finds it at.
template <class Scan>
[[gnu::always_inline]] inline Unescaped unescapeString(const char*& pRef, const char* end, char*& atRef,
                                                       unsigned& marks) {
  const char* p = pRef + 1;
  char* at = atRef;  // locals, so that both stay in registers
  marks = 0;
  Unescaped how = Unescaped::bad;
  while (true) {
    const char* const run = Scan::text(p, end);
    if (run != p && static_cast<const char*>(at) != p) std::memmove(at, p, static_cast<std::size_t>(run - p));
    at += run - p;
    p = run;
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      ++p;
      how = Unescaped::whole;
      break;
    }
    if (c >= 0x80) {
      marks |= invalidMark;
      how = Unescaped::grows;
      break;
    }
    if (c != '\\') break;  // a raw control byte
    marks |= escapedMark;
    // Far from the end there is room for the longest step, eight escapes
    // or a pair of \u escapes, and a byte after it: there an escape is
    // taken with the fewest looks, told from \u by the letter alone.
    const char* const roomy = end - p > 16 ? end - 16 : p;
    bool wrong = false;
    while (p < roomy) {
      if (const char letter = p[1]; letter != 'u') {
        // Where another follows, a run of them may: taken many at a step.
        if (p[2] == '\\' && p[3] != 'u') {
          if (const std::size_t taken = Scan::letters(p, at, p - at); taken != 0) {
            at += taken;
            p += 2 * taken;
            if (*p != '\\') goto text;
            continue;
          }
        }
        const char byte = scan::unescaped(letter);
        if (byte == 0) break;
        *at++ = byte;
        p += 2;
      } else {
        const long cp = scan::hex4At(p + 2);
        if (cp < 0) break;
        p = putCodePoint(static_cast<std::uint32_t>(cp), p, end, at);
      }
      if (*p != '\\') goto text;
    }
    // Near the end, or at an escape that is none, with every bound checked.
    do {
      const char* const next = unescapeOne(p, end, at);
      wrong = next == nullptr;
      if (wrong) break;
      p = next;
    } while (p < end && *p == '\\');
    if (wrong) break;
  text:;
  }
  pRef = p;
  atRef = at;
  return how;
}

}  // namespace zav::text
