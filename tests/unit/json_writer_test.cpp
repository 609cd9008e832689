// The request writer: the exact bytes the server receives.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "client.hpp"
#include "json_request.hpp"

namespace zav {
namespace {

using namespace std::string_literals;

constexpr std::string_view kFffd = "\\ufffd";

std::string escaped(std::string_view s) {
  Text out;
  appendString(out, s);
  return out;
}

std::string times(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

struct EscapeCase {
  const char* why;
  std::string in;
  std::string out;  // without the quotes
};

std::vector<EscapeCase> escapeCases() {
  return {
      // Nothing to write.
      {"empty", "", ""},
      // The quotation mark and the backslash.
      {"quote", "\"", R"(\")"},
      {"backslash", "\\", R"(\\)"},
      // The five two-character escapes.
      {"line feed", "\n", R"(\n)"},
      {"carriage return", "\r", R"(\r)"},
      {"tab", "\t", R"(\t)"},
      {"backspace", "\b", R"(\b)"},
      {"form feed", "\f", R"(\f)"},
      // Other control bytes, lowercase hex.
      {"NUL", "\0"s, R"(\u0000)"},
      {"0x01", "\x01", R"(\u0001)"},
      {"vertical tab", "\x0b", R"(\u000b)"},
      {"0x1a", "\x1a", R"(\u001a)"},
      {"0x1f", "\x1f", R"(\u001f)"},
      // Characters that could close a script element or start an entity.
      {"less-than", "<", R"(\u003c)"},
      {"greater-than", ">", R"(\u003e)"},
      {"ampersand", "&", R"(\u0026)"},
      // The two separators that end a line in script text.
      {"U+2028", "\xE2\x80\xA8", R"(\u2028)"},
      {"U+2029", "\xE2\x80\xA9", R"(\u2029)"},
      // Their neighbours are plain text.
      {"U+2027", "\xE2\x80\xA7", "\xE2\x80\xA7"},
      {"U+202A", "\xE2\x80\xAA", "\xE2\x80\xAA"},
      // DEL, the solidus and space are unchanged.
      {"DEL", "\x7F", "\x7F"},
      {"solidus", "/", "/"},
      {"space", " ", " "},
      // Valid non-ASCII, every length, the extremes included.
      {"U+00E9", "\xC3\xA9", "\xC3\xA9"},
      {"U+0080", "\xC2\x80", "\xC2\x80"},
      {"U+20AC", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"U+D7FF", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"U+FFFD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"U+1D11E", "\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E"},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      // Truncated sequences: one replacement per byte.
      {"truncated 2", "\xC3", times(kFffd, 1)},
      {"truncated 3", "\xE2\x82", times(kFffd, 2)},
      {"truncated 4", "\xF0\x9D\x84", times(kFffd, 3)},
      {"truncated then ASCII",
       "\xC3"
       "a",
       std::string(kFffd) + "a"},
      {"truncated U+2028", "\xE2\x80", times(kFffd, 2)},
      // Overlong forms.
      {"overlong C0", "\xC0\xAF", times(kFffd, 2)},
      {"overlong C1", "\xC1\xBF", times(kFffd, 2)},
      {"overlong E0", "\xE0\x9F\xBF", times(kFffd, 3)},
      {"overlong F0", "\xF0\x8F\xBF\xBF", times(kFffd, 4)},
      // Encoded surrogates.
      {"surrogate D800", "\xED\xA0\x80", times(kFffd, 3)},
      {"surrogate DFFF", "\xED\xBF\xBF", times(kFffd, 3)},
      // Above U+10FFFF.
      {"U+110000", "\xF4\x90\x80\x80", times(kFffd, 4)},
      {"F5 lead", "\xF5\x80\x80\x80", times(kFffd, 4)},
      {"FF", "\xFF", times(kFffd, 1)},
      // Lone continuation bytes.
      {"lone 80", "\x80", times(kFffd, 1)},
      {"lone BF", "\xBF", times(kFffd, 1)},
      // A valid sequence right after an invalid byte survives.
      {"bad then good", "\xC3\xC3\xA9", std::string(kFffd) + "\xC3\xA9"},
      // Long plain runs around the escapes, past the eight-byte steps.
      {"long run", "abcdefghijklmnop<qrstuvwxyz", R"(abcdefghijklmnop\u003cqrstuvwxyz)"},
      {"long run NUL", "abcdefgh\0ijklmnop"s, R"(abcdefgh\u0000ijklmnop)"},
      {"long run non-ASCII", "abcdefgh\xC3\xA9ijklmnop\xFF", "abcdefgh\xC3\xA9ijklmnop" + std::string(kFffd)},
      {"long run quote", "abcdefghijklmno\"", R"(abcdefghijklmno\")"},
      // Everything in one value.
      {"mixed", "a\"\\\n<\x01\xE2\x80\xA8\xC3\xA9\xFF",
       R"(a\"\\\n\u003c\u0001\u2028)"
       "\xC3\xA9"
       R"(\ufffd)"},
  };
}

TEST(AppendString, EscapeTable) {
  for (const EscapeCase& c : escapeCases()) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(escaped(c.in), "\"" + c.out + "\"");
  }
}

// Each case of the table with plain text before it, so that it falls at
// every place in a step of the fast scan and across the edge of one, and
// with none after it, a little or more than a step: in the string and in
// the request that carries it.
TEST(AppendString, EscapeTableAtEveryOffset) {
  for (const EscapeCase& c : escapeCases()) {
    for (std::size_t before = 0; before <= 40; ++before) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
        SCOPED_TRACE(std::string(c.why) + " after " + std::to_string(before) + ", " + std::to_string(after) +
                     " after it");
        std::string in(before, 'a');
        in.append(c.in).append(after, 'z');
        std::string want(before, 'a');
        want.append(c.out).append(after, 'z');
        ASSERT_EQ(escaped(in), "\"" + want + "\"");
        ASSERT_EQ(encodeRequest(request{"add_client", {{"uuid", "u"}, {"token", in}}}),
                  R"({"method":"add_client","params":{"token":")" + want + R"(","uuid":"u"}})");
      }
    }
  }
}

// appendString adds to what is there.
TEST(AppendString, Appends) {
  Text out = "x:";
  appendString(out, "y");
  EXPECT_EQ(out, R"(x:"y")");
}

TEST(EncodeRequest, Ping) {
  const std::string body = encodeRequest(request{"ping", {}});
  EXPECT_EQ(body, R"({"method":"ping"})");
  EXPECT_EQ(body.size(), 17U);
}

TEST(EncodeRequest, AddClientTable) {
  const struct {
    const char* why;
    std::string uuid;
    std::string token;
    std::string body;
  } cases[] = {
      // Plain values; "token" comes before "uuid".
      {"plain", "u-1", "t", R"({"method":"add_client","params":{"token":"t","uuid":"u-1"}})"},
      // Quote and backslash.
      {"quote backslash", R"(a"b)", R"(c\d)", R"({"method":"add_client","params":{"token":"c\\d","uuid":"a\"b"}})"},
      // Control bytes.
      {"controls", "\n\t", "\x01\x1f", R"({"method":"add_client","params":{"token":"\u0001\u001f","uuid":"\n\t"}})"},
      // The HTML-sensitive characters.
      {"<>&", "<>", "&", R"({"method":"add_client","params":{"token":"\u0026","uuid":"\u003c\u003e"}})"},
      // The line separators.
      {"U+2028/9", "\xE2\x80\xA8", "\xE2\x80\xA9",
       R"({"method":"add_client","params":{"token":"\u2029","uuid":"\u2028"}})"},
      // Non-ASCII text as it is.
      {"non-ASCII", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC",
       "{\"method\":\"add_client\",\"params\":{\"token\":\"\xE2\x82\xAC\",\"uuid\":\"\xC3\xA9t\xC3\xA9\"}}"},
      // Invalid UTF-8, one replacement per byte.
      {"invalid UTF-8", "\xFF\xFE", "\xC0\xAF",
       R"({"method":"add_client","params":{"token":"\ufffd\ufffd","uuid":"\ufffd\ufffd"}})"},
      // Not UUID-shaped, with spaces: sent as typed.
      {"as typed", " x ", " y ", R"({"method":"add_client","params":{"token":" y ","uuid":" x "}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string body = encodeRequest(request{"add_client", {{"uuid", c.uuid}, {"token", c.token}}});
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(body.size(), 55 + (escaped(c.token).size() - 2) + (escaped(c.uuid).size() - 2));
  }
}

// The packet limit counts the encoded body, escapes included.
TEST(EncodeRequest, PacketLimitCountsEscapes) {
  const struct {
    const char* why;
    std::string token;
  } cases[] = {
      // Plain bytes: 55 + 1 (uuid) + 65479 = 65535.
      {"plain", std::string(65479, 't')},
      // Each "<" grows six-fold: 55 + 1 + 6 * 10000 + 5479 = 65535.
      {"escapes", std::string(10000, '<') + std::string(5479, 't')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
      const std::string body =
          encodeRequest(request{"add_client", {{"uuid", "u"}, {"token", c.token + std::string(extra, 'x')}}});
      ASSERT_EQ(body.size(), maxPacketSize + extra);
      int fds[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      const Fd ours(fds[0]);
      const Fd theirs(fds[1]);
      std::size_t received = 0;
      std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(theirs.get(), buf, sizeof buf)) > 0;) received += static_cast<std::size_t>(n);
      });
      const auto sent = writePacket(Stream{ours.get(), Clock::now() + requestTimeout, requestTimeout}, body);
      ::shutdown(ours.get(), SHUT_WR);
      reader.join();
      EXPECT_EQ(received, extra == 0 ? 2 + maxPacketSize : 0);
      if (extra == 0) {
        EXPECT_TRUE(sent.has_value()) << sent.error().text;
      } else {
        ASSERT_FALSE(sent.has_value());
        EXPECT_EQ(sent.error().text, "request exceeds packet=2 limit: 65536 bytes");
      }
    }
  }
}

}  // namespace
}  // namespace zav
