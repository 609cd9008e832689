// Servers that misbehave on purpose. Whatever they send, a run ends with the
// right line and status well within its deadline, never by a signal. The
// cases that wait out the deadline are in timeout_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_server.hpp"
#include "runner.hpp"

namespace zav::e2e {
namespace {

using namespace std::literals;

// U+FFFD in UTF-8. The cases below expect one for each byte that cannot be decoded, so "a\xFF"
// becomes "a" and these three bytes.
constexpr std::string_view fffd = "\xEF\xBF\xBD";

// Each round may end in a comma because the result member follows, even for a count of 0. With
// 4000 the body is 57797 bytes, which still fits a packet of at most 65535. The result comes last,
// so the client has to get past every other member first.
std::string manyMembers(int count) {
  std::string body = "{";
  for (int i = 0; i < count; ++i) body += "\"m" + std::to_string(i) + "\":[" + std::to_string(i) + "],";
  return body + R"("result":"last"})";
}

// A string result of nothing but escapes, near the packet limit, and what it
// decodes to.
std::string onlyEscapes() {
  // The body starts at 11 bytes and each round adds 34, so the loop stops after 1912 rounds at
  // 65019. The closing quote and brace make 65021.
  std::string body = R"({"result":")";
  while (body.size() < 65000) body += R"(\u0041\n\"\\\/\t\u00e9\ud83d\ude00)";
  return body + "\"}";
}
// Builds the body again only to count rounds: the start, bound and appended text must match
// onlyEscapes(), or the two disagree on the number of repeats. Each round of 34 escaped bytes
// decodes to 12. The last line feed is the one the client prints after a result.
std::string onlyEscapesDecoded() {
  std::string out;
  std::string body = R"({"result":")";
  while (body.size() < 65000) {
    body += R"(\u0041\n\"\\\/\t\u00e9\ud83d\ude00)";
    out += "A\n\"\\/\t\xC3\xA9\xF0\x9F\x98\x80";
  }
  return out + "\n";
}

// The script drives the server; the other fields are compared for equality, so an empty out or err
// means that nothing may be printed there.
struct HostileCase {
  const char* comment;
  Script script;
  int exitCode;
  std::string out;
  std::string err;
};

// Sends the bytes as they are, with no length added. A case that wants a well-formed packet wraps
// its body in packet() first; the others write the two header bytes by hand.
Script sending(std::string bytes, Script::After after = Script::After::close) {
  Script script;
  script.reply = std::move(bytes);
  script.after = after;
  return script;
}

// The bytes still go out first, so these cases match the cut-off header and body above except for
// how the stream ends: the client must report a reset, not an EOF.
Script resetting(std::string bytes) {
  Script script = sending(std::move(bytes));
  script.intake = Script::Intake::peek;  // the unread request turns the close into a reset
  return script;
}

