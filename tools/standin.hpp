// What the stand-in service answers: one request body in, one reply body out.
// Kept apart from the socket handling so that it reads as the whole protocol.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace zav::standin {

// The clients registered so far, uuid to token. Lives only in memory and
// is never printed: the tokens are secrets.
using Registry = std::map<std::string, std::string, std::less<>>;

// The reply body for one request body. Every request gets a reply, a
// malformed one included; a reply never exceeds the packet limit.
std::string answer(std::string_view body, Registry& clients);

}  // namespace zav::standin
