#include "runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

// Declared at global scope because inside the namespace it would name a different variable from
// the C library's.
extern char** environ;

namespace zav::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The error is a parameter because posix_spawn returns its error instead of setting errno.
[[noreturn]] void die(const char* what, int err) {
  (void)std::fprintf(stderr, "runner: %s: %s\n", what, std::strerror(err));
  std::abort();
}

// Settings of the sanitizers and of valgrind travel with every run, so that
// a sanitizer build of the binary reports the way the suite was asked to.
bool passedThrough(std::string_view entry) {
  for (const std::string_view prefix : {"ASAN_", "UBSAN_", "LSAN_", "VALGRIND_"}) {
    if (entry.starts_with(prefix)) return true;
  }
  return false;
}

std::string escaped(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    // Where char is signed, a byte such as 0xC3 would be negative and print as ffffffc3.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out.append("\\n");
    } else if (c < 0x20 || c >= 0x7F || c == '\\') {
      char hex[8];
      (void)std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out.append(hex);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Ignoring SIGPIPE in the parent is the only way to hand an ignored
// disposition to a spawned child; the lock keeps that window to one spawn.
std::mutex spawnMutex;

}  // namespace

// Splits at spaces only, with no quoting, and several spaces in a row give no empty words.
// "valgrind -q" gives the words at 0 to 8 and 9 to 11; for the last one find() returns npos, which
// is cut to the size.
std::vector<std::string> wrapper() {
  std::vector<std::string> words;
  const char* text = std::getenv("ZAV_CTRL_WRAPPER");
  if (text == nullptr) return words;
  const std::string_view all(text);
  std::size_t pos = 0;
  while (pos < all.size()) {
    const std::size_t end = std::min(all.find(' ', pos), all.size());
    if (end > pos) words.emplace_back(all.substr(pos, end - pos));
    pos = end + 1;
  }
  return words;
}

std::string describe(const Outcome& outcome) {
  std::string text = "exit " + std::to_string(outcome.exitCode) + ", signal " + std::to_string(outcome.signal);
  if (outcome.killed) text.append(" (killed: ran too long)");
  text.append(", " + std::to_string(outcome.seconds()) + " s\n  stdout: \"" + escaped(outcome.out));
  text.append("\"\n  stderr: \"" + escaped(outcome.err) + "\"");
  return text;
}

Process::Process(const Invocation& invocation) {
  std::vector<std::string> words = invocation.prefix;
  for (std::string& word : wrapper()) words.push_back(std::move(word));
  words.emplace_back(ZAV_CTRL_BINARY);
  for (const std::string& arg : invocation.args) words.push_back(arg);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string program = words.front();
  if (invocation.noProgramName) argv = {nullptr};

  std::vector<std::string> envStrings = invocation.env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (passedThrough(*entry)) envStrings.emplace_back(*entry);
  }
  std::vector<char*> envp;
  envp.reserve(envStrings.size() + 1);
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::vector<Fd> childEnds;  // closed here once the child has its copies
  const std::array<Stdio, 3> kinds = {invocation.in, invocation.out, invocation.err};
  for (int target = 0; target < 3; ++target) {
    const Stdio kind = kinds[static_cast<std::size_t>(target)];
    if (kind == Stdio::devNull || kind == Stdio::full) {
      posix_spawn_file_actions_addopen(&actions, target, kind == Stdio::full ? "/dev/full" : "/dev/null", O_RDWR, 0);
    } else if (kind == Stdio::readOnly) {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_RDONLY, 0);
    } else if (kind == Stdio::pathOnly) {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_PATH, 0);
    } else if (kind == Stdio::file) {
      posix_spawn_file_actions_addopen(&actions, target, invocation.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else if (kind == Stdio::closed) {
      posix_spawn_file_actions_addclose(&actions, target);
    } else {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) die("pipe2", errno);
      Fd parentEnd(target == 0 ? fds[1] : fds[0]);
      Fd childEnd(target == 0 ? fds[0] : fds[1]);
      if (kind == Stdio::nonBlocking && ::fcntl(childEnd.get(), F_SETFL, O_NONBLOCK) != 0) die("fcntl", errno);
      posix_spawn_file_actions_adddup2(&actions, childEnd.get(), target);
      childEnds.push_back(std::move(childEnd));
      const bool captured = kind == Stdio::capture || kind == Stdio::nonBlocking;
      // Otherwise our end closes as this scope ends, before the spawn: for
      // stdout and stderr that is the broken pipe, for stdin an empty one.
      if (captured && target != 0) (target == 1 ? out_ : err_) = std::move(parentEnd);
    }
  }

  // Nothing the suite's own parent leaked: a run sees only its three
  // streams, as the descriptor-limit cases count on. Where the C library
  // cannot close them in the child, they are closed on exec: they are the
  // parent's, never used again by the suite.
