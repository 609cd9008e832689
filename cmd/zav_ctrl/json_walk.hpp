// The grammar of one JSON text, walked from event to event of its block
// index: a reader pulls values from it one at a time, passing those it has
// no use for whole, entering objects it reads the members of, and decoding
// strings over their own bytes. No recursion, no allocation: the open
// brackets are kept in room the caller gives.
#pragma once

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
  [[nodiscard]] std::unexpected<Error> error() const {
    return bad_ == nullptr ? fail(what_) : fail(textOf(what_, bad_));
  }
  [[gnu::always_inline]] void advance() { at_ = index_.next(); }
  [[nodiscard]] const char* here() const { return at_ == nullptr ? end_ : at_; }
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
  const char* pass();
  const char* passString(Place& s);
  const char* tokenEnd(const char* p, std::size_t depth);
  template <bool decode>
  const char* string(char* out, DecodedString* decoded);
  template <bool decode>
  const char* stringRest(const char* open, char* out, DecodedString* decoded);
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
  if (out == from) return out + n;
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

// The rest of the string that opens at `open`, from the event at the cursor.
template <class Look>
template <bool decode>
const char* Walk<Look>::stringRest(const char* open, char* out, DecodedString* decoded) {
  const char* from = open + 1;  // what is not yet written out
  char* const text = out;
  while (true) {
    // Events inside an escape just taken: the second half of a surrogate pair.
    while (at_ != nullptr && at_ < from) advance();
    if (at_ == nullptr) return failAt("invalid JSON", end_);
    const char* const p = at_;
    const char c = *p;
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
      advance();
      return p + 1;
    }
    if (c == '\\') {
      marks_ |= escapedMark;
      if (decode) {
        out = moveDown(out, from, p);
        // Written below p, the escape is read whole before any of its text.
        from = strings::decodeEscape(p, end_, out);
        if (from == nullptr) return failAt("invalid JSON", p);
        // An escape's text is shorter than the escape: what is written never
        // reaches what is still to be read.
        assert(out <= from);
      } else {
        const std::size_t length = strings::escapeLength(p, end_);
        if (length == 0) return failAt("invalid JSON", p);
        from = p + length;
      }
    } else if (static_cast<unsigned char>(c) < 0x20) {
      return failAt("invalid JSON", p);
    }
    advance();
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
  char close = 0;              // what closes the container open innermost, within the value
  while (true) {
    // --- a value at the cursor ---
    const char c = *s.at;
    // The brackets differ by one bit, and each closes two bytes above.
    static_assert(('[' | 0x20) == '{' && '[' + 2 == ']' && '{' + 2 == '}');
    if ((c | 0x20) == '{') {
      if (s.depth == maxNestingDepth) return failAt("nesting deeper than 10000 levels", s.at);
      assert(s.depth < maxNestingDepth);
      objects_[s.depth++] = c == '{';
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
    } else if (c == '"') {
      last = passString(s);
    } else if (s.at == &noEvent) {
      return failAt(s.depth == 0 ? "no JSON value" : "unexpected end of JSON", s.depth == 0 ? nullptr : end_);
    } else {
      // A structural character other than an opening bracket fails as a token.
      last = tokenEnd(s.at, s.depth);
      if (last != nullptr) step(s);
    }
    if (last == nullptr) return nullptr;
    // --- after a value: closing brackets, or a comma ---
    while (s.depth > outer) {
      close = static_cast<char>(']' + (objects_[s.depth - 1] ? 0x20 : 0));
      if (*s.at == close) {
        --s.depth;
        last = s.at + 1;
        step(s);
        continue;
      }
      if (*s.at != ',') return failAt(s.at == &noEvent ? "unexpected end of JSON" : "invalid JSON", faultAt(s.at));
      step(s);
      break;
    }
    if (s.depth == outer) {
      keep(s);
      afterValue_ = true;
      return last;
    }
    if (close == ']') continue;
  name:
    // --- a member's name and colon, then its value on the next turn ---
    if (*s.at != '"') return failAt("invalid JSON", faultAt(s.at));
    if (passString(s) == nullptr) return nullptr;
    if (*s.at != ':') return failAt("invalid JSON", faultAt(s.at));
    step(s);
  }
}

template <class Look>
Result<std::optional<std::string_view>> Walk<Look>::member() {
  const bool closes = at_ != nullptr && *at_ == '}';
  if (closes) {
    --depth_;
    advance();
    afterValue_ = true;
    return std::nullopt;
  }
  if (afterValue_) {
    if (at_ == nullptr) return fail(textOf("unexpected end of JSON", end_));
    if (*at_ != ',') return fail(textOf("invalid JSON", at_));
    advance();
  }
  afterValue_ = false;
  if (at_ == nullptr || *at_ != '"') return fail(textOf("invalid JSON", here()));
  const char* const name = at_;
  const char* const past = string<false>(nullptr, nullptr);
  if (past == nullptr) return error();
  if (at_ == nullptr || *at_ != ':') return fail(textOf("invalid JSON", here()));
  advance();
  return std::string_view(name, static_cast<std::size_t>(past - name));
}

}  // namespace zav
