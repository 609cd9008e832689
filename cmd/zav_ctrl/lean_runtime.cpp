// Linked into the static program only, where the C++ library is libstdc++.
// Nothing in the program throws, yet the library's operator new and the
// functions its containers call on misuse throw, and linking those in links
// the whole exception runtime: its emergency pool is allocated at every
// start, and its code and tables add pages that every start relocates and
// faults in. These take their place. They are not weak: where the library's
// own object is linked too, for a helper they lack, the link fails on the
// two definitions, and lean_runtime.ld fails it wherever the exception
// runtime comes in by any other way.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {
// The line and status 1 of every failure, allocating nothing.
[[noreturn]] void die(const char* what, const char* detail) {
  for (const char* text : {"zav_ctrl: ", what, detail, "\n"}) {
    for (std::size_t left = std::strlen(text); left > 0;) {
      const ssize_t n = ::write(STDERR_FILENO, text, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  ::_exit(1);
}
// A fault of ours still ends as every failure does: callers tell failures
// by the status, and no signal but SIGPIPE ends a run.
[[noreturn]] void internalError(const char* what) { die("internal error: ", what); }
}  // namespace

// Replacing these is the language's own hook. Where the library's would
// throw, or call a handler that ends the run, this ends it directly: no
// handler is ever set in the static program.
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  die("out of memory", "");
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { std::free(block); }

// For these the library offers no hook: they are its own internals, called
// from its headers and from its compiled string and container code, so
// they bear its reserved names.
// NOLINTBEGIN(bugprone-reserved-identifier)
namespace std {
void __throw_bad_alloc() { internalError("allocation size too large"); }
void __throw_bad_array_new_length() { internalError("bad array length"); }
void __throw_length_error(const char* what) { internalError(what); }
void __throw_logic_error(const char* what) { internalError(what); }
void __throw_out_of_range_fmt(const char* what, ...) { internalError(what); }
}  // namespace std
// NOLINTEND(bugprone-reserved-identifier)
