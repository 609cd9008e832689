// The built stand-in service, driven as a developer would: by the built
// zav_ctrl, and by raw packets for what zav_ctrl never sends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>

#include "harness.hpp"

namespace zav::test {
namespace {

using namespace std::chrono_literals;

const std::string standinBinary = ZAV_STANDIN_PATH;
const std::string ctrlBinary = ZAV_CTRL_PATH;

// The exit code of a wait status; -1 when killed by a signal or not ended.
int exitCode(const std::optional<int>& status) {
  if (!status.has_value() || !WIFEXITED(*status)) return -1;
  return WEXITSTATUS(*status);
}

// A stand-in on `socketPath`, ready once it has said where it listens.
struct Service {
  explicit Service(const std::string& socketPath) : child({standinBinary, socketPath}) {
    listening = child.firstErrLine(10s);
  }
  // Stops it by `sig` and returns its exit code.
  int stop(int sig = SIGTERM) {
    ::kill(child.pid(), sig);
    return exitCode(child.wait());
  }
  Child child;
  std::string listening;
};

std::string listeningLine(const std::string& socketPath) { return "zav_standin: listening on " + socketPath + "\n"; }

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

struct Outcome {
  std::string out;
  std::string err;
  int exitCode = -1;  // -1: killed by a signal or never ended
};

Outcome ctrl(const std::vector<std::string>& args, const std::string& socketPath) {
  std::vector<std::string> argv{ctrlBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child(argv, {"ZAV_CTRL_SOCKET_PATH=" + socketPath});
  const int code = exitCode(child.wait());
  return {child.out, child.err, code};
}

TEST(Standin, AnswersZavCtrlAndKeepsNoSecretInItsOutput) {
  const TempDir dir;
  const std::string sock = dir / "ctl.sock";
  Service service(sock);
  ASSERT_EQ(service.listening, listeningLine(sock));

  const struct {
    std::vector<std::string> args;
    Outcome want;
  } cases[] = {
      // The service is there.
      {{"ping"}, {"pong\n", "", 0}},
      // A first registration answers a small object, printed as it came.
      {{"add-client", "--uuid", "u-1", "--token", "tok-secret-1"}, {"{\"uuid\":\"u-1\",\"added\":true}\n", "", 0}},
      // The same uuid again is refused, whatever the token.
      {{"add-client", "--uuid", "u-1", "--token", "tok-secret-2"},
       {"", "zav_ctrl: client u-1 is already registered\n", 1}},
      // Another uuid is still welcome after a refusal.
      {{"add-client", "--token=tok-secret-3", "--uuid=u-2"}, {"{\"uuid\":\"u-2\",\"added\":true}\n", "", 0}},
      // A uuid that needs escaping comes back the same.
      {{"add-client", "--uuid", "a\"<b>", "--token", "t"},
       {"{\"uuid\":\"a\\\"\\u003cb\\u003e\",\"added\":true}\n", "", 0}},
  };
  for (const auto& c : cases) {
    const Outcome got = ctrl(c.args, sock);
    EXPECT_EQ(got.out, c.want.out) << c.args.back();
    EXPECT_EQ(got.err, c.want.err) << c.args.back();
    EXPECT_EQ(got.exitCode, c.want.exitCode) << c.args.back();
  }

  ASSERT_EQ(service.stop(), 0);
  // Only where it listens: no request, and so no token, is ever written.
  EXPECT_EQ(service.child.err, listeningLine(sock));
}

TEST(Standin, AnswersOrDropsEveryMalformedRequestAndServesTheNext) {
  const TempDir dir;
  const std::string sock = dir / "ctl.sock";
  Service service(sock);
  ASSERT_EQ(service.listening, listeningLine(sock));

  const std::string huge(20000, '<');
  const struct {
    std::string bytes;
    bool shutWrite;
    std::string reply;  // the reply body, or "EOF" when it closes without one
  } cases[] = {
      // A method it does not know.
      {packet(R"({"method":"reboot"})"), false, R"({"error":{"message":"unknown method: reboot"}})"},
      // A body that is not JSON.
      {packet("hello"), false, R"({"error":{"message":"request is not JSON: invalid JSON at byte offset 0"}})"},
      // An empty body.
      {packet(""), false, R"({"error":{"message":"request is not JSON: no JSON value"}})"},
      // JSON, but not an object.
      {packet("[1]"), false, R"({"error":{"message":"request is not a JSON object"}})"},
      // No method, and a method that is not a string.
      {packet(R"({"params":{}})"), false, R"({"error":{"message":"request has no string method"}})"},
      {packet(R"({"method":null})"), false, R"({"error":{"message":"request has no string method"}})"},
      // add_client without params, with a uuid that is no string, with an empty token.
      {packet(R"({"method":"add_client"})"), false,
       R"({"error":{"message":"add_client needs params with a uuid and a token"}})"},
      {packet(R"({"method":"add_client","params":{"token":"t","uuid":7}})"), false,
       R"({"error":{"message":"add_client needs a non-empty string uuid"}})"},
      {packet(R"({"method":"add_client","params":{"token":"","uuid":"u"}})"), false,
       R"({"error":{"message":"add_client needs a non-empty string token"}})"},
      // An echoed method that would grow the reply past the packet limit.
      {packet(R"({"method":")" + huge + R"("})"), false,
       R"({"error":{"message":"reply would exceed the packet limit"}})"},
      // Names are matched without regard to case, as the client reads replies.
      {packet(R"({"METHOD":"ping"})"), false, R"({"result":"pong"})"},
      // A header announcing more than comes before the client stops writing.
      {std::string("\x00\x10{\"me", 5), true, "EOF"},
      // Half a header.
      {std::string(1, '\x00'), true, "EOF"},
  };
  for (const auto& c : cases) {
    const Expected<std::string> got = rawExchange(sock, c.bytes, c.shutWrite);
    EXPECT_EQ(got ? *got : std::string(got.error().text), c.reply) << c.reply;
    // The service is still there for the next connection.
    const Expected<std::string> next = rawExchange(sock, packet(R"({"method":"ping"})"), false);
    ASSERT_EQ(next ? *next : std::string(next.error().text), R"({"result":"pong"})") << "after: " << c.reply;
  }

  ASSERT_EQ(service.stop(), 0) << "it must survive every case";
  const std::string dropped = "zav_standin: dropped a connection: the client left in the middle of its request\n";
  EXPECT_EQ(service.child.err, listeningLine(sock) + dropped + dropped);
}

TEST(Standin, ServesTheNextClientWhenOneSendsNothing) {
  const TempDir dir;
  const std::string sock = dir / "ctl.sock";
  Service service(sock);
  ASSERT_EQ(service.listening, listeningLine(sock));

  // Holds its connection open and silent until the end of the test; the
  // stand-in's own deadline must let the ping behind it through in time.
  auto stuck = dial(sock, 5s);
  ASSERT_TRUE(stuck) << stuck.error().text;
  const Outcome got = ctrl({"ping"}, sock);
  EXPECT_EQ(got.out, "pong\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.exitCode, 0);

  EXPECT_EQ(service.stop(), 0);
  EXPECT_EQ(service.child.err, listeningLine(sock) + "zav_standin: dropped a connection: no whole request within 5s\n");
}

TEST(Standin, StopsOnSigtermOrSigintAndRemovesItsSocket) {
  for (const int sig : {SIGTERM, SIGINT}) {
    const TempDir dir;
    const std::string sock = dir / "ctl.sock";
    Service service(sock);
    ASSERT_EQ(service.listening, listeningLine(sock));
    ASSERT_TRUE(exists(sock));

    EXPECT_EQ(service.stop(sig), 0) << strsignal(sig);
    EXPECT_FALSE(exists(sock)) << strsignal(sig);
    EXPECT_EQ(ctrl({"ping"}, sock).err, "zav_ctrl: connect " + sock + ": no such socket\n");
  }
}

TEST(Standin, ListensOnAnAbstractName) {
  const std::string name = "@zav_standin_test." + std::to_string(::getpid());
  Service service(name);
  if (ZAV_CTRL_HAVE_ABSTRACT_SOCKETS == 0) {
    // Built for a system without the namespace, it says so, as the client does.
    EXPECT_EQ(
        service.listening,
        "zav_standin: " + name + ": abstract socket names (@name) are Linux's; this system has no such namespace\n");
    // It ends by itself: a signal sent now could come before its exit and
    // end it first.
    EXPECT_EQ(exitCode(service.child.wait()), 1);
    return;
  }
  ASSERT_EQ(service.listening, listeningLine(name));
  EXPECT_EQ(ctrl({"--socket", name, "ping"}, "/nonexistent").out, "pong\n");
  EXPECT_EQ(service.stop(), 0);
}

TEST(Standin, TakesOverASocketFileLeftByADeadService) {
  const TempDir dir;
  const std::string sock = dir / "ctl.sock";
  {
    // Bound and closed without unlinking, as a killed service leaves it.
    const Fd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_TRUE(fd.valid());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock.c_str(), sock.size());
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }
  Service service(sock);
  ASSERT_EQ(service.listening, listeningLine(sock));
  EXPECT_EQ(ctrl({"ping"}, sock).out, "pong\n");
  EXPECT_EQ(service.stop(), 0);
  EXPECT_FALSE(exists(sock));
}

TEST(Standin, RefusesAPlaceItCannotListenOn) {
  const TempDir dir;
  const std::string live = dir / "live.sock";
  Service other(live);
  ASSERT_EQ(other.listening, listeningLine(live));
  const std::string plain = dir / "plain";
  std::ofstream(plain) << "keep me";
  const std::string tooLong = "/tmp/" + std::string(103, 'x');  // 108 bytes, one past the limit

  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // A path that would have to be cut short.
      {{tooLong}, "zav_standin: " + tooLong + ": socket path too long (108 bytes, limit 107)\n"},
      // Another service already listening there keeps its socket.
      {{live}, "zav_standin: listen " + live + ": already in use (another service is listening)\n"},
      // A file that is no socket is never removed.
      {{plain}, "zav_standin: listen " + plain + ": a file that is not a socket is in the way\n"},
      // No path, or an option.
      {{}, "zav_standin: usage: zav_standin <socket path>   (\"@name\" for an abstract socket)\n"},
      {{"--help"}, "zav_standin: usage: zav_standin <socket path>   (\"@name\" for an abstract socket)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{standinBinary};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child child(argv);
    EXPECT_EQ(exitCode(child.wait()), 1) << c.err;
    EXPECT_EQ(child.err, c.err);
  }
  EXPECT_FALSE(exists(tooLong));
  EXPECT_EQ(ctrl({"ping"}, live).out, "pong\n");
  std::ifstream in(plain);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

}  // namespace
}  // namespace zav::test