#if ZAV_TEST_HAVE_ADDCLOSEFROM
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#else
  for (int fd = 3, open = ::getdtablesize(); fd < open; ++fd) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t mask;
  sigemptyset(&mask);
  if (invocation.sigpipe == SigPipe::blocked) sigaddset(&mask, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &mask);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (invocation.sigpipe != SigPipe::ignored) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  posix_spawnattr_setflags(&attr, flags);

  int err = 0;
  {
    const std::lock_guard lock(spawnMutex);
    struct sigaction previous {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (invocation.sigpipe == SigPipe::ignored) ::sigaction(SIGPIPE, &ignore, &previous);
    outcome_.startedAt = Clock::now();
    const bool search = program.find('/') == std::string::npos;
    err = (search ? ::posix_spawnp : ::posix_spawn)(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
    if (invocation.sigpipe == SigPipe::ignored) ::sigaction(SIGPIPE, &previous, nullptr);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) die(("spawn " + program).c_str(), err);
}

Process::~Process() {
  // After wait() pid_ is -1, and kill(-1) would signal every process we are allowed to. The
  // waitpid leaves no zombie behind.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

Outcome Process::wait(std::chrono::seconds limit) {
  // The limit counts from the spawn, not from this call: 5 s after the start, a limit of 40 leaves
  // 35.
  const auto giveUp = outcome_.startedAt + limit;
  const auto left = [&] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count();
    // Never negative, since poll() takes a negative timeout as no limit at all.
    return static_cast<int>(std::max<long long>(ms, 0));
  };
  const auto kill = [&] {
    outcome_.killed = true;
    ::kill(pid_, SIGKILL);
  };

  std::array<std::pair<Fd*, std::string*>, 2> streams = {{{&out_, &outcome_.out}, {&err_, &outcome_.err}}};
  // Both pipes are read together: draining one first could leave the child stuck on a full pipe at
  // the other.
  while (out_.valid() || err_.valid()) {
    pollfd fds[2];
    std::pair<Fd*, std::string*>* polled[2];
    nfds_t count = 0;
    for (auto& stream : streams) {
      if (!stream.first->valid()) continue;
      // Closed streams are skipped, so an index in fds need not match one in streams; once stdout
      // has ended, fds[0] is stderr.
      polled[count] = &stream;
      fds[count++] = pollfd{stream.first->get(), POLLIN, 0};
    }
    // An interrupted poll gives -1, which skips the reads and polls again with the time then left.
    const int ready = ::poll(fds, count, left());
    if (ready == 0) {
      kill();
      break;
    }
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents == 0) continue;
      auto& [fd, text] = *polled[i];
      char buf[65536];
      const ssize_t n = ::read(fd->get(), buf, sizeof buf);
      if (n > 0) text->append(buf, static_cast<std::size_t>(n));
      // Zero means that no writer is left. An error other than EINTR ends the stream too, so the
      // loop cannot spin on it.
      if (n == 0 || (n < 0 && errno != EINTR)) fd->reset();
    }
  }

  int status = 0;
  while (true) {
    // A child may close its streams and run on, so this must not block: the limit is checked again
    // about every millisecond. After a kill the loop goes on until the child is reaped.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) die("waitpid", errno);
    if (left() == 0 && !outcome_.killed) kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  outcome_.endedAt = Clock::now();
  pid_ = -1;
  if (WIFEXITED(status)) outcome_.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome_.signal = WTERMSIG(status);
  return outcome_;
}

}  // namespace zav::e2e
