// The tests' maker of packet bodies, which the program makes only as it
// reads a packet: the bytes in room of the test's own, with the NUL after
// them that the packet reader writes.
#pragma once

#include <cassert>
#include <cstring>
#include <string>
#include <string_view>

#include "json_reply.hpp"
#include "packet_body.hpp"

namespace zav {

struct TestBody {
  // `bytes` copied into `storage`, as a run reads a reply.
  static PacketBody in(PacketBuffer& storage, std::string_view bytes) {
    assert(bytes.size() <= maxPacketSize);
    return at(storage.data(), bytes);
  }
  // `bytes` copied to `room`, which holds them and one byte more: room no
  // larger, so that the sanitizers catch a read past the NUL.
  static PacketBody at(char* room, std::string_view bytes) {
    std::memcpy(room, bytes.data(), bytes.size());
    room[bytes.size()] = '\0';
    return {room, bytes.size()};
  }
  // The bytes of `text` where they lie, with the NUL that every std::string
  // keeps after them.
  static PacketBody over(std::string& text) { return {text.data(), text.size()}; }
};

// What a reply prints, or its error, read from a copy of `body`.
inline Expected<std::string> resultText(std::string_view body) {
  std::string bytes(body);
  Text spill;
  PacketBody packet = TestBody::over(bytes);
  auto text = resultTextIn(packet, spill);
  if (!text) return std::unexpected(text.error());
  return std::string(*text);
}

}  // namespace zav
