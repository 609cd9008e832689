// A packet's body as the reply reader reads it: bytes in storage of the
// program's own, with a NUL after the last of them. The reader's scans stop
// at that NUL, so that only a fault tests for the end of the text. The
// guarantee is this type's: only the packet reader, which writes the NUL,
// makes one, and besides it the tests' helper (TestBody).
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <expected>
#include <string_view>

namespace zav {

struct Failure;
struct Stream;

// The largest body a two-byte header can announce.
inline constexpr std::size_t maxPacketSize = 0xFFFF;

// Room for the largest body and a NUL after it, which a reader of the body
// may stop at.
using PacketBuffer = std::array<char, maxPacketSize + 1>;

class PacketBody {
 public:
  [[nodiscard]] std::string_view text() const { return {bytes_, size_}; }
  // The body's own bytes, to be written over once it has been read: a
  // string decoded where it lies, as it is printed.
  [[nodiscard]] char* writable() { return bytes_; }

 private:
  PacketBody(char* bytes, std::size_t size) : bytes_(bytes), size_(size) { assert(bytes[size] == '\0'); }

  friend std::expected<PacketBody, Failure> readPacket(const Stream& stream, PacketBuffer& storage);
  friend struct TestBody;

  char* bytes_;
  std::size_t size_;
};

}  // namespace zav
