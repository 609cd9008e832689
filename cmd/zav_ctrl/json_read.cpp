#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "json.hpp"
#include "json_scan.hpp"

namespace zav {

using scan::Run;

namespace detail {

std::size_t skipWhitespace(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return pos;
  return static_cast<std::size_t>(scan::skipWhitespace(s.data() + pos, s.data() + s.size()) - s.data());
}

namespace {
// Past the closing quote of the validated string that opens at s[pos]. In
// valid JSON a quotation mark is escaped exactly when an odd number of
// backslashes comes right before it, so only quotation marks need a look.
std::size_t skipString(std::string_view s, std::size_t pos) {
  for (std::size_t from = pos + 1;;) {
    const std::size_t quote = s.find('"', from);
    if (quote == std::string_view::npos) return s.size();
    std::size_t backslashes = 0;
    while (quote - backslashes > pos + 1 && s[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    from = quote + 1;
  }
}
}  // namespace

std::size_t skipValue(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return pos;
  const char c = s[pos];
  if (c == '"') return skipString(s, pos);
  if (c == '{' || c == '[') {
    std::size_t depth = 0;
    while (pos < s.size()) {
      const char b = s[pos];
      if (b == '"') {
        pos = skipString(s, pos);
        continue;
      }
      if (b == '{' || b == '[') {
        ++depth;
      } else if (b == '}' || b == ']') {
        if (--depth == 0) return pos + 1;
      }
      ++pos;
    }
    return pos;
  }
  // A number or a literal runs to the next delimiter.
  while (pos < s.size()) {
    const char b = s[pos];
    if (b == ',' || b == '}' || b == ']' || b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == ':') break;
    ++pos;
  }
  return pos;
}

}  // namespace detail

namespace {

template <Scanner scanner>
using Scan = std::conditional_t<scanner == Scanner::fast, scan::Fast, scan::Plain>;

// What one pass over a body finds of its top-level object besides whether
// it is valid: the last "result" member, and whether any "error" came.
struct Found {
  std::string_view result;
  unsigned resultMarks = 0;
  bool error = false;
};

enum class Slot : std::uint8_t { none, result, error };

constexpr bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Letters compared without regard to case: `lower` is lowercase letters,
// and c | 0x20 is a lowercase letter only for that letter in either case.
bool foldedEquals(const char* p, std::string_view lower) {
  for (const char want : lower) {
    if ((*p++ | 0x20) != want) return false;
  }
  return true;
}

// Which of the members we read the name (quotes included) is. Names are
// short, so one of a few bytes with no escape and nothing but ASCII is
// compared as it is; any other is decoded first.
Slot slotOf(std::string_view raw, unsigned marks) {
  const std::size_t size = raw.size() - 2;
  if (marks == 0) {
    if (size == 6 && foldedEquals(raw.data() + 1, "result")) return Slot::result;
    if (size == 5 && foldedEquals(raw.data() + 1, "error")) return Slot::error;
  }
  // Six \uXXXX escapes are the longest spelling of either name.
  if (size > 36 || (marks == 0 && scan::Fast::run<scan::Run::encoding>(raw.data() + 1, raw.data() + raw.size() - 1) ==
                                      raw.data() + raw.size() - 1)) {
    return Slot::none;
  }
  const std::optional<std::string> name = decodeString(raw);
  if (name && nameMatches(*name, "result")) return Slot::result;
  if (name && nameMatches(*name, "error")) return Slot::error;
  return Slot::none;
}

// Past the closing quote of the string that opens at p, with its marks;
// or, with `bad` set, the first byte that breaks the grammar.
template <class Scan>
const char* scanString(const char* p, const char* end, unsigned& marks, bool& bad) {
  ++p;
  marks = 0;
  while (true) {
    // Once a byte is not UTF-8 the string is decoded anyway: no need to look.
    p = (marks & invalidMark) != 0 ? Scan::template run<scan::Run::validating>(p, end) : Scan::text(p, end);
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c >= 0x80) {
      marks |= invalidMark;
      ++p;
      continue;
    }
    if (c != '\\') break;  // a raw control byte
    marks |= escapedMark;
    // Escapes often come one after another. Seven bytes from the end, no
    // escape nor the byte after it can pass the end, and none is checked;
    // a wrong escape, or one nearer the end, is left to the loop after.
    while (end - p >= 7) {
      const std::size_t length = scan::escapeLengths[static_cast<unsigned char>(p[1])];
      if (length == 0 || (length == 6 && !scan::isHex4(p + 2))) break;
      p += length;
      if (*p != '\\') break;
    }
    while (p < end && *p == '\\') {
      const std::size_t length = end - p < 2 ? 0 : scan::escapeLengths[static_cast<unsigned char>(p[1])];
      if (length == 0 || (length == 6 && (end - p < 6 || !scan::isHex4(p + 2)))) break;
      p += length;
    }
    // The loop stops on a backslash only when what follows is no escape.
    if (p < end && *p == '\\') break;
  }
  bad = true;
  return p;
}

// scanString, with names and most values, which are short ASCII ending
// within one block, seen to at once.
template <class Scan>
[[gnu::always_inline]] inline const char* stringAt(const char* p, const char* end, unsigned& marks, bool& bad) {
  if (const char* const quote = Scan::shortString(p + 1, end)) {
    marks = 0;
    return quote + 1;
  }
  return scanString<Scan>(p, end, marks, bad);
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? and nothing looser.
template <class Scan>
[[gnu::always_inline]] inline const char* scanNumber(const char* p, const char* end, bool& bad) {
  if (*p == '-') ++p;
  if (p == end || !isDigit(*p)) {
    bad = true;
    return p;
  }
  p = *p == '0' ? p + 1 : Scan::digits(p, end);
  // Most numbers are integers: one look at what follows shows it.
  if (p == end || (*p != '.' && (*p | 0x20) != 'e')) return p;
  if (*p == '.') {
    const char* const start = ++p;
    p = Scan::digits(p, end);
    if (p == start) {
      bad = true;
      return p;
    }
  }
  if (p < end && (*p | 0x20) == 'e') {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* const start = p;
    p = Scan::digits(p, end);
    if (p == start) bad = true;
  }
  return p;
}

std::unexpected<Error> failAt(std::string_view what, const char* begin, const char* p) {
  std::string text(what);
  text.append(" at byte offset ");
  text.append(std::to_string(p - begin));
  return fail(std::move(text));
}

// Whitespace is rare between tokens: each place looks for what it expects
// first and skips whitespace only when that is not there.
inline const char* skipAnyWhitespace(const char* p, const char* end) {
  return p < end && static_cast<unsigned char>(*p) <= ' ' ? scan::skipWhitespace(p, end) : p;
}

// A class rather than a function template, so that the function's name, as
// tools show it, is its own and not led by its return type.
template <class Scan>
struct Document {
  static Result<void> scan(std::string_view s, Found& found);
};

template <class Scan>
Result<void> Document<Scan>::scan(std::string_view s, Found& found) {
  const char* const begin = s.data();
  const char* const end = begin + s.size();
  // The closing bracket of each open container. Bounded, so no recursion
  // and no allocation however deep a hostile body nests. The innermost is
  // at the top, and the stack grows down, so that a run of closing
  // brackets in the body reads as the stack does, and is compared with it
  // many bytes a step; past the outermost lies room for such a step.
  char closes[maxNestingDepth + 15];
  std::memset(closes + maxNestingDepth, 0, 15);
  const char* const bottom = closes + maxNestingDepth;
  char* top = closes + maxNestingDepth;
  const char* p = scan::skipWhitespace(begin, end);
  if (p == end) return fail("no JSON value");
  bool bad = false;
  unsigned marks = 0;
  // The member of the top-level object whose value is being read.
  Slot slot = Slot::none;
  const char* valueStart = nullptr;

  while (true) {
    // --- a value at p ---
    if (p == end) return failAt("unexpected end of JSON", begin, p);
    if (top == bottom - 1) valueStart = p;
    const char c = *p;
    if (c == '{' || c == '[') {
      if (top == closes) return failAt("nesting deeper than 10000 levels", begin, p);
      const char close = c == '{' ? '}' : ']';
      *--top = close;
      p = skipAnyWhitespace(p + 1, end);
      if (p < end && *p == close) {
        ++top;
        ++p;
      } else if (c == '[') {
        continue;
      } else {
        goto member;
      }
    } else if (c == '"') {
      p = stringAt<Scan>(p, end, marks, bad);
    } else if (c == '-' || isDigit(c)) {
      p = scanNumber<Scan>(p, end, bad);
    } else if (end - p >= 4 && (std::memcmp(p, "true", 4) == 0 || std::memcmp(p, "null", 4) == 0)) {
      p += 4;
    } else if (end - p >= 5 && std::memcmp(p, "false", 5) == 0) {
      p += 5;
    } else if (scan::isWhitespace(c)) {
      p = scan::skipWhitespace(p, end);
      continue;
    } else {
      bad = true;
    }
    if (bad) return failAt("invalid JSON", begin, p);

    // --- after a value: a separator, a closing bracket, or the end ---
    while (true) {
      if (top >= bottom - 1) {
        if (slot != Slot::none && top == bottom - 1) {
          // A later member overwrites an earlier one, whatever its case.
          if (slot == Slot::result) {
            found.result = std::string_view(valueStart, static_cast<std::size_t>(p - valueStart));
            found.resultMarks = *valueStart == '"' ? marks : 0;
          } else {
            found.error = true;
          }
          slot = Slot::none;
        }
        if (top == bottom) {
          p = scan::skipWhitespace(p, end);
          if (p != end) return failAt("data after the JSON value", begin, p);
          return {};
        }
      }
      if (p == end) return failAt("unexpected end of JSON", begin, p);
      const char close = *top;
      const char next = *p;
      if (next == ',') {
        ++p;
        if (close == ']') {
          // Arrays of numbers are common and long: a number that follows
          // is read here, as the next turn would, with fewer looks.
          if (p == end || (*p != '-' && !isDigit(*p))) break;
          p = scanNumber<Scan>(p, end, bad);
          if (bad) return failAt("invalid JSON", begin, p);
          continue;
        }
        p = skipAnyWhitespace(p, end);
        goto member;
      }
      if (next == close) {
        // Deep nesting ends in long runs of closing brackets. Each but the
        // last leaves more than one container open, where the turn after it
        // has nothing to record.
        const auto open = static_cast<std::size_t>(bottom - top);
        const std::size_t closed = open > 1 ? Scan::matching(p, end, top, open - 1) : 1;
        top += closed;
        p += closed;
        continue;
      }
      if (!scan::isWhitespace(next)) return failAt("invalid JSON", begin, p);
      p = scan::skipWhitespace(p, end);
    }
    continue;

  member:
    // A member name, a colon, then the value on the next turn.
    if (p == end || *p != '"') return failAt("invalid JSON", begin, p);
    {
      const char* const name = p;
      p = stringAt<Scan>(p, end, marks, bad);
      if (bad) return failAt("invalid JSON", begin, p);
      if (top == bottom - 1) slot = slotOf(std::string_view(name, static_cast<std::size_t>(p - name)), marks);
    }
    if (p < end && *p == ':') {
      ++p;
    } else {
      p = scan::skipWhitespace(p, end);
      if (p == end || *p != ':') return failAt("invalid JSON", begin, p);
      ++p;
    }
  }
}

}  // namespace

template <Scanner scanner>
Result<void> validate(std::string_view s) {
  Found found;
  return Document<Scan<scanner>>::scan(s, found);
}
template Result<void> validate<Scanner::fast>(std::string_view);
template Result<void> validate<Scanner::plain>(std::string_view);

namespace {

// Compares a raw member name with `lowerName`, decoding only when it holds
// an escape or non-ASCII: replies may carry thousands of members.
bool memberIs(std::string_view rawName, std::string_view lowerName) {
  const std::string_view inner = rawName.substr(1, rawName.size() - 2);
  if (scan::Fast::run<Run::encoding>(inner.data(), inner.data() + inner.size()) == inner.data() + inner.size()) {
    return nameMatches(inner, lowerName);
  }
  const std::optional<std::string> name = decodeString(rawName);
  return name && nameMatches(*name, lowerName);
}

std::unexpected<Error> decodeError(std::string_view what) {
  std::string text("decode reply: ");
  text.append(what);
  return fail(std::move(text));
}

}  // namespace

template <Scanner scanner>
Result<response> decodeResponse(std::string_view body) {
  Found found;
  if (auto valid = Document<Scan<scanner>>::scan(body, found); !valid) return decodeError(valid.error().text);
  response resp;
  const char first = *scan::skipWhitespace(body.data(), body.data() + body.size());
  if (first == 'n') return resp;  // a bare null: no error, no result
  if (first != '{') return decodeError("reply is not a JSON object or null");
  resp.Result = found.result;
  resp.ResultMarks = found.resultMarks;
  if (!found.error) return resp;

  // Replies with an "error" are small and rare: its members are read in a
  // second pass. Every matching member sets the field, a later one
  // overwriting an earlier; a second "error" object replaces the first whole.
  // Every matching member sets its field, a later one overwriting an
  // earlier; a second "error" object replaces the first whole.
  bool badError = false;
  bool badMessage = false;
  forEachMember(body, [&](std::string_view name, std::string_view value) {
    if (!memberIs(name, "result") && memberIs(name, "error")) {
      if (value == "null") {
        resp.Error.reset();
      } else if (value.front() != '{') {
        badError = true;
      } else {
        resp.Error.emplace();
        forEachMember(value, [&](std::string_view innerName, std::string_view innerValue) {
          if (!memberIs(innerName, "message")) return;
          // A null is the empty text, as an absent message is, and like any
          // later member it replaces what an earlier one set.
          if (innerValue.front() != '"' && innerValue != "null") {
            badMessage = true;
          } else if (std::optional<std::string> text = decodeString(innerValue)) {
            resp.Error->Message = std::move(*text);
          }
        });
      }
    }
  });
  if (badError) return decodeError("\"error\" is not an object or null");
  if (badMessage) return decodeError("\"message\" is not a string or null");
  return resp;
}
template Result<response> decodeResponse<Scanner::fast>(std::string_view);
template Result<response> decodeResponse<Scanner::plain>(std::string_view);

}  // namespace zav
