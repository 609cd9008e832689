#include "fake_server.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace zav::e2e {
namespace {

// A fixture that cannot set itself up leaves nothing worth testing.
[[noreturn]] void die(const std::string& what) {
  (void)std::fprintf(stderr, "fake server: %s: %s\n", what.c_str(), std::strerror(errno));
  std::abort();
}

socklen_t address(const std::string& path, sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  const bool abstract = !path.empty() && path.front() == '@';
  // A file path needs one more byte for its terminator; an abstract name does not.
  if (path.size() + (abstract ? 0 : 1) > sizeof addr.sun_path) die("path too long for a fixture: " + path);
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (abstract) addr.sun_path[0] = '\0';
  // The kernel takes each byte within this length as part of an abstract name, so the length must
  // stop at its end. "@ab" counts three bytes after the offset, and "/a" also three with its
  // terminator.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 0 : 1));
}

Fd listening(const std::string& path, int backlog) {
  Fd fd = bindSocket(path);
  if (::listen(fd.get(), backlog) != 0) die("listen " + path);
  return fd;
}

// Connections to the listener at `path`, whose backlog is 0, that fill its
// queue, so that a further blocking connect waits for room.
std::vector<Fd> fillQueue(const std::string& path) {
  sockaddr_un addr{};
  const socklen_t len = address(path, addr);
  std::vector<Fd> fillers;
  for (int i = 0; i < 64; ++i) {
    Fd filler(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!filler.valid()) die("socket");
    if (::connect(filler.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
      if (errno == EAGAIN) return fillers;
      die("connect " + path);
    }
    fillers.push_back(std::move(filler));
  }
  errno = 0;
  die("the listen queue of " + path + " never filled");
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so this must be a writable array.
  char name[] = "/tmp/zav-e2e-XXXXXX";
  if (::mkdtemp(name) == nullptr) die("mkdtemp");
  path_ = name;
}

TempDir::~TempDir() {
  // With an error code to fill, remove_all does not throw on a failed removal, which would end the
  // program in a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string packet(std::string_view body) {
  if (body.size() > 65535) {
    // die() prints the text of errno, and no system call has set it here.
    errno = EMSGSIZE;
    die("a body of " + std::to_string(body.size()) + " bytes does not fit a packet");
  }
  std::string out;
  // High byte first: a body of 300 bytes gets the header 01 2C.
  out.push_back(static_cast<char>((body.size() >> 8) & 0xFF));
  out.push_back(static_cast<char>(body.size() & 0xFF));
  out.append(body);
  return out;
}

Fd bindSocket(const std::string& path, int type) {
  Fd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  if (!fd.valid()) die("socket");
  sockaddr_un addr{};
  const socklen_t len = address(path, addr);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) die("bind " + path);
  return fd;
}

Script replying(std::string_view body) {
  Script script;
  script.reply = packet(body);
  return script;
}

FakeServer::FakeServer(std::string path, Script script)
    : path_(std::move(path)),
      script_(std::move(script)),
      listener_(listening(path_, script_.queueFullFor.count() > 0 ? 0 : 16)) {
  if (script_.queueFullFor.count() > 0) fillers_ = fillQueue(path_);
  int fds[4];
  if (::pipe2(fds, O_CLOEXEC) != 0 || ::pipe2(fds + 2, O_CLOEXEC) != 0) die("pipe2");
  stopRead_ = Fd(fds[0]);
  stopWrite_ = Fd(fds[1]);
  releaseRead_ = Fd(fds[2]);
  releaseWrite_ = Fd(fds[3]);
  thread_ = std::thread([this] { serve(); });
}

FakeServer::~FakeServer() {
  (void)!::write(stopWrite_.get(), "x", 1);
  // Nobody reads the stop byte, so the pipe stays readable and each later wait ends too. The join
  // keeps the members alive until the thread is done with them.
  thread_.join();
}

// The byte stays in the pipe, so one call frees the replies to all later connections as well, and
// it may come before the request.
void FakeServer::release() { (void)!::write(releaseWrite_.get(), "x", 1); }

bool FakeServer::waitForRequest(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return intakes_ > 0; });
}

