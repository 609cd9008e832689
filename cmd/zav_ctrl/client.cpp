#include "client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform.hpp"
#include "text.hpp"

namespace zav {
namespace {

using std::chrono::milliseconds;

// Appends how long `timeout` is, as the messages say it: "5s", or "250ms"
// where it is no whole number of seconds. Only a failure's text needs it.
void appendDuration(Text& text, milliseconds timeout) {
  const auto count = static_cast<std::uint64_t>(std::max<milliseconds::rep>(timeout.count(), 0));
  const bool seconds = count % 1000 == 0;
  text.append(decimal(seconds ? count / 1000 : count));
  text.append(seconds ? "s" : "ms");
}

// The text of a read or write that ran out of time: `before` the length of
// the stream's deadline, `after` it.
Text timedOut(std::string_view what, std::string_view before, milliseconds timeout, std::string_view after) {
  Text text(what);
  text.append(": timed out: ");
  text.append(before);
  appendDuration(text, timeout);
  text.append(after);
  return text;
}

// Waits until `fd` is ready for `events` or the deadline passes. EINTR, and
// the EAGAIN of a kernel short of memory for a moment, go round again with
// only the time that is left.
Expected<void> await(const Stream& stream, short events, std::string_view what, std::string_view before,
                     std::string_view after) {
  while (true) {
    pollfd pfd{stream.fd, events, 0};
    const int ready = ::poll(&pfd, 1, millisecondsLeft(stream.deadline));
    if (ready > 0) return {};
    if (ready == 0) return fail(timedOut(what, before, stream.timeout, after));
    if (errno != EINTR && errno != EAGAIN) return fail(Text(what) + ": " + describeError(errno));
  }
}

std::unexpected<Failure> connectError(std::string_view path, std::string_view cause) {
  Text text("connect ");
  text.append(path);
  text.append(": ");
  text.append(cause);
  return fail(std::move(text));
}

// `timeout` is what a connect that ran out of room waited.
std::unexpected<Failure> connectErrno(std::string_view path, int err, milliseconds timeout) {
  switch (err) {
    case ENOENT: return connectError(path, "no such socket");
    case ENOTDIR: {
      // A trailing "/" asks for a directory; the file is there but is none.
      const std::size_t end = path.find_last_not_of('/');
      struct stat st {};
      if (end != std::string_view::npos && end + 1 < path.size() &&
          ::stat(Text(slice(path, 0, end + 1)).c_str(), &st) == 0) {
        return connectError(path, "the path ends in \"/\" but names no directory");
      }
      return connectError(path, "no such socket (a parent is not a directory)");
    }
    case EACCES:
    case EPERM: return connectError(path, "permission denied");
    case EAGAIN: {
      Text cause("connect timed out after ");
      appendDuration(cause, timeout);
      cause.append(" (server busy)");
      return connectError(path, cause);
    }
    case EPROTOTYPE: return connectError(path, "not a stream socket");
    // The BSDs and macOS say so of a file that is no socket.
    case ENOTSOCK: return connectError(path, "not a socket");
    case ECONNREFUSED: {
      // Linux refuses a path that exists but is no socket the same way as a
      // socket nobody listens on; only a look at the file tells them apart.
      struct stat st {};
      if (path.front() != '@' && ::stat(Text(path).c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
        return connectError(path, "not a socket");
      }
      return connectError(path, "nothing listening (connection refused)");
    }
    default: return connectError(path, describeError(err));
  }
}

}  // namespace

Expected<SocketAddress> socketAddress(std::string_view socketPath) {
  if (socketPath.empty()) return fail("empty socket path");
  SocketAddress a;
  a.addr.sun_family = AF_UNIX;
  // An abstract name is a NUL and the name, with no terminator.
  a.abstract = socketPath.front() == '@';
  if (a.abstract && !platform::abstractSockets()) {
    return fail("abstract socket names (@name) are Linux's; this system has no such namespace");
  }
  const std::size_t skip = a.abstract ? 1 : 0;
  const std::size_t limit = sizeof(a.addr.sun_path) - 1;
  const std::size_t used = socketPath.size() - skip;
  if (used > limit) {
    return fail("socket path too long (" + decimal(used) + " bytes, limit " + decimal(limit) + ")");
  }
  if (!a.abstract && socketPath.find('\0') != std::string_view::npos) return fail("socket path holds a NUL byte");
  std::memcpy(a.addr.sun_path + skip, socketPath.data() + skip, used);
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip + used);
  return a;
}

Expected<Fd> dial(std::string_view socketPath, milliseconds timeout) {
  if (socketPath.empty()) return fail("connect: empty socket path");
  auto address = socketAddress(socketPath);
  if (!address) return connectError(socketPath, address.error().text);

  Fd fd(platform::streamSocket());
  if (!fd.valid()) return connectError(socketPath, "socket: " + describeError(errno));
  // On a standard stream's number the socket would get the result or the
  // error line; the front end keeps 0 to 2 open so that it never does.
  if (fd.get() <= STDERR_FILENO) return connectError(socketPath, "socket: no descriptor above the standard streams");

  // A non-blocking connect to a full listen queue fails at once on Linux,
  // so connect blocking, bounded by the send timeout, which the kernel
  // applies to the wait for room in the queue. A stop and continue cuts
  // that wait short with EINTR, and EAGAIN can come before our own clock
  // says the time is up: both go on with only what is left.
  const Deadline deadline = Clock::now() + timeout;
  while (true) {
    const int ms = millisecondsLeft(deadline);
    if (ms == 0) return connectErrno(socketPath, EAGAIN, timeout);
    timeval tv{ms / 1000, static_cast<suseconds_t>(ms % 1000) * 1000};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
      return connectError(socketPath, "setsockopt: " + describeError(errno));
    }
    if (::connect(fd.get(), address->get(), address->length) == 0) {
      if (platform::connected(fd.get()) != 0) return connectError(socketPath, "fcntl: " + describeError(errno));
      return fd;
    }
    if (errno != EINTR && errno != EAGAIN) return connectErrno(socketPath, errno, timeout);
  }
}