TEST(Hostile, EveryReplyEndsWithTheRightLine) {
  // Literals with a NUL need the s suffix, or the string would end at the first \x00. "a\xFF" is
  // split from "b" because b would be read as a further hex digit. Offsets count from 0: in
  // {"result":"a\x01"} the opening takes bytes 0 to 10 and the a is 11, so the control byte is 12.
  // The object plus 9999 arrays makes exactly the 10000 levels allowed.
  const std::vector<HostileCase> cases = {
      {"the header promises more, then the server closes", sending("\x00\x20{\"result\":"s), 1, "",
       "zav_ctrl: unexpected EOF\n"},
      {"a header and no body at all", sending("\x00\x05"s), 1, "", "zav_ctrl: EOF\n"},
      {"half a header", sending("\x00"s), 1, "", "zav_ctrl: unexpected EOF\n"},
      {"an empty packet", sending("\x00\x00"s), 1, "", "zav_ctrl: decode reply: no JSON value\n"},
      {"bytes after the packet are never read", sending(packet(R"({"result":"ok"})") + "garbage"), 0, "ok\n", ""},
      {"65535 bytes of [", sending(packet(std::string(65535, '['))), 1, "",
       "zav_ctrl: decode reply: nesting deeper than 10000 levels at byte offset 10000\n"},
      {"deep but allowed nesting",
       sending(packet(R"({"result":)" + std::string(9999, '[') + std::string(9999, ']') + "}")), 0,
       std::string(9999, '[') + std::string(9999, ']') + "\n", ""},
      {"65535 bytes of {", sending(packet(std::string(65535, '{'))), 1, "",
       "zav_ctrl: decode reply: invalid JSON at byte offset 1\n"},
      {"invalid UTF-8 in names, values and the result",
       sending(packet("{\"\xFF\":\"\xC0\",\"x\xFE\":[\"\xED\xA0\x80\"],\"result\":\"a\xFF"
                      "b\xC3\"}")),
       0, "a"s + std::string(fffd) + "b" + std::string(fffd) + "\n", ""},
      {"invalid UTF-8 in a raw result is passed on as sent", sending(packet("{\"result\":[\"\xFF\"]}")), 0,
       "[\"\xFF\"]\n", ""},
      {"invalid UTF-8 in the error message", sending(packet("{\"error\":{\"message\":\"bad \xF8\"}}")), 1, "",
       "zav_ctrl: bad "s + std::string(fffd) + "\n"},
      {"a raw control byte in a string", sending(packet("{\"result\":\"a\x01\"}")), 1, "",
       "zav_ctrl: decode reply: invalid JSON at byte offset 12\n"},
      {"thousands of members before the result", sending(packet(manyMembers(4000))), 0, "last\n", ""},
      {"a string result made only of escapes", sending(packet(onlyEscapes())), 0, onlyEscapesDecoded(), ""},
      {"lone surrogates", sending(packet(R"({"result":"\ud800\ud800\udc00\udc00"})")), 0,
       std::string(fffd) + "\xF0\x90\x80\x80" + std::string(fffd) + "\n", ""},
      {"a reset in the middle of the body", resetting("\x00\x20{\"result\":"s), 1, "",
       "zav_ctrl: read reply: connection reset by the server\n"},
      {"a reset in the middle of the header", resetting("\x00"s), 1, "",
       "zav_ctrl: read reply: connection reset by the server\n"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.comment);
    const TempDir dir;
    FakeServer server(dir.file("ctl.sock"), c.script);
    const Outcome outcome = run(command({"--socket", server.path(), "ping"}));
    EXPECT_EQ(outcome.signal, 0) << describe(outcome);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << describe(outcome);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    // Catches a client that prints the right line but sits idle first. The time runs from the
    // spawn to the reaping.
    EXPECT_LT(outcome.seconds(), 9.0) << "a reply that has ended must not wait for the deadline";
  }
}

struct LineCase {
  const char* comment;
  std::string message;  // as the JSON of the reply carries it
  std::string shown;    // after "zav_ctrl: "
};

// Control bytes other than tab must come out as \x and two hex digits. U+0080 to U+009F count as
// controls too, since U+009B alone can start a terminal sequence as ESC [ does. U+00A0 shares
// their lead byte C2 and must stay, so the lead byte alone cannot decide.
TEST(Hostile, AMessageCanNeitherBreakTheLineNorDriveTheTerminal) {
  const std::vector<LineCase> cases = {
      {"a forged second line with a colour", R"(line1\nzav_ctrl: forged second line\u001b[31m)",
       "line1\\x0azav_ctrl: forged second line\\x1b[31m"},
      {"carriage return, backspace, NUL and DEL", R"(a\rb\bc\u0000d\u007f)", "a\\x0db\\x08c\\x00d\\x7f"},
      {"the C1 controls, each of their two bytes", R"(\u0080\u0085\u009b[2J\u009f)",
       "\\xc2\\x80\\xc2\\x85\\xc2\\x9b[2J\\xc2\\x9f"},
      {"tab stays", R"(a\tb)", "a\tb"},
      {"text beyond the controls stays: no-break space, accents, emoji", R"(\u00a0caf\u00e9 \ud83d\ude00 \u2028)",
       "\xC2\xA0"
       "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8"},
      {"a backslash is not escaped, so a path's \\x0a reads as typed", R"(\\x0a)", "\\x0a"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.comment);
    const TempDir dir;
    // The message is spliced in unchanged, so it has to be valid inside a JSON string; the raw
    // literals keep \n as two characters for the client to decode.
    FakeServer server(dir.file("ctl.sock"), replying(R"({"error":{"message":")" + c.message + "\"}}"));
    const Outcome outcome = run(command({"--socket", server.path(), "ping"}));
    EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "zav_ctrl: " + c.shown + "\n");
  }
}

TEST(Hostile, AResultIsPrintedExactlyControlsAndAll) {
  // Scripts read results, so they are never changed for a terminal's sake.
  const TempDir dir;
  FakeServer server(dir.file("ctl.sock"), replying(R"({"result":"a\nb\u001b[31m\u009b\u007f"})"));
  const Outcome outcome = run(command({"--socket", server.path(), "ping"}));
  EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
  // U+009B arrives as an escape and leaves as its two UTF-8 bytes, where an error message would
  // show \xc2\x9b.
  EXPECT_EQ(outcome.out, "a\nb\x1b[31m\xC2\x9B\x7F\n");
  EXPECT_EQ(outcome.err, "");
}

}  // namespace
}  // namespace zav::e2e
