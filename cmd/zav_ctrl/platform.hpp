// What only some systems have, each with its fallback, as the configure
// checks found them (cmake/platform.cmake); everything else is POSIX.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace zav::platform {

// Whether a socket may be named in an abstract namespace, as "@name" asks:
// Linux has one, other systems none.
bool abstractSockets();

// A Unix-domain stream socket, closed on exec, whose writes to a peer that
// has gone fail with EPIPE and raise no SIGPIPE; -1 with errno.
int streamSocket();

// Once `fd` is connected: what its sends and receives need to return at
// once, where they cannot ask it each time. 0, or -1 with errno.
int connected(int fd);

// send(2) and recv(2) that never wait and never raise SIGPIPE.
ssize_t sendNow(int fd, const char* bytes, std::size_t size);
ssize_t receiveNow(int fd, char* bytes, std::size_t size);

// Keeps this process out of core files and its memory from other
// processes of the same user, as the system allows: 0, or an errno value.
int protectMemory();

// Zeroes `size` bytes at `bytes`, as no compiler may drop.
void wipe(void* bytes, std::size_t size);

// Asks for the pages of [bytes, bytes + size) to be mapped in before they
// are written; only a hint, where the system takes one.
void prefault(void* bytes, std::size_t size);

}  // namespace zav::platform
