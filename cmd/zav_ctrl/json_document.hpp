// The one validating pass over a reply body, which also finds what the
// reply's top-level object holds.
#pragma once

#include <optional>
#include <string_view>

#include "json.hpp"

namespace zav {

// What one pass over a body finds of its top-level object besides whether
// it is valid: the last "result" member, and what its "error" members say.
struct Found {
  // The body's own bytes, writable, for a string "result" to be decoded
  // over itself on the way; nullptr to leave the body as it is.
  char* storage = nullptr;
  // Room for the walk's stack of open brackets; nullptr for the walk to
  // keep it in its own frame.
  NestingRoom* nesting = nullptr;
  std::string_view result;
  unsigned resultMarks = 0;
  // Whether the last "result" is a string decoded over itself. Its text so
  // far is `text`; `rest`, when not empty, is what could not be decoded
  // there, a validated JSON string whose first byte stands for the quote.
  // Of `result` only the opening quote is then left as it was read.
  bool decoded = false;
  std::string_view text;
  std::string_view rest;
  // The "error" members, each read as the walk passes it.
  std::optional<responseError> error;
  bool badError = false;    // one was neither an object nor null
  bool badMessage = false;  // one held a "message" neither a string nor null
};

// Validates `s` as validate() does, filling `found` on the way.
template <Scanner scanner>
Result<void> scanDocument(std::string_view s, Found& found);

// Reads the validated value of a top-level "error" member into `found`.
void readError(Found& found, std::string_view value);

}  // namespace zav
