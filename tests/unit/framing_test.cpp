// Packet framing over a socketpair: the exact bytes out, and every way a
// reply can end early.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include "client.hpp"
#include "platform.hpp"

namespace zav {
namespace {

using namespace std::chrono_literals;

struct Pair {
  Fd ours;    // the client's end
  Fd theirs;  // the server's end
};

Pair socketPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // Ours as dial leaves a socket, or a read past the deadline could wait.
  EXPECT_EQ(platform::connected(fds[0]), 0);
  return {Fd(fds[0]), Fd(fds[1])};
}

Stream streamOn(const Fd& fd, Deadline deadline = Clock::now() + requestTimeout,
                std::chrono::milliseconds timeout = requestTimeout) {
  return {fd.get(), deadline, timeout};
}

// Everything the peer sends until it shuts its side.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string header(std::size_t size) { return {static_cast<char>(size >> 8), static_cast<char>(size & 0xFF)}; }

TEST(WritePacket, ExactBytes) {
  const struct {
    const char* why;
    std::string body;
    std::string wantHeader;
  } cases[] = {
      // The empty body is a bare header.
      {"empty", "", std::string("\x00\x00", 2)},
      // The ping request: 17 bytes.
      {"ping", R"({"method":"ping"})", std::string("\x00\x11", 2)},
      // The low byte alone.
      {"255", std::string(255, 'a'), std::string("\x00\xFF", 2)},
      // Big-endian: the high byte first.
      {"256", std::string(256, 'b'), std::string("\x01\x00", 2)},
      // The largest body there is.
      {"65535", std::string(maxPacketSize, 'c'), std::string("\xFF\xFF", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Pair pair = socketPair();
    std::string received;
    std::thread reader([&] { received = drain(pair.theirs.get()); });
    const auto sent = writePacket(streamOn(pair.ours), c.body);
    ::shutdown(pair.ours.get(), SHUT_WR);
    reader.join();
    ASSERT_TRUE(sent.has_value()) << sent.error().text;
    EXPECT_EQ(received.size(), 2 + c.body.size());
    EXPECT_EQ(received, c.wantHeader + c.body);
  }
}

TEST(WritePacket, OversizeBodyIsRefusedWithNothingWritten) {
  for (const std::size_t size : {maxPacketSize + 1, std::size_t{200000}}) {
    SCOPED_TRACE(size);
    Pair pair = socketPair();
    const auto sent = writePacket(streamOn(pair.ours), std::string(size, 'x'));
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().text, "request exceeds packet=2 limit: " + std::to_string(size) + " bytes");
    ::shutdown(pair.ours.get(), SHUT_WR);
    EXPECT_EQ(drain(pair.theirs.get()), "");
  }
}

// A server that has gone is an ordinary failure, never SIGPIPE.
TEST(WritePacket, ClosedPeerIsABrokenPipe) {
  Pair pair = socketPair();
  pair.theirs.reset();
  const auto sent = writePacket(streamOn(pair.ours), R"({"method":"ping"})");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().text, "write request: connection closed by the server (broken pipe)");
}

// A peer that reads nothing, and a deadline already gone: no sleeping.
TEST(WritePacket, PassedDeadlineTimesOut) {
  Pair pair = socketPair();
  const int small = 1;
  ASSERT_EQ(::setsockopt(pair.ours.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  const std::string chunk(4096, 'f');
  for (std::size_t size : {chunk.size(), std::size_t{1}}) {
    while (::send(pair.ours.get(), chunk.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
  }
  const auto sent = writePacket(streamOn(pair.ours, Clock::now() - 1ms), "{}");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().text, "write request: timed out: the server did not take the request within the 10s deadline");
}

struct ReadCase {
  const char* why;
  std::string stream;  // what the server sends before it shuts its side
  std::variant<std::string, Failure> want;
};

TEST(ReadPacket, EndsOfStream) {
  const ReadCase cases[] = {
      // Header 00 00: an empty body, success.
      {"empty body", std::string("\x00\x00", 2), std::string()},
      // A plain body.
      {"body", std::string("\x00\x03", 2) + "abc", std::string("abc")},
      // Big-endian on the way in as well.
      {"256", header(256) + std::string(256, 'z'), std::string(256, 'z')},
      // The stream ends before any header byte.
      {"nothing", "", Failure{"EOF"}},
      // ... after one header byte.
      {"half header", std::string("\x00", 1), Failure{"unexpected EOF"}},
      // The header announces 5 and the stream ends at once.
      {"no body", std::string("\x00\x05", 2), Failure{"EOF"}},
      // ... and after 3 of the 5.
      {"short body", std::string("\x00\x05", 2) + "abc", Failure{"unexpected EOF"}},
      // ... and one byte short.
      {"one short", std::string("\x00\x05", 2) + "abcd", Failure{"unexpected EOF"}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.why);
    Pair pair = socketPair();
    sendAll(pair.theirs.get(), c.stream);
    ::shutdown(pair.theirs.get(), SHUT_WR);
    const auto got = readPacket(streamOn(pair.ours));
    if (const auto* body = std::get_if<std::string>(&c.want)) {
      ASSERT_TRUE(got.has_value()) << got.error().text;
      EXPECT_EQ(*got, *body);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text, std::get<Failure>(c.want).text);
    }
  }
}

// A server that sends a byte or a few at a time: the body is whole.
TEST(ReadPacket, AssemblesSmallPieces) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{1000}, maxPacketSize}) {
    SCOPED_TRACE(size);
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
    const std::string packet = header(size) + body;
    Pair pair = socketPair();
    std::thread writer([&] {
      std::size_t piece = 1;
      for (std::size_t pos = 0; pos < packet.size(); pos += piece) {
        piece = pos < 8 ? 1 : 1 + pos % 4093;
        sendAll(pair.theirs.get(), std::string_view(packet).substr(pos, piece));
        if (pos < 64) std::this_thread::sleep_for(1ms);  // split the header and early body for sure
      }
    });
    const auto got = readPacket(streamOn(pair.ours));
    writer.join();
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, body);
  }
}

