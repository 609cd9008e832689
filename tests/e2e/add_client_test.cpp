// "add-client" from end to end: the exact request, the packet limit, and the
// token gone from the process's command line while it waits.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.hpp"
#include "runner.hpp"

namespace zav::e2e {
namespace {

using namespace std::literals;

// Puts token before uuid, whatever order the command line had. The caller passes both values
// already escaped, as nothing is escaped here.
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
    // The constructor returns with the socket already listening, so the client can be started at
    // once. A fresh folder and server for each case keep the connection count at one.
    FakeServer server(dir.file("ctl.sock"), replying(R"({"result":"added"})"));
    // The same value as token and as uuid: both go through the same escaping.
    const Outcome outcome =
        run(command({"--socket", server.path(), "add-client", "--uuid", c.value, "--token", c.value}));
    EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
    EXPECT_EQ(outcome.out, "added\n");
    const std::vector<Connection> connections = server.connections();
    ASSERT_EQ(connections.size(), 1U);
    // The comparison covers the length header too, which must count escaped bytes. For a"b, three
    // typed bytes become four, twice over, so the body is 55 + 8 = 63 bytes and the header is 00
    // 3F.
    EXPECT_EQ(connections[0].received, packet(addClientBody(c.escaped, c.escaped)));
  }
}

// Also used by the command-line test below, where the arguments carry a real token in place of
// "T".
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
    // Each form must lead to the same packet, so the "x" and "y" of the repeated options must
    // leave no trace, and the order of the options must not show.
    EXPECT_EQ(connections[0].received, packet(addClientBody("T", "U")));
  }
}

struct LimitCase {
  const char* comment;
  std::string token;  // as typed; the uuid pads the body to its length
  std::size_t escapedTokenSize;
  std::size_t bodySize;
};

// The length header has two bytes, so 65535 is the largest body it can announce. The escape cases
// type far fewer bytes than that and would pass a limit that counted them before encoding.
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
    // Fills the body up to the wanted size with bytes that need no escaping. The plain cases get
    // 5480 and 5481 of them, the escape cases 2 and 3. bodySize must be at least 55 +
    // escapedTokenSize, or the unsigned subtraction wraps round.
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
      // Both header bytes are 0xFF, since 255 * 256 + 255 = 65535.
      EXPECT_EQ(got.substr(0, 2), "\xFF\xFF");
      // These 40 characters run up to and including the name "token". With the size checked above,
      // they show the start of the body without printing 65 KB on a failure.
      EXPECT_EQ(got.substr(2, 40), R"({"method":"add_client","params":{"token")");
    } else {
      EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "zav_ctrl: request exceeds packet=2 limit: 65536 bytes\n");
      // The refusal must come before the first byte goes out: not even the two header bytes may
      // reach the server.
      EXPECT_EQ(connections[0].received, "");
    }
  }
}

