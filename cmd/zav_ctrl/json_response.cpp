// Reading a reply: the validating pass, then the "error" object's members
// when there is one.
#include <optional>
#include <string>
#include <utility>

#include "json.hpp"
#include "json_document.hpp"
#include "json_scan.hpp"

namespace zav {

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

// Compares a raw member name with `lowerName`, decoding only when it holds
// an escape or non-ASCII: replies may carry thousands of members.
bool memberIs(std::string_view rawName, std::string_view lowerName) {
  const std::string_view inner = rawName.substr(1, rawName.size() - 2);
  if (scan::Fast::run<scan::Run::encoding>(inner.data(), inner.data() + inner.size()) == inner.data() + inner.size()) {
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
  if (auto valid = scanDocument<scanner>(body, found); !valid) return decodeError(valid.error().text);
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
