// The grammar of one JSON text, walked from event to event of its block
// index: a reader pulls values from it one at a time, passing those it has
// no use for whole, entering objects it reads the members of, and decoding
// strings over their own bytes. No recursion, no allocation: the open
// brackets are kept in room the caller gives.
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

namespace zav {

// A string decoded over its own bytes: its text is `text`, then `rest`
// with each byte of no valid UTF-8 in it as U+FFFD, which outgrows the byte.
// `rest` is empty, or begins at the text's first broken sequence.
struct DecodedString {
  std::string_view raw;  // of which only the opening quote is left as it was read
  std::string_view text;
  std::string_view rest;
};

inline constexpr bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Whether a number may hold the byte c.
inline constexpr bool inNumber(char c) { return isDigit(c) || c == '.' || (c | 0x20) == 'e' || c == '+' || c == '-'; }

template <class Look>
class Walk {
 public:
  // The open containers are kept in `room`, one a level.
  Walk(std::string_view text, NestingRoom& room)
      : begin_(text.data()), end_(text.data() + text.size()), index_(begin_, end_), objects_(room.data()) {
    static_assert(std::tuple_size_v<NestingRoom> >= maxNestingDepth);
    at_ = index_.next();
  }

  // The first byte of the value to read next; fails where none can start.
  Result<char> value() {
    const char c = first(at_, depth_);
    if (c == 0) return error();
    return c;
  }
  // Passes the value at the cursor, however deep; its raw text.
  Result<std::string_view> skip() {
    const char* const start = at_;
    const char* const past = pass();
    if (past == nullptr) return error();
    return std::string_view(start, static_cast<std::size_t>(past - start));
  }
  // Enters the object at the cursor, whose first byte value() gave.
  Result<void> enter() {
    if (!opened('{')) return error();
    return {};
  }
  // The next member's raw name, quotes included, with the cursor then at its
  // value; nullopt once the object last entered has closed.
  Result<std::optional<std::string_view>> member();
  // Passes the value at the cursor, however deep, when its text is of no use.
  Result<void> passOver();
  // The string at the cursor, decoded over itself in `storage`, which holds
  // the text's own bytes, writable.
  Result<DecodedString> decodeOver(char* storage) {
    DecodedString decoded;
    if (string<true>(storage + (at_ + 1 - begin_), &decoded) == nullptr) return error();
    return decoded;
  }
  // Whether the last string passed held an escape.
  [[nodiscard]] unsigned marks() const { return marks_; }
  // Checks that nothing but whitespace follows the top-level value.
  Result<void> finish() {
    if (at_ != nullptr) return fail(textOf("data after the JSON value", at_));
    return {};
  }

 private:
  // A fault is kept as its place and kind until a step returns it: the
  // walk's own functions say only that they failed.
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
  [[gnu::always_inline]] void advance() { at_ = index_.next(); }
  // Past the last event, a place's cursor is this byte, not in the text,
  // which no test for a bracket, comma, colon or quote matches: those tests
  // need none of their own for the end.
  static constexpr char noEvent = 0;
  // Where a fault at the cursor `at` lies.
  [[nodiscard]] const char* faultAt(const char* at) const { return at == &noEvent ? end_ : at; }
  // The walk's place while it passes a value, held in locals: the members
  // are brought up to date only for a slower step or a fault.
  struct Place {
    const char* at;
    blocks::Events events;
    std::size_t depth;
  };
  // The next event of those left, not taken.
  static const char* nextOf(const blocks::Events& e) {
    assert(e.bits != 0);
    return e.base + std::countr_zero(e.bits);
  }
  [[nodiscard]] Place place() const { return {at_ == nullptr ? &noEvent : at_, index_.events(), depth_}; }
  void keep(const Place& s) {
    at_ = s.at == &noEvent ? nullptr : s.at;
    index_.resume(s.events);
    depth_ = s.depth;
  }
  [[gnu::always_inline]] void step(Place& s) {
    if (s.events.bits == 0) [[unlikely]] {
      s.events = index_.refill();
      if (s.events.bits == 0) {
        s.at = &noEvent;
        return;
      }
    }
    s.at = s.events.take();
  }
  char first(const char* at, std::size_t depth);
  // What closes the container open `depth` levels deep, counted from one.
  static char closeOf(const bool* objects, std::size_t depth) { return objects[depth - 1] ? '}' : ']'; }
  const char* pass();
  [[gnu::cold, gnu::noinline]] std::unexpected<Error> memberFault(const char* at) const;
  // The value pass() was given ends at `past`, with the walk's place at s.
  const char* passed(const Place& s, const char* past) {
    keep(s);
    afterValue_ = true;
    return past;
  }
  const char* passString(Place& s);
  const char* tokenEnd(const char* p, std::size_t depth);
  bool wholeToken(const char* p, const char* e) const;
  template <bool decode>
  const char* string(char* out, DecodedString* decoded);
  template <bool decode>
  const char* stringRest(const char* open, char* out, DecodedString* decoded);
  template <bool decode>
  const char* stringSteps(Place& s, const char* open, char* out, DecodedString* decoded);
  bool opened(char open);

