#include "json.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

namespace zav {
namespace {

// Which bytes end a run of bytes that can be copied or skipped as they are.
// Every kind stops at the quotation mark, the backslash and control bytes.
enum class Run : std::uint8_t {
  validating,  // raw non-ASCII passes; it is only checked when decoded
  decoding,    // non-ASCII stops the run so that it can be checked
  encoding,    // as decoding, and also '<', '>' and '&', which we escape
};

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

constexpr std::uint64_t hasZero(std::uint64_t w) { return (w - ones) & ~w & highs; }
constexpr std::uint64_t hasByte(std::uint64_t w, unsigned char c) { return hasZero(w ^ (ones * c)); }
// Exact as a yes/no answer for n <= 128.
constexpr std::uint64_t hasLess(std::uint64_t w, unsigned char n) { return (w - ones * n) & ~w & highs; }

template <Run kind>
constexpr bool stops(unsigned char c) {
  if (c < 0x20 || c == '"' || c == '\\') return true;
  if constexpr (kind != Run::validating) {
    if (c >= 0x80) return true;
  }
  if constexpr (kind == Run::encoding) {
    if (c == '<' || c == '>' || c == '&') return true;
  }
  return false;
}

// Length of the run at s[pos] that needs no attention, eight bytes a step:
// replies and tokens are mostly long plain runs.
template <Run kind>
std::size_t plainRun(std::string_view s, std::size_t pos) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = pos;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, 8);
    std::uint64_t hit = hasLess(w, 0x20) | hasByte(w, '"') | hasByte(w, '\\');
    if constexpr (kind != Run::validating) hit |= w & highs;
    if constexpr (kind == Run::encoding) hit |= hasByte(w, '<') | hasByte(w, '>') | hasByte(w, '&');
    if (hit != 0) break;
  }
  while (i < n && !stops<kind>(static_cast<unsigned char>(p[i]))) ++i;
  return i - pos;
}

