// "ping" from end to end: the bytes the service receives, and what each kind
// of reply makes of stdout, stderr and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_server.hpp"
#include "runner.hpp"

namespace zav::e2e {
namespace {

using namespace std::literals;

// For the tests here where only the server's behaviour varies. The socket option goes before the
// command word.
Invocation ping(const std::string& socket) { return command({"--socket", socket, "ping"}); }

TEST(Ping, SendsExactlyOneFramedRequest) {
  const TempDir dir;
  FakeServer server(dir.file("ctl.sock"), replying(R"({"result":"pong"})"));
  const Outcome outcome = run(ping(server.path()));
  EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
  EXPECT_EQ(outcome.out, "pong\n");
  EXPECT_EQ(outcome.err, "");
  const std::vector<Connection> connections = server.connections();
  // Must be an ASSERT: with no connection recorded, going on would index an empty vector.
  ASSERT_EQ(connections.size(), 1U);
  // Read to the client's close: nothing follows the request.
  EXPECT_EQ(connections[0].received, pingPacket);
}

// The body is the JSON text alone, without a length. The expected streams are compared whole, so
// the line feed after a result is part of out.
struct ReplyCase {
  const char* comment;
  std::string body;
  int exitCode;
  std::string out;
  std::string err;
};

TEST(Ping, PrintsWhatTheReplySays) {
  const std::vector<ReplyCase> cases = {
      {"a string result is printed decoded", R"({"result":"pong"})", 0, "pong\n", ""},
      {"an escaped line feed prints two lines", R"({"result":"up\nrunning"})", 0, "up\nrunning\n", ""},
      {"escapes resolve, NUL included", R"({"result":"a\u0000b\t\"\\\/\u00e9\ud83d\ude00"})", 0,
       "a\0b\t\"\\/\xC3\xA9\xF0\x9F\x98\x80\n"s, ""},
      {"a number as sent", R"({"result":42})", 0, "42\n", ""},
      {"a number is never converted", R"({"result":1E400})", 0, "1E400\n", ""},
      {"true as sent", R"({"result":true})", 0, "true\n", ""},
      {"an array keeps its inner space", R"({"result":[1, 2]})", 0, "[1, 2]\n", ""},
      {"an object keeps its raw text", "{\"result\" : {\"a\" :\t\"\\u0041\"} }", 0, "{\"a\" :\t\"\\u0041\"}\n", ""},
      {"a null result prints nothing", R"({"result":null})", 0, "", ""},
      {"an empty string prints nothing", R"({"result":""})", 0, "", ""},
      {"no result prints nothing", "{}", 0, "", ""},
      {"a bare null prints nothing", "null", 0, "", ""},
      {"whitespace around the value", " \t\r\n{\"result\":\"x\"}\n ", 0, "x\n", ""},
      {"member names match ignoring case", R"({"RESULT":"upper"})", 0, "upper\n", ""},
      {"and under Unicode folding", "{\"re\xC5\xBFult\":\"long s\"}", 0, "long s\n", ""},
      {"escaped names are resolved first", R"({"r\u0065sult":"escaped"})", 0, "escaped\n", ""},
      {"a later member wins", R"({"result":"first","result":"second"})", 0, "second\n", ""},
      {"other members are ignored", R"({"id":7,"result":"x","extra":[{}]})", 0, "x\n", ""},
      {"a nested result is not the result", R"({"data":{"result":"inner"}})", 0, "", ""},
      {"a nested message is not the message", R"({"error":{"data":{"message":"inner"}}})", 1, "", "zav_ctrl: \n"},
      {"brackets and quotes inside strings are skipped", R"({"a":"}\"{[","b":["]"],"result":"ok"})", 0, "ok\n", ""},
      {"an escaped backslash before a closing quote", R"({"a":"\\","result":"ok"})", 0, "ok\n", ""},
      {"the server's error message", R"({"error":{"message":"no such client"}})", 1, "", "zav_ctrl: no such client\n"},
      {"an empty message is the bare prefix", R"({"error":{"message":""}})", 1, "", "zav_ctrl: \n"},
      {"no message is the bare prefix", R"({"error":{}})", 1, "", "zav_ctrl: \n"},
      {"a null message is the bare prefix", R"({"error":{"message":null}})", 1, "", "zav_ctrl: \n"},
      {"a null error beside a result", R"({"error":null,"result":"pong"})", 0, "pong\n", ""},
      {"an error beside a result wins", R"({"result":"pong","error":{"message":"busy"}})", 1, "", "zav_ctrl: busy\n"},
      {"the message is decoded", R"({"error":{"message":"a\u0022b"}})", 1, "", "zav_ctrl: a\"b\n"},
      {"a pretty-printed error", "{\n  \"error\": {\n    \"code\": 7,\n    \"message\": \"boom\"\n  }\n}\n", 1, "",
       "zav_ctrl: boom\n"},
      {"tabs and CRs around a message", "{\"error\"\t:\r\n{\"message\"\r:\t\"boom\"\t}}", 1, "", "zav_ctrl: boom\n"},
      {"an empty body", "", 1, "", "zav_ctrl: decode reply: no JSON value\n"},
      {"two values", "{} {}", 1, "", "zav_ctrl: decode reply: data after the JSON value at byte offset 3\n"},
      {"not an object", R"(["result"])", 1, "", "zav_ctrl: decode reply: reply is not a JSON object or null\n"},
      {"an error of the wrong kind", R"({"error":"bad"})", 1, "",
       "zav_ctrl: decode reply: \"error\" is not an object or null\n"},
      {"a message of the wrong kind", R"({"error":{"message":5}})", 1, "",
       "zav_ctrl: decode reply: \"message\" is not a string or null\n"},
      {"a syntax error", R"({"result":tru})", 1, "", "zav_ctrl: decode reply: invalid JSON at byte offset 10\n"},
      {"a body cut short in its string", R"({"result":"po)", 1, "",
       "zav_ctrl: decode reply: unexpected end of JSON at byte offset 13\n"},
      {"a body cut short where a colon is due", R"({"result")", 1, "",
       "zav_ctrl: decode reply: unexpected end of JSON at byte offset 9\n"},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.comment);
    const TempDir dir;
    FakeServer server(dir.file("ctl.sock"), replying(c.body));
    const Outcome outcome = run(ping(server.path()));
    EXPECT_EQ(outcome.exitCode, c.exitCode) << describe(outcome);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST(Ping, ServerThatClosesWithoutAnsweringIsEof) {
  const TempDir dir;
  // No reply is set, so the stream ends before the first header byte. That is the plain EOF; a
  // header cut in half is an unexpected EOF instead.
  Script script;
  script.after = Script::After::close;
  FakeServer server(dir.file("ctl.sock"), script);
  const Outcome outcome = run(ping(server.path()));
  EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "zav_ctrl: EOF\n");
}

