// Command words and the usage error: parseCommand, and run up to the point
// where it would connect.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

#include "argv.hpp"
#include "main.hpp"

namespace zav {
namespace {

using test::Argv;
using Params = decltype(request::Params);

const std::string kUsage =
    "usage: zav_ctrl [--socket path] ping | zav_ctrl [--socket path] add-client --uuid <uuid> --token <token>";

TEST(UsageError, IsExactlyTheUsageLine) {
  EXPECT_EQ(usageError().text, kUsage);
  EXPECT_EQ(kUsage.size(), 104U);
}

struct CommandCase {
  const char* why;
  Argv args;
  std::optional<request> want;  // nullopt: the usage error
};

TEST(ParseCommand, Table) {
  const request ping{"ping", {}};
  const auto addClient = [](std::string uuid, std::string token) {
    return request{"add_client", Params{{"token", std::move(token)}, {"uuid", std::move(uuid)}}};
  };
  const CommandCase cases[] = {
      // The one well-formed ping.
      {"ping", {"ping"}, ping},
      // Anything after ping is too much.
      {"ping extra", {"ping", "x"}, std::nullopt},
      // ... even a "--" or an empty argument.
      {"ping --", {"ping", "--"}, std::nullopt},
      {"ping empty", {"ping", ""}, std::nullopt},
      // Options after the command word are not global options.
      {"ping --socket", {"ping", "--socket", "/s"}, std::nullopt},
      // Command words are case-sensitive.
      {"Ping", {"Ping"}, std::nullopt},
      {"PING", {"PING"}, std::nullopt},
      // Unknown words, the wire spelling and look-alikes included.
      {"pong", {"pong"}, std::nullopt},
      {"add_client", {"add_client", "--uuid", "u", "--token", "t"}, std::nullopt},
      {"Add-Client", {"Add-Client", "--uuid", "u", "--token", "t"}, std::nullopt},
      {"lone -", {"-"}, std::nullopt},
      {"empty word", {""}, std::nullopt},
      {"--", {"--", "ping"}, std::nullopt},
      // add-client: both options, two dashes, next argument.
      {"uuid token", {"add-client", "--uuid", "u", "--token", "t"}, addClient("u", "t")},
      // Either order.
      {"token uuid", {"add-client", "--token", "t", "--uuid", "u"}, addClient("u", "t")},
      // One dash, and "=" joined values, mixed.
      {"one dash, =", {"add-client", "-uuid=u", "-token", "t"}, addClient("u", "t")},
      {"two dashes, =", {"add-client", "--uuid=u", "--token=t"}, addClient("u", "t")},
      // A token that begins with "-" is the token.
      {"dash token", {"add-client", "--uuid", "u", "--token", "-t"}, addClient("u", "-t")},
      {"-- as token", {"add-client", "--uuid", "u", "--token", "--"}, addClient("u", "--")},
      // A repeated option sends its last value.
      {"repeated", {"add-client", "--uuid", "a", "--token", "t", "--uuid=b"}, addClient("b", "t")},
      // A closing "--" with nothing after it.
      {"closing --", {"add-client", "--uuid", "u", "--token", "t", "--"}, addClient("u", "t")},
      // Values go as typed: no trimming, no UUID check.
      {"as typed", {"add-client", "--uuid", " not a uuid ", "--token", "a b"}, addClient(" not a uuid ", "a b")},
      // No options at all.
      {"bare add-client", {"add-client"}, std::nullopt},
      // Only one of the two.
      {"no token", {"add-client", "--uuid", "u"}, std::nullopt},
      {"no uuid", {"add-client", "--token", "t"}, std::nullopt},
      // An empty value, either way of giving it.
      {"empty uuid", {"add-client", "--uuid=", "--token", "t"}, std::nullopt},
      {"empty token", {"add-client", "--uuid", "u", "--token", ""}, std::nullopt},
      // A value emptied by a later repetition.
      {"emptied", {"add-client", "--uuid", "u", "--token", "t", "--token="}, std::nullopt},
      // The last option with no value.
      {"token needs value", {"add-client", "--uuid", "u", "--token"}, std::nullopt},
      // Something left over after the options.
      {"positional", {"add-client", "--uuid", "u", "--token", "t", "extra"}, std::nullopt},
      {"after --", {"add-client", "--uuid", "u", "--token", "t", "--", "extra"}, std::nullopt},
      {"trailing -", {"add-client", "--uuid", "u", "--token", "t", "-"}, std::nullopt},
      {"positional first", {"add-client", "x", "--uuid", "u", "--token", "t"}, std::nullopt},
      // "socket" belongs before the command word.
      {"socket after", {"add-client", "--socket", "/s", "--uuid", "u", "--token", "t"}, std::nullopt},
      {"socket= after", {"add-client", "--uuid", "u", "--token", "t", "-socket=/s"}, std::nullopt},
      // Help names.
      {"-h", {"add-client", "-h"}, std::nullopt},
      {"--help", {"add-client", "--uuid", "u", "--token", "t", "--help"}, std::nullopt},
      // Syntax failures.
      {"---uuid", {"add-client", "---uuid", "u", "--token", "t"}, std::nullopt},
      {"-=u", {"add-client", "-=u", "--token", "t"}, std::nullopt},
      // Never abbreviated.
      {"--tok", {"add-client", "--uuid", "u", "--tok", "t"}, std::nullopt},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.args.joined());
    const auto got = parseCommand(c.args.span());
    if (c.want.has_value()) {
      ASSERT_TRUE(got.has_value()) << got.error().text;
      EXPECT_EQ(got->Method, c.want->Method);
      EXPECT_EQ(got->Params, c.want->Params);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text, kUsage);
    }
  }
}

