#include "standin.hpp"

#include <array>
#include <optional>
#include <utility>

#include "client.hpp"
#include "json_reader.hpp"
#include "json_reply.hpp"
#include "json_request.hpp"

namespace zav::standin {
namespace {

std::string errorReply(std::string_view message) {
  Text out(R"({"error":{"message":)");
  appendString(out, message);
  out.append("}}");
  return out;
}

// A member's value when it is a JSON string; nullopt for any other kind,
// null included (decodeString would make null the empty text).
std::optional<std::string> stringValue(std::string_view raw) {
  if (raw.empty() || raw.front() != '"') return std::nullopt;
  return decodeString(raw);
}

// The members of a validated object whose decoded names match `lowerNames`,
// raw values, a later member overwriting an earlier one as the client does.
template <std::size_t N>
std::array<std::string, N> members(std::string_view object, const std::array<std::string_view, N>& lowerNames) {
  std::array<std::string, N> found{};
  // A copy, for the NUL after it that the reader stops at.
  const std::string text(object);
  Reader reader(text);
  if (reader.peek() != '{' || !reader.enter()) return found;
  while (true) {
    const auto rawName = reader.member();
    if (!rawName || rawName->empty()) return found;
    const auto rawValue = reader.skip();
    if (!rawValue) return found;
    const std::optional<std::string> name = decodeString(*rawName);
    if (!name) continue;
    for (std::size_t i = 0; i < N; ++i) {
      if (nameMatches(*name, lowerNames[i])) found[i] = *rawValue;
    }
  }
}

bool isObject(std::string_view raw) { return !raw.empty() && raw.front() == '{'; }

std::string addClient(std::string_view params, Registry& clients) {
  if (!isObject(params)) return errorReply("add_client needs params with a uuid and a token");
  const auto [rawUuid, rawToken] = members<2>(params, {"uuid", "token"});
  std::optional<std::string> uuid = stringValue(rawUuid);
  std::optional<std::string> token = stringValue(rawToken);
  if (!uuid || uuid->empty()) return errorReply("add_client needs a non-empty string uuid");
  if (!token || token->empty()) return errorReply("add_client needs a non-empty string token");
  if (clients.contains(*uuid)) return errorReply("client " + *uuid + " is already registered");

  Text out(R"({"result":{"uuid":)");
  appendString(out, *uuid);
  out.append(R"(,"added":true}})");
  // Refuse before keeping the client, so that an error reply never hides a
  // registration that happened.
  if (out.size() > maxPacketSize) return errorReply("uuid too long for a reply");
  clients.emplace(std::move(*uuid), std::move(*token));
  return out;
}

std::string dispatch(std::string_view body, Registry& clients) {
  if (auto valid = validate(body); !valid) return errorReply("request is not JSON: " + valid.error().text);
  if (body[body.find_first_not_of(" \t\n\r")] != '{') return errorReply("request is not a JSON object");

  const auto [rawMethod, rawParams] = members<2>(body, {"method", "params"});
  const std::optional<std::string> method = stringValue(rawMethod);
  if (!method) return errorReply("request has no string method");
  if (*method == "ping") return R"({"result":"pong"})";
  if (*method == "add_client") return addClient(rawParams, clients);
  return errorReply("unknown method: " + *method);
}

}  // namespace

std::string answer(std::string_view body, Registry& clients) {
  std::string reply = dispatch(body, clients);
  // Only texts echoed from the request can grow a reply this far.
  if (reply.size() > maxPacketSize) return errorReply("reply would exceed the packet limit");
  return reply;
}

}  // namespace zav::standin
