#include "json.hpp"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "json_scan.hpp"

namespace zav {
namespace {

using scan::hex4;
using scan::Run;

template <class Out>
[[gnu::always_inline]] inline void appendUtf8(Out& out, std::uint32_t cp) {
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

// Writes the text at `at`: over the JSON string it is decoded from, which is
// safe while it never outgrows what has been read, or into room of its own.
struct Cursor {
  char* at;
  void append(const char* p, std::size_t n) {
    if (p != at) std::memmove(at, p, n);
    at += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void push_back(char c) { *at++ = c; }
};

// Decodes the escape at p (a backslash) onto out; past it, or nullptr when
// it is no escape. In a string already validated every escape is whole and
// the closing quote comes after it, so nothing is checked.
template <bool validated = false, class Out>
[[gnu::always_inline]] inline const char* decodeEscape(const char* p, const char* end, Out& out) {
  if (!validated && end - p < 2) return nullptr;
  const char e = p[1];
  if (const char byte = scan::unescaped(e); byte != 0) {
    out.push_back(byte);
    return p + 2;
  }
  if (e != 'u') return nullptr;
  const long cp = validated ? scan::validHex4(p + 2) : hex4(p + 2, end);
  if (!validated && cp < 0) return nullptr;
  p += 6;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // Only a low surrogate escape right after completes the pair; anything
    // else leaves this one alone and is read on its own.
    if ((validated || end - p >= 2) && p[0] == '\\' && p[1] == 'u') {
      const long low = validated ? scan::validHex4(p + 2) : hex4(p + 2, end);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUtf8(out, static_cast<std::uint32_t>(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00)));
        return p + 6;
      }
    }
    out.append(replacement);
  } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
    out.append(replacement);
  } else {
    appendUtf8(out, static_cast<std::uint32_t>(cp));
  }
  return p;
}

// Decodes the JSON string raw (quotes included) onto out; false if raw is
// no well-formed string.
template <class Scan, class Out>
[[gnu::always_inline]] inline bool decodeInto(std::string_view raw, Out& out) {
  const char* p = raw.data() + 1;
  const char* const end = raw.data() + raw.size();
  while (true) {
    const char* const run = Scan::text(p, end);
    if (run != p) out.append(p, static_cast<std::size_t>(run - p));
    p = run;
    if (p == end) return false;  // no closing quote
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1 == end;
    if (c >= 0x80) {  // no valid sequence begins here
      out.append(replacement);
      ++p;
      continue;
    }
    if (c != '\\') return false;  // raw control byte
    // Escapes often come one after another.
    do {
      p = decodeEscape(p, end, out);
      if (p == nullptr) return false;
    } while (p < end && *p == '\\');
  }
}

// Whether the JSON string raw can be decoded over itself: only an invalid
// UTF-8 byte grows, into the three bytes of U+FFFD.
bool fitsInPlace(std::string_view raw) {
  const char* p = raw.data() + 1;
  const char* const end = raw.data() + raw.size();
  while (true) {
    p = scan::Fast::text(p, end);
    if (p == end) return true;
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
    p += *p == '\\' ? 2 : 1;
  }
}

template <Scanner scanner>
using Scan = std::conditional_t<scanner == Scanner::fast, scan::Fast, scan::Plain>;

}  // namespace

std::size_t utf8SequenceLength(std::string_view s) { return scan::utf8Length(s.data(), s.data() + s.size()); }

void appendString(std::string& out, std::string_view s) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char* const from = s.data() + pos;
    const auto run = static_cast<std::size_t>(scan::Fast::run<Run::encoding>(from, s.data() + s.size()) - from);
    out.append(from, run);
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
  // Room for every byte escaped at six, the most any escape takes: a
  // reallocation would free a block still holding the values, token
  // included, out of reach of any wipe.
  std::size_t room = 32 + 6 * req.Method.size();
  for (const auto& [key, value] : req.Params) room += 6 * (key.size() + value.size()) + 6;
  out.reserve(room);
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

void wipe(std::string& text) {
  // All of the storage, not just the text: a shorter value assigned over a
  // longer one leaves the longer one's tail behind the terminator.
  ::explicit_bzero(text.data(), text.capacity() + 1);
  text.clear();
}

void wipe(request& req) {
  for (auto& entry : req.Params) wipe(entry.second);
}

std::optional<std::string> decodeString(std::string_view raw) {
  if (raw == "null") return std::string();
  if (raw.size() < 2 || raw.front() != '"') return std::nullopt;
  std::string out;
  out.reserve(raw.size() - 2);
  if (!decodeInto<scan::Fast>(raw, out)) return std::nullopt;
  return out;
}

bool decodeStringInPlace(std::string& raw) {
  if (raw == "null") {
    raw.clear();
    return true;
  }
  if (raw.size() < 2 || raw.front() != '"') return false;
  if (!fitsInPlace(raw)) {
    std::optional<std::string> text = decodeString(raw);
    if (text) raw = std::move(*text);
    return text.has_value();
  }
  Cursor out{raw.data()};
  if (!decodeInto<scan::Fast>(raw, out)) return false;
  raw.resize(static_cast<std::size_t>(out.at - raw.data()));
  return true;
}

template <Scanner scanner>
std::size_t decodeStringTo(std::string_view raw, char* out) {
  // Validated, so every escape is whole and the closing quote is the last
  // byte: nothing needs checking, and no look can pass the end.
  const char* p = raw.data() + 1;
  const char* const end = raw.data() + raw.size();
  Cursor cursor{out};  // a local, so that it stays in a register
  while (true) {
    const char* const run = Scan<scanner>::text(p, end);
    if (run != p) cursor.append(p, static_cast<std::size_t>(run - p));
    p = run;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return static_cast<std::size_t>(cursor.at - out);
    if (c >= 0x80) {  // no valid sequence begins here
      cursor.append(replacement);
      ++p;
      continue;
    }
    do {
      if (p[1] != 'u') {
        cursor.push_back(scan::unescaped(p[1]));
        p += 2;
      } else {
        p = decodeEscape<true>(p, end, cursor);
      }
    } while (*p == '\\');
  }
}
template std::size_t decodeStringTo<Scanner::fast>(std::string_view, char*);
template std::size_t decodeStringTo<Scanner::plain>(std::string_view, char*);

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

}  // namespace zav
