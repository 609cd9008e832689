// Every malformed command line: the one usage line, exit 1, and no
// connection, although a server waits at the socket the run would use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_server.hpp"
#include "runner.hpp"

namespace zav::e2e {
namespace {

// Feeds the client command lines it must reject and checks that each gives exactly this text on
// stderr, nothing on stdout and status 1. The table is run against one shared server that would
// answer a ping, so a line accepted by mistake could really connect. The server's connections are
// counted once, after the loop, and must be none. A last test does the same with an empty argument
// vector.
constexpr const char* usageLine =
    "zav_ctrl: usage: zav_ctrl [--socket path] ping | zav_ctrl [--socket path] add-client --uuid <uuid> --token "
    "<token>\n";

struct UsageCase {
  const char* comment;
  std::vector<std::string> args;  // "$S" stands for the server's path
};

TEST(Usage, MalformedCommandLinesMakeNoConnection) {
  const std::vector<UsageCase> cases = {
      {"no arguments", {}},
      {"help, one dash", {"-h"}},
      {"help, two dashes", {"--help"}},
      {"help spelled out with one dash", {"-help"}},
      {"help after a valid option", {"--socket", "$S", "--h"}},
      {"the command word in capitals", {"PING"}},
      {"the command word in another case", {"Ping"}},
      {"an argument after ping", {"ping", "extra"}},
      {"a closing -- after ping", {"ping", "--"}},
      {"the socket option after the command word", {"ping", "--socket", "$S"}},
      {"the socket option with no value", {"--socket"}},
      {"a socket but no command", {"--socket", "$S"}},
      {"a closing -- but no command", {"--"}},
      {"a lone dash is a command word", {"-"}},
      {"an unknown command", {"pong"}},
      {"the wire name of the command", {"add_client", "--uuid", "u", "--token", "t"}},
      {"an unknown option", {"--verbose", "ping"}},
      {"an abbreviated option", {"--sock", "$S", "ping"}},
      {"three dashes", {"---socket", "$S", "ping"}},
      {"a dash and an equals sign", {"-=x", "ping"}},
      {"add-client with nothing", {"add-client"}},
      {"add-client without a token", {"add-client", "--uuid", "u"}},
      {"add-client without a uuid", {"add-client", "--token", "t"}},
      {"add-client with an empty uuid", {"add-client", "--uuid=", "--token", "t"}},
      {"add-client with an empty token", {"add-client", "--uuid", "u", "--token", ""}},
      {"add-client with the token's value missing", {"add-client", "--uuid", "u", "--token"}},
      {"add-client with an argument left over", {"add-client", "--uuid", "u", "--token", "t", "extra"}},
      {"add-client with an argument after --", {"add-client", "--uuid", "u", "--token", "t", "--", "extra"}},
      {"add-client with the socket option", {"add-client", "--socket", "$S", "--uuid", "u", "--token", "t"}},
      {"add-client with help", {"add-client", "--uuid", "u", "--token", "t", "-h"}},
      {"add-client with an unknown option", {"add-client", "--uuid", "u", "--token", "t", "--name", "n"}},
      {"add-client with an abbreviated option", {"add-client", "--uu", "u", "--token", "t"}},
  };
  const TempDir dir;
  FakeServer server(dir.file("ctl.sock"), replying(R"({"result":"pong"})"));
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.comment);
    Invocation invocation;
    // The table is built before the server exists, so its path is filled in here. Only an argument
    // that is exactly "$S" is replaced: a row with "--socket=$S" would pass those characters on
    // unchanged.
    for (const std::string& arg : c.args) invocation.args.push_back(arg == "$S" ? server.path() : arg);
    // Rows without a socket option need this too: it points them at the waiting server, so that
    // the final count of zero also speaks for them.
    invocation.env = {"ZAV_CTRL_SOCKET_PATH=" + server.path()};
    const Outcome outcome = run(invocation);
    EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, usageLine);
  }
  EXPECT_EQ(server.connections().size(), 0U);
}

// With no arguments at all there is not even an argv[0], so code that skips the program name
// without checking the count would read past the end of the vector. The expected line still begins
// with "zav_ctrl", which therefore cannot be taken from argv[0].
TEST(Usage, NoProgramNameAtAllIsAnEmptyCommandLine) {
  if (wrapped()) GTEST_SKIP() << "a wrapper gets the empty argument vector, not zav_ctrl";
  const TempDir dir;
  FakeServer server(dir.file("ctl.sock"), replying(R"({"result":"pong"})"));
  Invocation invocation;
  invocation.noProgramName = true;
  invocation.env = {"ZAV_CTRL_SOCKET_PATH=" + server.path()};
  const Outcome outcome = run(invocation);
  EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
  EXPECT_EQ(outcome.err, usageLine);
  EXPECT_EQ(server.connections().size(), 0U);
}

}  // namespace
}  // namespace zav::e2e
