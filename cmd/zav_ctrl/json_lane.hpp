// The document walk's lane: the tokens of the containers within the
// top-level one, where nothing is recorded, taken in one tight loop while
// the body's end is far. Long objects of short members and deep nesting are
// made of tokens that it reads with one look each.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json_chains.hpp"
#include "json_scan.hpp"
#include "json_tokens.hpp"

namespace zav {

// Whitespace is rare between tokens: each place looks for what it expects
// first and skips whitespace only when that is not there.
inline const char* skipAnyWhitespace(const char* p, const char* end) {
  return p < end && static_cast<unsigned char>(*p) <= ' ' ? scan::skipWhitespace(p, end) : p;
}

namespace lane {

// Where the token-at-a-time walk takes over: at a value, at a member's name,
// or after a value.
enum class At : std::uint8_t { value, member, afterValue };

// How far from the body's end a token must start for the lane to take it:
// room for a short name, its quotes, the colon and the start of a literal.
inline constexpr std::size_t margin = 32;

// A short string's text is looked for within this many bytes, which the
// margin holds after an opening quote; naming that as the end of what the
// scanner may read spares it a look at the body's end.
inline constexpr std::size_t blockSize = 16;

// Where the lane stopped, and the innermost of the closing brackets then.
struct Stop {
  At at;
  const char* p;
  char* top;
};

// A window is taken only this far from the body's end: room for its 64
// bytes and the colon after a name that ends in it.
inline constexpr std::ptrdiff_t windowRoom = 80;

// The quote that closes the string opening at `open` when its text is plain
// ASCII; nullptr for any other, or one too long to tell. It is read off the
// masks of a window of the body, taken once for several tokens: from a
// register, where the token ends is known sooner than from a scan of the
// bytes from p, which all later tokens would have to wait for.
template <class Scan>
[[gnu::always_inline]] inline const char* closingQuote(scan::TextEnds& w, const char* open, const char* end) {
  const char* const text = open + 1;
  const auto from = static_cast<std::size_t>(text - w.at);
  std::uint64_t ends = from < 64 ? w.ends >> from : 0;
  if (ends == 0) {
    if (end - text < windowRoom) return Scan::shortString(text, text + blockSize);
    w = Scan::textEnds(text);
    ends = w.ends;
    if (ends == 0) return nullptr;
  }
  const char* const stop = text + std::countr_zero(ends);
  return *stop == '"' ? stop : nullptr;
}

// Reads from p, which is at `at`, what it proves valid, and returns where the
// walk is to go on. The stack of closing brackets is the walk's: `top` the
// innermost, `bottom` past the outermost, `closes` its deepest room. Only
// containers two or more deep are entered and left; what is above is the
// walk's own, so the lane never reports an error: at anything but the
// common case it hands back, at the start of the token, what the walk would
// then read alike. Not inlined, so that the walk keeps p in a register.
template <class Scan>
[[gnu::noinline]] Stop run(At at, const char* p, char* top, const char* bottom, const char* closes, const char* end,
                           const char* limit) {
  At out = at;
  // The first opener passed since a value ended.
  Opener first{nullptr, nullptr};
  scan::TextEnds window{p, 0};
  if (at == At::member) goto member;
  if (at == At::afterValue) goto after;

value:
  if (p >= limit) {
    out = At::value;
    goto done;
  }
  {
    const char c = *p;
    if (c == '"') {
      if (const char* const quote = closingQuote<Scan>(window, p, end)) {
        p = quote + 1;
        goto after;
      }
    } else if (c == '{') {
      if (track<Scan>(first, p, top, end, closes)) goto value;
      if (top != closes) {
        *--top = '}';
        ++p;
        if (*p == '"') goto name;
        p = skipAnyWhitespace(p, end);
        if (p < end && *p == '}') {
          ++top;
          ++p;
          goto after;
        }
        goto member;
      }
    } else if (c == '[') {
      if (track<Scan>(first, p, top, end, closes)) goto value;
      if (top != closes) {
        *--top = ']';
        p = skipAnyWhitespace(p + 1, end);
        if (p < end && *p == ']') {
          ++top;
          ++p;
          goto after;
        }
        goto value;
      }
    } else if (c == '-' || scan::isDigit(c)) {
      bool bad = false;
      const char* const next = scan::scanNumber<scan::Plain>(p, end, bad);
      if (!bad) {
        p = next;
        goto after;
      }
    } else if (std::memcmp(p, "true", 4) == 0 || std::memcmp(p, "null", 4) == 0) {
      p += 4;
      goto after;
    } else if (std::memcmp(p, "false", 5) == 0) {
      p += 5;
      goto after;
    } else if (scan::isWhitespace(c)) {
      p = scan::skipWhitespace(p, end);
      goto value;
    }
  }
  out = At::value;
  goto done;

member:
  if (p >= limit || *p != '"') {
    out = At::member;
    goto done;
  }
name:
  // The members of an object, most often a name and a value that holds no
  // other, have a loop of their own, which keeps little at hand.
  while (const char* const quote = closingQuote<Scan>(window, p, end)) {
    const char* v = quote + 2;
    if (quote[1] != ':') {
      v = scan::skipWhitespace(quote + 1, end);
      if (v == end || *v != ':') break;
      ++v;
    }
    p = v;
    if (v >= limit) goto value;
    const char c = *v;
    if (c == '"') {
      const char* const close = closingQuote<Scan>(window, v, end);
      if (close == nullptr) goto value;
      p = close + 1;
    } else if (c == '-' || scan::isDigit(c)) {
      bool bad = false;
      p = scan::scanNumber<scan::Plain>(v, end, bad);
      if (bad) {
        p = v;
        goto value;
      }
    } else if (std::memcmp(v, "true", 4) == 0 || std::memcmp(v, "null", 4) == 0) {
      p = v + 4;
    } else if (std::memcmp(v, "false", 5) == 0) {
      p = v + 5;
    } else if (((c == '[' && v[1] == ']') || (c == '{' && v[1] == '}')) && top != closes) {
      // Empty: nothing to push but the room it needs.
      p = v + 2;
    } else {
      goto value;
    }
    first.at = nullptr;
    if (p >= limit || p[0] != ',' || p[1] != '"') goto after;
    ++p;
  }
  out = At::member;
  goto done;

after:
  first.at = nullptr;
  if (p >= limit) {
    out = At::afterValue;
    goto done;
  }
  if (*p == ',') {
    if (*top == '}') {
      ++p;
      if (*p == '"') goto name;
      p = skipAnyWhitespace(p, end);
      goto member;
    }
    // Numbers after a comma in an array are read by the walk's own loop.
    if (p[1] == '-' || scan::isDigit(p[1])) {
      out = At::afterValue;
      goto done;
    }
    ++p;
    goto value;
  }
  if (*p == *top) {
    // The container two deep is left to the walk, which records what the
    // top-level one holds.
    const auto open = static_cast<std::size_t>(bottom - top);
    if (open > 2) {
      const std::size_t closed = Scan::matching(p, end, top, open - 2);
      top += closed;
      p += closed;
      goto after;
    }
  } else if (scan::isWhitespace(*p)) {
    p = scan::skipWhitespace(p, end);
    goto after;
  }
  out = At::afterValue;

done:
  return {out, p, top};
}

}  // namespace lane
}  // namespace zav
