// The least a client can do for one ping: connect, write the fixed request
// packet, read the reply packet and print its body. No options, no JSON, no
// deadlines; whatever zav_ctrl costs beyond this is its own doing.
//
//   bench_floor SOCKET_PATH
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static const char ping[] = "\x00\x11{\"method\":\"ping\"}";
static char reply[2 + 65535 + 1];

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  const size_t pathLength = strlen(argv[1]);
  if (pathLength >= sizeof addr.sun_path) return 2;
  memcpy(addr.sun_path, argv[1], pathLength);

  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, (const struct sockaddr*)&addr, sizeof addr) != 0) return 1;
  if (write(fd, ping, sizeof ping - 1) != (ssize_t)(sizeof ping - 1)) return 1;

  // As few reads as the kernel allows: the whole packet usually comes in one.
  size_t got = 0;
  size_t want = 2;
  while (got < want) {
    const ssize_t n = read(fd, reply + got, sizeof reply - 1 - got);
    if (n <= 0) return 1;
    got += (size_t)n;
    if (got >= 2) want = 2 + ((size_t)(unsigned char)reply[0] << 8 | (unsigned char)reply[1]);
  }
  reply[want] = '\n';
  return write(STDOUT_FILENO, reply + 2, want - 1) == (ssize_t)(want - 1) ? 0 : 1;
}
