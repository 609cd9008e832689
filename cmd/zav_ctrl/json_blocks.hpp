// The first look at a JSON text, 64 bytes a block, a bit a byte: each
// byte's kind, and from those, carried from block to block, which bytes lie
// in strings and where tokens start, the only bytes a walk then visits
// beside escapes and control bytes in strings. Broken UTF-8 breaks no
// grammar: it is looked for only in text decoded for printing. The kinds are
// found byte by byte here or by SSE2 (json_blocks_sse2.hpp), to the same
// bits; all after them is the same portable code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json_scan.hpp"

namespace zav::blocks {

inline constexpr std::size_t blockSize = 64;

// What each byte of a block is, bit i for byte i. A look may leave `space`
// and `op` until a block proves not to be all string, where neither counts.
struct Kinds {
  std::uint64_t quote = 0;      // "
  std::uint64_t backslash = 0;  // the backslash
  std::uint64_t space = 0;      // the four whitespace bytes
  std::uint64_t op = 0;         // { } [ ] , :
  std::uint64_t control = 0;    // below 0x20, whitespace included
};

enum Kind : std::uint8_t { quoteKind = 1, backslashKind = 2, spaceKind = 4, opKind = 8, controlKind = 16 };

inline constexpr std::array<std::uint8_t, 256> kindOf = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (std::size_t c = 0; c < 0x20; ++c) kinds[c] = controlKind;
  for (const char c : {' ', '\t', '\n', '\r'}) kinds[static_cast<unsigned char>(c)] |= spaceKind;
  for (const char c : {'{', '}', '[', ']', ',', ':'}) kinds[static_cast<unsigned char>(c)] = opKind;
  kinds['"'] = quoteKind;
  kinds['\\'] = backslashKind;
  return kinds;
}();

// The reference, and what a target without SSE2 runs. Each bit is placed
// by its byte's index, so the byte order of words plays no part.
inline Kinds kindsPlain(const char* p) {
  Kinds k;
  for (unsigned i = 0; i < blockSize; ++i) {
    const std::uint64_t kind = kindOf[static_cast<unsigned char>(p[i])];
    k.quote |= (kind & 1U) << i;
    k.backslash |= (kind >> 1 & 1U) << i;
    k.space |= (kind >> 2 & 1U) << i;
    k.op |= (kind >> 3 & 1U) << i;
    k.control |= (kind >> 4 & 1U) << i;
  }
  return k;
}

// The first byte of the first sequence from p that is not whole and valid
// UTF-8, or end.
inline const char* brokenUtf8Plain(const char* p, const char* end) {
  while (p < end) {
    const std::size_t n = scan::utf8Length(p, end);
    if (n == 0) return p;
    p += n;
  }
  return end;
}

// Inside a string: the first block from p that holds a quote, a backslash
// or a control byte, or the last, which is never whole.
inline const char* quietEndPlain(const char* p, const char* end) {
  for (; end - p > static_cast<std::ptrdiff_t>(blockSize); p += blockSize) {
    for (std::size_t i = 0; i < blockSize; ++i) {
      if ((kindOf[static_cast<unsigned char>(p[i])] & (quoteKind | backslashKind | controlKind)) != 0) return p;
    }
  }
  return p;
}

// What the walk needs of a block.
struct Masks {
  std::uint64_t quote = 0;     // unescaped quotation marks: each opens or closes a string
  std::uint64_t inString = 0;  // from an opening quote up to its closing one, the opening one included
  std::uint64_t escape = 0;    // backslashes inside strings that begin an escape
  std::uint64_t op = 0;        // structural characters outside strings
  std::uint64_t start = 0;     // the first byte of every other token outside strings
  std::uint64_t control = 0;   // control bytes inside strings
  // Of `escape`, those JSON has not, which only the index can tell: their
  // bytes may lie past the block. A valid escape is an event only for a
  // walk that asks for them, to decode a string.
  std::uint64_t badEscape = 0;
  [[nodiscard]] std::uint64_t events() const { return quote | op | start | control | badEscape; }
  bool operator==(const Masks&) const = default;
};

// Bit i becomes the XOR of bits 0 to i.
inline constexpr std::uint64_t prefixXor(std::uint64_t x) {
  for (unsigned shift = 1; shift < 64; shift *= 2) x ^= x << shift;
  return x;
}

// What one block leaves to the next.
struct Carry {
  std::uint64_t escaped = 0;   // 1 when the next block's first byte is escaped
  std::uint64_t inString = 0;  // all ones when the next block starts inside a string
  std::uint64_t token = 0;     // 1 when the last byte was part of a token
};

// The backslashes that begin an escape: a run's first and every other one
// after it. Adding a run's start clears the run; added at the even starts,
// what is left are the runs that start at an odd byte.
inline std::uint64_t escaping(std::uint64_t backslash, std::uint64_t escapedFirst) {
  constexpr std::uint64_t even = 0x5555555555555555U;
  // A first byte escaped by the block before begins nothing.
  const std::uint64_t b = backslash & ~escapedFirst;
  const std::uint64_t starts = b & ~(b << 1);
  const std::uint64_t evenRuns = b & ~(b + (starts & even));
  return (evenRuns & even) | (b & ~evenRuns & ~even);
}

// The masks of the block at p of kinds `k`, whose space and op
// Look::outside() finds if the look has not.
template <class Look>
[[gnu::always_inline]] inline Masks masksOf(const char* p, Kinds k, Carry& carry) {
  Masks m;
  const std::uint64_t escapes = escaping(k.backslash, carry.escaped);
  const std::uint64_t escaped = escapes << 1 | carry.escaped;
  carry.escaped = escapes >> 63;
  m.quote = k.quote & ~escaped;
  if (m.quote == 0 && carry.inString != 0) {
    // All string: what the rest would find, with less.
    m.inString = carry.inString;
    m.escape = escapes;
    m.control = k.control;
    return m;
  }
  Look::outside(p, k);
  m.inString = prefixXor(m.quote) ^ carry.inString;
  carry.inString = 0 - (m.inString >> 63);
  const std::uint64_t outside = ~(m.inString | m.quote);
  m.escape = escapes & m.inString;
  m.op = k.op & outside;
  const std::uint64_t token = outside & ~(k.space | k.op);
  m.start = token & ~(token << 1 | carry.token);
  carry.token = token >> 63;
  m.control = k.control & m.inString;
  return m;
}

}  // namespace zav::blocks