Expected<void> writeAll(const Stream& stream, std::string_view bytes) {
  while (!bytes.empty()) {
    // Never blocks, so the deadline is kept by the wait below; never raises
    // SIGPIPE, so a server that hung up is an ordinary failure.
    const ssize_t n = platform::sendNow(stream.fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      auto ready =
          await(stream, POLLOUT, "write request", "the server did not take the request within the ", " deadline");
      if (!ready) return ready;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EPIPE) return fail("write request: connection closed by the server (broken pipe)");
    if (errno == ECONNRESET) return fail("write request: connection reset by the server");
    return fail("write request: " + describeError(errno));
  }
  return {};
}

Expected<std::size_t> readSome(const Stream& stream, char* buf, std::size_t size) {
  while (true) {
    const ssize_t n = platform::receiveNow(stream.fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      auto ready = await(stream, POLLIN, "read reply", "no reply within the ", " deadline");
      if (!ready) return std::unexpected(ready.error());
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) return fail("read reply: connection reset by the server");
    return fail("read reply: " + describeError(errno));
  }
}

Expected<void> writePacket(const Stream& stream, std::string_view body) {
  if (body.size() > maxPacketSize) {
    return fail("request exceeds packet=2 limit: " + decimal(body.size()) + " bytes");
  }
  const char header[2] = {static_cast<char>(body.size() >> 8), static_cast<char>(body.size() & 0xFF)};
  if (auto sent = writeAll(stream, std::string_view(header, 2)); !sent) return sent;
  return writeAll(stream, body);
}

namespace {
// Fills buf[0, size) completely; the two end-of-stream texts tell whether
// any of it had come.
Expected<void> readFull(const Stream& stream, char* buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    auto n = readSome(stream, buf + got, size - got);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return fail(got == 0 ? "EOF" : "unexpected EOF");
    got += *n;
  }
  return {};
}
}  // namespace

namespace {
// The size of the body that follows.
Expected<std::size_t> readHeader(const Stream& stream) {
  char header[2];
  if (auto got = readFull(stream, header, 2); !got) return std::unexpected(got.error());
  return static_cast<std::size_t>(static_cast<unsigned char>(header[0])) * 256 + static_cast<unsigned char>(header[1]);
}
}  // namespace

Expected<Text> readPacket(const Stream& stream) {
  auto size = readHeader(stream);
  if (!size) return std::unexpected(size.error());
  Text body(*size, '\0');
  if (*size == 0) return body;
  if (auto got = readFull(stream, body.data(), *size); !got) return std::unexpected(got.error());
  return body;
}

Expected<PacketBody> readPacket(const Stream& stream, PacketBuffer& storage) {
  static_assert(std::tuple_size_v<PacketBuffer> > 0xFFFF, "room for any size a header gives, and the NUL after it");
  auto size = readHeader(stream);
  if (!size) return std::unexpected(size.error());
  // Untouched storage takes a fault for each page a reply is copied into, a
  // fault dearer than its page's copy: a large reply's pages are mapped in
  // one call first, from the start of the page it begins in. Only a hint:
  // the copy maps in whatever it leaves out.
  if (const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)); *size > 2 * page) {
    const auto start = reinterpret_cast<std::uintptr_t>(storage.data());
    const std::uintptr_t from = start & ~(page - 1);
    // An address for the kernel only, never dereferenced here.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    platform::prefault(reinterpret_cast<void*>(from), start + *size - from);
  }
  if (*size != 0) {
    if (auto got = readFull(stream, storage.data(), *size); !got) return std::unexpected(got.error());
  }
  storage[*size] = '\0';
  return PacketBody(storage.data(), *size);
}

}  // namespace zav
