// The reader of one JSON text, in one forward pass: a cursor, a stack of
// the brackets open and one dispatch on a value's first byte. A value is
// passed whole however deep and an object's members are read one at a
// time, the text left as it was, but for a string that decodeOver() is
// asked to decode over its own bytes. It never recurses and allocates
// nothing. The steps a reply takes at every member are defined here, to be
// inlined into the loop over its members.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "json_scan.hpp"
#include "json_strings.hpp"
#include "json_tokens.hpp"
#include "packet_body.hpp"
#include "text.hpp"

namespace zav {

inline constexpr std::size_t maxNestingDepth = 10000;

// Reads the text it is given, and writes to it only where decodeOver() is
// asked to, given the text's bytes to write.
class Reader {
 public:
  // The cursor meets the NUL after the text where the text ends, so that
  // only a fault tests for the end: a packet's body, a Text and the
  // library's string, which the tools and tests read, are the texts that
  // have one.
  explicit Reader(const PacketBody& body) : Reader(body.text()) {}
  explicit Reader(const Text& text) : Reader(std::string_view(text)) {}
  explicit Reader(const std::basic_string<char>& text) : Reader(std::string_view(text)) {}
  // A temporary's bytes would be gone before they were read.
  explicit Reader(Text&&) = delete;
  explicit Reader(std::basic_string<char>&&) = delete;

  // The first byte of the value at the cursor, whitespace skipped; NUL at
  // the end. It is checked as the value is read.
  char peek() {
    at_ = skipSpace(at_);
    return *at_;
  }
  // Passes the value at the cursor, however deep; its raw text.
  Expected<std::string_view> skip();
  // Enters the object whose '{' peek() gave.
  Expected<void> enter();
  // The next member's raw name, quotes included, with the cursor then at
  // its value; empty once the object entered last has closed.
  Expected<std::string_view> member();
  // Whether the string that member() or skip() gave last holds an escape:
  // one that holds none is its own text, between its quotes.
  [[nodiscard]] bool escaped() const { return escaped_; }
  // Passes the string whose quote peek() gave, decoding it over its own
  // bytes in `writable`, the text's bytes where they may be written: its
  // text, broken UTF-8 left as it was.
  Expected<std::string_view> decodeOver(char* writable);
  // Checks that nothing but whitespace follows the value read.
  Expected<void> finish();

 private:
  explicit Reader(std::string_view text) : begin_(text.data()), end_(text.data() + text.size()), at_(begin_) {}

  // Where a text breaks. One that ends before its value is whole was cut
  // short (unexpectedEnd, at the text's length), wherever it ends: in a
  // string, an escape, a number or a literal, or where a name, a colon, a
  // comma or a closer is due. Where a byte that JSON cannot have there
  // comes first, the text is invalid at that byte. The reader sees only
  // where an escape or a literal begins, not which of its bytes is wrong:
  // a wrong one is invalid at its backslash or its first letter.
  enum class Fault : std::uint8_t { noValue, invalid, unexpectedEnd, dataAfter, tooDeep };

  // Past the whitespace at p. Most texts have none between most tokens:
  // one compare rules it out, and the NUL after the text ends it.
  [[nodiscard]] const char* skipSpace(const char* p) const {
    while (tokens::isSpace(*p)) ++p;
    return p;
  }

  // The reader's own steps return nullptr; the fault waits here.
  std::nullptr_t stopAt(Fault fault, const char* at) {
    fault_ = fault;
    faultAt_ = at;
    return nullptr;
  }
  // The fault stopped at, as the failure of a call.
  [[nodiscard, gnu::cold, gnu::noinline]] std::unexpected<Failure> failure() const;
  std::unexpected<Failure> failAt(Fault fault, const char* at) {
    stopAt(fault, at);
    return failure();
  }
  // Where a byte other than the one due is at p: the end of the text, or a
  // wrong byte.
  [[nodiscard]] Fault wrongOrEnd(const char* p) const { return p == end_ ? Fault::unexpectedEnd : Fault::invalid; }
  // The fault of a string that breaks at p, and of a token that does not
  // begin at p.
  [[gnu::cold, gnu::noinline]] std::nullptr_t stringBroken(const char* p);
  [[gnu::cold, gnu::noinline]] std::nullptr_t noToken(const char* p, bool top);

