#include "call.hpp"

#include "client.hpp"
#include "json_reply.hpp"
#include "text.hpp"

namespace zav {
namespace {

// Sends the request; whatever comes of it, no copy of its values is left.
Expected<void> sendRequest(const Stream& stream, request& req) {
  Text body = encodeRequest(req);
  auto sent = writePacket(stream, body);
  wipe(body);
  wipe(req);
  return sent;
}

// A reply is read where it is printed from. Static, so that the 64 KiB are
// neither allocated nor cleared: the kernel maps them in as they are read
// into. Outside the function: a static inside it would need a guard, and
// the guard's code brings the exception runtime into the program.
PacketBuffer replyStorage;

}  // namespace

Expected<std::string_view> call(std::string_view socketPath, request req, Text& spill) {
  auto conn = dial(socketPath, dialTimeout);
  if (!conn) {
    wipe(req);
    return std::unexpected(conn.error());
  }
  const Stream stream{conn->get(), Clock::now() + requestTimeout, requestTimeout};

  if (auto sent = sendRequest(stream, req); !sent) return std::unexpected(sent.error());
  auto reply = readPacket(stream, replyStorage);
  if (!reply) return std::unexpected(reply.error());
  return resultTextIn(*reply, spill);
}

}  // namespace zav
