// The first look at a text, block by block: the SSE2 looks must give the
// plain ones' masks for every block, and so the same events, whatever the
// bytes; and the same place where the text's UTF-8 first breaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "json_index.hpp"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* const begin = reinterpret_cast<const char*>(data);
  const char* const end = begin + size;
  zav::blocks::Index<zav::blocks::Plain, true> plain(begin, end);
  zav::blocks::Index<zav::blocks::Fast, true> fast(begin, end);
  for (const char* p = plain.next(); p != nullptr; p = plain.next()) {
    require(p == fast.next());
    require(plain.masks() == fast.masks());
  }
  require(fast.next() == nullptr);
  require(zav::blocks::Plain::brokenUtf8(begin, end) == zav::blocks::Fast::brokenUtf8(begin, end));
  return 0;
}
