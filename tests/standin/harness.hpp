// Helpers for driving built programs: a temporary folder, a child process
// with its output captured, and a raw exchange of packets on a socket.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client.hpp"

extern char** environ;

namespace zav::test {

// A fresh folder under /tmp, short enough for socket paths, removed with
// everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string templ = "/tmp/zav_standin_test.XXXXXX";
    if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A running program whose stdout and stderr come back through pipes.
class Child {
 public:
  // `env` entries ("NAME=value") are added to this process's environment,
  // from which ZAV_CTRL_SOCKET_PATH is dropped so that no run sees ours.
  explicit Child(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // ZAV_CTRL_WRAPPER's words (an emulator, for programs built for
    // another machine) go first, as the end-to-end runner puts them.
    words_ = wrapperWords();
    words_.insert(words_.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words_.size() + 1);
    for (std::string& word : words_) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("ZAV_CTRL_SOCKET_PATH=")) envp.push_back(*e);
    }
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    out_ = Fd(outPipe[0]);
    err_ = Fd(errPipe[0]);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Reads stderr until it holds a whole line or `timeout` passes.
  std::string firstErrLine(std::chrono::milliseconds timeout) {
    const Deadline deadline = Clock::now() + timeout;
    while (err.find('\n') == std::string::npos && drain(err_, err, deadline)) {
    }
    return err.substr(0, err.find('\n') + 1);
  }

  // Waits for the end, collecting all output; nullopt (and the child
  // killed) when it has not ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const Deadline deadline = Clock::now() + timeout;
    while (drain(out_, out, deadline) || drain(err_, err, deadline)) {
    }
    while (!status_ && Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return status_;
  }

  std::string out;
  std::string err;

 private:
  // Appends what `fd` has to `to`; false at its end or at the deadline.
  static bool drain(const Fd& fd, std::string& to, Deadline deadline) {
    if (!fd.valid()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd pfd{fd.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) return false;
    to.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  static std::vector<std::string> wrapperWords() {
    std::vector<std::string> words;
    const char* text = std::getenv("ZAV_CTRL_WRAPPER");
    const std::string_view all = text == nullptr ? "" : text;
    for (std::size_t pos = 0; pos < all.size();) {
      const std::size_t end = std::min(all.find(' ', pos), all.size());
      if (end > pos) words.emplace_back(all.substr(pos, end - pos));
      pos = end + 1;
    }
    return words;
  }

  std::vector<std::string> words_;
  pid_t pid_ = -1;
  Fd out_;
  Fd err_;
  std::optional<int> status_;
};

// Sends `bytes` as they are on a new connection, shuts the writing side
// when asked, and returns the reply body or the read's error ("EOF" when
// the server closed without a reply).
inline Expected<std::string> rawExchange(const std::string& socketPath, std::string_view bytes, bool shutWrite) {
  auto conn = dial(socketPath, std::chrono::seconds(5));
  if (!conn) return std::unexpected(conn.error());
  const Stream stream{conn->get(), Clock::now() + std::chrono::seconds(15)};
  if (auto sent = writeAll(stream, bytes); !sent) return std::unexpected(sent.error());
  if (shutWrite) ::shutdown(conn->get(), SHUT_WR);
  return readPacket(stream);
}

// A whole packet: the two-byte length, then the body.
inline std::string packet(std::string_view body) {
  std::string out{static_cast<char>(body.size() >> 8), static_cast<char>(body.size() & 0xFF)};
  out.append(body);
  return out;
}

}  // namespace zav::test
