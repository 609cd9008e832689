// Decoding JSON strings: checked, for text that has not passed the
// validator, and unchecked, for a validated reply's result.
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "json.hpp"
#include "json_scan.hpp"
#include "json_unescape.hpp"

namespace zav {
namespace {

// Writes the text at `at`: over the JSON string it is decoded from, which is
// safe while it never outgrows what has been read, or into room of its own.
struct Cursor {
  char* at;
  void append(const char* p, std::size_t n) {
    if (p != at) std::memmove(at, p, n);
    at += n;
  }
};

// Decodes the JSON string raw (quotes included) onto out; false if raw is
// no well-formed string. Each escape is read as the walk's decoder reads
// the escapes near a body's end, every bound checked.
template <class Scan>
[[gnu::always_inline]] inline bool decodeInto(std::string_view raw, Cursor& out) {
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
      out.at = text::put(out.at, text::replacementBytes, 3);
      ++p;
      continue;
    }
    if (c != '\\') return false;  // raw control byte
    // Escapes often come one after another.
    do {
      p = text::unescapeOne(p, end, out.at);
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

// Where the text at p ends when it is a few ASCII bytes before an escape or
// the closing quote, as text() would find, in one look at eight bytes;
// nullptr for any other text. In a validated string no control byte is left
// for text() to stop at.
inline const char* shortText(const char* p, const char* end) {
  if (std::endian::native != std::endian::little || end - p < 8) return nullptr;
  std::uint64_t bytes;
  std::memcpy(&bytes, p, 8);
  // The lowest byte each finds is exact; above it one may be found wrongly.
  const auto zero = [](std::uint64_t x) { return (x - 0x0101010101010101U) & ~x & 0x8080808080808080U; };
  const std::uint64_t stops =
      zero(bytes ^ 0x2222222222222222U) | zero(bytes ^ 0x5C5C5C5C5C5C5C5CU) | (bytes & 0x8080808080808080U);
  if (stops == 0) return nullptr;
  const char* const stop = p + std::countr_zero(stops) / 8;
  return static_cast<unsigned char>(*stop) < 0x80 ? stop : nullptr;
}

template <Scanner scanner>
using Scan = std::conditional_t<scanner == Scanner::fast, scan::Fast, scan::Plain>;
}  // namespace

std::optional<std::string> decodeString(std::string_view raw) {
  if (raw == "null") return std::string();
  if (raw.size() < 2 || raw.front() != '"') return std::nullopt;
  // Room for every byte to become U+FFFD, and for the four-byte stores the
  // decoder writes a character with.
  bool valid = false;
  std::string out;
  out.resize_and_overwrite(3 * raw.size(), [&](char* room, std::size_t) {
    Cursor to{room};
    valid = decodeInto<scan::Fast>(raw, to);
    return valid ? static_cast<std::size_t>(to.at - room) : 0;
  });
  if (!valid) return std::nullopt;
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
  char* at = out;  // a local, so that it stays in a register
  while (true) {
    const char* run = shortText(p, end);
    if (run == nullptr) run = Scan<scanner>::text(p, end);
    if (const auto n = static_cast<std::size_t>(run - p); n != 0) {
      // Text between escapes is often a few bytes: copied as eight, which
      // land where nothing is left to read, rather than by a call.
      if (n <= 8 && end - p >= 8 && (out != raw.data() || p - at >= 8)) {
        std::uint64_t bytes;
        std::memcpy(&bytes, p, 8);
        std::memcpy(at, &bytes, 8);
      } else if (p != at) {
        std::memmove(at, p, n);
      }
      at += n;
    }
    p = run;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return static_cast<std::size_t>(at - out);
    if (c >= 0x80) {  // no valid sequence begins here
      at = text::put(at, text::replacementBytes, 3);
      ++p;
      continue;
    }
    do {
      if (p[1] != 'u') {
        *at++ = scan::unescaped(p[1]);
        p += 2;
        continue;
      }
      // Validated: a high surrogate's low half, if any, is whole.
      p = text::putCodePoint(static_cast<std::uint32_t>(scan::hex4At(p + 2)), p, end, at);
    } while (*p == '\\');
  }
}
template std::size_t decodeStringTo<Scanner::fast>(std::string_view, char*);
template std::size_t decodeStringTo<Scanner::plain>(std::string_view, char*);

}  // namespace zav