  const char* pass(const char* p, bool& escaped);
  // The kinds of the brackets open beyond each 64, kept out of line: only
  // a value that deep reaches them.
  [[gnu::cold]] static void keepKinds(std::size_t open, std::uint64_t kinds);
  [[gnu::cold]] static std::uint64_t keptKinds(std::size_t open);
  const char* passString(const char* open, bool& escaped);
  const char* memberName(const char* p);
  const char* token(const char* p, bool top);

  const char* const begin_;
  const char* const end_;
  const char* at_;           // the cursor
  std::size_t depth_ = 0;    // the objects entered at the cursor
  bool afterValue_ = false;  // in the object entered last, a value has just been read
  bool escaped_ = false;
  Fault fault_ = Fault::invalid;
  const char* faultAt_ = nullptr;
};

// The string that opens at `open`, passed: past it, and whether it holds
// an escape. Inside it a control byte, an escape JSON has not or the end of
// the text is a fault.
[[gnu::always_inline]] inline const char* Reader::passString(const char* open, bool& escaped) {
  const char* const p = scan::stringEnd(open + 1, end_, escaped);
  if (*p != '"') return stringBroken(p);
  return p + 1;
}

// The number or literal at p, at the top or within a container: past it.
// What follows a token must end it; at the top, what follows is past a
// whole value.
[[gnu::always_inline]] inline const char* Reader::token(const char* p, bool top) {
  const char c = *p;
  const char* past = nullptr;
  if (c == '-' || tokens::isDigit(c)) {
    bool bad = false;
    past = tokens::numberEnd(p, bad);
    if (bad) return stopAt(wrongOrEnd(past), past);
  } else if (end_ - p >= 4 && (std::memcmp(p, "true", 4) == 0 || std::memcmp(p, "null", 4) == 0)) {
    past = p + 4;
  } else if (end_ - p >= 5 && std::memcmp(p, "false", 5) == 0) {
    past = p + 5;
  } else {
    return noToken(p, top);
  }
  if (!tokens::endsToken[static_cast<unsigned char>(*past)] && past != end_) {
    return stopAt(top ? Fault::dataAfter : Fault::invalid, past);
  }
  return past;
}

// A member's name at p within a value that pass() reads, and the colon
// after it: past the whitespace after the colon, where its value begins.
[[gnu::always_inline]] inline const char* Reader::memberName(const char* p) {
  if (*p != '"') return stopAt(wrongOrEnd(p), p);
  bool escaped = false;
  p = passString(p, escaped);
  if (p == nullptr) return nullptr;
  p = skipSpace(p);
  if (*p != ':') return stopAt(wrongOrEnd(p), p);
  return skipSpace(p + 1);
}

// Passes the value at p, whitespace before it skipped, however deep: past
// it, or nullptr, with `escaped` set where a string in it holds an escape.
// Every value skip() reads comes here, a string or a token as much as a
// container: one dispatch on its first byte. A loop of a value,
// then what follows it, with a member's name read before each value of an
// object.
[[gnu::always_inline]] inline const char* Reader::pass(const char* p, bool& escaped) {
  // The brackets open within the value: how many, and of the innermost 64,
  // a bit each, the innermost lowest, for whether it is an object's. As a
  // level opens past each 64, they go to the stack, and they come back as
  // it closes: most values open fewer, and need no store at all. The
  // word of the first 64 is 0 before the first opens, and nothing is read
  // past the last to close: it is never stored.
  std::size_t open = 0;
  std::uint64_t kinds = 0;
  // In a local: the stack's words could be the member, as far as the
  // compiler knows, and it would be read again after every store.
  const std::size_t room = maxNestingDepth - depth_;
  const bool top = depth_ == 0;
  // What closes the innermost bracket: kept here, and read from the stack
  // again only when one closes.
  char close = 0;
  while (true) {
    // --- a value at p ---
    const char c = *p;
    // The brackets differ by one bit, and each closes two bytes above.
    static_assert(('[' | 0x20) == '{' && '[' + 2 == ']' && '{' + 2 == '}');
    if ((c | 0x20) == '{') {
      if (open == room) return stopAt(Fault::tooDeep, p);
      if (open % 64 == 0 && open != 0) keepKinds(open, kinds);
      kinds = kinds << 1 | static_cast<std::uint64_t>(c >> 5 & 1);
      ++open;
      close = static_cast<char>(c + 2);
      p = skipSpace(p + 1);
      // An empty one is closed below, as one is after its last value.
      if (*p != close) {
        if (close == '}') {
          p = memberName(p);
          if (p == nullptr) return nullptr;
        }
        continue;
      }
    } else if (c == '"') {
      p = passString(p, escaped);
      if (p == nullptr) return nullptr;
    } else {
      p = token(p, top && open == 0);
      if (p == nullptr) return nullptr;
    }
    // --- after a value: closing brackets, then a comma and the next ---
    while (true) {
      if (open == 0) return p;
      p = skipSpace(p);
      if (*p == ',') break;
      if (*p != close) return stopAt(wrongOrEnd(p), p);
      ++p;
      --open;
      kinds >>= 1;
      if (open % 64 == 0 && open != 0) kinds = keptKinds(open);
      close = static_cast<char>(']' | (kinds & 1) << 5);
    }
    p = skipSpace(p + 1);
    if (close == '}') {
      p = memberName(p);
      if (p == nullptr) return nullptr;
    }
  }
}

[[gnu::always_inline]] inline Expected<std::string_view> Reader::skip() {
  const char* const start = skipSpace(at_);
  bool escaped = false;
  const char* const past = pass(start, escaped);
  if (past == nullptr) return failure();
  at_ = past;
  afterValue_ = true;
  escaped_ = escaped;
  return std::string_view(start, static_cast<std::size_t>(past - start));
}

[[gnu::always_inline]] inline Expected<std::string_view> Reader::member() {
  const char* p = skipSpace(at_);
  if (*p == '}') {
    --depth_;
    at_ = p + 1;
    afterValue_ = true;
    return std::string_view();
  }
  if (afterValue_) {
    // Past a value, a member that breaks at the text's end was cut short.
    if (*p != ',') return failAt(wrongOrEnd(p), p);
    p = skipSpace(p + 1);
    afterValue_ = false;
  }
  if (*p != '"') return failAt(wrongOrEnd(p), p);
  escaped_ = false;
  const char* const past = passString(p, escaped_);
  if (past == nullptr) return failure();
  const std::string_view name(p, static_cast<std::size_t>(past - p));
  p = skipSpace(past);
  if (*p != ':') return failAt(wrongOrEnd(p), p);
  at_ = p + 1;
  return name;
}

// The string whose opening quote is at `open`, decoded from the byte after
// the quote over its own bytes, up to `end`, which is a NUL: past its
// closing quote, with `text` its text, or nullptr with `fault` where it
// breaks. Its escapes only shrink, so the text never reaches bytes not yet
// read. Broken UTF-8 is left as it was: replacing it could outgrow the
// string.
char* decodeOver(char* open, char* end, std::string_view& text, const char*& fault);

// Checks that `text` is exactly one JSON value, whitespace around it allowed.
Expected<void> validate(std::string_view text);

// The text of the JSON string `raw`, quotes included, lone surrogates and
// bytes of no valid UTF-8 as U+FFFD; null gives "", anything else nullopt.
std::optional<Text> decodeString(std::string_view raw);

// `text` with each byte of broken UTF-8 as U+FFFD: `text` itself when it
// has none, or else written over `out`.
std::string_view repaired(std::string_view text, Text& out);

}  // namespace zav
