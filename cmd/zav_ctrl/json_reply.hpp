// The reply, read by the protocol's rules: its "result", and its "error"
// with the "message" in it, matched without regard to case, the last of
// each winning; and the text a run prints.
#pragma once

#include <optional>
#include <string_view>

#include "error.hpp"
#include "packet_body.hpp"
#include "text.hpp"

namespace zav {

struct responseError {
  Text Message;
};

struct response {
  // The raw JSON text of "result" within the body, exactly as it was read,
  // outer whitespace excluded; empty when absent.
  std::string_view Result;
  std::optional<responseError> Error;
};

// Whether the decoded name is ASCII lowercase `lowerName` under simple case
// folding.
bool nameMatches(std::string_view decodedName, std::string_view lowerName);

// Reads the reply `body` in one pass, leaving it as it was.
Expected<response> decodeResponse(const PacketBody& body);

// What a reply prints (maybe nothing), or the server's error message: a
// string result decoded, any other result as its raw JSON text. The body is
// read as decodeResponse() reads it, in the same one pass, but for a string
// result, decoded over its own bytes in `body` as it is read: the text lies
// in `body`, unless broken UTF-8 makes it outgrow its string: then it is
// written into `spill`.
Expected<std::string_view> resultTextIn(PacketBody& body, Text& spill);

}  // namespace zav
