// Runs the built zav_ctrl as a user's shell would, without a shell: given
// arguments, environment and standard streams, and reports what came out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "fd.hpp"

namespace zav::e2e {

// What a standard stream of the child is.
enum class Stdio : unsigned char {
  capture,      // a pipe that we read to the end
  nonBlocking,  // as capture, the child's end non-blocking as a parent may leave it
  full,         // /dev/full: every write fails with ENOSPC
  devNull,      // /dev/null
  closed,       // no descriptor at all
  brokenPipe,   // a pipe whose read end is already closed
  readOnly,     // /dev/null opened for reading only: every write fails with EBADF
  pathOnly,     // /dev/null opened with O_PATH: no reads or writes, EBADF
  file,         // Invocation::file, created or emptied
};

// How the child finds SIGPIPE: a parent may leave it ignored (posix_spawn
// keeps an ignored disposition) or blocked (the mask is inherited).
enum class SigPipe : unsigned char { byDefault, ignored, blocked };

struct Invocation {
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> env;   // "NAME=value": the whole environment, sanitizer settings aside
  Stdio in = Stdio::devNull;
  Stdio out = Stdio::capture;
  Stdio err = Stdio::capture;
  SigPipe sigpipe = SigPipe::byDefault;
  std::string file;                 // the file of Stdio::file
  std::vector<std::string> prefix;  // a program to run the binary under, such as setpriv
  bool noProgramName = false;       // an argument vector without even argv[0]
};

// An invocation with these arguments and everything else as by default.
inline Invocation command(std::vector<std::string> args) {
  Invocation invocation;
  invocation.args = std::move(args);
  return invocation;
}

struct Outcome {
  std::string out;
  std::string err;
  int exitCode = -1;    // -1 unless it exited
  int signal = 0;       // the signal that ended it, 0 if none
  bool killed = false;  // it overran our limit and we killed it
  std::chrono::steady_clock::time_point startedAt;
  std::chrono::steady_clock::time_point endedAt;

  [[nodiscard]] double seconds() const { return std::chrono::duration<double>(endedAt - startedAt).count(); }
};

// One line per field, bytes escaped, for assertion messages.
std::string describe(const Outcome& outcome);

// The words of ZAV_CTRL_WRAPPER (such as "valgrind -q"), empty when unset.
std::vector<std::string> wrapper();
inline bool wrapped() { return !wrapper().empty(); }

// Whether the binary carries the sanitizers' runtime, which has memory and
// descriptors of its own.
#ifdef ZAV_CTRL_SANITIZED
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

// A running child. wait() collects it; a child still running when this is
// destroyed is killed.
class Process {
 public:
  explicit Process(const Invocation& invocation);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  [[nodiscard]] pid_t pid() const { return pid_; }

  // Reads the captured streams to their end and reaps the child, killing it
  // if it runs past `limit`.
  Outcome wait(std::chrono::seconds limit = std::chrono::seconds(40));

 private:
  pid_t pid_ = -1;
  Fd out_;
  Fd err_;
  Outcome outcome_;
};

inline Outcome run(const Invocation& invocation) { return Process(invocation).wait(); }

}  // namespace zav::e2e
