// Times whole runs of several programs, alternating them run by run, so that
// the noise of a shared machine falls on all of them alike. No shell stands
// between the driver and a run: each is one posix_spawn and one wait.
//
//   bench_driver [--swap] RUNS NAME INPUT PROGRAM [ARG...] [::: NAME INPUT PROGRAM [ARG...]]...
//
// --swap reverses the order of the programs every other round: two programs
// then run A B B A A B..., so that each follows itself and the other alike,
// and more run A B C C B A A B C..., each at either end of a round as often.
// INPUT is the file given as the run's standard input (/dev/null for none);
// standard output goes to /dev/null. Every run must exit 0. Prints one line
// per program: its name, the median wall time of a run in microseconds, that
// median as a ratio to the first program's, and the median of the minor page
// faults a run took (the child's own, as wait4 reports them).
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { maxPrograms = 64, warmUpRuns = 20 };

struct program {
  const char* name;
  char** argv;
  int input;  // rewound before every run, as each run reads it to the end
  posix_spawn_file_actions_t actions;
  double* micros;
  double* faults;
};

static double nowMicros(void) {
  struct timespec t;
  (void)clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int byValue(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

// Sorts the values in place.
static double medianOf(double* values, long n) {
  qsort(values, (size_t)n, sizeof(double), byValue);
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

static void die(const char* what, const char* name) {
  (void)fprintf(stderr, "bench_driver: %s: %s\n", name, what);
  exit(1);
}

// One whole run: spawn, wait, check the status. Returns its wall time, and
// its minor page faults in *faults.
static double runOnce(struct program* p, double* faults) {
  if (lseek(p->input, 0, SEEK_SET) != 0) die("cannot rewind the input", p->name);
  const double start = nowMicros();
  pid_t pid;
  if (posix_spawn(&pid, p->argv[0], &p->actions, NULL, p->argv, environ) != 0) die("cannot spawn", p->name);
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) die("wait failed", p->name);
  const double micros = nowMicros() - start;
  *faults = (double)usage.ru_minflt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("a run failed", p->name);
  return micros;
}

static void setUp(struct program* p, const char* input, int devNull) {
  p->input = open(input, O_RDONLY | O_CLOEXEC);
  if (p->input < 0) die("cannot open the input", p->name);
  if (posix_spawn_file_actions_init(&p->actions) != 0 ||
      posix_spawn_file_actions_adddup2(&p->actions, p->input, STDIN_FILENO) != 0 ||
      posix_spawn_file_actions_adddup2(&p->actions, devNull, STDOUT_FILENO) != 0) {
    die("cannot set up the spawn", p->name);
  }
}

int main(int argc, char** argv) {
  const int swap = argc > 1 && strcmp(argv[1], "--swap") == 0;
  if (swap) {
    --argc;
    ++argv;
  }
  if (argc < 5) {
    (void)fprintf(
        stderr, "usage: bench_driver [--swap] RUNS NAME INPUT PROGRAM [ARG...] [::: NAME INPUT PROGRAM [ARG...]]...\n");
    return 2;
  }
  const long runs = strtol(argv[1], NULL, 10);
  if (runs < 1) die("RUNS must be a positive number", argv[1]);
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull < 0) die("cannot open", "/dev/null");

  struct program programs[maxPrograms];
  int count = 0;
  for (int i = 2; i < argc;) {
    if (count == maxPrograms) die("too many programs", argv[i]);
    if (argc - i < 3) die("needs NAME INPUT PROGRAM", argv[i]);
    struct program* p = &programs[count++];
    p->name = argv[i];
    setUp(p, argv[i + 1], devNull);
    p->argv = &argv[i + 2];
    int end = i + 2;
    while (end < argc && strcmp(argv[end], ":::") != 0) ++end;
    if (end == i + 2) die("needs a PROGRAM", p->name);
    if (end < argc) argv[end] = NULL;  // ends this program's arguments
    p->micros = malloc((size_t)runs * sizeof(double));
    p->faults = malloc((size_t)runs * sizeof(double));
    if (p->micros == NULL || p->faults == NULL) die("out of memory", p->name);
    i = end + 1;
  }

  double ignored;
  for (int r = 0; r < warmUpRuns; ++r) {
    for (int k = 0; k < count; ++k) (void)runOnce(&programs[swap && r % 2 != 0 ? count - 1 - k : k], &ignored);
  }
  for (long r = 0; r < runs; ++r) {
    for (int k = 0; k < count; ++k) {
      struct program* p = &programs[swap && r % 2 != 0 ? count - 1 - k : k];
      p->micros[r] = runOnce(p, &p->faults[r]);
    }
  }

  double first = 0;
  for (int k = 0; k < count; ++k) {
    struct program* p = &programs[k];
    const double median = medianOf(p->micros, runs);
    if (k == 0) first = median;
    printf("%s %.1f %.3f %.1f\n", p->name, median, median / first, medianOf(p->faults, runs));
  }
  return 0;
}