TEST(ReadPacket, LeavesBytesAfterTheBody) {
  Pair pair = socketPair();
  sendAll(pair.theirs.get(), std::string("\x00\x02", 2) + "abXYZ");
  ::shutdown(pair.theirs.get(), SHUT_WR);
  const auto got = readPacket(streamOn(pair.ours));
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(*got, "ab");
  EXPECT_EQ(drain(pair.ours.get()), "XYZ");
}

// A deadline already passed with nothing, or only part, on the stream.
TEST(ReadPacket, PassedDeadlineTimesOut) {
  for (const std::string& sent : {std::string(), std::string("\x00", 1), std::string("\x00\x05", 2) + "ab"}) {
    SCOPED_TRACE(sent.size());
    Pair pair = socketPair();
    sendAll(pair.theirs.get(), sent);
    const auto got = readPacket(streamOn(pair.ours, Clock::now() - 1ms));
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(std::string_view(got.error().text).find("timed out"), std::string::npos) << got.error().text;
    EXPECT_EQ(got.error().text, "read reply: timed out: no reply within the 10s deadline");
  }
}

// A timed-out read or write says how long its stream's deadline gave, not
// the run's own.
TEST(Framing, TimedOutTextSaysTheStreamsTimeout) {
  const struct {
    const char* why;
    std::chrono::milliseconds timeout;
    std::string said;
  } cases[] = {
      // The run's own, as every run's message says it.
      {"the run's own", requestTimeout, "10s"},
      // Another whole number of seconds says that number.
      {"whole seconds as seconds", 3s, "3s"},
      {"a minute is still seconds", 60s, "60s"},
      // A part of a second is said in milliseconds, never rounded.
      {"part of a second as milliseconds", 1500ms, "1500ms"},
      {"under a second", 250ms, "250ms"},
      // No time at all.
      {"none at all", 0ms, "0s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Pair pair = socketPair();
    const auto got = readPacket(streamOn(pair.ours, Clock::now() - 1ms, c.timeout));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, "read reply: timed out: no reply within the " + c.said + " deadline");

    const int small = 1;
    ASSERT_EQ(::setsockopt(pair.ours.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const std::string chunk(4096, 'f');
    for (std::size_t size : {chunk.size(), std::size_t{1}}) {
      while (::send(pair.ours.get(), chunk.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
      }
    }
    const auto sent = writePacket(streamOn(pair.ours, Clock::now() - 1ms, c.timeout), "{}");
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().text,
              "write request: timed out: the server did not take the request within the " + c.said + " deadline");
  }
}

// A server that closes with our request unread resets the connection.
TEST(ReadPacket, ResetByTheServer) {
  Pair pair = socketPair();
  sendAll(pair.ours.get(), std::string("\x00\x02{}", 4));
  pair.theirs.reset();
  const auto got = readPacket(streamOn(pair.ours));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, "read reply: connection reset by the server");
}

}  // namespace
}  // namespace zav
