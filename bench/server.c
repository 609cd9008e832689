// A bench server that answers every connection at once: it reads the request
// packet, writes one fixed reply packet and closes. One thread is enough, as
// the driver runs its clients one after another.
//
//   bench_server SOCKET_PATH SHAPE
//   bench_server --print SHAPE
//   bench_server --list
//
// SHAPE names the reply (bench/shapes.h): "small" answers {"result":"pong"},
// every other shape is a body of the largest size a packet holds, and
// "random-N" the random document of the seed N. The socket appears at its
// path only once it listens, so a client that finds it never sees a
// refusal. --print writes the body to standard output instead, and ends;
// --list prints the names of the fixed shapes, one a line.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "shapes.h"

enum { maxBody = 65535 };

static char reply[2 + maxBody];

// Reads one request packet; a client that stalls is dropped by the timeout.
static int readRequest(int fd) {
  char buf[2 + maxBody];
  size_t got = 0;
  size_t want = 2;
  while (got < want) {
    const ssize_t n = read(fd, buf + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    got += (size_t)n;
    if (got == 2) want = 2 + ((size_t)(unsigned char)buf[0] << 8 | (unsigned char)buf[1]);
  }
  return 0;
}

static int writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--list") == 0) {
    for (const char* const* name = shapeNames; *name != NULL; ++name) {
      if (printf("%s\n", *name) < 0) return 1;
    }
    return fflush(stdout) == 0 ? 0 : 1;
  }
  const size_t body = argc == 3 ? buildShape(argv[2], reply + 2) : 0;
  if (body == 0) {
    (void)fprintf(stderr, "usage: bench_server SOCKET_PATH SHAPE | --print SHAPE | --list\n");
    return 2;
  }
  if (strcmp(argv[1], "--print") == 0) {
    return writeAll(STDOUT_FILENO, reply + 2, body) == 0 ? 0 : 1;
  }
  reply[0] = (char)(body >> 8);
  reply[1] = (char)(body & 0xFF);
  const size_t replySize = 2 + body;
  (void)signal(SIGPIPE, SIG_IGN);

  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  char staging[sizeof addr.sun_path];
  if (snprintf(staging, sizeof staging, "%s.new", argv[1]) >= (int)sizeof staging) {
    (void)fprintf(stderr, "bench_server: socket path too long\n");
    return 1;
  }
  memcpy(addr.sun_path, staging, strlen(staging));
  (void)unlink(staging);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || bind(listener, (const struct sockaddr*)&addr, sizeof addr) != 0 ||
      listen(listener, SOMAXCONN) != 0 || rename(staging, argv[1]) != 0) {
    perror("bench_server");
    return 1;
  }

  const struct timeval stall = {2, 0};
  for (;;) {
    const int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0) continue;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &stall, sizeof stall);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
    if (readRequest(fd) == 0) (void)writeAll(fd, reply, replySize);
    close(fd);
  }
}
