// Decoding a JSON string of a reply: escapes, surrogates and invalid UTF-8.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json.hpp"

namespace zav {
namespace {

using namespace std::string_literals;

const std::string kFffd = "\xEF\xBF\xBD";

std::string times(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

TEST(DecodeString, Table) {
  const struct {
    const char* why;
    std::string raw;
    std::optional<std::string> text;  // nullopt: not a string
  } cases[] = {
      // The escaped NUL is kept: three bytes.
      {"NUL", R"("a\u0000b")", "a\0b"s},
      // Every simple escape.
      {"simple escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      // \u escapes to one, two and three bytes, either hex case.
      {"\\u0041", R"("\u0041")", "A"},
      {"\\u00e9", R"("\u00e9")", "\xC3\xA9"},
      {"\\u07FF", R"("\u07FF")", "\xDF\xBF"},
      {"\\u0800", R"("\u0800")", "\xE0\xA0\x80"},
      {"\\u20AC", R"("\u20Ac")", "\xE2\x82\xAC"},
      {"\\uFFFF", R"("\uFFFF")", "\xEF\xBF\xBF"},
      // A surrogate pair combines into one character.
      {"pair", R"("\ud834\udd1e")", "\xF0\x9D\x84\x9E"},
      {"pair upper", R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},
      {"highest pair", R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
      // A lone high surrogate, and the escape after it read on its own.
      {"high high low", R"("\ud800\ud800\udc00")", kFffd + "\xF0\x90\x80\x80"},
      {"high alone", R"("\ud800")", kFffd},
      {"high then text", R"("\ud800x")", kFffd + "x"},
      {"high then escape", R"("\ud800\n")", kFffd + "\n"},
      {"high then BMP", R"("\ud800\u0041")", kFffd + "A"},
      {"high then escaped backslash", R"("\ud800\\udc00")", kFffd + "\\udc00"},
      // A lone low surrogate.
      {"low alone", R"("\udc00")", kFffd},
      {"low then high", R"("\udfff\ud800")", kFffd + kFffd},
      // Each invalid UTF-8 byte gives one U+FFFD.
      {"truncated 2", "\"\xC3\"", kFffd},
      {"truncated 3", "\"\xE2\x82\"", times(kFffd, 2)},
      {"truncated 4", "\"\xF0\x9D\x84\"", times(kFffd, 3)},
      {"overlong", "\"\xC0\xAF\xE0\x80\xAF\"", times(kFffd, 5)},
      {"encoded surrogate", "\"\xED\xA0\x80\"", times(kFffd, 3)},
      {"above U+10FFFF", "\"\xF4\x90\x80\x80\"", times(kFffd, 4)},
      {"lone continuation", "\"\x80\xBF\"", times(kFffd, 2)},
      {"FF", "\"\xFF\"", kFffd},
      // Valid sequences pass unchanged, also right after a bad byte.
      {"valid", "\"\xC3\xA9\xF0\x9F\x98\x80\"", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"bad then valid", "\"\xC3\xC3\xA9\"", kFffd + "\xC3\xA9"},
      // Long runs, past the eight-byte steps.
      {"long", R"("abcdefghijklmnop\nqrstuvwxyz")", "abcdefghijklmnop\nqrstuvwxyz"},
      {"long non-ASCII", "\"abcdefgh\xC3\xA9ijklmnop\xFF\"", "abcdefgh\xC3\xA9ijklmnop" + kFffd},
      // null is the empty text; other kinds are no string.
      {"null", "null", ""},
      {"empty", R"("")", ""},
      {"number", "42", std::nullopt},
      {"true", "true", std::nullopt},
      {"array", R"(["a"])", std::nullopt},
      {"object", "{}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(decodeString(c.raw), c.text);
    // A validated string, as a run decodes it, with either scanner: into
    // room of its own, where nothing is checked again.
    if (c.text && c.raw.front() == '"') {
      ASSERT_TRUE(validate(c.raw).has_value());
      std::string room(3 * c.raw.size(), '\0');
      EXPECT_EQ(std::string_view(room.data(), decodeStringTo<Scanner::fast>(c.raw, room.data())), *c.text);
      EXPECT_EQ(std::string_view(room.data(), decodeStringTo<Scanner::plain>(c.raw, room.data())), *c.text);
    }
  }
}

}  // namespace
}  // namespace zav
