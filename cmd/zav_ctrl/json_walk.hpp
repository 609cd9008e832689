// The grammar of one JSON text, walked from event to event of its block
// index: values passed whole, strings from quote to quote or decoded. No
// recursion, no allocation: the open brackets are kept in room the caller
// gives, one a level. A reader's calls into the walk are in json_pull.hpp.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "error.hpp"
#include "json.hpp"
#include "json_index.hpp"
#include "json_strings.hpp"
#include "json_tokens.hpp"

namespace zav {

template <class Look>
class Walk {
 public:
  Walk(std::string_view text, NestingRoom& room)
      : begin_(text.data()), end_(text.data() + text.size()), index_(begin_, end_), objects_(room.data()) {
    static_assert(std::tuple_size_v<NestingRoom> >= maxNestingDepth);
    advance();
  }

  // The first byte of the value to read next; fails where none can start.
  Result<char> value();
  // Passes the value at the cursor, however deep; its raw text.
  Result<std::string_view> skip();
  // Enters the object at the cursor, whose first byte value() gave.
  Result<void> enter();
  // The next member's raw name, quotes included, with the cursor then at its
  // value; nullopt once the object last entered has closed.
  Result<std::optional<std::string_view>> member();
  // Passes the value at the cursor, however deep, when its text is of no use.
  Result<void> passOver();
  // The string at the cursor, decoded over itself in `storage`, which holds
  // the text's own bytes, writable.
  Result<DecodedString> decodeOver(char* storage);
  // Whether the text read so far holds an escape: a name with none is
  // matched on its bytes.
  [[nodiscard]] bool escapesSeen() const { return index_.escapesSeen(); }
  // Checks that nothing but whitespace follows the top-level value.
  Result<void> finish();

 private:
  // The walk's own functions return nullptr; the fault waits here for error().
  std::nullptr_t failAt(const char* what, const char* p) {
    what_ = what;
    bad_ = p;
    return nullptr;
  }
  [[nodiscard]] std::string textOf(std::string_view what, const char* p) const {
    std::string text(what);
    text.append(" at byte offset ");
    text.append(std::to_string(p - begin_));
    return text;
  }
  // Never inlined, so that a caller's code, the decoding loop's among them,
  // is laid out alike however many callers it has.
  [[nodiscard, gnu::noinline]] std::unexpected<Error> error() const {
    return bad_ == nullptr ? fail(what_) : fail(textOf(what_, bad_));
  }
  [[gnu::always_inline]] void advance() {
    const char* const next = index_.next();
    at_ = next == nullptr ? &noEvent : next;
  }
  // Past the last event the cursor is this byte, outside the text, which no
  // test for a bracket, comma, colon or quote matches: none tests the end.
  static constexpr char noEvent = 0;
  [[nodiscard]] const char* faultAt(const char* at) const { return at == &noEvent ? end_ : at; }
  // The walk's place while it passes a value, held in locals: the members
  // are brought up to date only for a slower step or a fault.
  struct Place {
    const char* at;
    blocks::Events events;
    std::size_t depth;
  };
  [[nodiscard]] Place place() const { return {at_, index_.events(), depth_}; }
  void keep(const Place& s) {
    at_ = s.at;
    index_.resume(s.events);
    depth_ = s.depth;
  }
  // To the next event, with every escape one while a string is decoded.
  template <bool escapes = false>
  [[gnu::always_inline]] void step(Place& s) {
    if (s.events.bits == 0) [[unlikely]] {
      s.events = index_.template refill<escapes>();
      if (s.events.bits == 0) {
        s.at = &noEvent;
        return;
      }
    }
    s.at = s.events.take();
  }
  // What closes the container open `depth` levels deep, counted from one.
  static char closeOf(const bool* objects, std::size_t depth) { return objects[depth - 1] ? '}' : ']'; }
  const char* pass();
  [[gnu::cold, gnu::noinline]] std::unexpected<Error> memberFault(const char* at) const;
  const char* passed(const Place& s, const char* past) {
    keep(s);
    afterValue_ = true;
    return past;
  }
  const char* passString(Place& s);
  const char* tokenEnd(const char* p, std::size_t depth);
  const char* decodeRest(char* out, DecodedString& decoded);

