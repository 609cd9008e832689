// The floor with no C library under it: its own entry point and raw system
// calls, so that a run costs the kernel's exec, the exchange and nothing
// else. What a C library's start-up adds shows against this; the floor
// (floor.c), built with each C library, is the same client above one.
//
//   bench_nolibc SOCKET_PATH
//
// x86-64 Linux only: anywhere else this does not compile, and the build
// leaves it out.
#if !defined(__x86_64__) || !defined(__linux__)
#error "raw system calls are written for x86-64 Linux only"
#endif

enum {
  sysRead = 0,
  sysWrite = 1,
  sysSocket = 41,
  sysConnect = 42,
  sysExitGroup = 231,
  afUnix = 1,
  sockStream = 1,
  pathMax = 108,
};

struct unixAddress {
  unsigned short family;
  char path[pathMax];
};

static const char ping[] = "\x00\x11{\"method\":\"ping\"}";
static char reply[2 + 65535 + 1];

static long call3(long number, long a, long b, long c) {
  long result;
  __asm__ volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return result;
}

__attribute__((noreturn)) static void leave(long status) {
  (void)call3(sysExitGroup, status, 0, 0);
  __builtin_unreachable();
}

static void run(long argc, char** argv) {
  if (argc != 2) leave(2);
  static struct unixAddress addr;
  addr.family = afUnix;
  long length = 0;
  for (const char* p = argv[1]; *p != '\0'; ++p) {
    if (length == pathMax - 1) leave(2);
    addr.path[length++] = *p;
  }

  const long fd = call3(sysSocket, afUnix, sockStream, 0);
  if (fd < 0 || call3(sysConnect, fd, (long)&addr, (long)sizeof addr) != 0) leave(1);
  if (call3(sysWrite, fd, (long)ping, (long)sizeof ping - 1) != (long)sizeof ping - 1) leave(1);

  long got = 0;
  long want = 2;
  while (got < want) {
    const long n = call3(sysRead, fd, (long)(reply + got), (long)sizeof reply - 1 - got);
    if (n <= 0) leave(1);
    got += n;
    if (got >= 2) want = 2 + ((long)(unsigned char)reply[0] << 8 | (unsigned char)reply[1]);
  }
  reply[want] = '\n';
  leave(call3(sysWrite, 1, (long)(reply + 2), want - 1) == want - 1 ? 0 : 1);
}

// The kernel starts a program with argc at the stack pointer and argv above
// it, and no return address; the stack is realigned for the call the ABI
// expects.
__attribute__((used, noreturn)) void zavStart(long* stack) {
  run(stack[0], (char**)(stack + 1));
  __builtin_unreachable();
}

__asm__(
    ".text\n"
    ".global _start\n"
    "_start:\n"
    "  xor %ebp, %ebp\n"
    "  mov %rsp, %rdi\n"
    "  and $-16, %rsp\n"
    "  call zavStart\n"
    "  hlt\n");