// Everything left to read from `fd`; empty when it is not open.
std::string readAll(const Fd& fd) {
  // Files under /proc do not tell their size in advance, so the text is gathered in blocks until
  // read gives 0. An error ends the loop in the same way, and the caller gets what was read up to
  // then.
  std::string text;
  char buf[4096];
  ssize_t n = 0;
  while (fd.valid() && (n = ::read(fd.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// The kernel separates the arguments with NUL bytes. They stay in the string, so a search must use
// std::string::find and not C string functions. A process that is gone gives an empty text.
std::string cmdline(pid_t pid) {
  return readAll(Fd(::open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC)));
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
    // Keeps the client alive and waiting for its reply, so that there is a running process whose
    // command line can be read.
    script.holdReply = true;
    FakeServer server(dir.file("ctl.sock"), script);
    std::vector<std::string> args = {"--socket", server.path(), "add-client"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process process(command(args));
    ASSERT_TRUE(server.waitForRequest(std::chrono::seconds(10)));
    // Must come after the request is in and before release(), as the client may exit soon after
    // its reply and take its command line with it.
    const std::string seen = cmdline(process.pid());
    server.release();
    const Outcome outcome = process.wait();
    EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
    // Guards the next check: an empty or failed read would also contain no token.
    EXPECT_NE(seen.find("add-client"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(token), std::string::npos) << seen;
    // The token is overwritten in place with as many 'x' characters, ten for this one, so the
    // arguments keep their lengths.
    EXPECT_NE(seen.find(std::string(token.size(), 'x')), std::string::npos) << seen;
    // The blanking must not reach the value that is sent: the server still gets the real token.
    EXPECT_EQ(server.connections()[0].received, packet(addClientBody(token, "U")));
  }
}

// Reads every writable mapping of a process; false when we may not.
bool readWritableMemory(pid_t pid, std::string& memory, std::string& why) {
  // Works from one snapshot of the maps file, then reads each region through the mem file, where
  // the file offset is the address in the process. On false, `why` holds the reason, and `memory`
  // may already hold some regions.
  const std::string proc = "/proc/" + std::to_string(pid);
  const Fd maps(::open((proc + "/maps").c_str(), O_RDONLY | O_CLOEXEC));
  const Fd mem(::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (!maps.valid() || !mem.valid()) {
    why = "cannot open " + proc + "/mem: " + std::strerror(errno) +
          " (a process that is not dumpable can be read by root only)";
    return false;
  }
  const std::string text = readAll(maps);
  std::size_t pos = 0;
  int regions = 0;
  while (pos < text.size()) {
    // A last line without a newline gives npos, which min turns into the end of the text.
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    unsigned long from = 0;
    unsigned long to = 0;
    // Room for the four permission characters, such as "rw-p", and the terminator that sscanf
    // adds.
    char perms[5] = {};
    // A line starts like "7f00-7f10 rw-p", with both addresses in hexadecimal. The second
    // permission character is 'w' for a writable mapping and '-' otherwise.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[1] != 'w') continue;
    // A sanitizer's shadow is terabytes of nothing.
    if (to - from > (std::size_t{1} << 30)) continue;
    std::string region(to - from, '\0');
    const ssize_t got = ::pread(mem.get(), region.data(), region.size(), static_cast<off_t>(from));
    if (got < 0) {
      why = "cannot read " + proc + "/mem: " + std::strerror(errno);
      return false;
    }
    // A read may stop short of the region's end, so just the bytes that arrived are kept, without
    // the zero filling.
    memory.append(region, 0, static_cast<std::size_t>(got));
    ++regions;
  }
  if (regions == 0) why = "no writable mapping found in " + proc + "/maps";
  return regions > 0;
}

// The token stands apart from the arguments so that the checks can search for it; the test puts it
// in place of the "T".
struct SecretCase {
  const char* comment;
  std::string token;
  std::vector<std::string> args;  // after "add-client"; "T" stands for the token
};

TEST(AddClient, NoCopyOfTheTokenIsLeftWhileTheReplyIsAwaited) {
  if (wrapped()) GTEST_SKIP() << "a wrapper keeps copies of the command line of its own";
  if (sanitized) GTEST_SKIP() << "the sanitizer runtime keeps a copy of the command line of its own";
  // The uuid is never wiped: finding it proves the memory was read at all.
  const std::string uuid = "uuid-3b9d41f07a";
  const std::string shortToken = "tok-5e2a";  // fits inside a string object
  // At 209 characters it outgrows a string's inline buffer, so its copies lie on the heap, unlike
  // those of the short token.
  const std::string longToken = "tok-" + std::string(200, 'q') + "-8c0d";
  // The four characters <, >, & and 0x01 each take six bytes once escaped. The tail "-61f4" is the
  // same in both forms, which the last check of this test relies on.
  const std::string escaping = "tok<&>\x01-61f4";  // grows sixfold when escaped
  const std::vector<SecretCase> cases = {
      {"a short token", shortToken, {"--uuid", uuid, "--token", "T"}},
      {"a long token", longToken, {"--token=T", "--uuid", uuid}},
      {"a token that the encoding makes longer", escaping, {"--uuid", uuid, "--token", "T"}},
      {"given three times, short then long",
       longToken,
       {"--token", "tok", "--token", "tok-" + std::string(40, 'q'), "--uuid", uuid, "--token", "T"}},
  };
  for (const SecretCase& c : cases) {
    SCOPED_TRACE(c.comment);
    const TempDir dir;
    Script script = replying(R"({"result":"added"})");
    script.holdReply = true;
    FakeServer server(dir.file("ctl.sock"), script);
    std::vector<std::string> args = {"--socket", server.path(), "add-client"};
    // Just the exact arguments "T" and "--token=T" are replaced. The earlier, shorter tokens of
    // the repeated case pass through as they stand.
    for (const std::string& arg : c.args)
      args.push_back(arg == "T" ? c.token : arg == "--token=T" ? "--token=" + c.token : arg);
    Process process(command(args));
    ASSERT_TRUE(server.waitForRequest(std::chrono::seconds(10)));
    // The request is in; once the process sleeps, it is in the wait for the
    // reply, past every wipe.
    for (int i = 0; i < 1000; ++i) {
      // If this open fails, the read below fails too, and the round counts as "not asleep yet".
      const Fd stat(::open(("/proc/" + std::to_string(process.pid()) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
      char buf[512] = {};
      // One byte less than the buffer, which starts zeroed, so strrchr finds a terminator.
      const ssize_t n = ::read(stat.get(), buf, sizeof buf - 1);
      // The line reads like "123 (name) S 1 ...". The name may itself contain parentheses, so the
      // search is for the last one; the state letter follows two characters after it.
      const char* state = n > 0 ? std::strrchr(buf, ')') : nullptr;
      if (state != nullptr && state[2] == 'S') break;
      // After 1000 rounds, at least a second, the test goes on to the memory read even if no sleep
      // was seen.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string memory;
    std::string why;
    const bool read = readWritableMemory(process.pid(), memory, why);
    // The client is released and waited for before the test may skip, so an unreadable memory does
    // not leave it hanging on its reply.
    server.release();
    const Outcome outcome = process.wait();
    if (!read) GTEST_SKIP() << why;
    EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
    EXPECT_NE(memory.find(uuid), std::string::npos) << "the memory read holds not even the uuid";
    EXPECT_EQ(memory.find(c.token), std::string::npos) << "the token as typed";
    // Its tail, as any copy, whole or escaped, must hold it.
    EXPECT_EQ(memory.find(c.token.substr(c.token.size() - 5)), std::string::npos) << "the end of the token";
  }
}

}  // namespace
}  // namespace zav::e2e
