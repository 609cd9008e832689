// Standard streams that are not what a terminal gives: pipes whose reader
// has gone, closed descriptors.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "error.hpp"
#include "fake_server.hpp"
#include "runner.hpp"

namespace zav::e2e {
namespace {

using namespace std::literals;

// Gives the client standard streams that are broken, closed, full, limited or non-blocking, and
// checks how the run ends and what still gets through. Each test starts a server whose reply
// decides which stream is written to: a result goes to stdout, an error to stderr. The invocation
// then replaces that stream, and the outcome is compared by signal, exit status and captured text.
// Where captured text cannot tell enough, the output file or the bytes received by the server are
// examined as well.
struct BrokenPipeCase {
  const char* comment;
  std::string reply;  // body
  Stdio out;
  Stdio err;
  SigPipe sigpipe;
};

// The broken stream is the one the reply makes the client write to, and the other is captured to
// show that nothing was diverted there. An ignored or blocked SIGPIPE is inherited across exec, so
// a client that left it so would see only EPIPE and would not die by the signal expected here.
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

struct WriteFailureCase {
  const char* comment;
  Stdio out;
  std::vector<std::string> prefix;
  int exitCode;
  std::string err;
  std::string written;  // what reached the file of Stdio::file
};

TEST(Streams, AResultThatCannotBeWrittenIsAnError) {
  const std::vector<WriteFailureCase> cases = {
      {"a full disk", Stdio::full, {}, 1, "zav_ctrl: write result: " + describeError(ENOSPC) + "\n", ""},
      {"past the file-size limit: EFBIG, never death by SIGXFSZ",
       Stdio::file,
       {"prlimit", "--fsize=0"},
       1,
       "zav_ctrl: write result: " + describeError(EFBIG) + "\n",
       ""},
      {"the limit met in the middle of the result",
       Stdio::file,
       {"prlimit", "--fsize=2"},
       1,
       "zav_ctrl: write result: " + describeError(EFBIG) + "\n",
       "po"},
      {"room for all of it", Stdio::file, {"prlimit", "--fsize=5"}, 0, "", "pong\n"},
      // A closed stdout is on /dev/null by the time the result is written,
      // so EBADF is a descriptor given us that cannot take it.
      {"stdout open for reading only: EBADF",
       Stdio::readOnly,
       {},
       1,
       "zav_ctrl: write result: " + describeError(EBADF) + "\n",
       ""},
      {"stdout opened with O_PATH: EBADF",
       Stdio::pathOnly,
       {},
       1,
       "zav_ctrl: write result: " + describeError(EBADF) + "\n",
       ""},
  };
  for (const WriteFailureCase& c : cases) {
    SCOPED_TRACE(c.comment);
    if (wrapped() && !c.prefix.empty()) continue;  // the limit would bind the wrapper's own files
    const TempDir dir;
    FakeServer server(dir.file("ctl.sock"), replying(R"({"result":"pong"})"));
    Invocation invocation = command({"--socket", server.path(), "ping"});
    invocation.out = c.out;
    invocation.file = dir.file("out");
    invocation.prefix = c.prefix;
    const Outcome outcome = run(invocation);
    EXPECT_EQ(outcome.signal, 0) << describe(outcome);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << describe(outcome);
    EXPECT_EQ(outcome.err, c.err);
    if (c.out == Stdio::file) {
      const Fd fd(::open(invocation.file.c_str(), O_RDONLY | O_CLOEXEC));
      char buf[64];
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), c.written);
    }
  }
}

TEST(Streams, AnErrorLineThatCannotBeWrittenStillEndsWithStatusOne) {
  const TempDir dir;
  FakeServer refusing(dir.file("refusing.sock"), replying(R"({"error":{"message":"no"}})"));
  Invocation invocation = command({"--socket", refusing.path(), "ping"});
  invocation.err = Stdio::full;
  const Outcome outcome = run(invocation);
  EXPECT_EQ(outcome.exitCode, 1) << "stderr on a full disk: " << describe(outcome);
  EXPECT_EQ(outcome.out, "");
}

TEST(Streams, NonBlockingStdoutStillGetsAllOfALongResult) {
  // Each invalid byte prints as a three-byte U+FFFD, so the output is three
  // times the pipe's buffer and the child's writes run into EAGAIN.
  const TempDir dir;
  // 65000 invalid bytes become 195000 printed bytes and a newline, against the 65536 that a Linux
  // pipe holds by default.
  FakeServer server(dir.file("ctl.sock"), replying("{\"result\":\"" + std::string(65000, '\xFF') + "\"}"));
  Invocation invocation = command({"--socket", server.path(), "ping"});
  invocation.out = Stdio::nonBlocking;
  // Started and awaited in two steps, unlike the other tests, so that the pause can fall between
  // them while the child is writing.
  Process process(invocation);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the pipe fill up
  const Outcome outcome = process.wait();
  EXPECT_EQ(outcome.exitCode, 0) << describe(outcome).substr(0, 200);
  std::string expected;
  for (int i = 0; i < 65000; ++i) expected += "\xEF\xBF\xBD";
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both long strings on a mismatch; the
  // size alone is reported.
  EXPECT_TRUE(outcome.out == expected + "\n") << "got " << outcome.out.size() << " bytes";
  EXPECT_EQ(outcome.err, "");
}

TEST(Streams, WithAllThreeClosedTheSocketTakesNoStreamsPlace) {
  if (wrapped())
    GTEST_SKIP() << "a wrapper (valgrind, an emulator) opens files of its own first, so the program does not start "
                    "with its standard streams closed";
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
    // An exact match is the point: a new descriptor takes the lowest free number, so output sent
    // to the socket by mistake would appear here after the request.
    EXPECT_EQ(connections[0].received, pingPacket);
  }
}

}  // namespace
}  // namespace zav::e2e