constexpr bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at s[pos], or -1.
long hex4(std::string_view s, std::size_t pos) {
  if (pos + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int h = hexValue(s[pos + i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

std::size_t utf8SequenceLength(std::string_view s) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c0 = at(0);
  if (c0 < 0x80) return 1;
  if (c0 < 0xC2) return 0;  // continuation byte or overlong two-byte form
  if (c0 < 0xE0) return s.size() >= 2 && isContinuation(at(1)) ? 2 : 0;
  if (c0 < 0xF0) {
    // E0 would be overlong below A0; ED above 9F would encode a surrogate.
    const unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;
    return s.size() >= 3 && at(1) >= lo && at(1) <= hi && isContinuation(at(2)) ? 3 : 0;
  }
  if (c0 < 0xF5) {
    // F0 would be overlong below 90; F4 above 8F would pass U+10FFFF.
    const unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
    return s.size() >= 4 && at(1) >= lo && at(1) <= hi && isContinuation(at(2)) && isContinuation(at(3)) ? 4 : 0;
  }
  return 0;
}

void appendString(std::string& out, std::string_view s) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t run = plainRun<Run::encoding>(s, pos);
    out.append(s.substr(pos, run));
    pos += run;
    if (pos == s.size()) break;
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x80) {
      const std::size_t len = utf8SequenceLength(s.substr(pos));
      if (len == 0) {
        out.append("\\ufffd");
        ++pos;
      } else {
        const std::string_view seq = s.substr(pos, len);
        if (seq == "\xE2\x80\xA8") {
          out.append("\\u2028");
        } else if (seq == "\xE2\x80\xA9") {
          out.append("\\u2029");
        } else {
          out.append(seq);
        }
        pos += len;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:  // other control bytes, '<', '>' and '&'
        out.append("\\u00");
        out.push_back(hexDigits[c >> 4]);
        out.push_back(hexDigits[c & 0xF]);
    }
    ++pos;
  }
  out.push_back('"');
}

std::string encodeRequest(const request& req) {
  std::string out;
  std::size_t guess = 32 + req.Method.size();
  for (const auto& [key, value] : req.Params) guess += key.size() + value.size() + 6;
  out.reserve(guess);
  out.append("{\"method\":");
  appendString(out, req.Method);
  if (!req.Params.empty()) {
    out.append(",\"params\":{");
    bool first = true;
    for (const auto& [key, value] : req.Params) {
      if (!first) out.push_back(',');
      first = false;
      appendString(out, key);
      out.push_back(':');
      appendString(out, value);
    }
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

std::optional<std::string> decodeString(std::string_view raw) {
  if (raw == "null") return std::string();
  if (raw.size() < 2 || raw.front() != '"') return std::nullopt;
  std::string out;
  out.reserve(raw.size() - 2);
  std::size_t pos = 1;
  while (true) {
    const std::size_t run = plainRun<Run::decoding>(raw, pos);
    out.append(raw.substr(pos, run));
    pos += run;
    if (pos >= raw.size()) return std::nullopt;  // no closing quote
    const auto c = static_cast<unsigned char>(raw[pos]);
    if (c == '"') {
      if (pos + 1 != raw.size()) return std::nullopt;
      return out;
    }
    if (c >= 0x80) {
      const std::size_t len = utf8SequenceLength(raw.substr(pos));
      if (len == 0) {
        out.append(replacement);
        ++pos;
      } else {
        out.append(raw.substr(pos, len));
        pos += len;
      }
      continue;
    }
    if (c != '\\' || pos + 1 >= raw.size()) return std::nullopt;  // raw control byte
    const char e = raw[pos + 1];
    pos += 2;
    switch (e) {
      case '"': out.push_back('"'); continue;
      case '\\': out.push_back('\\'); continue;
      case '/': out.push_back('/'); continue;
      case 'b': out.push_back('\b'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'r': out.push_back('\r'); continue;
      case 't': out.push_back('\t'); continue;
      case 'u': break;
      default: return std::nullopt;
    }
    const long cp = hex4(raw, pos);
    if (cp < 0) return std::nullopt;
    pos += 4;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // Only a low surrogate escape right after completes the pair; anything
      // else leaves this one alone and is read on its own.
      if (pos + 1 < raw.size() && raw[pos] == '\\' && raw[pos + 1] == 'u') {
        const long low = hex4(raw, pos + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          appendUtf8(out, static_cast<std::uint32_t>(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00)));
          pos += 6;
          continue;
        }
      }
      out.append(replacement);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      out.append(replacement);
    } else {
      appendUtf8(out, static_cast<std::uint32_t>(cp));
    }
  }
}

bool nameMatches(std::string_view decodedName, std::string_view lowerName) {
  std::size_t i = 0;
  for (const char want : lowerName) {
    if (i >= decodedName.size()) return false;
    const auto c = static_cast<unsigned char>(decodedName[i]);
    if (c < 0x80) {
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c);
      if (lower != want) return false;
      ++i;
      continue;
    }
    // The only characters outside ASCII that fold onto an ASCII letter.
    const std::string_view rest = decodedName.substr(i);
    if (want == 's' && rest.starts_with("\xC5\xBF")) {  // U+017F LATIN SMALL LETTER LONG S
      i += 2;
    } else if (want == 'k' && rest.starts_with("\xE2\x84\xAA")) {  // U+212A KELVIN SIGN
      i += 3;
    } else {
      return false;
    }
  }
  return i == decodedName.size();
}

namespace detail {

std::size_t skipWhitespace(std::string_view s, std::size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) ++pos;
  return pos;
}

namespace {
// Past the closing quote of the validated string that opens at s[pos].
std::size_t skipString(std::string_view s, std::size_t pos) {
  ++pos;
  while (pos < s.size()) {
    pos += plainRun<Run::validating>(s, pos);
    if (pos >= s.size()) break;
    if (s[pos] == '"') return pos + 1;
    pos += s[pos] == '\\' ? 2 : 1;
  }
  return s.size();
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

// Past the closing quote of the string that opens at s[pos], or the offset
// of the first byte that breaks the grammar, negated through `bad`.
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
    } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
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
  // earlier; a second "error" object merges into the first.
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
        if (!resp.Error) resp.Error.emplace();
        forEachMember(value, [&](std::string_view innerName, std::string_view innerValue) {
          if (!memberIs(innerName, "message")) return;
          // A null leaves the text as it was: empty unless an earlier
          // member set it.
          if (innerValue.front() != '"' && innerValue != "null") {
            badMessage = true;
          } else if (std::optional<std::string> text = decodeString(innerValue)) {
            if (innerValue != "null") resp.Error->Message = std::move(*text);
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