  const char* const begin_;
  const char* const end_;
  blocks::Index<Look> index_;
  const char* at_;       // the next event not yet taken, nullptr past the last
  bool* const objects_;  // for each open container, whether it is an object
  std::size_t depth_ = 0;
  bool afterValue_ = false;  // in the object entered last, a value has just been read
  unsigned marks_ = 0;
  // The last byte is none a number holds, so none runs past the text: most
  // replies end in a bracket or a newline.
  const bool numbersEndInText_ = end_ != begin_ && !inNumber(end_[-1]);
  const char* what_ = "";
  const char* bad_ = nullptr;
};

// Moves the text from `from` to `to` down to `out`, never above `from`; past
// it. Text between escapes is mostly a few bytes, moved one by one rather
// than by a call.
inline char* moveDown(char* out, const char* from, const char* to) {
  assert(out <= from);
  const auto n = static_cast<std::size_t>(to - from);
  // Escapes often follow one another, with no text between.
  if (n == 0 || out == from) return out + n;
  if (n > 16) {
    std::memmove(out, from, n);
    return out + n;
  }
  while (from < to) *out++ = *from++;
  return out;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? from p, before end: past it,
// or where it breaks, with `bad` set. Unbounded, it reads with no check of
// end, which a byte no number holds must come before: every step stops at
// such a byte.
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

template <class Look>
[[gnu::always_inline]] inline char Walk<Look>::first(const char* at, std::size_t depth) {
  if (at == nullptr) {
    if (depth == 0) return static_cast<char>(failAt("no JSON value", nullptr) != nullptr);
    return static_cast<char>(failAt("unexpected end of JSON", end_) != nullptr);
  }
  const char c = *at;
  // Of the structural characters only the opening brackets begin a value,
  // and a NUL byte none, which the 0 of a fault must not stand for.
  if (c == 0 || (c != '{' && c != '[' && (blocks::kindOf[static_cast<unsigned char>(c)] & blocks::opKind) != 0)) {
    return static_cast<char>(failAt("invalid JSON", at) != nullptr);
  }
  return c;
}

// A number or a literal that starts at p, `depth` levels deep: past it. What
// follows a token must end it.
template <class Look>
[[gnu::always_inline]] inline const char* Walk<Look>::tokenEnd(const char* p, std::size_t depth) {
  const char c = *p;
  const char* q = nullptr;
  bool bad = false;
  if (c == '-' || isDigit(c)) {
    q = numbersEndInText_ ? numberEnd<false>(p, end_, bad) : numberEnd<true>(p, end_, bad);
  } else if (end_ - p >= 4 && (std::memcmp(p, "true", 4) == 0 || std::memcmp(p, "null", 4) == 0)) {
    q = p + 4;
  } else if (end_ - p >= 5 && std::memcmp(p, "false", 5) == 0) {
    q = p + 5;
  } else {
    return failAt("invalid JSON", p);
  }
  if (bad) return failAt("invalid JSON", q);
  // At the top, what follows is past a whole value.
  const std::uint8_t next = q < end_ ? blocks::kindOf[static_cast<unsigned char>(*q)] : std::uint8_t{blocks::spaceKind};
  if ((next & (blocks::opKind | blocks::quoteKind | blocks::spaceKind)) == 0) {
    return failAt(depth == 0 ? "data after the JSON value" : "invalid JSON", q);
  }
  return q;
}

// Whether the bytes from p up to the event e, none of them one, are a
// number or a literal, whole: what follows is then an event past a token,
// a structural character or a quote, which ends it. Whitespace after a
// token, or a fault, is left to tokenEnd().
template <class Look>
[[gnu::always_inline]] inline bool Walk<Look>::wholeToken(const char* p, const char* e) const {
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

// The string whose opening quote is the event at the cursor: past its
// closing quote. Decoding, its text goes to `out`, the place in writable
// storage of the opening quote's next byte: escapes only shrink, so the
// text never passes what has been read.
template <class Look>
template <bool decode>
[[gnu::always_inline]] inline const char* Walk<Look>::string(char* out, DecodedString* decoded) {
  const char* const open = at_;
  marks_ = 0;
  advance();
  // Most strings hold nothing to look at: the event after the opening
  // quote is the closing one.
  if (!decode && at_ != nullptr && *at_ == '"') {
    const char* const past = at_ + 1;
    advance();
    return past;
  }
  return stringRest<decode>(open, out, decoded);
}

// The rest of the string that opens at `open`, from the event at the
// cursor, with the walk's place in locals while it lasts.
template <class Look>
template <bool decode>
[[gnu::noinline]] const char* Walk<Look>::stringRest(const char* open, char* out, DecodedString* decoded) {
  Place s = place();
  const char* const past = stringSteps<decode>(s, open, out, decoded);
  keep(s);
  return past;
}

// The steps of stringRest(), from the event at s.at.
template <class Look>
template <bool decode>
[[gnu::always_inline]] inline const char* Walk<Look>::stringSteps(Place& s, const char* open, char* out, DecodedString* decoded) {
  const char* from = open + 1;  // what is not yet written out
  char* const text = out;
  while (true) {
    const char* const p = s.at;
    if (p == &noEvent) return failAt("invalid JSON", end_);
    const char c = *p;
    if (c == '\\') {
      marks_ |= escapedMark;
      if (decode) {
        out = moveDown(out, from, p);
        // Written below p, the escape is read whole before any of its text;
        // with room for the longest, a pair, none of its reads needs a bound.
        from = end_ - p >= strings::longestEscape ? strings::decodeEscape<false>(p, end_, out)
                                                  : strings::decodeEscape<true>(p, end_, out);
        if (from == nullptr) return failAt("invalid JSON", p);
        // An escape's text is shorter than the escape: what is written never
        // reaches what is still to be read.
        assert(out <= from);
        // Of the bytes of an escape only a surrogate pair's second
        // backslash is an event: the rest are letters and digits.
        if (from - p == strings::longestEscape) step(s);
      } else if (strings::escapeLength(p, end_) == 0) {
        return failAt("invalid JSON", p);
      }
      step(s);
      continue;
    }
    if (c == '"') {
      if (decode) {
        out = moveDown(out, from, p);
        decoded->raw = std::string_view(open, static_cast<std::size_t>(p + 1 - open));
        // An escape's text is whole sequences, led by no continuation byte:
        // a byte is broken UTF-8 in the text just where it was in the string.
        const char* const broken = Look::brokenUtf8(text, out);
        decoded->text = std::string_view(text, static_cast<std::size_t>(broken - text));
        decoded->rest = std::string_view(broken, static_cast<std::size_t>(out - broken));
        afterValue_ = true;
      }
      step(s);
      return p + 1;
    }
    // Inside a string every other event is a control byte.
    return failAt("invalid JSON", p);
  }
}

// The bracket at the cursor opens a container.
template <class Look>
inline bool Walk<Look>::opened(char open) {
  if (depth_ == maxNestingDepth) return failAt("nesting deeper than 10000 levels", at_) != nullptr;
  assert(depth_ < maxNestingDepth);
  objects_[depth_++] = open == '{';
  advance();
  afterValue_ = false;
  return true;
}

// The string whose opening quote is the event at s.at, passed: past it.
template <class Look>
[[gnu::always_inline]] inline const char* Walk<Look>::passString(Place& s) {
  const char* const open = s.at;
  marks_ = 0;
  step(s);
  if (*s.at == '"') {
    const char* const past = s.at + 1;
    step(s);
    return past;
  }
  keep(s);
  const char* const past = stringRest<false>(open, nullptr, nullptr);
  s = place();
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
        // The loop is a machine of three states, a value, what follows a
        // value, and a member's name; an object's first name follows its
        // bracket, not a comma, and is the one way into that state but the
        // turn after a value.
        goto name;
      }
      last = s.at + 1;
      --s.depth;
      step(s);
      if (s.depth > outer) close = closeOf(objects, s.depth);
    } else if (c == '"') {
      last = passString(s);
      if (last == nullptr) return nullptr;
    } else if (s.events.bits != 0 && wholeToken(s.at, nextOf(s.events))) {
      // Most tokens end where the next event starts, in the same block.
      last = nextOf(s.events);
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

// Most values beside a reply's result are strings and tokens, each passed
// here with the place in locals as the member before it was read; only a
// container, or the end, takes the call to pass().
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
  keep(s);
  afterValue_ = true;
  return {};
}

// Where a member breaks at the cursor `at`: past a value, the text may
// have ended too soon.
template <class Look>
std::unexpected<Error> Walk<Look>::memberFault(const char* at) const {
  if (at == &noEvent && afterValue_) return fail(textOf("unexpected end of JSON", end_));
  return fail(textOf("invalid JSON", faultAt(at)));
}

}  // namespace zav
