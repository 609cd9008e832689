// Standard streams that are not what a terminal gives: pipes whose reader
// has gone, closed descriptors.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.hpp"
#include "runner.hpp"

namespace zav::e2e {
namespace {

using namespace std::literals;

constexpr std::string_view pingPacket = "\x00\x11{\"method\":\"ping\"}"sv;

struct BrokenPipeCase {
  const char* comment;
  std::string reply;  // body
  Stdio out;
  Stdio err;
  SigPipe sigpipe;
};

TEST(Streams, ReaderGoneEndsTheRunBySigpipe) {
  const std::vector<BrokenPipeCase> cases = {
      {"stdout, SIGPIPE as by default", R"({"result":"pong"})", Stdio::brokenPipe, Stdio::capture, SigPipe::byDefault},
      {"stdout, SIGPIPE left ignored by the parent", R"({"result":"pong"})", Stdio::brokenPipe, Stdio::capture,
       SigPipe::ignored},
      {"stdout, SIGPIPE left blocked by the parent", R"({"result":"pong"})", Stdio::brokenPipe, Stdio::capture,
       SigPipe::blocked},
      {"stderr with the error line", R"({"error":{"message":"no"}})", Stdio::capture, Stdio::brokenPipe,
       SigPipe::byDefault},
      {"stderr, SIGPIPE left ignored", R"({"error":{"message":"no"}})", Stdio::capture, Stdio::brokenPipe,
       SigPipe::ignored},
      {"stderr, SIGPIPE left blocked", R"({"error":{"message":"no"}})", Stdio::capture, Stdio::brokenPipe,
       SigPipe::blocked},
  };
  for (const BrokenPipeCase& c : cases) {
    SCOPED_TRACE(c.comment);
    const TempDir dir;
    FakeServer server(dir.file("ctl.sock"), replying(c.reply));
    Invocation invocation = command({"--socket", server.path(), "ping"});
    invocation.out = c.out;
    invocation.err = c.err;
    invocation.sigpipe = c.sigpipe;
    const Outcome outcome = run(invocation);
    EXPECT_EQ(outcome.signal, SIGPIPE) << describe(outcome);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
  }
}

TEST(Streams, ClosedStdoutLosesTheResultAndStillSucceeds) {
  const TempDir dir;
  FakeServer server(dir.file("ctl.sock"), replying(R"({"result":"pong"})"));
  Invocation invocation = command({"--socket", server.path(), "ping"});
  invocation.out = Stdio::closed;
  const Outcome outcome = run(invocation);
  EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
  EXPECT_EQ(outcome.err, "");
}

TEST(Streams, FailedWritesOtherThanBrokenPipeAreIgnored) {
  const TempDir dir;
  FakeServer server(dir.file("ctl.sock"), replying(R"({"result":"pong"})"));
  Invocation invocation = command({"--socket", server.path(), "ping"});
  invocation.out = Stdio::full;
  Outcome outcome = run(invocation);
  EXPECT_EQ(outcome.exitCode, 0) << "stdout on a full disk: " << describe(outcome);
  EXPECT_EQ(outcome.err, "");

  FakeServer refusing(dir.file("refusing.sock"), replying(R"({"error":{"message":"no"}})"));
  invocation = command({"--socket", refusing.path(), "ping"});
  invocation.err = Stdio::full;
  outcome = run(invocation);
  EXPECT_EQ(outcome.exitCode, 1) << "stderr on a full disk: " << describe(outcome);
  EXPECT_EQ(outcome.out, "");
}

TEST(Streams, NonBlockingStdoutStillGetsAllOfALongResult) {
  // Each invalid byte prints as a three-byte U+FFFD, so the output is three
  // times the pipe's buffer and the child's writes run into EAGAIN.
  const TempDir dir;
  FakeServer server(dir.file("ctl.sock"), replying("{\"result\":\"" + std::string(65000, '\xFF') + "\"}"));
  Invocation invocation = command({"--socket", server.path(), "ping"});
  invocation.out = Stdio::nonBlocking;
  Process process(invocation);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the pipe fill up
  const Outcome outcome = process.wait();
  EXPECT_EQ(outcome.exitCode, 0) << describe(outcome).substr(0, 200);
  std::string expected;
  for (int i = 0; i < 65000; ++i) expected += "\xEF\xBF\xBD";
  EXPECT_TRUE(outcome.out == expected + "\n") << "got " << outcome.out.size() << " bytes";
  EXPECT_EQ(outcome.err, "");
}

TEST(Streams, WithAllThreeClosedTheSocketTakesNoStreamsPlace) {
  if (wrapped()) GTEST_SKIP() << "valgrind does not start with its standard streams closed";
  // Were the socket to become fd 1 or 2, the result or the error line would
  // go back to the server, which reads to the client's close.
  for (const std::string& reply : {R"({"result":"pong"})"s, R"({"error":{"message":"no"}})"s}) {
    SCOPED_TRACE(reply);
    const TempDir dir;
    FakeServer server(dir.file("ctl.sock"), replying(reply));
    Invocation invocation = command({"--socket", server.path(), "ping"});
    invocation.in = Stdio::closed;
    invocation.out = Stdio::closed;
    invocation.err = Stdio::closed;
    const Outcome outcome = run(invocation);
    EXPECT_EQ(outcome.exitCode, reply.find("error") == std::string::npos ? 0 : 1) << describe(outcome);
    const std::vector<Connection> connections = server.connections();
    ASSERT_EQ(connections.size(), 1U);
    EXPECT_EQ(connections[0].received, pingPacket);
  }
}

}  // namespace
}  // namespace zav::e2e
