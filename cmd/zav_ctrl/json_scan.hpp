// Byte-level scanning shared by the JSON writer and reader: the plain scalar
// scanners, the tables, and the choice between them and the SSE2 ones.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "json_numbers.hpp"

namespace zav::scan {

// Which bytes end a run of bytes that can be copied or skipped as they are.
// Every kind stops at the quotation mark, the backslash and control bytes.
enum class Run : std::uint8_t {
  validating,  // raw non-ASCII passes; it is only checked when decoded
  encoding,    // non-ASCII, and '<', '>' and '&', which we escape, stop too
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

// The ASCII bytes that a string holds as they are.
inline constexpr auto plainAscii = [] {
  std::array<bool, 256> plain{};
  for (std::size_t c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Which of the 64 bytes from `at` end a plain ASCII string's text, a bit
// a byte: quotation marks, backslashes, control bytes and non-ASCII bytes.
struct TextEnds {
  const char* at;
  std::uint64_t ends;
};

// The scanners one byte at a time. They are the reference the SSE2 ones
// are held against, and what a build without SSE2 runs.
struct Plain {
  // The first byte at or after p that ends a run of `kind`, or end.
  template <Run kind>
  static const char* run(const char* p, const char* end) {
    while (p < end && !stops<kind>(static_cast<unsigned char>(*p))) ++p;
    return p;
  }

  // The first byte at or after p that is a quotation mark, a backslash or a
  // control byte, or that does not begin a valid UTF-8 sequence; or end.
  // What lies before it is text that can be printed as it is.
  static const char* text(const char* p, const char* end) {
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c < 0x80) {
        if (stops<Run::validating>(c)) return p;
        ++p;
        continue;
      }
      const std::size_t len = utf8Length(p, end);
      if (len == 0) return p;
      p += len;
    }
    return p;
  }

  // The closing quote of a string whose text from p is a few plain ASCII
  // bytes, within sixteen; nullptr for any other.
  static const char* shortString(const char* p, const char* end) {
    for (const char* const near = end - p > 16 ? p + 16 : end; p < near; ++p) {
      if (*p == '"') return p;
      if (!plainAscii[static_cast<unsigned char>(*p)]) return nullptr;
    }
    return nullptr;
  }

  // Where text ends among the 64 bytes from p: bit i for p[i].
  static TextEnds textEnds(const char* p) {
    TextEnds w{p, 0};
    for (unsigned i = 0; i < 64; ++i) {
      if (!plainAscii[static_cast<unsigned char>(p[i])]) w.ends |= std::uint64_t{1} << i;
    }
    return w;
  }

  // The first byte at or after p that is neither plain ASCII, as plainAscii
  // has it, nor the start of a whole, valid escape, reading from p as from a
  // character's start; or end. The fast twin may stop sooner, at the start
  // of plain ASCII, from where this would stop where it stops from p.
  static const char* escaped(const char* p, const char* end);

  // How many one-letter escapes ("\\n") lead the sixteen bytes at p, having
  // written the bytes they stand for at `at`, which lies `room` bytes before
  // p over the same storage; 0 when it takes none. Only the fast twin takes
  // any: the decoder's own loop is the plain way.
  static std::size_t letters(const char* /*p*/, char* /*at*/, std::ptrdiff_t /*room*/) { return 0; }

  // Past the ASCII digits at p.
  static const char* digits(const char* p, const char* end) {
    while (p < end && isDigit(*p)) ++p;
    return p;
  }

  // Past the number at p, which must end by `end`; p when none is there.
  static const char* number(const char* p, const char* end) {
    bool bad = false;
    const char* const past = scanNumber<Plain>(p, end, bad);
    return bad ? p : past;
  }

  static const char* numbers(const char* p, const char* end) { return numberLists(p, end, numberList); }

  // The comma that ends the list of the window at p when that counts, or p.
  static const char* numberList(const char* p) {
    const char* const end = p + numberWindow;
    const char* stop = p;
    while (stop < end && (*stop == ',' || inNumber(*stop))) ++stop;
    if (stop - p < numberWindowStart || std::find(p, p + numberWindowStart, ',') == p + numberWindowStart) return p;
    const char* comma = p;
    const char* q = p;
    while (q < stop) {
      const char* const past = number(q, stop);
      if (past == q || past == stop || *past != ',') break;
      comma = past;
      q = past + 1;
    }
    // What broke the list must come after its last comma.
    for (; q < stop; ++q) {
      if (*q == ',') return p;
    }
    return comma;
  }

  // How many bytes from p, before end, are the bytes from want, at most
  // `most`. The fast twin reads want up to 15 bytes past its `most` first.
  static std::size_t matching(const char* p, const char* end, const char* want, std::size_t most) {
    std::size_t n = 0;
    while (n < most && p + n < end && p[n] == want[n]) ++n;
    return n;
  }
};

}  // namespace zav::scan

#if defined(__SSE2__) && !defined(ZAV_CTRL_NO_SIMD)
#include "json_simd.hpp"
namespace zav::scan {
using Fast = Sse2;
}  // namespace zav::scan
#else
namespace zav::scan {
using Fast = Plain;
}  // namespace zav::scan
#endif

namespace zav::scan {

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

// How long the escape whose letter this is runs, backslash included; 0 for
// a letter that makes no escape.
inline constexpr auto escapeLengths = [] {
  std::array<unsigned char, 256> lengths{};
  for (std::size_t c = 0; c < lengths.size(); ++c) lengths[c] = unescapedBytes[c] != 0 ? 2 : 0;
  lengths['u'] = 6;
  return lengths;
}();

inline constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// hexValue of every byte in each of the four places of a \u escape's
// digits, already shifted to its place, looked up: a reply can hold
// thousands of \u escapes. A byte that is no digit is -1 in every place,
// all bits set, which keeps the OR of the four negative.
inline constexpr auto hexPlaces = [] {
  std::array<std::array<std::int32_t, 256>, 4> places{};
  for (std::size_t place = 0; place < places.size(); ++place) {
    for (std::size_t c = 0; c < 256; ++c) {
      const int value = hexValue(static_cast<char>(c));
      places[place][c] = value < 0 ? -1 : value << (4 * (3 - place));
    }
  }
  return places;
}();

// The four hex digits at p, or a negative number when they are not four
// hex digits; p + 4 must not pass the end. One test of the sign checks all
// four.
inline long hex4At(const char* p) {
  const auto at = [p](std::size_t place) { return hexPlaces[place][static_cast<unsigned char>(p[place])]; };
  return long{at(0) | at(1) | at(2) | at(3)};
}

// The four hex digits at p, or -1 when fewer than four hex digits are there.
inline long hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  const long value = hex4At(p);
  return value < 0 ? -1 : value;
}

// Whether the four bytes at p are hex digits; p + 4 must not pass end.
inline bool isHex4(const char* p) { return hex4At(p) >= 0; }

inline constexpr bool isWhitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Most bytes where whitespace may be are none, and one comparison shows it.
inline const char* skipWhitespace(const char* p, const char* end) {
  while (p < end && static_cast<unsigned char>(*p) <= ' ' && isWhitespace(*p)) ++p;
  return p;
}

}  // namespace zav::scan

#include "json_escapes.hpp"
