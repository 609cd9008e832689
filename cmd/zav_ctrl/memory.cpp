// The program's operator new and delete, which the language lets a program
// replace. The library's own reports an allocation that fails by throwing
// (or by a handler, set at every start, through code that can throw), and
// so links the exception runtime into a program that never throws; these
// end the run with the one line every failure of memory gives.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "main.hpp"

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  zav::exitOutOfMemory();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t /*size*/) noexcept { std::free(block); }
