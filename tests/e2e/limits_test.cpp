// Runs under resource limits, as prlimit(1) sets them: too few descriptors
// for the standard streams and the socket, too little memory for the reply.
// Each ends with a true error line and status 1, never a signal.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "error.hpp"
#include "fake_server.hpp"
#include "main.hpp"
#include "runner.hpp"

namespace zav::e2e {
namespace {

struct DescriptorCase {
  const char* comment;
  int limit;  // RLIMIT_NOFILE
  Stdio in, out, err;
  int exitCode;
  std::string errLine;  // "<path>" stands for the socket's path
  bool connects;
};

TEST(Limits, StandardStreamsUnderATightDescriptorLimit) {
  if (wrapped()) GTEST_SKIP() << "the limit would bind the wrapper's own descriptors";
  if (sanitized) GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
  const std::vector<DescriptorCase> cases = {
      // Once fd 1 is taken by /dev/null, the limit leaves the socket no room;
      // it must not take fd 1 and get the result.
      {"limit 2, stdout closed", 2, Stdio::devNull, Stdio::closed, Stdio::capture, 1,
       "zav_ctrl: connect <path>: socket: " + describeError(EMFILE) + "\n", false},
      {"limit 1, stdout closed: no room to reopen it", 1, Stdio::devNull, Stdio::closed, Stdio::capture, 1,
       "zav_ctrl: reopen closed standard output on /dev/null: " + describeError(EMFILE) + "\n", false},
      {"limit 0, stdin closed", 0, Stdio::closed, Stdio::capture, Stdio::capture, 1,
       "zav_ctrl: reopen closed standard input on /dev/null: " + describeError(EMFILE) + "\n", false},
      {"limit 2, stderr closed: the line goes nowhere, the status stays", 2, Stdio::devNull, Stdio::capture,
       Stdio::closed, 1, "", false},
      {"limit 3, all open: no room for the socket", 3, Stdio::devNull, Stdio::capture, Stdio::capture, 1,
       "zav_ctrl: connect <path>: socket: " + describeError(EMFILE) + "\n", false},
      {"limit 4, all three closed: each reopened, the socket on fd 3", 4, Stdio::closed, Stdio::closed, Stdio::closed,
       0, "", true},
  };
  for (const DescriptorCase& c : cases) {
    SCOPED_TRACE(c.comment);
    const TempDir dir;
    FakeServer server(dir.file("ctl.sock"), replying(R"({"result":"pong"})"));
    Invocation invocation = command({"--socket", server.path(), "ping"});
    invocation.prefix = {"prlimit", "--nofile=" + std::to_string(c.limit)};
    invocation.in = c.in;
    invocation.out = c.out;
    invocation.err = c.err;
    const Outcome outcome = run(invocation);
    EXPECT_EQ(outcome.signal, 0) << describe(outcome);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << describe(outcome);
    std::string err = c.errLine;
    if (const std::size_t at = err.find("<path>"); at != std::string::npos) err.replace(at, 6, server.path());
    EXPECT_EQ(outcome.err, err);
    EXPECT_EQ(outcome.out, "");
    const std::vector<Connection> connections = server.connections();
    if (c.connects) {
      ASSERT_EQ(connections.size(), 1U);
      EXPECT_EQ(connections[0].received, pingPacket);
    } else {
      EXPECT_EQ(connections.size(), 0U);
    }
  }
}

struct MemoryCase {
  const char* comment;
  std::string option;  // of prlimit
  std::size_t from, to, step;
  std::vector<std::string> args;  // after the socket option
};

// Raises the limit step by step until the run succeeds. Below that, every
// run that gets as far as main must end with the one line. Lower still,
// the C library's own start-up fails before main, which no program can help:
// a run with no arguments, which needs next to nothing, tells those limits
// apart.
TEST(Limits, OutOfMemoryIsOneLineNeverAnAbort) {
  if (wrapped()) GTEST_SKIP() << "the limit would bind the wrapper's own memory";
  // A reply of 64 KiB that needs memory of its own: bytes that are not
  // UTF-8 each grow into U+FFFD, so the text cannot be printed where the
  // reply lies, as any other is.
  const std::string result(65000, '\xFF');
  std::string text;
  for (std::size_t i = 0; i < result.size(); ++i) text.append("\xEF\xBF\xBD");
  constexpr std::size_t kib = 1024;
  const std::vector<MemoryCase> cases = {
      {"ping, data limit", "--data", 64 * kib, 2048 * kib, 16 * kib, {"ping"}},
      {"ping, address-space limit", "--as", 512 * kib, 4096 * kib, 32 * kib, {"ping"}},
      {"add-client, data limit",
       "--data",
       64 * kib,
       2048 * kib,
       16 * kib,
       {"add-client", "--uuid", "U", "--token", "tok-7c1e"}},
      {"add-client, address-space limit",
       "--as",
       512 * kib,
       4096 * kib,
       32 * kib,
       {"add-client", "--uuid", "U", "--token", "tok-7c1e"}},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.comment);
    const TempDir dir;
    FakeServer server(dir.file("ctl.sock"), replying(R"({"result":")" + result + "\"}"));
    int outOfMemory = 0;
    bool started = false;
    bool succeeded = false;
    for (std::size_t limit = c.from; limit <= c.to && !succeeded; limit += c.step) {
      SCOPED_TRACE(c.option + "=" + std::to_string(limit));
      const std::vector<std::string> prefix = {"prlimit", c.option + "=" + std::to_string(limit)};
      Invocation probe = command({});
      probe.prefix = prefix;
      const Outcome probed = run(probe);
      const bool inMain = probed.exitCode == 1 && (probed.err == "zav_ctrl: " + std::string(usageText) + "\n" ||
                                                   probed.err == "zav_ctrl: out of memory\n");
      // Once it has started under a limit, it starts under every higher one.
      EXPECT_TRUE(inMain || !started) << describe(probed);
      if (!inMain) continue;
      started = true;

      std::vector<std::string> args = {"--socket", server.path()};
      args.insert(args.end(), c.args.begin(), c.args.end());
      Invocation invocation = command(args);
      invocation.prefix = prefix;
      const Outcome outcome = run(invocation);
      EXPECT_EQ(outcome.signal, 0) << describe(outcome).substr(0, 300);
      if (outcome.exitCode == 0) {
        EXPECT_TRUE(outcome.out == text + "\n") << outcome.out.size() << " bytes";
        EXPECT_EQ(outcome.err, "");
        succeeded = true;
      } else {
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "zav_ctrl: out of memory\n");
        ++outOfMemory;
      }
    }
    if (!started) GTEST_SKIP() << "the binary starts under none of these limits (a sanitizer build needs far more)";
    EXPECT_TRUE(succeeded) << "no limit tried was enough for the reply";
    EXPECT_GT(outOfMemory, 0) << "every limit under which it started was enough: none tested running out";
  }
}

