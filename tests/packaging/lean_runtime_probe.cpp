// Misuses the C++ library in the ways its own checks catch, in a program
// linked as the static zav_ctrl is, so that a test sees how each ends there:
// one line and status 1, as every failure of zav_ctrl ends.
//
//   lean_runtime_probe MISUSE
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "main.hpp"

int main(int argc, char** argv) {
  zav::prepareProcess();
  if (argc != 2) return 2;
  const std::string_view misuse = argv[1];
  // Sizes the compiler cannot see through, so that each check runs.
  const std::size_t extra = misuse.size() > 100 ? 0 : 1;
  std::string text = "abc";
  std::vector<char> bytes;
  if (misuse == "string-too-long") text.reserve(text.max_size() + extra);
  if (misuse == "string-at") return text.at(text.size() + extra) == 0 ? 0 : 3;
  if (misuse == "vector-too-long") bytes.reserve(bytes.max_size() + extra);
  std::allocator<std::uint64_t> words;
  // More than the address space holds, and more than any object may take.
  if (misuse == "allocate-too-many") words.deallocate(words.allocate(SIZE_MAX / 8 + extra), 0);
  if (misuse == "allocate-too-large") words.deallocate(words.allocate(SIZE_MAX / 16 + extra), 0);
  if (misuse == "out-of-memory") {
    const std::size_t size = PTRDIFF_MAX - extra;
    if constexpr (sizeof(void*) > 4) {
      text.reserve(size / 2);
    } else {
      // Half of a 32-bit address space may well be free: sixteen eighths
      // of it are more than it holds, whatever is free. None is touched.
      std::vector<std::string> held(16);
      for (std::string& each : held) each.reserve(size / 8);
    }
  }
  return 0;
}
