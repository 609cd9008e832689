#include "error.hpp"

#include <cstring>
#include <string_view>

#include "text.hpp"

namespace zav {

// The program never sets a locale, so strerror speaks the C locale's
// untranslated words. A number it has no words for is given as a number; the
// C library's own text for one is nothing a reader could act on.
Text describeError(int err) {
  const std::string_view text = std::strerror(err);
  // glibc, macOS and the BSDs say "Unknown error ...", musl "No error information".
  if (text.empty() || text.starts_with("Unknown error") || text == "No error information") {
    return "error " + decimal(err);
  }
  return Text(text);
}

}  // namespace zav
