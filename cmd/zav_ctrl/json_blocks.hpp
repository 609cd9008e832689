// The first look at a JSON text, 64 bytes a block, one bit a byte: what
// kind each byte is, and from that, carried from block to block, which bytes
// lie inside strings and where each token starts. A walk over the text then
// visits only those starts, and the few bytes inside strings that need a
// look (escapes, control bytes, broken UTF-8).
//
// The kinds of a block are found by the plain code here, byte by byte, or
// by SSE2 (json_blocks_sse2.hpp), which must give exactly the same bits;
// everything after the kinds is the same portable code on both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zav::blocks {

inline constexpr std::size_t blockSize = 64;

// What each byte of a block is, bit i for byte i.
struct Kinds {
  std::uint64_t quote = 0;      // "
  std::uint64_t backslash = 0;  // the backslash
  std::uint64_t space = 0;      // the four whitespace bytes
  std::uint64_t op = 0;         // { } [ ] , :
  std::uint64_t control = 0;    // below 0x20, whitespace included
  std::uint64_t high = 0;       // 0x80 and above
  bool operator==(const Kinds&) const = default;
};

enum Kind : std::uint8_t {
  quoteKind = 1,
  backslashKind = 2,
  spaceKind = 4,
  opKind = 8,
  controlKind = 16,
  highKind = 32
};

inline constexpr std::array<std::uint8_t, 256> kindOf = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (std::size_t c = 0; c < 0x20; ++c) kinds[c] = controlKind;
  for (std::size_t c = 0x80; c < 0x100; ++c) kinds[c] = highKind;
  for (const char c : {' ', '\t', '\n', '\r'}) kinds[static_cast<unsigned char>(c)] |= spaceKind;
  for (const char c : {'{', '}', '[', ']', ',', ':'}) kinds[static_cast<unsigned char>(c)] = opKind;
  kinds['"'] = quoteKind;
  kinds['\\'] = backslashKind;
  return kinds;
}();

// The byte-by-byte reference, and what a target without SSE2 runs. Each bit
// is placed by its byte's index, so the byte order of words plays no part.
inline Kinds kindsPlain(const char* p) {
  Kinds k;
  for (unsigned i = 0; i < blockSize; ++i) {
    const std::uint64_t kind = kindOf[static_cast<unsigned char>(p[i])];
    k.quote |= (kind & 1U) << i;
    k.backslash |= (kind >> 1 & 1U) << i;
    k.space |= (kind >> 2 & 1U) << i;
    k.op |= (kind >> 3 & 1U) << i;
    k.control |= (kind >> 4 & 1U) << i;
    k.high |= (kind >> 5 & 1U) << i;
  }
  return k;
}

inline constexpr bool continues(unsigned b) { return b >= 0x80 && b < 0xC0; }

// Where UTF-8 breaks, a bit a byte: each byte judged with the three before
// it (`before` holds them, the nearest in its lowest byte; zeros before the
// text). A continuation byte must be where a lead before it wants one and
// nowhere else; the leads that are never valid, and the second bytes that
// E0, ED, F0 and F4 limit, are wrong too. A sequence cut short by the next
// character marks that character.
inline std::uint64_t wrongUtf8Plain(const char* p, std::uint32_t before) {
  std::uint64_t wrong = 0;
  unsigned b1 = before & 0xFFU, b2 = before >> 8 & 0xFFU, b3 = before >> 16 & 0xFFU;
  for (unsigned i = 0; i < blockSize; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    const bool wanted = b1 >= 0xC0 || b2 >= 0xE0 || b3 >= 0xF0;
    const bool never = (b & 0xFEU) == 0xC0 || b >= 0xF5;
    const bool limited =
        (b1 == 0xE0 && b < 0xA0) || (b1 == 0xED && b >= 0xA0) || (b1 == 0xF0 && b < 0x90) || (b1 == 0xF4 && b >= 0x90);
    const bool bad = wanted != continues(b) || never || (continues(b) && limited);
    wrong |= std::uint64_t{bad} << i;
    b3 = b2;
    b2 = b1;
    b1 = b;
  }
  return wrong;
}

// The last three bytes of a block, as wrongUtf8Plain wants them.
inline std::uint32_t lastThree(const char* p) {
  const auto at = [p](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(p[i])}; };
  return at(blockSize - 1) | at(blockSize - 2) << 8 | at(blockSize - 3) << 16;
}

// Inside a string: the first block from p that holds a quote, a backslash,
// a control byte or non-ASCII, or the last, which is never whole.
inline const char* quietEndPlain(const char* p, const char* end) {
  for (; end - p > static_cast<std::ptrdiff_t>(blockSize); p += blockSize) {
    for (std::size_t i = 0; i < blockSize; ++i) {
      if ((kindOf[static_cast<unsigned char>(p[i])] & ~spaceKind) != 0) return p;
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
  std::uint64_t wrong = 0;     // bytes where UTF-8 breaks
  // The bytes the walk visits. Broken UTF-8 marks the string it lies in;
  // at a closing quote, `wrong` says whether it cut a sequence short.
  [[nodiscard]] std::uint64_t events() const { return quote | op | start | escape | control | (wrong & inString); }
  bool operator==(const Masks&) const = default;
};

// A prefix XOR by shifts: bit i becomes the XOR of bits 0 to i.
inline constexpr std::uint64_t prefixXor(std::uint64_t x) {
  for (unsigned shift = 1; shift < 64; shift *= 2) x ^= x << shift;
  return x;
}

// What one block leaves to the next.
struct Carry {
  std::uint64_t escaped = 0;   // 1 when the next block's first byte is escaped
  std::uint64_t inString = 0;  // all ones when the next block starts inside a string
  std::uint64_t token = 0;     // 1 when the last byte was part of a token
  bool wantsUtf8 = false;      // a lead byte among the last three
  std::uint32_t lastThree = 0;
};

// The backslashes that begin an escape: within a run of them, the first
// and every other one after it. A run's start added to it clears it; added
// at the even starts, what is left are the runs that start at an odd byte.
inline std::uint64_t escaping(std::uint64_t backslash, std::uint64_t escapedFirst) {
  constexpr std::uint64_t even = 0x5555555555555555U;
  // A first byte escaped by the block before begins nothing.
  const std::uint64_t b = backslash & ~escapedFirst;
  const std::uint64_t starts = b & ~(b << 1);
  const std::uint64_t evenRuns = b & ~(b + (starts & even));
  return (evenRuns & even) | (b & ~evenRuns & ~even);
}

// The masks of a block of kinds `k`, whose broken UTF-8 is `wrong`.
inline Masks masksOf(const Kinds& k, std::uint64_t wrong, Carry& carry) {
  Masks m;
  const std::uint64_t escapes = escaping(k.backslash, carry.escaped);
  const std::uint64_t escaped = escapes << 1 | carry.escaped;
  carry.escaped = escapes >> 63;
  m.quote = k.quote & ~escaped;
  m.inString = prefixXor(m.quote) ^ carry.inString;
  carry.inString = 0 - (m.inString >> 63);
  const std::uint64_t outside = ~(m.inString | m.quote);
  m.escape = escapes & m.inString;
  m.op = k.op & outside;
  const std::uint64_t token = outside & ~(k.space | k.op);
  m.start = token & ~(token << 1 | carry.token);
  carry.token = token >> 63;
  m.control = k.control & m.inString;
  m.wrong = wrong;
  return m;
}

}  // namespace zav::blocks
