// The request a command makes, and the exact JSON bytes it is sent as.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zav {

// What a command asks of the server.
struct request {
  std::string Method;
  std::map<std::string, std::string> Params;  // keys iterate in byte order
};

// Appends `s` as a JSON string, quotes included, with the protocol's escapes.
void appendString(std::string& out, std::string_view s);

// The request body: compact, "method" first, then "params" when non-empty,
// in storage reserved once, never moved.
std::string encodeRequest(const request& req);

// Zeroes all of a string's storage, as no compiler drops, and empties it:
// for the token, wherever a copy lies; or every value of a request's Params.
void wipe(std::string& text);
void wipe(request& req);

}  // namespace zav
