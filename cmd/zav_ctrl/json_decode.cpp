// A JSON string decoded apart from a reply's walk (a member name, an error
// message) by the walk's own scanner of strings, which also checks it; and
// broken UTF-8 replaced in a string result decoded over itself.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"
#include "json_pull.hpp"
#include "json_scan.hpp"
#include "json_strings.hpp"

namespace zav {
namespace {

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
  if (!raw.starts_with('"')) return std::nullopt;
  // Room for every byte to become U+FFFD, not zeroed first.
  std::optional<std::size_t> n;
  std::string out;
  out.resize_and_overwrite(3 * raw.size(), [&](char* room, std::size_t) {
    std::memcpy(room, raw.data(), raw.size());
    n = decodeOverItself(room, raw.size());
    return n.value_or(0);
  });
  if (!n) return std::nullopt;
  return out;
}

std::size_t decodeStringTo(std::string_view raw, char* out) {
  if (out != raw.data()) std::memcpy(out, raw.data(), raw.size());
  return decodeOverItself(out, raw.size()).value_or(0);
}

std::size_t repairUtf8To(std::string_view text, char* out) {
  char* const start = out;
  for (const char *p = text.data(), *end = p + text.size(); p < end;) {
    const std::size_t n = scan::utf8Length(p, end);
    if (n == 0) {
      out = strings::putUtf8(out, strings::replacement);
      ++p;
    }
    for (std::size_t i = 0; i < n; ++i) *out++ = *p++;
  }
  return static_cast<std::size_t>(out - start);
}

}  // namespace zav
