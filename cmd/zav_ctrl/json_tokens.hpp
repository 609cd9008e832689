// The tokens of JSON other than strings: a number, by its grammar, and the
// three literals, each judged on its own bytes and on the byte after it.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "json_blocks.hpp"

namespace zav::tokens {

inline constexpr bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Whether a number may hold the byte c.
inline constexpr bool inNumber(char c) { return isDigit(c) || c == '.' || (c | 0x20) == 'e' || c == '+' || c == '-'; }

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? from p, before end: past it,
// or where it breaks, with `bad` set. Unbounded, it never checks end, so a
// byte no number holds must come before it: every step stops at one.
template <bool bounded>
inline const char* numberEnd(const char* p, const char* end, bool& bad) {
  const auto within = [end](const char* q) {
    assert(bounded || q < end);
    return !bounded || q < end;
  };
  const auto digits = [within](const char* q) {
    while (within(q) && isDigit(*q)) ++q;
    return q;
  };
  if (*p == '-') ++p;
  if (!within(p) || !isDigit(*p)) {
    bad = true;
    return p;
  }
  p = *p == '0' ? p + 1 : digits(p);
  if (within(p) && *p == '.') {
    const char* const start = ++p;
    p = digits(p);
    if (p == start) {
      bad = true;
      return p;
    }
  }
  if (within(p) && (*p | 0x20) == 'e') {
    ++p;
    if (within(p) && (*p == '+' || *p == '-')) ++p;
    const char* const start = p;
    p = digits(p);
    bad = p == start;
  }
  return p;
}

// Where a token read by end() breaks, if it does.
enum class Fault : std::uint8_t {
  none,
  token,  // the token itself, at the place given
  after,  // the byte after it, at the place given, which cannot end it
};

struct End {
  const char* at;  // past the token, or where it breaks
  Fault fault;
};

// The number or literal at p, in a text that ends at end, whose last byte is
// none a number holds when `numbersEndInText`. What follows a token must end
// it: a structural character, a quote, whitespace, or the end.
[[gnu::always_inline]] inline End end(const char* p, const char* end, bool numbersEndInText) {
  const char c = *p;
  const char* q = nullptr;
  bool bad = false;
  if (c == '-' || isDigit(c)) {
    q = numbersEndInText ? numberEnd<false>(p, end, bad) : numberEnd<true>(p, end, bad);
  } else if (end - p >= 4 && (std::memcmp(p, "true", 4) == 0 || std::memcmp(p, "null", 4) == 0)) {
    q = p + 4;
  } else if (end - p >= 5 && std::memcmp(p, "false", 5) == 0) {
    q = p + 5;
  } else {
    return {p, Fault::token};
  }
  if (bad) return {q, Fault::token};
  const std::uint8_t next = q < end ? blocks::kindOf[static_cast<unsigned char>(*q)] : std::uint8_t{blocks::spaceKind};
  if ((next & (blocks::opKind | blocks::quoteKind | blocks::spaceKind)) == 0) return {q, Fault::after};
  return {q, Fault::none};
}

// Whether the bytes from p up to e, a structural character or a quote, are
// a whole number or literal; whitespace after one, or a fault, is for end().
[[gnu::always_inline]] inline bool whole(const char* p, const char* e) {
  assert(p < e);
  const char c = *p;
  if (c == '-' || isDigit(c)) {
    // The byte at e is none a number holds: every step stops there or before.
    bool bad = false;
    return numberEnd<false>(p, e + 1, bad) == e && !bad;
  }
  const auto n = e - p;
  if (n == 4) return std::memcmp(p, "true", 4) == 0 || std::memcmp(p, "null", 4) == 0;
  return n == 5 && std::memcmp(p, "false", 5) == 0;
}

}  // namespace zav::tokens
