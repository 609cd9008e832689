// The command-line front end: options, commands, output and exit status.
#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "error.hpp"
#include "json_request.hpp"
#include "text.hpp"

namespace zav {

inline constexpr std::string_view defaultSocketPath = "/var/lib/zav/ctl.sock";
inline constexpr char socketPathVariable[] = "ZAV_CTRL_SOCKET_PATH";
inline constexpr std::string_view usageText =
    "usage: zav_ctrl [--socket path] ping | zav_ctrl [--socket path] add-client --uuid <uuid> --token <token>";

// The one error of every malformed command line.
Failure usageError();

// One text option of an option set: copied into `value`, or, where `view`
// is given instead, seen where it lies in the argument strings, which last
// as long as the process. A secret value is overwritten in the argument
// strings once it has been copied out, so that the process list stops
// showing it.
struct Option {
  std::string_view name;
  Text* value;
  bool secret = false;
  std::string_view* view = nullptr;
};

// Parses leading options ("-name value", "--name=value", ...) and returns how
// many arguments they took, a closing "--" included. The failure text is
// for tests only; callers turn every failure into the usage error.
Expected<std::size_t> parseOptions(std::span<char* const> args, std::span<const Option> options);

// Maps a non-empty argument list, command word first, to its request.
Expected<request> parseCommand(std::span<char* const> args);

// The whole front end, given the arguments after the program name.
Expected<void> run(std::span<char* const> args);

// Writes the pieces in order, whole, to `fd`. A reader that has gone ends the
// process by SIGPIPE, whatever the parent left its disposition or mask at;
// any other failure is returned as its errno. Allocates nothing.
std::expected<void, int> writeOutput(int fd, std::string_view first, std::string_view second = {},
                                     std::string_view third = {});

// Opens /dev/null on any of fds 0, 1 and 2 that is closed, so that no socket
// can take a standard stream's place; fails when one cannot be reopened.
Expected<void> reopenClosedStandardStreams();

// Ends the run with the out-of-memory line and status 1, allocating nothing.
[[noreturn]] void exitOutOfMemory();

// Settles how the process meets the file-size limit: as an error line and
// status 1, never a signal. The end of memory meets the same in the
// program's operator new.
void prepareProcess();

}  // namespace zav
