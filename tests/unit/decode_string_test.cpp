// Decoding a JSON string of a reply: escapes, surrogates and invalid UTF-8.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json_reader.hpp"
#include "json_reply.hpp"
#include "json_scan.hpp"
#include "test_body.hpp"

namespace zav {
namespace {

using namespace std::string_literals;

const std::string kFffd = "\xEF\xBF\xBD";

std::string times(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

bool isUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = scan::utf8Length(s.data() + i, s.data() + s.size());
    if (n == 0) return false;
    i += n;
  }
  return true;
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
      // Every hex digit in every place, and the edges of each length.
      {"every digit", R"("\u0123\u4567\u89aB\uCdEf")", "\xC4\xA3\xE4\x95\xA7\xE8\xA6\xAB\xEC\xB7\xAF"},
      {"\\u007F", R"("\u007F")", "\x7F"},
      {"\\u0080", R"("\u0080")", "\xC2\x80"},
      {"\\uD7FF", R"("\uD7FF")", "\xED\x9F\xBF"},
      {"\\uE000", R"("\uE000")", "\xEE\x80\x80"},
      // A surrogate pair combines into one character.
      {"pair", R"("\ud834\udd1e")", "\xF0\x9D\x84\x9E"},
      {"pair upper", R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},
      {"highest pair", R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
      {"lowest pair", R"("\ud800\udc00")", "\xF0\x90\x80\x80"},
      // A lone high surrogate, and the escape after it read on its own.
      {"high high low", R"("\ud800\ud800\udc00")", kFffd + "\xF0\x90\x80\x80"},
      {"high alone", R"("\ud800")", kFffd},
      {"high then text", R"("\ud800x")", kFffd + "x"},
      {"high then escape", R"("\ud800\n")", kFffd + "\n"},
      {"high then BMP", R"("\ud800\u0041")", kFffd + "A"},
      {"high then escaped backslash", R"("\ud800\\udc00")", kFffd + "\\udc00"},
      // Hex digits after an escape that is no \u do not complete a pair.
      {"high then escaped quote, digits", R"("\ud800\"dc00")", kFffd + "\"dc00"},
      {"high then escaped backslash, digits", R"("\ud800\\dc00")", kFffd + "\\dc00"},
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
      // Nothing but one whole string is one.
      {"unclosed", R"("abc)", std::nullopt},
      {"more after it", R"("a" "b")", std::nullopt},
      {"a byte after it", R"("a"x)", std::nullopt},
      {"a space before it", R"( "a")", std::nullopt},
      {"a raw control byte", "\"a\tb\"", std::nullopt},
      {"no escape", R"("a\x")", std::nullopt},
      {"cut in an escape", R"("\u00e")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(decodeString(c.raw), c.text);
    // As a run decodes a string result: over the body, then its broken
    // UTF-8 replaced in room of its own.
    if (c.text && c.raw.front() == '"') {
      const auto result = resultText(R"({"result":)" + c.raw + "}");
      ASSERT_TRUE(result.has_value()) << result.error().text;
      EXPECT_EQ(*result, *c.text);
      // When the string is valid UTF-8, its text never leaves the body.
      std::string body = R"({"result":)" + c.raw + "}";
      Text spill;
      PacketBody packet = TestBody::over(body);
      const auto inPlace = resultTextIn(packet, spill);
      ASSERT_TRUE(inPlace.has_value());
      if (isUtf8(c.raw)) {
        EXPECT_TRUE(inPlace->data() >= body.data() && inPlace->data() < body.data() + body.size());
      }
    }
  }
}

// A run decodes a string result over the body it has read, checking it on
// the way, and reads an escape with no bound where the longest has room.
// Each piece
// below, after a run of one-letter escapes of every length, at every
// distance from the body's end, must come out as the checked decoder has
// it, or fail where the validator does.
TEST(DecodeString, OverTheBodyAsARunReadsIt) {
  const char* const pieces[] = {
      R"(\n)",                        // the run one longer
      R"(\u0041)",                    // \u to one byte
      R"(\u00e9)",                    // to two
      R"(\u2028)",                    // to three
      R"(\u0123\u4567\u89aB\uCdEf)",  // every digit in every place, either case
      R"(\ud83d\ude00)",              // a pair, to four
      R"(\ud800)",                    // a lone high surrogate
      R"(\ud800\u0041)",              // and an escape after it, read on its own
      R"(\udc00)",                    // a lone low surrogate
      R"(\ud800\\udc00)",             // a high one, then an escaped backslash
      R"(\ud800\"dc00)",              // then digits after an escape that is no \u
      "\xC3\xA9",                     // valid UTF-8 text
      "abcdefghijklmnopqrstuvwxyz",   // text longer than a step
      "\xFF",                         // no valid UTF-8: its U+FFFD outgrows it
      "\xFF\\n\xC3",                  // and escapes and more of it after
      R"(\x)",                        // no escape
      R"(\u12G4)",                    // no hex digit
      R"(\u12)",                      // too few
      "\x01",                         // a raw control byte
      "\\",                           // a backslash alone, or escaping the quote
  };
  static constexpr std::string_view letters[] = {R"(\")", R"(\\)", R"(\/)", R"(\b)",
                                                 R"(\f)", R"(\n)", R"(\r)", R"(\t)"};
  for (const char* const piece : pieces) {
    for (std::size_t run = 0; run <= 10; ++run) {
      for (const std::string_view tail : {"", "z"}) {
        std::string value = "\"";
        for (std::size_t i = 0; i < run; ++i) value.append(letters[(i + run) % std::size(letters)]);
        value.append(piece).append(tail).append("\"");
        for (std::size_t pad = 0; pad <= 20; ++pad) {
          const std::string body = R"({"result":)" + value + std::string(pad, ' ') + "}";
          const auto valid = validate(body);
          const std::optional<std::string> text = valid ? decodeString(value) : std::nullopt;
          ASSERT_TRUE(!valid || text.has_value()) << body;
          std::string bytes = body;
          Text spill;
          PacketBody packet = TestBody::over(bytes);
          const auto got = resultTextIn(packet, spill);
          const bool same = valid ? got.has_value() && text.has_value() && *got == *text
                                  : !got.has_value() && got.error().text == "decode reply: " + valid.error().text;
          if (!same) {
            ADD_FAILURE() << body << " gave " << (got ? *got : std::string_view(got.error().text));
            return;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zav
