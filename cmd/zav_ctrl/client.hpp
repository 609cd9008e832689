// The control-socket client: packet framing and the one call of a run.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "clock.hpp"
#include "error.hpp"
#include "fd.hpp"
#include "json.hpp"

namespace zav {

inline constexpr std::size_t maxPacketSize = 65535;
inline constexpr std::chrono::seconds dialTimeout{5};
inline constexpr std::chrono::seconds requestTimeout{10};

// A connected stream socket and the absolute deadline of every read and
// write on it. Does not own the descriptor.
struct Stream {
  int fd = -1;
  Deadline deadline;
};

// Sends all of `bytes`, waiting for room until the deadline.
Result<void> writeAll(const Stream& stream, std::string_view bytes);

// Reads at least one byte into buf[0, size); 0 means end of stream.
Result<std::size_t> readSome(const Stream& stream, char* buf, std::size_t size);

Result<void> writePacket(const Stream& stream, std::string_view body);
Result<std::string> readPacket(const Stream& stream);
// The same into `storage`, which is not cleared first: the body read is its
// first bytes.
Result<std::span<char>> readPacket(const Stream& stream, std::span<char, maxPacketSize> storage);

// A Unix-domain socket address. "@name" is `name` in Linux's abstract
// namespace; any other path must fit with its terminating NUL.
struct SocketAddress {
  sockaddr_un addr{};
  socklen_t length = 0;
  bool abstract = false;
  [[nodiscard]] const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

// The address of `socketPath`. A path that does not fit is refused, never
// shortened: a shortened path can name some other socket.
Result<SocketAddress> socketAddress(std::string_view socketPath);

// The text as it can be shown on one line of a terminal: C0 controls but
// tab, DEL and the C1 controls become \xNN, one per byte, as does a stray
// byte that an 8-bit terminal would take for a C1 control. Everything else,
// any other invalid UTF-8 included, is kept as it is.
std::string printable(std::string_view text);

// The system's words for an errno value, never translated.
std::string describeError(int err);

// Connects to the Unix-domain stream socket at `socketPath` ("@name" is in
// the abstract namespace), giving up after `timeout`.
Result<Fd> dial(std::string_view socketPath, std::chrono::milliseconds timeout);

// The whole exchange of a run: the text to print (possibly empty) or an
// error. The request's values are wiped once sent, or once the run cannot
// send them. The text lies in storage of the process's own, which the next
// call reuses.
Result<std::string_view> call(std::string_view socketPath, request req);

}  // namespace zav
