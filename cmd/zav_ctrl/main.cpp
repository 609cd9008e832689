#include "main.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "call.hpp"
#include "platform.hpp"
#include "printable.hpp"
#include "text.hpp"

namespace zav {

Failure usageError() { return Failure{Text(usageText)}; }

Expected<std::size_t> parseOptions(std::span<char* const> args, std::span<const Option> options) {
  std::size_t i = 0;
  while (i < args.size()) {
    char* const arg = args[i];
    // A lone "-" and anything not starting with '-' end the options, unconsumed.
    if (arg[0] != '-' || arg[1] == '\0') break;
    ++i;
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg[2] == '\0') break;  // "--" is consumed
    char* const name = arg + dashes;
    if (name[0] == '-' || name[0] == '=') return fail(Text("bad option syntax: ") + arg);

    char* const equals = std::strchr(name, '=');
    const std::string_view key(name, equals != nullptr ? static_cast<std::size_t>(equals - name) : std::strlen(name));
    const Option* option = nullptr;
    for (const Option& candidate : options) {
      if (candidate.name == key) option = &candidate;
    }
    if (option == nullptr) return fail("unknown option: " + Text(key));

    char* value = nullptr;
    if (equals != nullptr) {
      value = equals + 1;
    } else if (i < args.size()) {
      value = args[i++];  // taken whatever it looks like, "-x" included
    } else {
      return fail("option needs a value: " + Text(key));
    }
    const std::size_t length = std::strlen(value);
    // A longer value would move the string and free the block that holds
    // the one before it.
    if (option->view != nullptr) {
      *option->view = std::string_view(value, length);
      continue;
    }
    if (option->secret) wipe(*option->value);
    option->value->assign(value, length);
    if (option->secret) std::memset(value, 'x', length);
  }
  return i;
}

namespace {

Expected<request> parseAddClient(std::span<char* const> args) {
  // Before the token is copied anywhere: then no core file holds it, and no
  // other process of the same user may read our memory.
  if (const int err = platform::protectMemory(); err != 0) return fail("protect the token: " + describeError(err));
  Text uuid;
  Text token;
  const Option options[] = {{"uuid", &uuid}, {"token", &token, true}};
  auto used = parseOptions(args, options);
  const bool complete = used && *used == args.size() && !uuid.empty() && !token.empty();
  request req{"add_client", {}};
  // Copied, not moved: a short string moves by copying its bytes and keeps
  // them, so the one copy left here is wiped.
  if (complete) req.Params.emplace("token", token);
  wipe(token);
  if (!complete) return std::unexpected(usageError());
  req.Params.emplace("uuid", std::move(uuid));
  return req;
}

[[noreturn]] void dieOfBrokenPipe() {
  // The parent may have left SIGPIPE ignored or blocked; the reader going
  // away must still end us by the signal, as it would any filter.
  (void)::signal(SIGPIPE, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  (void)::raise(SIGPIPE);
  ::_exit(1);  // unreachable unless the signal could not be delivered
}

}  // namespace

Expected<request> parseCommand(std::span<char* const> args) {
  const std::string_view word = args.front();
  if (word == "ping") {
    if (args.size() != 1) return std::unexpected(usageError());
    return request{"ping", {}};
  }
  if (word == "add-client") return parseAddClient(args.subspan(1));
  return std::unexpected(usageError());
}

std::expected<void, int> writeOutput(int fd, std::string_view first, std::string_view second, std::string_view third) {
  iovec iov[3];
  int count = 0;
  for (const std::string_view piece : {first, second, third}) {
    if (!piece.empty()) iov[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
  }
  iovec* next = iov;
  while (count > 0) {
    const ssize_t n = ::writev(fd, next, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {  // a non-blocking stream shared with the parent
        pollfd pfd{fd, POLLOUT, 0};
        ::poll(&pfd, 1, -1);
        continue;
      }
      if (errno == EPIPE) dieOfBrokenPipe();
      return std::unexpected(errno);
    }
    auto done = static_cast<std::size_t>(n);
    while (count > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return {};
}

Expected<void> reopenClosedStandardStreams() {
  static constexpr std::string_view names[] = {"standard input", "standard output", "standard error"};
  for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
    // F_GETFD asks about one descriptor, so no limit on their number can
    // make it fail for an open one (a poll of all three fails under a
    // limit below three).
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this one: the ones
    // below it are open or have just been reopened.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened == fd) continue;
    const int err = opened < 0 ? errno : EBADF;
    if (opened >= 0) ::close(opened);
    return fail("reopen closed " + Text(names[fd]) + " on /dev/null: " + describeError(err));
  }
  return {};
}

[[noreturn]] void exitOutOfMemory() {
  // Nothing on the way may allocate: a fixed text, written directly.
  [[maybe_unused]] const auto written = writeOutput(STDERR_FILENO, "zav_ctrl: out of memory\n");
  ::_exit(1);
}

void prepareProcess() {
  // A result written past the file-size limit must fail with EFBIG and be
  // reported, not end the process. Only dispositions set to be ignored
  // pass to programs we exec, and we exec none. Memory that runs out needs
  // no handler: the program's operator new ends the run (memory.cpp).
  (void)::signal(SIGXFSZ, SIG_IGN);
}

Expected<void> run(std::span<char* const> args) {
  // Where it lies, in the environment or the arguments: a copy of a long
  // path would be an allocation, and the allocator's set-up, on every run.
  std::string_view socketPath = defaultSocketPath;
  if (const char* env = std::getenv(socketPathVariable); env != nullptr && env[0] != '\0') {
    socketPath = env;
  }
  const Option global[] = {{.name = "socket", .value = nullptr, .view = &socketPath}};
  auto used = parseOptions(args, global);
  if (!used || *used == args.size()) return std::unexpected(usageError());

  auto req = parseCommand(args.subspan(*used));
  if (!req) return std::unexpected(req.error());
  Text spill;
  auto result = call(socketPath, std::move(*req), spill);
  if (!result) return std::unexpected(result.error());
  if (result->empty()) return {};
  // A reader that has gone has ended the process by SIGPIPE already. A
  // standard output closed outright was put on /dev/null at start-up, so
  // even EBADF here means a result lost on a descriptor we were given.
  if (auto written = writeOutput(STDOUT_FILENO, *result, "\n"); !written) {
    return fail("write result: " + describeError(written.error()));
  }
  return {};
}

}  // namespace zav

#ifndef ZAV_CTRL_NO_MAIN
namespace {
// Ends the run with `status`. The static program leaves by _exit: all it
// printed went out by write(2), nothing is buffered, and the library's exit
// handlers would only touch pages for the first time on the way out, at a
// fault each. The other builds return, so that their leak checks run.
int finish(int status) {
#ifdef ZAV_CTRL_EXIT_DIRECTLY
  ::_exit(status);
#else
  return status;
#endif
}
}  // namespace

int main(int argc, char** argv) {
  zav::prepareProcess();
  const std::span<char* const> args =
      argc > 0 ? std::span<char* const>(argv + 1, static_cast<std::size_t>(argc - 1)) : std::span<char* const>();
  auto ran = zav::reopenClosedStandardStreams();
  if (ran) ran = zav::run(args);
  if (!ran) {
    // A server's message, or a path, could otherwise break the line or
    // drive the terminal. An error line that cannot be written has nowhere
    // else to go.
    [[maybe_unused]] const auto written =
        zav::writeOutput(STDERR_FILENO, "zav_ctrl: ", zav::printable(ran.error().text), "\n");
    return finish(1);
  }
  return finish(0);
}
#endif
