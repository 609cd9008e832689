// A JSON string decoded apart from a reply's walk (a member name, an error
// message) by the walk's own scanner of strings, which also checks it; and
// broken UTF-8 replaced in a string result decoded over itself.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"
#include "json_pull.hpp"
#include "json_strings.hpp"

namespace zav {
namespace {

// Writes the character at p, before end, at `out`: a valid sequence as it
// is, a byte of none as U+FFFD; past it.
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

// Decodes the JSON string that fills `size` bytes at `bytes` over them, in
// room for three bytes a byte that broken UTF-8 may take: the text's
// length, or nullopt when they are not one string alone.
std::optional<std::size_t> decodeOverItself(char* bytes, std::size_t size) {
  NestingRoom room;
  Walk<blocks::Fast> walk(std::string_view(bytes, size), room);
  const Result<char> first = walk.value();
  if (!first || *first != '"') return std::nullopt;
  const Result<DecodedString> decoded = walk.decodeOver(bytes);
  if (!decoded || decoded->raw.size() != size) return std::nullopt;
  // The text begins past where the opening quote was.
  const std::size_t done = decoded->text.size();
  std::memmove(bytes, decoded->text.data(), done);
  if (decoded->rest.empty()) return done;
  // What is left is rewritten from a copy, as it grows over itself.
  const std::string rest(decoded->rest);
  return done + repairUtf8To(rest, bytes + done);
}

}  // namespace

std::optional<std::string> decodeString(std::string_view raw) {
  if (raw == "null") return std::string();
  if (raw.size() < 2 || raw.front() != '"') return std::nullopt;
  // Room for every byte to become U+FFFD, not zeroed first.
  bool valid = false;
  std::string out;
  out.resize_and_overwrite(3 * raw.size(), [&](char* room, std::size_t) {
    std::memcpy(room, raw.data(), raw.size());
    const std::optional<std::size_t> n = decodeOverItself(room, raw.size());
    valid = n.has_value();
    return n.value_or(0);
  });
  if (!valid) return std::nullopt;
  return out;
}

std::size_t decodeStringTo(std::string_view raw, char* out) {
  if (out != raw.data()) std::memcpy(out, raw.data(), raw.size());
  return decodeOverItself(out, raw.size()).value_or(0);
}

std::size_t repairUtf8To(std::string_view text, char* out) {
  char* const start = out;
  for (const char* p = text.data(); p < text.data() + text.size();) p = putCharacter(p, text.data() + text.size(), out);
  return static_cast<std::size_t>(out - start);
}

}  // namespace zav
