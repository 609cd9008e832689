#include "json.hpp"

#include <cstdint>
#include <cstring>

#include "json_scan.hpp"

namespace zav {
namespace {

using scan::hex4;
using scan::isContinuation;
using scan::plainRun;
using scan::Run;

template <class Out>
void appendUtf8(Out& out, std::uint32_t cp) {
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

// Writes the text over the JSON string it is decoded from. Safe as long as
// it never outgrows what has been read, which fitsInPlace makes sure of.
struct Overwrite {
  char* base;
  std::size_t size = 0;
  void append(const char* p, std::size_t n) {
    std::memmove(base + size, p, n);
    size += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void push_back(char c) { base[size++] = c; }
};

// Whether the JSON string raw can be decoded over itself: no escape decodes
// to more bytes than it takes, and only an invalid UTF-8 byte grows, into
// the three bytes of U+FFFD.
bool fitsInPlace(std::string_view raw) {
  // Most results are ASCII, as one quick pass without branches shows.
  unsigned char any = 0;
  for (const char c : raw) any |= static_cast<unsigned char>(c);
  if (any < 0x80) return true;
  std::size_t pos = 1;
  while (true) {
    pos += plainRun<Run::decoding>(raw, pos);
    if (pos >= raw.size()) return true;
    const auto c = static_cast<unsigned char>(raw[pos]);
    if (c < 0x80) {
      pos += c == '\\' ? 2 : 1;
    } else if (const std::size_t len = utf8SequenceLength(raw.substr(pos)); len != 0) {
      pos += len;
    } else {
      return false;
    }
  }
}

// Decodes the JSON string raw (quotes included) onto out; false if raw is
// no well-formed string.
template <class Out>
bool decodeInto(std::string_view raw, Out& out) {
  std::size_t pos = 1;
  while (true) {
    const std::size_t run = plainRun<Run::decoding>(raw, pos);
    if (run != 0) out.append(raw.data() + pos, run);
    pos += run;
    if (pos >= raw.size()) return false;  // no closing quote
    const auto c = static_cast<unsigned char>(raw[pos]);
    if (c == '"') return pos + 1 == raw.size();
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
    if (c != '\\' || pos + 1 >= raw.size()) return false;  // raw control byte
    const char e = raw[pos + 1];
    pos += 2;
    if (const char byte = scan::unescaped(e); byte != 0) {
      out.push_back(byte);
      continue;
    }
    if (e != 'u') return false;
    const long cp = hex4(raw, pos);
    if (cp < 0) return false;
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
  if (!decodeInto(raw, out)) return std::nullopt;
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
  Overwrite out{raw.data()};
  if (!decodeInto(raw, out)) return false;
  raw.resize(out.size);
  return true;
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

}  // namespace zav
