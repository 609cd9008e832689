// The reply, read by the protocol's rules: its "result", and its "error"
// with the "message" in it, matched without regard to case, the last of
// each winning; and the text a run prints.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "error.hpp"
#include "text.hpp"

namespace zav {

struct responseError {
  Text Message;
};

struct response {
  // The raw JSON text of "result" within the body read, outer whitespace
  // excluded; empty when absent. Of a string decoded over itself, only the
  // opening quote is left as it was read.
  std::string_view Result;
  std::optional<responseError> Error;
  // A string result decoded over itself: its text, and the rest from its
  // first byte of broken UTF-8 (DecodedString).
  bool Decoded = false;
  std::string_view Text;
  std::string_view Rest;
};

// Whether the decoded name is ASCII lowercase `lowerName` under simple case
// folding.
bool nameMatches(std::string_view decodedName, std::string_view lowerName);

// Reads the reply `body`, which a NUL follows, in one pass, a string result
// decoded over its own bytes; the rest of `body` is left as it was.
Expected<response> decodeResponse(std::span<char> body);

// What a reply prints (maybe nothing), or the server's error message: a
// string result decoded, any other result as its raw JSON text. `body` is
// read as decodeResponse() reads it, and the text lies in it, unless broken
// UTF-8 makes the text outgrow it: then it is written into `spill`.
Expected<std::string_view> resultTextIn(std::span<char> body, Text& spill);
// The same, of a copy of `body`.
Expected<Text> resultText(std::string_view body);

}  // namespace zav