  const char* const begin_;
  const char* const end_;
  blocks::Index<Look> index_;
  const char* at_;       // the next event not yet taken, &noEvent past the last
  bool* const objects_;  // for each open container, whether it is an object
  std::size_t depth_ = 0;
  bool afterValue_ = false;  // in the object entered last, a value has just been read
  // The last byte is none a number holds, so none runs past the text: most
  // replies end in a bracket or a newline.
  const bool numbersEndInText_ = end_ != begin_ && !tokens::inNumber(end_[-1]);
  const char* what_ = "";
  const char* bad_ = nullptr;
};

// A number or a literal that starts at p, `depth` levels deep: past it.
template <class Look>
[[gnu::always_inline]] inline const char* Walk<Look>::tokenEnd(const char* p, std::size_t depth) {
  const tokens::End token = tokens::end(p, end_, numbersEndInText_);
  if (token.fault == tokens::Fault::none) return token.at;
  // At the top, what follows is past a whole value.
  const bool top = token.fault == tokens::Fault::after && depth == 0;
  return failAt(top ? "data after the JSON value" : "invalid JSON", token.at);
}

// The string that opens at the cursor, decoded from the byte after its
// opening quote down to `out`: past it. Apart from its one caller, so that
// the decoding loop is laid out alike whatever calls it.
template <class Look>
[[gnu::noinline]] const char* Walk<Look>::decodeRest(char* out, DecodedString& decoded) {
  Place s = place();
  const char* const open = s.at;
  const char* from = open + 1;  // what is not yet written out
  char* const text = out;
  index_.showEscapes(s.events, open);
  step<true>(s);
  while (true) {
    const char* const p = s.at;
    if (p == &noEvent) return failAt("invalid JSON", end_);
    const char c = *p;
    if (c == '\\') {
      out = strings::moveDown(out, from, p);
      // Written below p, the escape is read whole before any of its text;
      // with room for the longest, a pair, none of its reads needs a bound.
      from = end_ - p >= strings::longestEscape ? strings::decodeEscape<false>(p, end_, out)
                                                : strings::decodeEscape<true>(p, end_, out);
      if (from == nullptr) return failAt("invalid JSON", p);
      // Escapes only shrink: what is written never reaches what is unread.
      assert(out <= from);
      // Of an escape's bytes only a pair's second backslash is an event.
      if (from - p == strings::longestEscape) step<true>(s);
      step<true>(s);
      continue;
    }
    // Inside a string every other event but the closing quote is a control byte.
    if (c != '"') return failAt("invalid JSON", p);
    out = strings::moveDown(out, from, p);
    decoded.raw = std::string_view(open, static_cast<std::size_t>(p + 1 - open));
    // An escape's text is whole sequences, led by no continuation byte:
    // a byte is broken UTF-8 in the text just where it was in the string.
    const char* const broken = Look::brokenUtf8(text, out);
    decoded.text = std::string_view(text, static_cast<std::size_t>(broken - text));
    decoded.rest = std::string_view(broken, static_cast<std::size_t>(out - broken));
    index_.hideEscapes(s.events, p);
    step(s);
    keep(s);
    afterValue_ = true;
    return p + 1;
  }
}

// The string whose opening quote is the event at s.at, passed: past it. Of
// its escapes only those JSON has not are events, as its control bytes are:
// any event but its closing quote is a fault.
template <class Look>
[[gnu::always_inline]] inline const char* Walk<Look>::passString(Place& s) {
  step(s);
  if (*s.at != '"') return failAt("invalid JSON", faultAt(s.at));
  const char* const past = s.at + 1;
  step(s);
  return past;
}

// Passes the value at the cursor, however deep: past it, or nullptr.
template <class Look>
const char* Walk<Look>::pass() {
  Place s = place();
  const std::size_t outer = s.depth;
  const char* last = nullptr;  // past the value read last
  // What closes the container open innermost, within the value: kept here
  // and read from the room again only when one closes, not at every value.
  char close = 0;
  // In a local, the room is not read again from the walk after every call.
  bool* const objects = objects_;
  while (true) {
    // --- a value at the cursor ---
    const char c = *s.at;
    // The brackets differ by one bit, and each closes two bytes above.
    static_assert(('[' | 0x20) == '{' && '[' + 2 == ']' && '{' + 2 == '}');
    if ((c | 0x20) == '{') {
      if (s.depth == maxNestingDepth) return failAt("nesting deeper than 10000 levels", s.at);
      assert(s.depth < maxNestingDepth);
      objects[s.depth++] = c == '{';
      close = static_cast<char>(c + 2);
      step(s);
      if (*s.at != close) {
        if (close == ']') continue;
        // The loop is a machine of three states: a value, what follows a
        // value, and a member's name, entered from the second but for an
        // object's first name, which follows its bracket, not a comma.
        goto name;
      }
      last = s.at + 1;
      --s.depth;
      step(s);
      if (s.depth > outer) close = closeOf(objects, s.depth);
    } else if (c == '"') {
      last = passString(s);
      if (last == nullptr) return nullptr;
    } else if (s.events.bits != 0 && tokens::whole(s.at, s.events.peek())) {
      // Most tokens end where the next event starts, in the same block.
      last = s.events.peek();
      s.at = s.events.take();
    } else {
      // The end is tested only here: its byte is no bracket nor quote.
      if (s.at == &noEvent) {
        return failAt(s.depth == 0 ? "no JSON value" : "unexpected end of JSON", s.depth == 0 ? nullptr : end_);
      }
      // A structural character other than an opening bracket fails as a token.
      last = tokenEnd(s.at, s.depth);
      if (last == nullptr) return nullptr;
      step(s);
    }
    // --- after a value: a comma and the next value, or closing brackets ---
    while (true) {
      if (s.depth == outer) return passed(s, last);
      if (*s.at == ',') break;
      if (*s.at != close) return failAt(s.at == &noEvent ? "unexpected end of JSON" : "invalid JSON", faultAt(s.at));
      --s.depth;
      last = s.at + 1;
      step(s);
      if (s.depth > outer) close = closeOf(objects, s.depth);
    }
    step(s);
    if (close == ']') continue;
  name:
    // --- a member's name and colon, then its value on the next turn ---
    if (*s.at != '"') return failAt("invalid JSON", faultAt(s.at));
    if (passString(s) == nullptr) return nullptr;
    if (*s.at != ':') return failAt("invalid JSON", faultAt(s.at));
    step(s);
  }
}

}  // namespace zav
