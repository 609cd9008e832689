// Decoding a JSON string held apart from the walk: a member name or an
// error message, checked throughout, so it also serves text that has not
// passed the walk; and a string result decoded over itself, written again
// with its broken UTF-8 replaced.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"
#include "json_strings.hpp"

namespace zav {
namespace {

// Writes the character at p, before end, at `out`: a valid sequence as it
// is, a byte of none as U+FFFD. Past it.
const char* putCharacter(const char* p, const char* end, char*& out) {
  if (static_cast<unsigned char>(*p) < 0x80) {
    *out++ = *p;
    return p + 1;
  }
  const std::size_t n = utf8SequenceLength(std::string_view(p, static_cast<std::size_t>(end - p)));
  if (n == 0) {
    out = strings::putUtf8(out, strings::replacement);
    return p + 1;
  }
  std::memmove(out, p, n);
  out += n;
  return p + n;
}

// Writes the text of the JSON string `raw` (quotes included) at `out`, which
// may be raw's own bytes when it holds no broken UTF-8; past the text, or
// nullptr when raw is no well-formed string.
char* decodeInto(std::string_view raw, char* out) {
  const char* p = raw.data() + 1;
  const char* const end = raw.data() + raw.size();
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1 == end ? out : nullptr;
    if (c == '\\') {
      p = strings::decodeEscape(p, end, out);
      if (p == nullptr) return nullptr;
    } else if (c < 0x20) {
      return nullptr;  // a raw control byte
    } else {
      p = putCharacter(p, end, out);
    }
  }
  return nullptr;  // no closing quote
}

}  // namespace

std::optional<std::string> decodeString(std::string_view raw) {
  if (raw == "null") return std::string();
  if (raw.size() < 2 || raw.front() != '"') return std::nullopt;
  // Room for every byte to become U+FFFD.
  bool valid = false;
  std::string out;
  out.resize_and_overwrite(3 * raw.size(), [&](char* room, std::size_t) {
    char* const past = decodeInto(raw, room);
    valid = past != nullptr;
    return valid ? static_cast<std::size_t>(past - room) : 0;
  });
  if (!valid) return std::nullopt;
  return out;
}

std::size_t decodeStringTo(std::string_view raw, char* out) {
  char* const past = decodeInto(raw, out);
  return past == nullptr ? 0 : static_cast<std::size_t>(past - out);
}

std::size_t repairUtf8To(std::string_view text, char* out) {
  char* const start = out;
  for (const char* p = text.data(); p < text.data() + text.size();) p = putCharacter(p, text.data() + text.size(), out);
  return static_cast<std::size_t>(out - start);
}

}  // namespace zav
