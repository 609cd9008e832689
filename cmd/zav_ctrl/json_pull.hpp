// What a reader pulls from the walk, and is made of: a value's first byte, a
// value passed whole, an entered object's members, a string decoded in place.
#pragma once

#include <cassert>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "json_strings.hpp"
#include "json_walk.hpp"

namespace zav {

template <class Look>
Result<char> Walk<Look>::value() {
  if (at_ == &noEvent) return fail(depth_ == 0 ? std::string("no JSON value") : textOf("unexpected end of JSON", end_));
  const char c = *at_;
  // No structural character but '{' and '[' begins a value, nor does NUL.
  if (c == 0 || (c != '{' && c != '[' && (blocks::kindOf[static_cast<unsigned char>(c)] & blocks::opKind) != 0)) {
    return fail(textOf("invalid JSON", at_));
  }
  return c;
}

template <class Look>
Result<std::string_view> Walk<Look>::skip() {
  const char* const start = at_;
  const char* const past = pass();
  if (past == nullptr) return error();
  return std::string_view(start, static_cast<std::size_t>(past - start));
}

template <class Look>
Result<void> Walk<Look>::enter() {
  if (depth_ == maxNestingDepth) return fail(textOf("nesting deeper than 10000 levels", at_));
  assert(depth_ < maxNestingDepth);
  objects_[depth_++] = true;
  advance();
  afterValue_ = false;
  return {};
}

template <class Look>
Result<void> Walk<Look>::finish() {
  if (at_ != &noEvent) return fail(textOf("data after the JSON value", at_));
  return {};
}

template <class Look>
Result<DecodedString> Walk<Look>::decodeOver(char* storage) {
  DecodedString decoded;
  if (decodeRest(storage + (at_ + 1 - begin_), decoded) == nullptr) return error();
  return decoded;
}

// A member is read at every turn of the reply object's loop: with the place
// in locals, as pass() reads them, and its faults out of the way.
template <class Look>
[[gnu::always_inline]] inline Result<std::optional<std::string_view>> Walk<Look>::member() {
  Place s = place();
  if (*s.at == '}') {
    --s.depth;
    step(s);
    keep(s);
    afterValue_ = true;
    return std::nullopt;
  }
  if (afterValue_) {
    if (*s.at != ',') return memberFault(s.at);
    step(s);
    afterValue_ = false;
  }
  if (*s.at != '"') return memberFault(s.at);
  const char* const name = s.at;
  const char* const past = passString(s);
  if (past == nullptr) return error();
  if (*s.at != ':') return memberFault(s.at);
  step(s);
  keep(s);
  return std::string_view(name, static_cast<std::size_t>(past - name));
}

// Most values beside a reply's result are strings and tokens: passed here,
// the place in locals as in member(); a container or the end goes to pass().
template <class Look>
[[gnu::always_inline]] inline Result<void> Walk<Look>::passOver() {
  Place s = place();
  const char c = *s.at;
  const char* past = nullptr;
  if (c == '"') {
    past = passString(s);
  } else if ((c | 0x20) == '{' || s.at == &noEvent) {
    if (pass() == nullptr) return error();
    return {};
  } else {
    past = tokenEnd(s.at, s.depth);
    if (past != nullptr) step(s);
  }
  if (past == nullptr) return error();
  passed(s, past);
  return {};
}

// Past a value, a member that breaks at the text's end was cut short.
template <class Look>
std::unexpected<Error> Walk<Look>::memberFault(const char* at) const {
  if (at == &noEvent && afterValue_) return fail(textOf("unexpected end of JSON", end_));
  return fail(textOf("invalid JSON", faultAt(at)));
}

}  // namespace zav
