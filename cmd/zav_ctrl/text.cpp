#include "text.hpp"

#include <new>
#include <utility>

namespace zav {

char* Text::grow(std::size_t count) {
  // The program's operator new ends the run itself when memory runs out.
  auto* const block = static_cast<char*>(::operator new(count + 1));
  std::memcpy(block, data_, size_ + 1);
  char* const left = held() ? nullptr : data_;
  data_ = block;
  capacity_ = count;
  return left;
}

void Text::growAppending(const char* bytes, std::size_t count) {
  // Twice the room, so that appending byte by byte copies each byte a
  // bounded number of times.
  char* const left = grow(std::max(size_ + count, 2 * capacity_));
  // The bytes may lie in the block just left, which is still whole.
  std::memcpy(data_ + size_, bytes, count);
  setSize(size_ + count);
  release(left);
}

void Text::release(char* block) noexcept {
  if (block != nullptr) ::operator delete(block);
}

void Text::take(Text& other) noexcept {
  if (other.held()) {
    std::memcpy(held_, other.held_, other.size_ + 1);
    data_ = held_;
    capacity_ = inlineCapacity;
  } else {
    data_ = std::exchange(other.data_, other.held_);
    capacity_ = std::exchange(other.capacity_, inlineCapacity);
  }
  size_ = other.size_;
  other.setSize(0);
}

void Text::assign(const char* bytes, std::size_t count) {
  if (count > capacity_) {
    // Nothing of the old text is kept; the bytes may lie in it.
    char* const left = grow(count);
    std::memcpy(data_, bytes, count);
    setSize(count);
    release(left);
    return;
  }
  if (count != 0) std::memmove(data_, bytes, count);
  setSize(count);
}

namespace detail {
Text join(std::string_view first, std::string_view second) {
  Text out;
  out.reserve(first.size() + second.size());
  out.append(first);
  out.append(second);
  return out;
}

Text decimal(bool negative, unsigned long long magnitude) {
  // Twenty digits hold the largest 64-bit value; written from the end.
  char digits[21];
  char* first = digits + sizeof digits;
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--first = '-';
  return Text(std::string_view(first, static_cast<std::size_t>(digits + sizeof digits - first)));
}
}  // namespace detail

}  // namespace zav
