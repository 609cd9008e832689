// Stand-ins for the service on a temporary socket, scripted to behave well or
// badly, recording every byte they receive.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fd.hpp"

namespace zav::e2e {

using Clock = std::chrono::steady_clock;

// A folder of its own under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Frames a body as the service does: two length bytes, big-endian, then it.
// A body over 65535 bytes cannot be framed and aborts the test.
std::string packet(std::string_view body);

// The ping request as the client must send it: the header 00 11, then the
// 17 bytes of the body.
inline constexpr std::string_view pingPacket{"\x00\x11{\"method\":\"ping\"}", 19};

// A Unix socket of `type` bound at `path` ("@name": abstract), not listening.
Fd bindSocket(const std::string& path, int type = SOCK_STREAM);

// What the server does with each connection it accepts.
struct Script {
  enum class Intake : std::uint8_t {
    packet,       // reads one whole request packet
    peek,         // waits until one whole request packet is queued, leaving it unread
    nothing,      // never reads a byte
    closeAtOnce,  // closes the connection as soon as it is accepted
  };
  enum class After : std::uint8_t {
    readToEnd,  // records whatever else comes until the client closes (without reading after Intake::nothing)
    close,      // closes at once; with unread data queued that resets the connection
  };
  Intake intake = Intake::packet;
  bool holdReply = false;  // waits for release() before replying
  std::string reply;       // whole packet bytes, header included, sent as they are
  bool dribble = false;    // one byte a second
  // Sends the reply in pieces of these sizes, the rest in one, each once the
  // client has read all of the one before.
  std::vector<std::size_t> pieces;
  // Waits this long before the reply and before each further piece of it,
  // so that the client is sure to wait for each.
  std::chrono::milliseconds delay{0};
  After after = After::readToEnd;
  // Keeps the listen queue full (as FullQueue) this long after the server
  // starts, so that a connect waits for room; then makes room and serves.
  std::chrono::milliseconds queueFullFor{0};
};

// The reply {"result":"pong"} to one whole request.
Script replying(std::string_view body);

struct Connection {
  std::string received;  // every byte read from it, in order
  Clock::time_point acceptedAt;
};

class FakeServer {
 public:
  // Listens at `path` ("@name": abstract) and runs `script` on every connection.
  FakeServer(std::string path, Script script);
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;
  ~FakeServer();

  [[nodiscard]] const std::string& path() const { return path_; }

  // Lets a held reply go.
  void release();

  // Waits until the first connection's request is in; false on timeout.
  bool waitForRequest(std::chrono::milliseconds timeout);

  // Every connection so far, once the server has finished with all of them,
  // including any still queued (so "none" really means none was made).
  std::vector<Connection> connections();

 private:
  void serve();
  void handle(int fd, std::size_t index);
  bool intake(int fd, std::size_t index);
  void record(std::size_t index, std::string_view bytes);
  // Counts the request in and waits for release() if the script holds the
  // reply; false once the server stops.
  bool mayReply();
  // Waits for `events` on fd; false once the server stops.
  bool await(int fd, short events, int timeoutMs = -1);

  std::string path_;
  Script script_;
  Fd listener_;
  Fd stopRead_;
  Fd stopWrite_;
  Fd releaseRead_;  // readable once release() has been called
  Fd releaseWrite_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Connection> connections_;
  std::size_t intakes_ = 0;
  bool busy_ = false;
  std::vector<Fd> fillers_;  // what holds the queue full at first
  std::thread thread_;
};

// A listener whose queue is full (backlog 0, filled by connections nobody
// accepts), so that a further blocking connect waits for room.
class FullQueue {
 public:
  explicit FullQueue(std::string path);
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
  Fd listener_;
  std::vector<Fd> fillers_;
};

}  // namespace zav::e2e
