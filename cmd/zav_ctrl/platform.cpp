// Each feature is chosen by what the configure checks found in the headers
// and libraries (ZAV_CTRL_HAVE_*), not by the system's name.
#include "platform.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if ZAV_CTRL_HAVE_PR_SET_DUMPABLE
#include <sys/prctl.h>
#endif
#if ZAV_CTRL_HAVE_PROC_TRACE_CTL
#include <sys/procctl.h>
#endif
#if ZAV_CTRL_HAVE_PT_DENY_ATTACH
#include <sys/ptrace.h>
#endif

namespace zav::platform {

bool abstractSockets() { return ZAV_CTRL_HAVE_ABSTRACT_SOCKETS != 0; }

namespace {
// Closes the socket a step failed on, keeping the step's errno: -1.
[[maybe_unused]] int abandon(int fd) {
  const int err = errno;
  ::close(fd);
  errno = err;
  return -1;
}
}  // namespace

int streamSocket() {
#if ZAV_CTRL_HAVE_SOCK_CLOEXEC
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return abandon(fd);
#endif
#if ZAV_CTRL_HAVE_SO_NOSIGPIPE
  // The socket itself raises no SIGPIPE, whether or not the kernel heeds
  // the send flag that its headers name.
  const int on = 1;
  if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return abandon(fd);
#endif
  return fd;
}

#if ZAV_CTRL_HAVE_MSG_NOSIGNAL
constexpr int noSignal = MSG_NOSIGNAL;
#else
constexpr int noSignal = 0;
#endif
#if ZAV_CTRL_HAVE_MSG_DONTWAIT
constexpr int now = MSG_DONTWAIT;
#else
constexpr int now = 0;
#endif

int connected([[maybe_unused]] int fd) {
#if ZAV_CTRL_HAVE_MSG_DONTWAIT
  return 0;
#else
  // The connect itself blocked, bounded by its timeout; from here on the
  // deadline is kept by poll(2), and the socket must not block.
  return ::fcntl(fd, F_SETFL, O_NONBLOCK);
#endif
}

ssize_t sendNow(int fd, const char* bytes, std::size_t size) { return ::send(fd, bytes, size, noSignal | now); }

ssize_t receiveNow(int fd, char* bytes, std::size_t size) { return ::recv(fd, bytes, size, now); }

int protectMemory() {
  // No core file, anywhere: a crash cannot write the token to disk. Nor,
  // where the system has a call for it, may another process of the same
  // user read or trace this one.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return errno;
#if ZAV_CTRL_HAVE_PR_SET_DUMPABLE
  if (::prctl(PR_SET_DUMPABLE, 0) != 0) return errno;
#elif ZAV_CTRL_HAVE_PROC_TRACE_CTL
  int disable = PROC_TRACE_CTL_DISABLE;
  if (::procctl(P_PID, ::getpid(), PROC_TRACE_CTL, &disable) != 0) return errno;
#elif ZAV_CTRL_HAVE_PT_DENY_ATTACH
  if (::ptrace(PT_DENY_ATTACH, 0, nullptr, 0) != 0) return errno;
#endif
  return 0;
}

void wipe(void* bytes, std::size_t size) {
#if ZAV_CTRL_HAVE_EXPLICIT_BZERO
  ::explicit_bzero(bytes, size);
#elif ZAV_CTRL_HAVE_MEMSET_S
  (void)::memset_s(bytes, size, 0, size);
#else
  // Stores through a volatile pointer are each one the compiler must make.
  auto* const p = static_cast<volatile unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
#endif
}

void prefault([[maybe_unused]] void* bytes, [[maybe_unused]] std::size_t size) {
#if ZAV_CTRL_HAVE_MADV_POPULATE_WRITE
  // An older kernel's refusal is harmless: the copy maps in what it writes.
  (void)::madvise(bytes, size, MADV_POPULATE_WRITE);
#endif
}

}  // namespace zav::platform
