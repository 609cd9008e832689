// The option syntax shared by the global options and those of add-client.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "argv.hpp"
#include "main.hpp"

namespace zav {
namespace {

using test::Argv;

constexpr std::string_view kUnset = "<default>";

struct SyntaxCase {
  const char* why;
  Argv args;
  std::size_t used;   // arguments consumed, when parsing succeeds
  std::string error;  // the parser's failure text; empty when it succeeds
  std::string socket;
};

TEST(ParseOptions, SyntaxTable) {
  const SyntaxCase cases[] = {
      // Nothing at all: nothing consumed, the default kept.
      {"empty", {}, 0, "", std::string(kUnset)},
      // A command word stops the scan and is left for the caller.
      {"word first", {"ping", "--socket", "/s"}, 0, "", std::string(kUnset)},
      // Two dashes, value as the next argument.
      {"--name value", {"--socket", "/s", "ping"}, 2, "", "/s"},
      // One dash names the same option.
      {"-name value", {"-socket", "/s", "ping"}, 2, "", "/s"},
      // Value joined by "=", two dashes.
      {"--name=value", {"--socket=/s", "ping"}, 1, "", "/s"},
      // Value joined by "=", one dash.
      {"-name=value", {"-socket=/s", "ping"}, 1, "", "/s"},
      // Only the first "=" splits; the rest belongs to the value.
      {"= in value", {"--socket=a=b", "ping"}, 1, "", "a=b"},
      // "--" ends the options and is consumed.
      {"-- consumed", {"--", "ping"}, 1, "", std::string(kUnset)},
      // After "--" even an option-looking argument is left alone.
      {"-- then option", {"--", "--socket", "/s"}, 1, "", std::string(kUnset)},
      // A lone "-" stops the scan, unconsumed.
      {"lone -", {"-", "ping"}, 0, "", std::string(kUnset)},
      // ... also after an option.
      {"option then -", {"--socket", "/s", "-"}, 2, "", "/s"},
      // The empty value by "=".
      {"--socket=", {"--socket=", "ping"}, 1, "", ""},
      // The empty value as the next argument.
      {"empty next", {"--socket", "", "ping"}, 2, "", ""},
      // Given twice, the last value wins.
      {"last wins", {"--socket=/a", "-socket", "/b", "ping"}, 3, "", "/b"},
      // A value that begins with "-" is still a value.
      {"dash value", {"--socket", "-x", "ping"}, 2, "", "-x"},
      // ... even "--" itself.
      {"-- as value", {"--socket", "--", "ping"}, 2, "", "--"},
      // ... and a lone "-".
      {"- as value", {"-socket", "-", "ping"}, 2, "", "-"},
      // Options stop at the first "--"; a later one is an argument.
      {"second --", {"--socket=/a", "--", "--socket=/b"}, 2, "", "/a"},
      // The help names are no help: they fail like any unknown name.
      {"-h", {"-h"}, 0, "unknown option: h", ""},
      {"--h", {"--h"}, 0, "unknown option: h", ""},
      {"-help", {"-help", "ping"}, 0, "unknown option: help", ""},
      {"--help", {"--help"}, 0, "unknown option: help", ""},
      // Help with "=" is still a help name.
      {"--help=x", {"--help=x"}, 0, "unknown option: help", ""},
      // Unknown names fail, whatever follows.
      {"unknown", {"--uuid", "u", "ping"}, 0, "unknown option: uuid", ""},
      // Never abbreviated.
      {"abbreviation", {"--sock", "/s", "ping"}, 0, "unknown option: sock", ""},
      // Names are case-sensitive.
      {"letter case", {"--Socket=/s", "ping"}, 0, "unknown option: Socket", ""},
      // Three dashes are a syntax failure.
      {"---x", {"---x"}, 0, "bad option syntax: ---x", ""},
      // ... so is "---" alone.
      {"---", {"---", "ping"}, 0, "bad option syntax: ---", ""},
      // A dash followed directly by "=".
      {"-=x", {"-=x"}, 0, "bad option syntax: -=x", ""},
      // Two dashes followed directly by "=".
      {"--=x", {"--=x", "ping"}, 0, "bad option syntax: --=x", ""},
      // A good option does not excuse a bad one after it.
      {"good then bad", {"--socket=/a", "---socket"}, 0, "bad option syntax: ---socket", ""},
      // The last argument with no value.
      {"missing value --", {"--socket"}, 0, "option needs a value: socket", ""},
      {"missing value -", {"-socket"}, 0, "option needs a value: socket", ""},
      // A missing value after a value that was fine.
      {"missing value later", {"-socket", "/a", "-socket"}, 0, "option needs a value: socket", ""},
  };
  for (const SyntaxCase& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.args.joined());
    // Copied out, and seen where it lies, alike.
    Text socket(kUnset);
    std::string_view seen = kUnset;
    const Option copied[] = {{"socket", &socket}};
    const Option viewed[] = {{.name = "socket", .value = nullptr, .view = &seen}};
    const auto used = parseOptions(c.args.span(), copied);
    const auto usedViewed = parseOptions(c.args.span(), viewed);
    if (c.error.empty()) {
      ASSERT_TRUE(used.has_value()) << used.error().text;
      ASSERT_TRUE(usedViewed.has_value()) << usedViewed.error().text;
      EXPECT_EQ(*used, c.used);
      EXPECT_EQ(*usedViewed, c.used);
      EXPECT_EQ(socket, c.socket);
      EXPECT_EQ(seen, c.socket);
      // A view of the argument itself, not of a copy.
      const auto inArgs = [&](const char* p) {
        for (char* const arg : c.args.span()) {
          if (p >= arg && p <= arg + std::strlen(arg)) return true;
        }
        return false;
      };
      if (seen.data() != kUnset.data()) {
        EXPECT_TRUE(inArgs(seen.data()));
      }
    } else {
      ASSERT_FALSE(used.has_value());
      ASSERT_FALSE(usedViewed.has_value());
      EXPECT_EQ(used.error().text, c.error);
      EXPECT_EQ(usedViewed.error().text, c.error);
    }
  }
}

struct SecretCase {
  const char* why;
  Argv args;
  std::vector<std::string> after;  // every argument string once parsed
  std::string token;               // the value copied out
  std::string uuid;
};

TEST(ParseOptions, SecretIsScrubbedInEveryForm) {
  const SecretCase cases[] = {
      // Two dashes, next argument.
      {"--token T", {"--token", "s3cret"}, {"--token", "xxxxxx"}, "s3cret", ""},
      // One dash, next argument.
      {"-token T", {"-token", "s3cret"}, {"-token", "xxxxxx"}, "s3cret", ""},
      // Two dashes, joined: only the value's bytes go.
      {"--token=T", {"--token=s3cret"}, {"--token=xxxxxx"}, "s3cret", ""},
      // One dash, joined.
      {"-token=T", {"-token=s3cret"}, {"-token=xxxxxx"}, "s3cret", ""},
      // Every repetition, in every form, is scrubbed; the last value wins.
      {"repeated",
       {"--token", "a1", "-token=b22", "--token=c333", "-token", "d4444"},
       {"--token", "xx", "-token=xxx", "--token=xxxx", "-token", "xxxxx"},
       "d4444",
       ""},
      // A value holding "=" and a leading dash, byte for byte.
      {"awkward value", {"--token", "-a=b"}, {"--token", "xxxx"}, "-a=b", ""},
      // Multi-byte text is overwritten byte by byte, keeping the length.
      {"non-ASCII", {"--token=\xC3\xA9t\xC3\xA9"}, {"--token=xxxxx"}, "\xC3\xA9t\xC3\xA9", ""},
      // The uuid is no secret and stays as typed.
      {"uuid untouched",
       {"--uuid", "u-1", "--token", "t", "--uuid=u-2"},
       {"--uuid", "u-1", "--token", "x", "--uuid=u-2"},
       "t",
       "u-2"},
  };
  for (const SecretCase& c : cases) {
    SCOPED_TRACE(c.why);
    Text uuid;
    Text token;
    const Option options[] = {{"uuid", &uuid}, {"token", &token, true}};
    const auto used = parseOptions(c.args.span(), options);
    ASSERT_TRUE(used.has_value()) << used.error().text;
    EXPECT_EQ(*used, c.after.size());
    EXPECT_EQ(token, c.token);
    EXPECT_EQ(uuid, c.uuid);
    for (std::size_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(c.args.at(i), c.after[i]) << "argument " << i;
  }
}

// A token already copied is scrubbed even when a later argument fails.
TEST(ParseOptions, SecretIsScrubbedBeforeALaterFailure) {
  Argv args{"--token", "s3cret", "--bogus"};
  Text token;
  const Option options[] = {{"token", &token, true}};
  const auto used = parseOptions(args.span(), options);
  ASSERT_FALSE(used.has_value());
  EXPECT_EQ(used.error().text, "unknown option: bogus");
  EXPECT_EQ(args.at(1), "xxxxxx");
}

}  // namespace
}  // namespace zav
