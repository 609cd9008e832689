// Which socket a run reaches, and the line it prints when it cannot.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fake_server.hpp"
#include "runner.hpp"

namespace zav::e2e {
namespace {

// Runs the client as a child process against sockets laid out by each test, and checks which
// socket it reaches and the exact line it prints when it cannot. A test first creates its folder
// or server, then builds an invocation, runs it to its end and compares exit status, stdout and
// stderr. The server's count of connections is a second witness: it shows that a run arrived, or
// that a refused one made no connection at all.
constexpr const char* pong = R"({"result":"pong"})";

// The process id keeps apart test programs running at the same time, and the counter keeps apart
// names within one process: process 4242 gets @zav-e2e-4242-1, then @zav-e2e-4242-2. Abstract
// names lie outside the file system, so a private TempDir cannot separate them.
std::string uniqueAbstractName() {
  static int counter = 0;
  return "@zav-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

TEST(SocketPath, EnvironmentReplacesTheDefault) {
  const TempDir dir;
  FakeServer server(dir.file("ctl.sock"), replying(pong));
  Invocation invocation = command({"ping"});
  invocation.env = {"ZAV_CTRL_SOCKET_PATH=" + server.path()};
  const Outcome outcome = run(invocation);
  EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
  EXPECT_EQ(outcome.out, "pong\n");
  EXPECT_EQ(server.connections().size(), 1U);
}

TEST(SocketPath, OptionBeatsTheEnvironment) {
  const TempDir dir;
  // Both servers are live and answer with different words, so a run that picks the wrong socket
  // still succeeds but prints "env", which shows where it went.
  FakeServer fromEnv(dir.file("env.sock"), replying(R"({"result":"env"})"));
  FakeServer fromOption(dir.file("option.sock"), replying(R"({"result":"option"})"));
  // Every spelling of the option, each the last word on the socket.
  const std::vector<std::vector<std::string>> lines = {
      {"--socket", fromOption.path(), "ping"},
      {"-socket", fromOption.path(), "ping"},
      {"--socket=" + fromOption.path(), "ping"},
      {"-socket=" + fromOption.path(), "--", "ping"},
      {"--socket", fromEnv.path(), "--socket", fromOption.path(), "ping"},
  };
  for (const std::vector<std::string>& line : lines) {
    Invocation invocation = command(line);
    invocation.env = {"ZAV_CTRL_SOCKET_PATH=" + fromEnv.path()};
    const Outcome outcome = run(invocation);
    EXPECT_EQ(outcome.exitCode, 0) << line[0] << ": " << describe(outcome);
    EXPECT_EQ(outcome.out, "option\n") << line[0];
  }
  EXPECT_EQ(fromEnv.connections().size(), 0U);
  EXPECT_EQ(fromOption.connections().size(), lines.size());
}

TEST(SocketPath, UnsetOrEmptyVariableMeansTheDefault) {
  if (std::filesystem::exists("/var/lib/zav/ctl.sock")) GTEST_SKIP() << "a real service socket is installed here";
  // The first entry sets no variable, the second sets an empty one. The first must spell out its
  // type: the loop deduces the element type from it, and a bare nested brace has none.
  for (const std::vector<std::string>& env : {std::vector<std::string>{}, {"ZAV_CTRL_SOCKET_PATH="}}) {
    Invocation invocation = command({"ping"});
    invocation.env = env;
    const Outcome outcome = run(invocation);
    EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
    EXPECT_EQ(outcome.err, "zav_ctrl: connect /var/lib/zav/ctl.sock: no such socket\n");
  }
}

// Built where the system has no abstract namespace, the program refuses
// "@name" before any connect, whatever else the name is; the tests' own
// servers still listen on such names, as Linux's kernel lets them.
constexpr bool abstractNamespace = ZAV_CTRL_HAVE_ABSTRACT_SOCKETS != 0;
constexpr const char* noNamespace = "abstract socket names (@name) are Linux's; this system has no such namespace";

TEST(SocketPath, AbstractNamesWork) {
  FakeServer server(uniqueAbstractName(), replying(pong));
  const Outcome outcome = run(command({"--socket", server.path(), "ping"}));
  if (abstractNamespace) {
    EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
    EXPECT_EQ(outcome.out, "pong\n");
    EXPECT_EQ(server.connections().size(), 1U);
  } else {
    EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
    EXPECT_EQ(outcome.err, "zav_ctrl: connect " + server.path() + ": " + noNamespace + "\n");
    EXPECT_EQ(server.connections().size(), 0U);
  }
}

// The longest paths that fit: a file path of 107 bytes and its NUL, and an
// abstract name of 107 bytes after its leading NUL.
std::string longestPath(const TempDir& dir) { return dir.path() + "/" + std::string(107 - dir.path().size() - 1, 'p'); }
// The string is 108 characters because its "@" stands for the leading NUL, and an abstract name
// needs no NUL at its end. For example, "@zav-e2e-4242-3-" has 16 characters and gets 92 of
// padding. The unique part comes first, so the padding never makes two names equal.
std::string longestAbstractName() {
  const std::string name = uniqueAbstractName() + "-";
  return name + std::string(108 - name.size(), 'p');
}

TEST(SocketPath, LongestPathsThatFitAreReached) {
  const TempDir dir;
  std::vector<std::string> paths = {longestPath(dir)};
  if (abstractNamespace) paths.push_back(longestAbstractName());
  for (const std::string& path : paths) {
    FakeServer server(path, replying(pong));
    const Outcome outcome = run(command({"--socket", path, "ping"}));
    EXPECT_EQ(outcome.exitCode, 0) << path << ": " << describe(outcome);
    EXPECT_EQ(outcome.out, "pong\n");
  }
}

TEST(SocketPath, TooLongIsRefusedNeverTruncated) {
  const TempDir dir;
  // A server waits at exactly the prefix a truncating client would reach.
  for (const std::string& prefix : {longestPath(dir), longestAbstractName()}) {
    FakeServer server(prefix, replying(pong));
    const std::string path = prefix + "x";
    const Outcome outcome = run(command({"--socket", path, "ping"}));
    EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
    EXPECT_EQ(outcome.out, "");
    const char* cause =
        prefix.front() == '@' && !abstractNamespace ? noNamespace : "socket path too long (108 bytes, limit 107)";
    EXPECT_EQ(outcome.err, "zav_ctrl: connect " + path + ": " + cause + '\n');
    EXPECT_EQ(server.connections().size(), 0U);
  }
}

// One way for a connection to fail. The path that setUp returns goes both into the command line
// and into the expected error line, so it must be returned exactly as the client should print it.
struct FailureCase {
  const char* comment;
  // Lays out the folder and gives the path to connect to; descriptors that
  // must stay open during the run go into `keep`.
  std::function<std::string(const TempDir& dir, std::vector<Fd>& keep)> setUp;
  std::string cause;  // after "zav_ctrl: connect <path>: "
};

TEST(SocketPath, ConnectionFailuresNameThePathAndTheCause) {
  const std::vector<FailureCase> cases = {
      {"nothing at the path", [](const TempDir& dir, std::vector<Fd>&) { return dir.file("missing.sock"); },
       "no such socket"},
      {"a missing folder on the way", [](const TempDir& dir, std::vector<Fd>&) { return dir.file("no/ctl.sock"); },
       "no such socket"},
      {"a regular file on the way",
       [](const TempDir& dir, std::vector<Fd>&) {
         Fd(::open(dir.file("file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
         return dir.file("file/ctl.sock");
       },
       "no such socket (a parent is not a directory)"},
      {"a socket with a trailing slash",
       [](const TempDir& dir, std::vector<Fd>& keep) {
         keep.push_back(bindSocket(dir.file("ctl.sock")));
         return dir.file("ctl.sock/");
       },
       "the path ends in \"/\" but names no directory"},
      {"a regular file with trailing slashes",
       [](const TempDir& dir, std::vector<Fd>&) {
         Fd(::open(dir.file("file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
         return dir.file("file//");
       },
       "the path ends in \"/\" but names no directory"},
      {"nothing at a path with a trailing slash",
       [](const TempDir& dir, std::vector<Fd>&) { return dir.file("missing.sock/"); }, "no such socket"},
      {"a regular file",
       [](const TempDir& dir, std::vector<Fd>&) {
         Fd(::open(dir.file("file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
         return dir.file("file");
       },
       "not a socket"},
      {"a folder",
       [](const TempDir& dir, std::vector<Fd>&) {
         ::mkdir(dir.file("folder").c_str(), 0700);
         return dir.file("folder");
       },
       "not a socket"},
      {"a socket bound but not listening",
       [](const TempDir& dir, std::vector<Fd>& keep) {
         keep.push_back(bindSocket(dir.file("bound.sock")));
         return dir.file("bound.sock");
       },
       "nothing listening (connection refused)"},
      {"a socket file left behind",
       [](const TempDir& dir, std::vector<Fd>&) {
         bindSocket(dir.file("stale.sock"));
         return dir.file("stale.sock");
       },
       "nothing listening (connection refused)"},
      {"a datagram socket, which speaks no stream",
       [](const TempDir& dir, std::vector<Fd>& keep) {
         keep.push_back(bindSocket(dir.file("dgram.sock"), SOCK_DGRAM));
         return dir.file("dgram.sock");
       },
       "not a stream socket"},
      {"a listening packet socket: connection-based, yet no stream either",
       [](const TempDir& dir, std::vector<Fd>& keep) {
         keep.push_back(bindSocket(dir.file("seqpacket.sock"), SOCK_SEQPACKET));
         EXPECT_EQ(::listen(keep.back().get(), 1), 0);
         return dir.file("seqpacket.sock");
       },
       "not a stream socket"},
      {"an abstract name nobody holds", [](const TempDir&, std::vector<Fd>&) { return uniqueAbstractName(); },
       abstractNamespace ? "nothing listening (connection refused)" : noNamespace},
      // No file to tell the type by: to a stream connect, a name held by
      // another type is one nobody listens on.
      {"an abstract name held by a datagram socket",
       [](const TempDir&, std::vector<Fd>& keep) {
         const std::string name = uniqueAbstractName();
         keep.push_back(bindSocket(name, SOCK_DGRAM));
         return name;
       },
       abstractNamespace ? "nothing listening (connection refused)" : noNamespace},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.comment);
    const TempDir dir;
    std::vector<Fd> keep;
    const std::string path = c.setUp(dir, keep);
    const Outcome outcome = run(command({"--socket", path, "ping"}));
    EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "zav_ctrl: connect " + path + ": " + c.cause + "\n");
  }
}

TEST(SocketPath, EmptyOptionIsAConnectionErrorEvenOverTheEnvironment) {
  const TempDir dir;
  FakeServer server(dir.file("ctl.sock"), replying(pong));
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{"--socket=", "ping"}, {"--socket", "", "ping"}}) {
    Invocation invocation = command(line);
    // The variable names a live server, so a client that took the empty option for a missing one
    // would print pong and exit with 0 instead of failing.
    invocation.env = {"ZAV_CTRL_SOCKET_PATH=" + server.path()};
    const Outcome outcome = run(invocation);
    EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
    EXPECT_EQ(outcome.err, "zav_ctrl: connect: empty socket path\n");
  }
  EXPECT_EQ(server.connections().size(), 0U);
}

TEST(SocketPath, ControlBytesInThePathStayOnOneLine) {
  const TempDir dir;
  // Stray bytes are shown as they are, but for those an 8-bit terminal would
  // take for C1 controls.
  const Outcome outcome = run(command({"--socket", dir.path() + "/a\nb\x1b\x7f\tc\xFF\x9B\xC3", "ping"}));
  EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
  // Newline, ESC and DEL come out as \x0a, \x1b and \x7f, while the tab passes unchanged. Of the
  // three high bytes only 0x9B lies in the C1 range, 0x80 to 0x9F, and is escaped; 0xFF and 0xC3
  // are printed raw. The "b" after \x0a is the path's own letter.
  EXPECT_EQ(outcome.err, "zav_ctrl: connect " + dir.path() + "/a\\x0ab\\x1b\\x7f\tc\xFF\\x9b\xC3: no such socket\n");
}

TEST(SocketPath, PermissionDenied) {
  const TempDir dir;
  FakeServer server(dir.file("ctl.sock"), replying(pong));
  Invocation invocation = command({"--socket", server.path(), "ping"});
  ASSERT_EQ(::chmod(server.path().c_str(), 0), 0);
  if (::geteuid() == 0) {
    // Root passes every permission check by the two capabilities that
    // override them; without them it is held to the socket's mode. It stays
    // root, so it can still run the binary wherever the build lies, a
    // private temporary folder included.
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root and setpriv is not installed";
    const std::string drop = "-dac_override,-dac_read_search";
    // When root executes a program, its new permitted capabilities are the union of the
    // inheritable and the bounding set. Both must therefore lose the two capabilities: left in
    // either one, they would return with the exec and the connection would succeed.
    invocation.prefix = {"/usr/bin/setpriv", "--inh-caps=" + drop, "--bounding-set=" + drop};
  }
  const Outcome outcome = run(invocation);
  EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
  EXPECT_EQ(outcome.err, "zav_ctrl: connect " + server.path() + ": permission denied\n");
  EXPECT_EQ(server.connections().size(), 0U);
}

}  // namespace
}  // namespace zav::e2e
