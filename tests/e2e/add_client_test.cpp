// "add-client" from end to end: the exact request, the packet limit, and the
// token gone from the process's command line while it waits.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_server.hpp"
#include "runner.hpp"

namespace zav::e2e {
namespace {

using namespace std::literals;

std::string addClientBody(std::string_view escapedToken, std::string_view escapedUuid) {
  return R"({"method":"add_client","params":{"token":")" + std::string(escapedToken) + R"(","uuid":")" +
         std::string(escapedUuid) + R"("}})";
}

struct ValueCase {
  const char* comment;
  std::string value;    // as typed
  std::string escaped;  // as the server must receive it
};

TEST(AddClient, SendsAwkwardValuesEscapedAndOtherwiseUnchanged) {
  const std::vector<ValueCase> cases = {
      {"plain text", "s3cret", "s3cret"},
      {"not in UUID form, spaces kept", " not-a-uuid ", " not-a-uuid "},
      {"a quotation mark", "a\"b", "a\\\"b"},
      {"a backslash", "a\\b", "a\\\\b"},
      {"the short escapes", "\n\r\t\b\f", "\\n\\r\\t\\b\\f"},
      {"other control bytes; DEL stays", "\x01\x1f\x7f", "\\u0001\\u001f\x7f"},
      {"the HTML characters", "<a>&", "\\u003ca\\u003e\\u0026"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029"},
      {"non-ASCII text as it is", "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80",
       "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80"},
      {"a stray byte", "a\xFFz", "a\\ufffdz"},
      {"a truncated sequence", "a\xC3", "a\\ufffd"},
      {"an overlong form, one per byte", "\xC0\xAF", "\\ufffd\\ufffd"},
      {"an encoded surrogate, one per byte", "\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"above U+10FFFF, one per byte", "\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"a value that looks like an option", "--token", "--token"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.comment);
    const TempDir dir;
    FakeServer server(dir.file("ctl.sock"), replying(R"({"result":"added"})"));
    // The same value as token and as uuid: both go through the same escaping.
    const Outcome outcome =
        run(command({"--socket", server.path(), "add-client", "--uuid", c.value, "--token", c.value}));
    EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
    EXPECT_EQ(outcome.out, "added\n");
    const std::vector<Connection> connections = server.connections();
    ASSERT_EQ(connections.size(), 1U);
    EXPECT_EQ(connections[0].received, packet(addClientBody(c.escaped, c.escaped)));
  }
}

struct FormCase {
  const char* comment;
  std::vector<std::string> args;  // after "add-client"
};

TEST(AddClient, AcceptsEveryOptionForm) {
  const std::vector<FormCase> cases = {
      {"uuid first", {"--uuid", "U", "--token", "T"}},
      {"token first", {"--token", "T", "--uuid", "U"}},
      {"one dash", {"-uuid", "U", "-token", "T"}},
      {"values after =", {"--uuid=U", "-token=T"}},
      {"a closing --", {"--token", "T", "--uuid", "U", "--"}},
      {"repeated options, the last wins", {"--uuid", "x", "--token", "y", "--uuid=U", "--token", "T"}},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.comment);
    const TempDir dir;
    FakeServer server(dir.file("ctl.sock"), replying(R"({"result":"added"})"));
    std::vector<std::string> args = {"--socket", server.path(), "add-client"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = run(command(args));
    EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
    const std::vector<Connection> connections = server.connections();
    ASSERT_EQ(connections.size(), 1U);
    EXPECT_EQ(connections[0].received, packet(addClientBody("T", "U")));
  }
}

struct LimitCase {
  const char* comment;
  std::string token;  // as typed; the uuid pads the body to its length
  std::size_t escapedTokenSize;
  std::size_t bodySize;
};

TEST(AddClient, PacketLimitCountsTheEncodedBody) {
  // The body is 55 bytes of frame plus the two escaped values.
  const std::vector<LimitCase> cases = {
      {"plain bytes, exactly the limit", std::string(60000, 't'), 60000, 65535},
      {"plain bytes, one over", std::string(60000, 't'), 60000, 65536},
      {"escapes, exactly the limit", std::string(10913, '<'), std::size_t{6} * 10913, 65535},
      {"escapes, one over", std::string(10913, '<'), std::size_t{6} * 10913, 65536},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.comment);
    const TempDir dir;
    FakeServer server(dir.file("ctl.sock"), replying(R"({"result":"added"})"));
    const std::string uuid(c.bodySize - 55 - c.escapedTokenSize, 'u');
    const Outcome outcome = run(command({"--socket", server.path(), "add-client", "--uuid", uuid, "--token", c.token}));
    const std::vector<Connection> connections = server.connections();
    // The limit is met only once connected: one connection either way.
    ASSERT_EQ(connections.size(), 1U);
    if (c.bodySize <= 65535) {
      EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
      EXPECT_EQ(outcome.out, "added\n");
      const std::string& got = connections[0].received;
      ASSERT_EQ(got.size(), 2 + c.bodySize);
      EXPECT_EQ(got.substr(0, 2), "\xFF\xFF");
      EXPECT_EQ(got.substr(2, 40), R"({"method":"add_client","params":{"token")");
    } else {
      EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "zav_ctrl: request exceeds packet=2 limit: 65536 bytes\n");
      EXPECT_EQ(connections[0].received, "");
    }
  }
}

std::string cmdline(pid_t pid) {
  const Fd fd(::open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  char buf[4096];
  ssize_t n = 0;
  while (fd.valid() && (n = ::read(fd.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

TEST(AddClient, TokenLeavesTheCommandLineBeforeConnecting) {
  if (wrapped()) GTEST_SKIP() << "a wrapper's own command line carries the token";
  const std::string token = "tok-9f1c2e";
  const std::vector<FormCase> cases = {
      {"--token T", {"--uuid", "U", "--token", token}},
      {"-token T", {"-token", token, "--uuid", "U"}},
      {"--token=T", {"--uuid", "U", "--token=" + token}},
      {"-token=T", {"-token=" + token, "--uuid", "U"}},
      {"repeated, every copy", {"--token", token, "-token=" + token, "--uuid", "U", "--token", token}},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.comment);
    const TempDir dir;
    Script script = replying(R"({"result":"added"})");
    script.holdReply = true;
    FakeServer server(dir.file("ctl.sock"), script);
    std::vector<std::string> args = {"--socket", server.path(), "add-client"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process process(command(args));
    ASSERT_TRUE(server.waitForRequest(std::chrono::seconds(10)));
    const std::string seen = cmdline(process.pid());
    server.release();
    const Outcome outcome = process.wait();
    EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
    EXPECT_NE(seen.find("add-client"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(token), std::string::npos) << seen;
    EXPECT_NE(seen.find(std::string(token.size(), 'x')), std::string::npos) << seen;
    EXPECT_EQ(server.connections()[0].received, packet(addClientBody(token, "U")));
  }
}

}  // namespace
}  // namespace zav::e2e
