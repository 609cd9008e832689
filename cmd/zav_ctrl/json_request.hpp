// The request a command makes, and the exact JSON bytes it is sent as.
#pragma once

#include <map>
#include <string_view>

#include "text.hpp"

namespace zav {

// What a command asks of the server.
struct request {
  Text Method;
  std::map<Text, Text> Params;  // keys iterate in byte order
};

// Appends `s` as a JSON string, quotes included, with the protocol's escapes.
void appendString(Text& out, std::string_view s);

// The request body: compact, "method" first, then "params" when non-empty,
// in storage reserved once, never moved.
Text encodeRequest(const request& req);

// Zeroes all of a string's storage, as no compiler drops, and empties it:
// for the token, wherever a copy lies; or every value of a request's Params.
void wipe(Text& text);
void wipe(request& req);

}  // namespace zav
