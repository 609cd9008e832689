// Reading a reply: the validating pass, which reads the "error" members as
// it passes them and may decode a string "result" over itself; and the text
// a run prints of a reply.
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "client.hpp"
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

void readError(Found& found, std::string_view value) {
  // Every matching member sets the field, a later one overwriting an
  // earlier; a second "error" object replaces the first whole.
  if (value == "null") {
    found.error.reset();
    return;
  }
  if (value.front() != '{') {
    found.badError = true;
    return;
  }
  found.error.emplace();
  forEachMember(value, [&](std::string_view name, std::string_view member) {
    if (!memberIs(name, "message")) return;
    // A null is the empty text, as an absent message is, and like any
    // later member it replaces what an earlier one set.
    if (member.front() != '"' && member != "null") {
      found.badMessage = true;
    } else if (std::optional<std::string> text = decodeString(member)) {
      found.error->Message = std::move(*text);
    }
  });
}

namespace {

template <Scanner scanner>
Result<response> readResponse(std::string_view body, char* storage, NestingRoom* nesting) {
  Found found;
  found.storage = storage;
  found.nesting = nesting;
  if (auto valid = scanDocument<scanner>(body, found); !valid) return decodeError(valid.error().text);
  response resp;
  const char first = *scan::skipWhitespace(body.data(), body.data() + body.size());
  if (first == 'n') return resp;  // a bare null: no error, no result
  if (first != '{') return decodeError("reply is not a JSON object or null");
  if (found.badError) return decodeError("\"error\" is not an object or null");
  if (found.badMessage) return decodeError("\"message\" is not a string or null");
  resp.Result = found.result;
  resp.ResultMarks = found.resultMarks;
  resp.Decoded = found.decoded;
  resp.Text = found.text;
  resp.Rest = found.rest;
  resp.Error = std::move(found.error);
  return resp;
}

}  // namespace

template <Scanner scanner>
Result<response> decodeResponse(std::string_view body) {
  return readResponse<scanner>(body, nullptr, nullptr);
}
template Result<response> decodeResponse<Scanner::fast>(std::string_view);
template Result<response> decodeResponse<Scanner::plain>(std::string_view);

template <Scanner scanner>
Result<response> decodeResponseIn(std::span<char> body, NestingRoom* nesting) {
  return readResponse<scanner>(std::string_view(body.data(), body.size()), body.data(), nesting);
}
template Result<response> decodeResponseIn<Scanner::fast>(std::span<char>, NestingRoom*);
template Result<response> decodeResponseIn<Scanner::plain>(std::span<char>, NestingRoom*);

// --- the text a run prints -------------------------------------------------

Result<std::string> resultText(std::string_view body) {
  std::string copy(body);
  std::string spill;
  auto text = resultTextIn(copy, spill);
  if (!text) return std::unexpected(text.error());
  return std::string(*text);
}

template <Scanner scanner>
Result<std::string_view> resultTextIn(std::span<char> body, std::string& spill, NestingRoom* nesting) {
  auto resp = decodeResponseIn<scanner>(body, nesting);
  if (!resp) return std::unexpected(resp.error());

  if (std::optional<responseError>& error = resp->Error; error.has_value()) return fail(std::move(error->Message));
  if (resp->Decoded) {
    if (resp->Rest.empty()) return resp->Text;
    // Text that grew past what was read of it, from a byte of no valid
    // UTF-8 on: decoded again, where it has room.
    const std::size_t done = resp->Text.size();
    spill.resize(done + 3 * resp->Rest.size());
    std::memcpy(spill.data(), resp->Text.data(), done);
    return std::string_view(spill.data(), done + decodeStringTo<scanner>(resp->Rest, spill.data() + done));
  }
  // A result of another kind prints as its raw text.
  const std::string_view raw = resp->Result;
  return raw == "null" ? std::string_view() : raw;
}
template Result<std::string_view> resultTextIn<Scanner::fast>(std::span<char>, std::string&, NestingRoom*);
template Result<std::string_view> resultTextIn<Scanner::plain>(std::span<char>, std::string&, NestingRoom*);

}  // namespace zav