struct StackCase {
  const char* comment;
  std::string reply;
  int exitCode;
  std::string out, err;
};

std::string repeated(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// Every frame a run needs is small, and none grows with the reply: under
// a stack of 16 KiB, which the program starts under, every reply is read.
// The kernel's random offset of the stack takes up to 8 KiB of it.
TEST(Limits, EveryReplyIsReadUnderASmallStack) {
  if (wrapped()) GTEST_SKIP() << "the limit would bind the wrapper's own stack";
  if (sanitized) GTEST_SKIP() << "the sanitizers' frames are many times the program's";
  const std::string deep = repeated("[", 9999) + repeated("]", 9999);
  const std::vector<StackCase> cases = {
      {"an error, its message read", R"({"error":{"message":"m"}})", 1, "", "zav_ctrl: m\n"},
      {"a name escaped, decoded to match", R"({"\u0072esult":"x"})", 0, "x\n", ""},
      {"a message's name escaped", R"({"error":{"\u006Dessage":"m\u00e9"}})", 1, "", "zav_ctrl: m\xC3\xA9\n"},
      {"the deepest reply", R"({"result":)" + deep + "}", 0, deep + "\n", ""},
      {"one level too deep", R"({"result":[)" + deep + "]}", 1, "",
       "zav_ctrl: decode reply: nesting deeper than 10000 levels at byte offset 10009\n"},
      {"a string result of escapes", R"({"result":")" + repeated(R"(\ud83d\ude00\n)", 4000) + "\"}", 0,
       repeated("\xF0\x9F\x98\x80\n", 4000) + "\n", ""},
  };
  const std::vector<std::string> prefix = {"prlimit", "--stack=16384"};
  Invocation probe = command({});
  probe.prefix = prefix;
  const Outcome probed = run(probe);
  ASSERT_EQ(probed.err, "zav_ctrl: " + std::string(usageText) + "\n") << describe(probed);
  for (const StackCase& c : cases) {
    SCOPED_TRACE(c.comment);
    const TempDir dir;
    FakeServer server(dir.file("ctl.sock"), replying(c.reply));
    Invocation invocation = command({"--socket", server.path(), "ping"});
    invocation.prefix = prefix;
    const Outcome outcome = run(invocation);
    EXPECT_EQ(outcome.signal, 0) << describe(outcome).substr(0, 300);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_TRUE(outcome.out == c.out) << outcome.out.size() << " bytes";
    EXPECT_EQ(outcome.err, c.err);
  }
}

}  // namespace
}  // namespace zav::e2e