// The process list must stop showing the token once add-client has it.
TEST(ParseCommand, AddClientScrubsTheToken) {
  Argv args{"add-client", "--token=abc", "--uuid", "u", "-token", "defg"};
  const auto got = parseCommand(args.span());
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->Params.at("token"), "defg");
  EXPECT_EQ(args.at(1), "--token=xxx");
  EXPECT_EQ(args.at(3), "u");
  EXPECT_EQ(args.at(5), "xxxx");
}

// Lines that must fail before any connection. A socket path that cannot
// exist makes a wrongly accepted line fail with a connect error instead.
class RunUsage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::setenv("ZAV_CTRL_SOCKET_PATH", "/nonexistent/zav-unit/ctl.sock", 1), 0); }
  void TearDown() override { ::unsetenv("ZAV_CTRL_SOCKET_PATH"); }
};

TEST_F(RunUsage, Table) {
  const struct {
    const char* why;
    Argv args;
  } cases[] = {
      // No arguments at all.
      {"empty", {}},
      // Options but no command word.
      {"only --", {"--"}},
      {"only socket", {"--socket", "/nonexistent/s"}},
      {"socket=", {"--socket="}},
      // "socket" as the last argument, no value.
      {"socket no value", {"--socket"}},
      {"-socket no value", {"-socket"}},
      // Help names, one dash or two, before a command too.
      {"-h", {"-h"}},
      {"--h", {"--h"}},
      {"-help", {"-help"}},
      {"--help", {"--help", "ping"}},
      // Unknown and abbreviated global options.
      {"--sock", {"--sock", "/nonexistent/s", "ping"}},
      {"--uuid global", {"--uuid", "u", "--token", "t", "add-client"}},
      // Syntax failures.
      {"---socket", {"---socket", "/nonexistent/s", "ping"}},
      {"-=x", {"-=x", "ping"}},
      // A lone "-" is the command word "-".
      {"lone -", {"-", "ping"}},
      // After "--" the next "--" is the command word.
      {"-- --", {"--", "--", "ping"}},
      // Unknown or miscased words.
      {"PING", {"PING"}},
      {"unknown word", {"--socket", "/nonexistent/s", "status"}},
      // ping with more after it, an option included.
      {"ping extra", {"ping", "extra"}},
      {"ping --socket", {"ping", "--socket", "/nonexistent/s"}},
      // add-client failures, reached through run.
      {"add-client socket after", {"add-client", "--socket", "/nonexistent/s", "--uuid", "u", "--token", "t"}},
      {"add-client missing token", {"--socket=/nonexistent/s", "add-client", "--uuid", "u"}},
      {"add-client extra", {"-socket", "/nonexistent/s", "add-client", "--uuid", "u", "--token", "t", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.args.joined());
    const auto ran = run(c.args.span());
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().text, kUsage);
  }
}

}  // namespace
}  // namespace zav
