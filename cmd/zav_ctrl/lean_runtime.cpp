// Linked into the static program only. Nothing in it throws, yet the C++
// library's operator new and the functions its containers call on misuse
// throw, and linking those in links the whole exception runtime: its
// emergency pool is allocated at every start, and its code and tables add
// pages that every start relocates and faults in. These take their place.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "main.hpp"

namespace {
// A fault of ours still ends as every failure does, one line and status 1:
// callers tell failures by the status, and no signal but SIGPIPE ends a run.
[[noreturn]] void internalError(const char* what) {
  [[maybe_unused]] const auto written = zav::writeOutput(STDERR_FILENO, "zav_ctrl: internal error: ", what, "\n");
  ::_exit(1);
}
}  // namespace

// Replacing these is the language's own hook. Where the library's would
// throw, or call a handler that ends the run, this ends it directly: no
// handler is ever set in the static program.
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  zav::exitOutOfMemory();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { std::free(block); }

// For these the library offers no hook: they are its own internals, called
// from its headers and from its compiled string and container code. They are
// weak, so that a library whose code calls one more of them links its own
// set instead of failing to link; the exception runtime then comes back,
// and the packaging test that reads the program's symbols says so.
namespace std {
[[gnu::weak]] void __throw_bad_alloc() { internalError("allocation size too large"); }
[[gnu::weak]] void __throw_bad_array_new_length() { internalError("bad array length"); }
[[gnu::weak]] void __throw_length_error(const char* what) { internalError(what); }
[[gnu::weak]] void __throw_logic_error(const char* what) { internalError(what); }
[[gnu::weak]] void __throw_out_of_range_fmt(const char* what, ...) { internalError(what); }
}  // namespace std
