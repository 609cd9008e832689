// The one validating pass over a reply body, which also finds what the
// reply's top-level object holds.
#pragma once

#include <string_view>

#include "json.hpp"

namespace zav {

// What one pass over a body finds of its top-level object besides whether
// it is valid: the last "result" member, and whether any "error" came.
struct Found {
  std::string_view result;
  unsigned resultMarks = 0;
  bool error = false;
};

// Validates `s` as validate() does, filling `found` on the way.
template <Scanner scanner>
Result<void> scanDocument(std::string_view s, Found& found);

}  // namespace zav
