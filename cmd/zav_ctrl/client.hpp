// The transport of the control socket: the connection, its deadlines, and
// the framing of packets. It carries bytes, and knows nothing of JSON.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <string_view>

#include "clock.hpp"
#include "error.hpp"
#include "fd.hpp"
#include "packet_body.hpp"
#include "text.hpp"

namespace zav {

inline constexpr std::chrono::seconds dialTimeout{5};
inline constexpr std::chrono::seconds requestTimeout{10};

// A connected stream socket, readied by platform::connected as dial leaves
// it, and the absolute deadline of every read and write on it. Does not own
// the descriptor. `timeout` is how long the deadline gave, as a timed-out
// read or write says.
struct Stream {
  int fd = -1;
  Deadline deadline;
  std::chrono::milliseconds timeout{};
};

// Sends all of `bytes`, waiting for room until the deadline.
Expected<void> writeAll(const Stream& stream, std::string_view bytes);

// Reads at least one byte into buf[0, size); 0 means end of stream.
Expected<std::size_t> readSome(const Stream& stream, char* buf, std::size_t size);

Expected<void> writePacket(const Stream& stream, std::string_view body);
Expected<Text> readPacket(const Stream& stream);
// The same into `storage`, which is not cleared first: the body read is its
// first bytes, and the NUL written after them is the PacketBody's.
Expected<PacketBody> readPacket(const Stream& stream, PacketBuffer& storage);

// A Unix-domain socket address. "@name" is `name` in Linux's abstract
// namespace; any other path must fit with its terminating NUL.
struct SocketAddress {
  bool abstract = false;  // first, so that no tail padding is left (error.hpp)
  sockaddr_un addr{};
  socklen_t length = 0;
  [[nodiscard]] const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

// The address of `socketPath`. A path that does not fit is refused, never
// shortened: a shortened path can name some other socket.
Expected<SocketAddress> socketAddress(std::string_view socketPath);

// Connects to the Unix-domain stream socket at `socketPath` ("@name" is in
// the abstract namespace), giving up after `timeout`, as its message says.
Expected<Fd> dial(std::string_view socketPath, std::chrono::milliseconds timeout);

}  // namespace zav