std::vector<Connection> FakeServer::connections() {
  const auto giveUp = Clock::now() + std::chrono::seconds(30);
  std::unique_lock lock(mutex_);
  while (Clock::now() < giveUp) {
    changed_.wait_until(lock, giveUp, [this] { return !busy_; });
    // The serving thread accepts under the lock, so a connection is either
    // still queued here or already counted.
    pollfd queued{listener_.get(), POLLIN, 0};
    if (::poll(&queued, 1, 0) <= 0) break;
    // The serving thread needs the lock to accept the queued connection, so it is let go for a
    // moment before looking again.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
  return connections_;
}

bool FakeServer::await(int fd, short events, int timeoutMs) {
  while (true) {
    pollfd fds[2] = {{fd, events, 0}, {stopRead_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    // A timeout counts as true. Callers that pass the stop pipe itself as `fd` use this as a
    // sleep: true when the time is up, false when the server stops.
    return ready >= 0 && fds[1].revents == 0;
  }
}

void FakeServer::record(std::size_t index, std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  connections_[index].received.append(bytes);
}

void FakeServer::serve() {
  if (script_.queueFullFor.count() > 0) {
    if (!await(stopRead_.get(), POLLIN, static_cast<int>(script_.queueFullFor.count()))) return;
    // The fillers were queued first, so they are accepted first; a connect
    // that waited for room is queued behind them, and served as any other.
    for (std::size_t i = 0; i < fillers_.size(); ++i) {
      if (!await(listener_.get(), POLLIN)) return;
      const Fd filler(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));  // closed at once
    }
  }
  while (await(listener_.get(), POLLIN)) {
    Fd conn;
    std::size_t index = 0;
    {
      const std::lock_guard lock(mutex_);
      conn = Fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!conn.valid()) continue;
      index = connections_.size();
      connections_.push_back({{}, Clock::now()});
      busy_ = true;
    }
    handle(conn.get(), index);
    conn.reset();
    {
      const std::lock_guard lock(mutex_);
      busy_ = false;
    }
    changed_.notify_all();
  }
}

// Takes in the request as the script says; false when the server stops or
// the client has gone.
bool FakeServer::intake(int fd, std::size_t index) {
  // Holds the largest packet, 2 + 65535 bytes.
  char buf[65536 + 2];
  std::size_t want = 2;  // the header first, then the body it announces
  std::size_t got = 0;
  while (got < want) {
    const int flags = script_.intake == Script::Intake::peek ? MSG_PEEK : 0;
    // A peek starts from the front of the queue each time and needs the whole buffer. A real read
    // takes no more than the packet still lacks, leaving further bytes for the drain in handle().
    const std::size_t room = script_.intake == Script::Intake::peek ? sizeof buf : want - got;
    const ssize_t n = ::recv(fd, buf + (flags != 0 ? 0 : got), room, flags);
    if (n == 0) return false;
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) return false;
      if (!await(fd, POLLIN)) return false;
      continue;
    }
    if (flags != 0) {
      got = static_cast<std::size_t>(n);
    } else {
      got += static_cast<std::size_t>(n);
    }
    // The casts keep bytes from 0x80 up from turning negative. The header 00 11 gives 2 + 17 = 19.
    if (got >= 2) want = 2 + static_cast<unsigned char>(buf[0]) * 256U + static_cast<unsigned char>(buf[1]);
    // Peeked data keeps the socket readable: wait a little instead of spinning.
    if (flags != 0 && got < want && !await(stopRead_.get(), POLLIN, 5)) return false;
  }
  record(index, std::string_view(buf, want));
  return true;
}

bool FakeServer::mayReply() {
  {
    const std::lock_guard lock(mutex_);
    // Counted for Intake::nothing too, where waitForRequest() then reports a connection whose
    // request was not read.
    ++intakes_;
  }
  changed_.notify_all();
  return !script_.holdReply || await(releaseRead_.get(), POLLIN);
}

void FakeServer::handle(int fd, std::size_t index) {
  if (script_.intake == Script::Intake::closeAtOnce) return;
  if (script_.intake != Script::Intake::nothing && !intake(fd, index)) {
    // The client went before its request was in: keep what it sent.
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) record(index, std::string_view(buf, static_cast<std::size_t>(n)));
  }
  if (!mayReply()) return;

  const auto pause = [this] {
    return script_.delay.count() == 0 || await(stopRead_.get(), POLLIN, static_cast<int>(script_.delay.count()));
  };
  if (!pause()) return;
  std::string_view reply = script_.reply;
  std::size_t piece = 0;
  while (!reply.empty()) {
    std::size_t chunk = script_.dribble ? 1 : reply.size();
    if (!script_.pieces.empty()) {
      // Nothing of the piece before left unread: the client has read it all.
      int unread = 1;
      while (piece > 0 && ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0) {
        if (!await(stopRead_.get(), POLLIN, 1)) return;
      }
      if (piece > 0 && !pause()) return;
      // Once the listed sizes are used up, chunk keeps its value from above: sizes 2 and 3 split a
      // ten-byte reply into 2, 3 and 5.
      if (piece < script_.pieces.size()) chunk = std::min(script_.pieces[piece], reply.size());
      ++piece;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE, which
    // would kill the test process.
    const ssize_t n = ::send(fd, reply.data(), chunk, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) break;
      if (!await(fd, POLLOUT)) return;
      continue;
    }
    reply.remove_prefix(static_cast<std::size_t>(n));
    if (script_.dribble && !reply.empty() && !await(stopRead_.get(), POLLIN, 1000)) return;
  }

  if (script_.after == Script::After::close) return;
  if (script_.intake == Script::Intake::nothing) {
    // Hang-up is reported whatever is asked for; asking for nothing leaves
    // the queued request unread.
    while (true) {
      pollfd fds[2] = {{fd, 0, 0}, {stopRead_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno == EINTR) continue;
      return;
    }
  }
  // Bytes sent after the request are recorded too, so a test that compares `received` notices
  // them.
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      record(index, std::string_view(buf, static_cast<std::size_t>(n)));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR) || !await(fd, POLLIN)) {
      return;
    }
  }
}

FullQueue::FullQueue(std::string path)
    : path_(std::move(path)), listener_(listening(path_, 0)), fillers_(fillQueue(path_)) {}

}  // namespace zav::e2e
