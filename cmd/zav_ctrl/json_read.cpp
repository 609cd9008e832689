// The validating walk over a whole JSON document, one token at a time, with
// no recursion and no allocation.
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "json.hpp"
#include "json_document.hpp"
#include "json_lane.hpp"
#include "json_scan.hpp"
#include "json_tokens.hpp"
#include "json_unescape.hpp"

namespace zav {

namespace {

using scan::isDigit;
using scan::scanNumber;
using token::stringAt;

template <Scanner scanner>
using Scan = std::conditional_t<scanner == Scanner::fast, scan::Fast, scan::Plain>;

enum class Slot : std::uint8_t { none, result, error };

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

std::unexpected<Error> failAt(std::string_view what, const char* begin, const char* p) {
  std::string text(what);
  text.append(" at byte offset ");
  text.append(std::to_string(p - begin));
  return fail(std::move(text));
}

// A class rather than a function template, so that the function's name, as
// tools show it, is its own and not led by its return type. Without lanes
// it is the walk one token at a time that the lane is held against.
template <class Scan, bool lanes>
struct Document {
  static Result<void> scan(std::string_view s, Found& found);
  [[gnu::noinline]] static Result<void> scanInFrame(std::string_view s, Found& found);
  [[gnu::noinline]] static Result<void> walk(std::string_view s, Found& found, char* closes);
};

template <class Scan, bool lanes>
Result<void> Document<Scan, lanes>::scan(std::string_view s, Found& found) {
  if (found.nesting != nullptr) return walk(s, found, found.nesting->data());
  return scanInFrame(s, found);
}

// A frame this large is probed page by page as it is entered, each page
// touched for the first time at a fault: only a walk given no room of its
// own takes it.
template <class Scan, bool lanes>
Result<void> Document<Scan, lanes>::scanInFrame(std::string_view s, Found& found) {
  NestingRoom closes;
  return walk(s, found, closes.data());
}

// `closes` is the room for the closing bracket of each open container.
// Bounded, so no recursion and no allocation however deep a hostile body
// nests. The innermost is at the top, and the stack grows down, so that a
// run of closing brackets in the body reads as the stack does, and is
// compared with it many bytes a step; past the outermost lies room for
// such a step.
template <class Scan, bool lanes>
Result<void> Document<Scan, lanes>::walk(std::string_view s, Found& found, char* closes) {
  const char* const begin = s.data();
  const char* const end = begin + s.size();
  std::memset(closes + maxNestingDepth, 0, 15);
  const char* const bottom = closes + maxNestingDepth;
  char* top = closes + maxNestingDepth;
  // Where tokens may start for the lane to take them.
  const char* const limit = s.size() > lane::margin ? end - lane::margin : begin;
  const char* p = scan::skipWhitespace(begin, end);
  if (p == end) return fail("no JSON value");
  bool bad = false;
  unsigned marks = 0;
  // The member of the top-level object whose value is being read.
  Slot slot = Slot::none;
  const char* valueStart = nullptr;
  // For a string "result" decoded over itself: where its text ends, and
  // where what is left to decode elsewhere begins.
  char* decodedEnd = nullptr;
  const char* restFrom = nullptr;

  while (true) {
    // The lane takes what lies within the containers in the top-level one.
    if (lanes && top < bottom - 1 && p < limit) {
      const lane::Stop stop = lane::run<Scan>(lane::At::value, p, top, bottom, closes, end, limit);
      p = stop.p;
      top = stop.top;
      if (stop.at == lane::At::member) goto memberByToken;
      if (stop.at == lane::At::afterValue) goto afterValue;
    }
  valueByToken:
    // --- a value at p ---
    if (p == end) return failAt("unexpected end of JSON", begin, p);
    if (top == bottom - 1) valueStart = p;
    {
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
        if (slot == Slot::result && top == bottom - 1 && found.storage != nullptr) {
          // Decoded as it is checked, over itself: nothing reads it again.
          decodedEnd = found.storage + (p + 1 - begin);
          const text::Unescaped how = text::unescapeString<Scan>(p, end, decodedEnd, marks);
          if (how == text::Unescaped::grows) {
            restFrom = p;
            unsigned restMarks = 0;
            p = token::scanString<Scan>(p - 1, end, restMarks, bad);
            marks |= restMarks;
          }
          bad = bad || how == text::Unescaped::bad;
        } else {
          p = stringAt<Scan>(p, end, marks, bad);
        }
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
    }

  afterValue:
    // --- after a value: a separator, a closing bracket, or the end ---
    while (true) {
      if (top >= bottom - 1) {
        if (slot != Slot::none && top == bottom - 1) {
          // A later member overwrites an earlier one, whatever its case.
          const std::string_view value(valueStart, static_cast<std::size_t>(p - valueStart));
          if (slot == Slot::result) {
            found.result = value;
            found.resultMarks = *valueStart == '"' ? marks : 0;
            found.decoded = decodedEnd != nullptr;
            if (found.decoded) {
              char* const text = found.storage + (valueStart + 1 - begin);
              found.text = std::string_view(text, static_cast<std::size_t>(decodedEnd - text));
              found.rest = restFrom == nullptr
                               ? std::string_view()
                               : std::string_view(restFrom - 1, static_cast<std::size_t>(p - restFrom + 1));
            }
            decodedEnd = nullptr;
            restFrom = nullptr;
          } else {
            readError(found, value);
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
          // Where one follows another, many more may: only a number ends
          // in a digit.
          if (isDigit(p[-2])) {
            p = Scan::numbers(p, end);
            if (*p == ',') continue;
          }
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
    if (lanes && top < bottom - 1 && p < limit) {
      const lane::Stop stop = lane::run<Scan>(lane::At::member, p, top, bottom, closes, end, limit);
      p = stop.p;
      top = stop.top;
      if (stop.at == lane::At::value) goto valueByToken;
      if (stop.at == lane::At::afterValue) goto afterValue;
    }
  memberByToken:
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
Result<void> scanDocument(std::string_view s, Found& found) {
  return Document<Scan<scanner>, scanner == Scanner::fast>::scan(s, found);
}
template Result<void> scanDocument<Scanner::fast>(std::string_view, Found&);
template Result<void> scanDocument<Scanner::plain>(std::string_view, Found&);

template <Scanner scanner>
Result<void> validate(std::string_view s) {
  Found found;
  return scanDocument<scanner>(s, found);
}
template Result<void> validate<Scanner::fast>(std::string_view);
template Result<void> validate<Scanner::plain>(std::string_view);

}  // namespace zav
