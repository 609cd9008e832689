// The first look at a text, block by block: the SSE2 looks must give the
// plain ones' masks for every block, and so the same events, whatever the
// bytes; and a string must hold a mark of broken UTF-8 exactly when its
// bytes are not valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json.hpp"
#include "json_index.hpp"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = zav::utf8SequenceLength(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zav::blocks::Index<zav::blocks::Plain> plain(text.data(), text.data() + text.size());
  zav::blocks::Index<zav::blocks::Fast> fast(text.data(), text.data() + text.size());
  // Of the string being passed: where it opened, and whether it is marked.
  const char* open = nullptr;
  bool marked = false;
  for (const char* p = plain.next(); p != nullptr; p = plain.next()) {
    require(p == fast.next());
    require(plain.masks() == fast.masks());
    const auto bit = std::uint64_t{1} << (p - plain.base());
    const zav::blocks::Masks& m = plain.masks();
    if ((m.quote & bit) == 0) {
      marked = marked || (open != nullptr && (m.wrong & bit) != 0);
      continue;
    }
    if (open == nullptr) {
      open = p;
      marked = false;
      continue;
    }
    marked = marked || (m.wrong & bit) != 0;
    // Before the first wrong byte outside strings, the masks read strings as
    // the grammar does; past it the text is invalid anyway.
    const std::string_view content(open + 1, static_cast<std::size_t>(p - open - 1));
    // A lead byte just before the string, outside any, wants bytes of it.
    const std::string_view before =
        text.substr(0, static_cast<std::size_t>(open - text.data()))
            .substr(open - text.data() > 3 ? static_cast<std::size_t>(open - text.data() - 3) : 0);
    if (content.find('\\') == std::string_view::npos && validUtf8(before)) require(marked == !validUtf8(content));
    open = nullptr;
  }
  require(fast.next() == nullptr);
  return 0;
}