TEST(Ping, ServerThatClosesBeforeTheRequestIsWrittenIsAnErrorNotASignal) {
  const TempDir dir;
  Script script;
  script.intake = Script::Intake::closeAtOnce;
  // One server takes all the runs below, closing each connection in the same way.
  FakeServer server(dir.file("ctl.sock"), script);
  // Where the client has got to when the close lands decides the line: its
  // write fails, or the request went out and the read finds the reset that
  // the unread request caused. A long request, which takes a moment to
  // encode once connected, mostly loses that race, so both paths are taken.
  constexpr const char* writeFailed = "zav_ctrl: write request: connection closed by the server (broken pipe)\n";
  // All four are correct endings. Only the first, the broken pipe, counts towards writeFailures,
  // because that is the case where an unhandled SIGPIPE would kill the client.
  const std::vector<std::string> allowed = {
      writeFailed,
      "zav_ctrl: write request: connection reset by the server\n",
      "zav_ctrl: EOF\n",
      "zav_ctrl: read reply: connection reset by the server\n",
  };
  int writeFailures = 0;
  // At least 10 runs, so that both kinds of request get five turns, then on until three writes
  // have failed, at most 100 in all. If runs 1, 3 and 5 fail to write, the loop still ends only
  // after run 9.
  for (int i = 0; i < 100 && (i < 10 || writeFailures < 3); ++i) {
    // Even runs send the short ping, odd ones the long request. The token of 60000 bytes leaves
    // room for the rest of the request within the 65535 bytes a packet can hold.
    const Outcome outcome = run(i % 2 == 0 ? ping(server.path())
                                           : command({"--socket", server.path(), "add-client", "--uuid", "u", "--token",
                                                      std::string(60000, 't')}));
    // A signal stops the test at once, since exitCode would be -1 and the later checks would only
    // repeat the failure.
    ASSERT_EQ(outcome.signal, 0) << describe(outcome);
    EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), outcome.err) != allowed.end()) << describe(outcome);
    if (outcome.err == writeFailed) ++writeFailures;
  }
  // Without this the test could pass on EOFs and resets alone.
  EXPECT_GE(writeFailures, 1) << "the close never came before the write: the case tested nothing";
}

}  // namespace
}  // namespace zav::e2e
