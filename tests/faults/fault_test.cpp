// Whole runs with one system call of the run made to fail or be interrupted,
// through strace's fault injection. A call that is only interrupted, or
// told to try again, changes nothing a user or the server can see; a real
// failure is one line that names the step, status 1 and nothing on stdout,
// never a signal but SIGPIPE from standard output.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "error.hpp"
#include "fake_server.hpp"
#include "runner.hpp"

namespace zav::e2e {
namespace {

using namespace std::literals;

// Each invalid byte prints as the three bytes of U+FFFD: three times what a
// pipe holds, so that a non-blocking stdout takes several writev calls.
std::string longResult() { return std::string(65000, '\xFF'); }
std::string longResultPrinted() {
  std::string out;
  for (int i = 0; i < 65000; ++i) out += "\xEF\xBF\xBD";
  return out + "\n";
}

enum class Then : unsigned char {
  asClean,    // out, err, status and request bytes as without the fault
  errorLine,  // the one line `err`, status 1, nothing on stdout
  sigpipe,    // death by SIGPIPE, nothing written
};

struct FaultRow {
  const char* name;     // the test's name
  const char* syscall;  // as strace names it
  const char* tamper;   // strace's inject expression after the syscall
  std::string err;      // for errorLine, after "zav_ctrl: "; "<path>" is the socket
  Then then;
  bool addClient = false;
  bool longOutput = false;  // the long result to a non-blocking stdout
};

std::string skipReason() {
  if (wrapped()) return "strace cannot trace through the wrapper";
  if (sanitized) return "the leak checker of a sanitizer build cannot run under ptrace";
  static const std::string reason = [] {
    if (std::system("command -v strace >/dev/null 2>&1") != 0)
      return "strace is not installed (script/test installs it)"s;
    if (std::system("strace -qq -o /dev/null -e trace=none true >/dev/null 2>&1") != 0) {
      return "strace cannot trace here: ptrace is not permitted"s;
    }
    return ""s;
  }();
  return reason;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Traced {
  Outcome outcome;
  std::string log;  // strace's lines for the tampered call
  std::vector<Connection> connections;
  std::string path;
};

Traced runTraced(const FaultRow& row, const Script& script) {
  const TempDir dir;
  FakeServer server(dir.file("ctl.sock"), script);
  std::vector<std::string> args = {"--socket", server.path()};
  if (row.addClient) {
    args.insert(args.end(), {"add-client", "--uuid", "U", "--token", "T"});
  } else {
    args.emplace_back("ping");
  }
  Invocation invocation = command(args);
  const std::string log = dir.file("strace.log");
  invocation.prefix = {"strace",
                       "-f",
                       "-qq",
                       "-o",
                       log,
                       "-e",
                       "trace="s + row.syscall,
                       "-e",
                       "inject="s + row.syscall + ":" + row.tamper};
  if (row.longOutput) invocation.out = Stdio::nonBlocking;
  Traced traced;
  traced.outcome = run(invocation);
  traced.log = readFile(log);
  traced.connections = server.connections();
  traced.path = server.path();
  return traced;
}

Script scriptFor(const FaultRow& row) {
  Script script = replying(row.longOutput  ? R"({"result":")" + longResult() + "\"}"
                           : row.addClient ? R"({"result":"added"})"
                                           : R"({"result":"pong"})");
  // The client surely waits for the reply in poll, and more than once.
  script.delay = 50ms;
  script.pieces = {1, 1};
  return script;
}

// Names the row in ctest's listing.
void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.syscall << ":" << row.tamper; }

class Fault : public testing::TestWithParam<FaultRow> {};

TEST_P(Fault, Run) {
  if (const std::string why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  const FaultRow& row = GetParam();
  const Traced traced = runTraced(row, scriptFor(row));
  const Outcome& outcome = traced.outcome;
  ASSERT_NE(traced.log.find("(INJECTED)"), std::string::npos) << "the fault was never injected:\n" << traced.log;
  EXPECT_FALSE(outcome.killed) << describe(outcome).substr(0, 300);
  switch (row.then) {
    case Then::asClean: {
      EXPECT_EQ(outcome.signal, 0) << describe(outcome).substr(0, 300);
      EXPECT_EQ(outcome.exitCode, 0) << describe(outcome).substr(0, 300);
      EXPECT_EQ(outcome.err, "");
      const std::string out = row.longOutput ? longResultPrinted() : row.addClient ? "added\n" : "pong\n";
      EXPECT_TRUE(outcome.out == out) << "stdout differs: " << outcome.out.size() << " bytes";
      ASSERT_EQ(traced.connections.size(), 1U);
      const std::string sent = row.addClient ? packet(R"({"method":"add_client","params":{"token":"T","uuid":"U"}})")
                                             : std::string(pingPacket);
      EXPECT_EQ(traced.connections[0].received, sent);
      break;
    }
    case Then::errorLine: {
      EXPECT_EQ(outcome.signal, 0) << describe(outcome);
      EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
      EXPECT_EQ(outcome.out, "");
      std::string err = "zav_ctrl: " + row.err + "\n";
      if (const std::size_t at = err.find("<path>"); at != std::string::npos) err.replace(at, 6, traced.path);
      EXPECT_EQ(outcome.err, err);
      break;
    }
    case Then::sigpipe:
      EXPECT_EQ(outcome.signal, SIGPIPE) << describe(outcome);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "");
      break;
  }
}

// The interruptions and retries, on every blocking call of a run. A clean
// run calls connect once, so it has no second call to interrupt.
const FaultRow interrupted[] = {
    {"connect_EINTR_first", "connect", "error=EINTR:when=1", "", Then::asClean},
    {"connect_EINTR_first_three", "connect", "error=EINTR:when=1..3", "", Then::asClean},
    {"connect_EAGAIN_first", "connect", "error=EAGAIN:when=1", "", Then::asClean},
    {"send_EINTR_first", "sendto", "error=EINTR:when=1", "", Then::asClean},
    {"send_EINTR_second", "sendto", "error=EINTR:when=2", "", Then::asClean},
    {"send_EINTR_first_three", "sendto", "error=EINTR:when=1..3", "", Then::asClean},
    {"send_EAGAIN_first", "sendto", "error=EAGAIN:when=1", "", Then::asClean},
    {"recv_EINTR_first", "recvfrom", "error=EINTR:when=1", "", Then::asClean},
    {"recv_EINTR_second", "recvfrom", "error=EINTR:when=2", "", Then::asClean},
    {"recv_EINTR_first_three", "recvfrom", "error=EINTR:when=1..3", "", Then::asClean},
    {"recv_EAGAIN_first", "recvfrom", "error=EAGAIN:when=1", "", Then::asClean},
    {"poll_EINTR_first", "poll", "error=EINTR:when=1", "", Then::asClean},
    {"poll_EINTR_second", "poll", "error=EINTR:when=2", "", Then::asClean},
    {"poll_EINTR_first_three", "poll", "error=EINTR:when=1..3", "", Then::asClean},
    {"poll_EAGAIN_first", "poll", "error=EAGAIN:when=1", "", Then::asClean},
    {"writev_EINTR_first", "writev", "error=EINTR:when=1", "", Then::asClean, false, true},
    {"writev_EINTR_second", "writev", "error=EINTR:when=2", "", Then::asClean, false, true},
    {"writev_EINTR_first_three", "writev", "error=EINTR:when=1..3", "", Then::asClean, false, true},
    {"writev_EAGAIN_first", "writev", "error=EAGAIN:when=1", "", Then::asClean, false, true},
    // The token is wiped only once the whole request is out.
    {"add_client_send_EINTR_second", "sendto", "error=EINTR:when=2", "", Then::asClean, true},
    {"add_client_send_EAGAIN_second", "sendto", "error=EAGAIN:when=2", "", Then::asClean, true},
};

const FaultRow failed[] = {
    // add-client keeps other processes from its memory before it holds the
    // token: where it cannot, it goes no further.
    {"protect_core_EPERM", "prlimit64", "error=EPERM", "protect the token: " + describeError(EPERM), Then::errorLine,
     true},
#if ZAV_CTRL_HAVE_PR_SET_DUMPABLE
    {"protect_dumpable_EINVAL", "prctl", "error=EINVAL", "protect the token: " + describeError(EINVAL), Then::errorLine,
     true},
#endif
    {"socket_EMFILE", "socket", "error=EMFILE", "connect <path>: socket: " + describeError(EMFILE), Then::errorLine},
    {"socket_ENOMEM", "socket", "error=ENOMEM", "connect <path>: socket: " + describeError(ENOMEM), Then::errorLine},
// Where the socket's flags come by fcntl(2), after the front end's
// three checks of the standard streams: close-on-exec as the socket is
// made, and no waiting once it is connected.
#if !ZAV_CTRL_HAVE_SOCK_CLOEXEC
    {"cloexec_EINVAL", "fcntl", "error=EINVAL:when=4", "connect <path>: socket: " + describeError(EINVAL),
     Then::errorLine},
#endif
#if !ZAV_CTRL_HAVE_MSG_DONTWAIT
    {"nonblock_EINVAL", "fcntl", ZAV_CTRL_HAVE_SOCK_CLOEXEC ? "error=EINVAL:when=4" : "error=EINVAL:when=5",
     "connect <path>: fcntl: " + describeError(EINVAL), Then::errorLine},
#endif
    {"connect_ECONNREFUSED", "connect", "error=ECONNREFUSED", "connect <path>: nothing listening (connection refused)",
     Then::errorLine},
    // How the BSDs and macOS refuse a file that is no socket.
    {"connect_ENOTSOCK", "connect", "error=ENOTSOCK", "connect <path>: not a socket", Then::errorLine},
    {"connect_EACCES", "connect", "error=EACCES", "connect <path>: permission denied", Then::errorLine},
    // Told to try again until the 5 s are up.
    {"connect_EAGAIN_always", "connect", "error=EAGAIN", "connect <path>: connect timed out after 5s (server busy)",
     Then::errorLine},
    {"send_ENOBUFS", "sendto", "error=ENOBUFS", "write request: " + describeError(ENOBUFS), Then::errorLine},
    {"send_EPIPE", "sendto", "error=EPIPE", "write request: connection closed by the server (broken pipe)",
     Then::errorLine},
    {"send_ECONNRESET", "sendto", "error=ECONNRESET", "write request: connection reset by the server", Then::errorLine},
// Mapping a large reply's storage in before the read is only a hint.
#if ZAV_CTRL_HAVE_MADV_POPULATE_WRITE
    {"prefault_ENOMEM", "madvise", "error=ENOMEM", "", Then::asClean, false, true},
    {"prefault_EINVAL", "madvise", "error=EINVAL", "", Then::asClean, false, true},
#endif
    {"recv_ECONNRESET", "recvfrom", "error=ECONNRESET", "read reply: connection reset by the server", Then::errorLine},
    {"recv_EIO", "recvfrom", "error=EIO", "read reply: " + describeError(EIO), Then::errorLine},
    {"stdout_EPIPE", "writev", "error=EPIPE:when=1", "", Then::sigpipe},
    {"stdout_ENOSPC", "writev", "error=ENOSPC:when=1", "write result: " + describeError(ENOSPC), Then::errorLine},
    {"stdout_EIO", "writev", "error=EIO:when=1", "write result: " + describeError(EIO), Then::errorLine},
    {"stdout_EFBIG", "writev", "error=EFBIG:when=1", "write result: " + describeError(EFBIG), Then::errorLine},
    {"stdout_EDQUOT", "writev", "error=EDQUOT:when=1", "write result: " + describeError(EDQUOT), Then::errorLine},
    // A closed stdout is on /dev/null by then: EBADF is a lost result too.
    {"stdout_EBADF", "writev", "error=EBADF:when=1", "write result: " + describeError(EBADF), Then::errorLine},
};

std::string rowName(const testing::TestParamInfo<FaultRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Interrupted, Fault, testing::ValuesIn(interrupted), rowName);
INSTANTIATE_TEST_SUITE_P(Failed, Fault, testing::ValuesIn(failed), rowName);

// The end of the stream at every point of the reply. The server sends the
// reply in pieces, each once the one before has been read, so that a read
// meets each boundary; which read that is depends on how often the client
// found nothing yet, so the line expected is worked out from the trace.
TEST(Fault, ZeroByteReadAtEveryPointOfTheReply) {
  if (const std::string why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  Script script = replying(R"({"result":"pong"})");
  script.pieces = {1, 1, 5};  // half the header, the rest of it, part of the body, the rest
  script.delay = 20ms;
  std::vector<std::size_t> pointsMet;
  for (int when = 1; when <= 10; ++when) {
    SCOPED_TRACE("zero bytes from read " + std::to_string(when));
    const std::string tamper = "retval=0:when=" + std::to_string(when);
    const FaultRow row{"", "recvfrom", tamper.c_str(), "", Then::errorLine};
    const Traced traced = runTraced(row, script);
    std::size_t before = 0;
    bool injected = false;
    std::istringstream lines(traced.log);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("(INJECTED)") != std::string::npos) {
        injected = true;
        break;
      }
      // "recvfrom(...) = 5", "= -1 EAGAIN (...)": what the call returned.
      if (const std::size_t at = line.rfind(") = "); at != std::string::npos) {
        const long got = std::strtol(line.c_str() + at + 4, nullptr, 10);
        if (got > 0) before += static_cast<std::size_t>(got);
      }
    }
    EXPECT_EQ(traced.outcome.signal, 0) << describe(traced.outcome);
    if (!injected) {  // the reply was whole before this read
      EXPECT_EQ(traced.outcome.exitCode, 0) << describe(traced.outcome);
      EXPECT_EQ(traced.outcome.out, "pong\n");
      continue;
    }
    pointsMet.push_back(before);
    EXPECT_EQ(traced.outcome.exitCode, 1) << describe(traced.outcome);
    EXPECT_EQ(traced.outcome.out, "");
    // Each of the header and the body is one read: the end before any of
    // it is "EOF", the end in its middle "unexpected EOF".
    const bool atABoundary = before == 0 || before == 2;
    EXPECT_EQ(traced.outcome.err, atABoundary ? "zav_ctrl: EOF\n" : "zav_ctrl: unexpected EOF\n") << traced.log;
  }
  for (const std::size_t point : {0, 1, 2, 7}) {
    EXPECT_NE(std::find(pointsMet.begin(), pointsMet.end(), point), pointsMet.end())
        << "no read met the end of the stream after " << point << " bytes";
  }
}

}  // namespace
}  // namespace zav::e2e
