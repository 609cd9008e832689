// A stand-in for the zav service, so that zav_ctrl can be tried on a machine
// that has none: it listens on a Unix-domain socket, serves one connection
// at a time and answers from memory. A developer tool, never installed.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "client.hpp"
#include "error.hpp"
#include "fd.hpp"
#include "platform.hpp"
#include "printable.hpp"
#include "standin.hpp"

namespace {

using zav::Clock;
using zav::Expected;
using zav::fail;
using zav::Fd;
using zav::SocketAddress;

// Half the client's exchange deadline: a client queued behind a stuck one
// still gets its answer before it gives up.
constexpr std::chrono::seconds connectionTimeout{5};
constexpr int listenBacklog = 16;

void note(std::string_view text) {
  std::string line("zav_standin: ");
  line.append(text);
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to say it
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A socket file left by a stand-in that died: a socket nobody accepts on.
// The probe does not block, so a live listener with a full queue counts as
// live.
bool isStale(const std::string& path, const SocketAddress& a) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  const Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  return probe.valid() && ::connect(probe.get(), a.get(), a.length) != 0 && errno == ECONNREFUSED;
}

std::string bindFailure(const std::string& path, const SocketAddress& a, int err) {
  std::string text = "listen " + zav::printable(path) + ": ";
  if (err != EADDRINUSE) return text + zav::describeError(err);
  struct stat st {};
  if (!a.abstract && ::stat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
    return text + "a file that is not a socket is in the way";
  }
  return text + "already in use (another service is listening)";
}

Expected<Fd> listenOn(const std::string& path, const SocketAddress& a) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail("socket: " + zav::describeError(errno));
  if (::bind(fd.get(), a.get(), a.length) != 0) {
    const int err = errno;
    if (err != EADDRINUSE || a.abstract || !isStale(path, a) || ::unlink(path.c_str()) != 0 ||
        ::bind(fd.get(), a.get(), a.length) != 0) {
      return fail(bindFailure(path, a, err));
    }
  }
  if (::listen(fd.get(), listenBacklog) != 0)
    return fail("listen " + zav::printable(path) + ": " + zav::describeError(errno));
  return fd;
}

// Removes the socket file when the service stops, but only while it is
// still the one we made: someone may have replaced it meanwhile.
class SocketFile {
 public:
  explicit SocketFile(std::string path) : path_(std::move(path)) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
      device_ = st.st_dev;
      inode_ = st.st_ino;
      owned_ = true;
    }
  }
  SocketFile(const SocketFile&) = delete;
  SocketFile& operator=(const SocketFile&) = delete;
  ~SocketFile() {
    struct stat st {};
    if (owned_ && ::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
      ::unlink(path_.c_str());
    }
  }

 private:
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool owned_ = false;
};

// SIGINT and SIGTERM arrive as readable data on a descriptor, so that the
// main loop notices them between connections and nothing runs in a signal
// handler.
Expected<Fd> stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return fail("sigprocmask: " + zav::describeError(errno));
  // A shell starts background jobs with SIGINT ignored, and an ignored
  // signal never becomes pending; blocked at its default it reaches us.
  (void)::signal(SIGINT, SIG_DFL);
  (void)::signal(SIGTERM, SIG_DFL);
  // Replies go out with MSG_NOSIGNAL; this covers stderr on a closed pipe.
  (void)::signal(SIGPIPE, SIG_IGN);
  Fd fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd.valid()) return fail("signalfd: " + zav::describeError(errno));
  return fd;
}

// One exchange, bounded by its own deadline. A client that leaves before
// sending anything is no event: probes for a stale socket do just that.
void serve(int fd, zav::standin::Registry& clients) {
  const zav::Stream stream{fd, Clock::now() + connectionTimeout, connectionTimeout};
  auto body = zav::readPacket(stream);
  if (!body) {
    if (Clock::now() >= stream.deadline) {
      note("dropped a connection: no whole request within 5s");
    } else if (body.error().text != "EOF") {
      note("dropped a connection: the client left in the middle of its request");
    }
    return;
  }
  if (auto sent = zav::writePacket(stream, zav::standin::answer(*body, clients)); !sent) {
    note("could not send a reply: the client left or stopped reading");
  }
}

Expected<void> runService(const std::string& path) {
  auto address = zav::socketAddress(path);
  if (!address) return fail(path.empty() ? address.error().text : zav::printable(path) + ": " + address.error().text);
  auto signals = stopSignals();
  if (!signals) return std::unexpected(signals.error());
  auto listener = listenOn(path, *address);
  if (!listener) return std::unexpected(listener.error());
  const SocketFile socketFile(address->abstract ? std::string() : path);
  note("listening on " + zav::printable(path));

  zav::standin::Registry clients;
  while (true) {
    pollfd fds[2] = {{listener->get(), POLLIN, 0}, {signals->get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail("poll: " + zav::describeError(errno));
    }
    if (fds[1].revents != 0) return {};
    if ((fds[0].revents & POLLIN) == 0) continue;
    const Fd conn(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.valid()) {
      if (zav::platform::connected(conn.get()) == 0) {
        serve(conn.get(), clients);
      } else {
        note("dropped a connection: fcntl: " + zav::describeError(errno));
      }
    } else if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
      note("accept: " + zav::describeError(errno));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    note("usage: zav_standin <socket path>   (\"@name\" for an abstract socket)");
    return 1;
  }
  if (auto ran = runService(argv[1]); !ran) {
    note(ran.error().text);
    return 1;
  }
  return 0;
}
