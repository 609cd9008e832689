// Slow, byte-at-a-time versions of the JSON text rules, written from the
// rules themselves rather than from the client's code, so that the targets
// can compare the client's word-at-a-time scanners against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace zav::oracle {

// A broken invariant is a crash to libFuzzer, which then saves the input.
inline void check(bool ok, const char* what) {
  // Unlike assert, this test still runs in builds that define NDEBUG.
  if (ok) return;
  (void)std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0: decode the
// code point first, then refuse overlong forms, surrogates and anything
// past U+10FFFF.
inline std::size_t utf8Length(std::string_view s) {
  // Reads s[0] unchecked, so `s` must not be empty; the loops below call it only while pos is
  // short of the end.
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    len = 2;
    cp = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3;
    cp = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4;
    cp = lead & 0x07u;
  } else {
    // Reached by a stray continuation byte, 0x80 to 0xBF, and by 0xF8 and above, neither of which
    // can lead a sequence.
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and the test keeps the loop below within
  // bounds.
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // Indexed by len: the smallest code point that needs that many bytes. C0 80 decodes to 0, below
  // 0x80, so it is refused as overlong; ED A0 80 decodes to 0xD800 and is refused as a surrogate.
  static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Empty text counts as valid.
inline bool isUtf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t len = utf8Length(s.substr(pos));
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

inline constexpr std::string_view replacement = "\xEF\xBF\xBD";

// `s` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
inline std::string scrub(std::string_view s) {
  std::string out;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t len = utf8Length(s.substr(pos));
    if (len == 0) {
      out.append(replacement);
      // Steps over one byte only, so each bad byte gets its own replacement: E2 82 41 gives two
      // U+FFFD and then "A".
      ++pos;
    } else {
      out.append(s.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

// Steps exactly as scrub does, so the count equals the number of replacements scrub inserts.
inline std::size_t invalidBytes(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t len = utf8Length(s.substr(pos));
    count += len == 0 ? 1 : 0;
    pos += len == 0 ? 1 : len;
  }
  return count;
}

// Does not check for surrogates or values past U+10FFFF; the caller must rule them out. U+20AC
// takes the three-byte branch and gives E2 82 AC.
inline void appendCodePoint(std::string& out, std::uint32_t cp) {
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

// `s` as the request writer must write it, quotes included.
inline std::string encodeString(std::string_view s) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t len = utf8Length(s.substr(pos));
    // An invalid byte becomes a sequence of one, so pos moves on in every case.
    const std::string_view seq = s.substr(pos, len == 0 ? 1 : len);
    pos += seq.size();
    if (len == 0) {
      out.append("\\ufffd");
    } else if (seq == "\xE2\x80\xA8" || seq == "\xE2\x80\xA9") {
      // U+2028 and U+2029 differ only in their last byte, A8 or A9.
      out.append(seq.back() == '\xA8' ? "\\u2028" : "\\u2029");
    } else if (len > 1) {
      out.append(seq);
    } else {
      // Only ASCII gets this far, as invalid bytes and longer sequences were handled above.
      const auto c = static_cast<unsigned char>(seq[0]);
      char hex[8];
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            (void)std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out.append(hex);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
    }
  }
  out.push_back('"');
  return out;
}

// Returns -1 when fewer than four characters are left or one is not a hex digit; a valid result is
// at most 0xFFFF, so the two cannot be confused.
inline long hexDigits4(std::string_view s, std::size_t pos) {
  if (pos + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    const char c = s[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The text of the JSON string `raw` (exactly one string, quotes included,
// nothing around it), or nullopt when it breaks the grammar.
inline std::optional<std::string> decodeString(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '"') return std::nullopt;
  std::string out;
  std::size_t pos = 1;
  while (pos < raw.size()) {
    const auto c = static_cast<unsigned char>(raw[pos]);
    // The closing quote must be the last byte: "a"b is refused, not cut short.
    if (c == '"') return pos + 1 == raw.size() ? std::optional<std::string>(out) : std::nullopt;
    if (c < 0x20) return std::nullopt;
    if (c >= 0x80) {
      const std::size_t len = utf8Length(raw.substr(pos));
      out.append(len == 0 ? replacement : raw.substr(pos, len));
      pos += len == 0 ? 1 : len;
      continue;
    }
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      ++pos;
      continue;
    }
    if (pos + 1 >= raw.size()) return std::nullopt;
    const char e = raw[pos + 1];
    pos += 2;
    // The two strings run in parallel: the letter at index k of the first stands for the byte at
    // index k of the second, so n, at 5, gives a line feed.
    const std::string_view simple = "\"\\/bfnrt";
    const std::string_view meaning = "\"\\/\b\f\n\r\t";
    if (const std::size_t k = simple.find(e); k != std::string_view::npos) {
      out.push_back(meaning[k]);
      continue;
    }
    if (e != 'u') return std::nullopt;
    const long cp = hexDigits4(raw, pos);
    if (cp < 0) return std::nullopt;
    pos += 4;
    const bool high = cp >= 0xD800 && cp <= 0xDBFF;
    // Looks for a low half only after a high one; -1 falls outside the range tested next, so a
    // missing or malformed second escape counts as no pair.
    const long low = high && raw.substr(pos, 2) == "\\u" ? hexDigits4(raw, pos + 2) : -1;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      appendCodePoint(out, static_cast<std::uint32_t>(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00)));
      pos += 6;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      out.append(replacement);
    } else {
      appendCodePoint(out, static_cast<std::uint32_t>(cp));
    }
  }
  // The input ended before a closing quote.
  return std::nullopt;
}

inline std::string_view trimWhitespace(std::string_view s) {
  // Just the four whitespace characters of JSON; std::isspace would also take vertical tab and
  // form feed.
  const std::size_t first = s.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\n\r") - first + 1);
}

}  // namespace zav::oracle
