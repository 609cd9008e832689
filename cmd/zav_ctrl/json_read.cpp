#include <string>
#include <utility>

#include "json.hpp"
#include "json_scan.hpp"

namespace zav {

using scan::hex4;
using scan::plainRun;
using scan::Run;

namespace detail {

std::size_t skipWhitespace(std::string_view s, std::size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) ++pos;
  return pos;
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

std::string at(std::string_view what, std::size_t pos) {
  std::string text(what);
  text.append(" at byte offset ");
  text.append(std::to_string(pos));
  return text;
}

// Past the closing quote of the string that opens at s[pos]; or, with `bad`
// set, the offset of the first byte that breaks the grammar.
std::size_t scanString(std::string_view s, std::size_t pos, bool& bad) {
  ++pos;
  while (true) {
    pos += plainRun<Run::validating>(s, pos);
    if (pos >= s.size()) break;
    const char c = s[pos];
    if (c == '"') return pos + 1;
    if (c != '\\') break;  // a raw control byte
    if (pos + 1 >= s.size()) break;
    const char e = s[pos + 1];
    if (e == 'u') {
      if (hex4(s, pos + 2) < 0) break;
      pos += 6;
    } else if (scan::unescaped(e) != 0) {
      pos += 2;
    } else {
      break;
    }
  }
  bad = true;
  return pos;
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t digits(std::string_view s, std::size_t pos) {
  while (pos < s.size() && isDigit(s[pos])) ++pos;
  return pos;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? and nothing looser.
std::size_t scanNumber(std::string_view s, std::size_t pos, bool& bad) {
  if (s[pos] == '-') ++pos;
  if (pos >= s.size() || !isDigit(s[pos])) {
    bad = true;
    return pos;
  }
  pos = s[pos] == '0' ? pos + 1 : digits(s, pos);
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t start = ++pos;
    pos = digits(s, pos);
    if (pos == start) {
      bad = true;
      return pos;
    }
  }
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    const std::size_t start = pos;
    pos = digits(s, pos);
    if (pos == start) bad = true;
  }
  return pos;
}

}  // namespace

Result<void> validate(std::string_view s) {
  using detail::skipWhitespace;
  // One byte per open container: '{' or '['. Bounded, so no recursion and
  // no allocation however deep a hostile body nests.
  char open[maxNestingDepth];
  std::size_t depth = 0;
  std::size_t pos = skipWhitespace(s, 0);
  if (pos == s.size()) return fail("no JSON value");
  bool bad = false;

  // Either a value is expected at `pos`, or one has just ended before it.
  while (true) {
    // --- a value ---
    if (pos >= s.size()) return fail(at("unexpected end of JSON", pos));
    const char c = s[pos];
    if (c == '{' || c == '[') {
      if (depth == maxNestingDepth) return fail(at("nesting deeper than 10000 levels", pos));
      open[depth++] = c;
      pos = skipWhitespace(s, pos + 1);
      const char close = c == '{' ? '}' : ']';
      if (pos < s.size() && s[pos] == close) {
        --depth;
        ++pos;
      } else if (c == '[') {
        continue;
      } else {
        goto member;
      }
    } else if (c == '"') {
      pos = scanString(s, pos, bad);
    } else if (c == '-' || isDigit(c)) {
      pos = scanNumber(s, pos, bad);
    } else if (s.substr(pos, 4) == "true" || s.substr(pos, 4) == "null") {
      pos += 4;
    } else if (s.substr(pos, 5) == "false") {
      pos += 5;
    } else {
      bad = true;
    }
    if (bad) return fail(at("invalid JSON", pos));

    // --- after a value: a separator, a closing bracket, or the end ---
    while (true) {
      pos = skipWhitespace(s, pos);
      if (depth == 0) {
        if (pos != s.size()) return fail(at("data after the JSON value", pos));
        return {};
      }
      if (pos >= s.size()) return fail(at("unexpected end of JSON", pos));
      const char close = open[depth - 1] == '{' ? '}' : ']';
      if (s[pos] == close) {
        --depth;
        ++pos;
        continue;
      }
      if (s[pos] != ',') return fail(at("invalid JSON", pos));
      pos = skipWhitespace(s, pos + 1);
      if (open[depth - 1] == '[') break;
      goto member;
    }
    continue;

  member:
    // A member name, a colon, then the value on the next turn.
    if (pos >= s.size() || s[pos] != '"') return fail(at("invalid JSON", pos));
    pos = scanString(s, pos, bad);
    if (bad) return fail(at("invalid JSON", pos));
    pos = skipWhitespace(s, pos);
    if (pos >= s.size() || s[pos] != ':') return fail(at("invalid JSON", pos));
    pos = skipWhitespace(s, pos + 1);
  }
}

namespace {

// Compares a raw member name with `lowerName`, decoding only when it holds
// an escape or non-ASCII: replies may carry thousands of members.
bool memberIs(std::string_view rawName, std::string_view lowerName) {
  const std::string_view inner = rawName.substr(1, rawName.size() - 2);
  if (plainRun<Run::decoding>(inner, 0) == inner.size()) return nameMatches(inner, lowerName);
  const std::optional<std::string> name = decodeString(rawName);
  return name && nameMatches(*name, lowerName);
}

std::unexpected<Error> decodeError(std::string_view what) {
  std::string text("decode reply: ");
  text.append(what);
  return fail(std::move(text));
}

}  // namespace

Result<response> decodeResponse(std::string_view body) {
  if (auto valid = validate(body); !valid) return decodeError(valid.error().text);
  response resp;
  const std::size_t start = detail::skipWhitespace(body, 0);
  if (body[start] == 'n') return resp;  // a bare null: no error, no result
  if (body[start] != '{') return decodeError("reply is not a JSON object or null");

  // Every matching member sets its field, a later one overwriting an
  // earlier; a second "error" object replaces the first whole.
  bool badError = false;
  bool badMessage = false;
  forEachMember(body, [&](std::string_view name, std::string_view value) {
    if (memberIs(name, "result")) {
      resp.Result = value;
    } else if (memberIs(name, "error")) {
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

}  // namespace zav
