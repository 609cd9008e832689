// The program's own string of bytes. The C++ library's string keeps its
// growth out of line, in the library, beside the code that throws when a
// size is out of range; calling it links the exception runtime into a
// program that never throws, and every start pays to relocate and fault
// that in. Here the same few operations are the program's own, and a
// growth that finds no memory ends the run by operator new.
#pragma once

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

namespace zav {

// Anything that reads as a run of bytes: a literal, a view, a std::string.
template <class S>
concept TextLike = std::convertible_to<const S&, std::string_view>;

class Text {
 public:
  // Bytes held in the object itself, a NUL after them: a ping's whole
  // request and its words fit, so that a ping allocates nothing and never
  // sets up the allocator. No more: every failure holds a Text, and a
  // larger one makes every value of the reader's loops larger, which was
  // measured 1.6% slower on a reply of many members.
  static constexpr std::size_t inlineCapacity = 23;

  // Only the terminator is written: a text's bytes past its size are never
  // read.
  Text() noexcept { held_[0] = '\0'; }
  // From anything that reads as bytes, a std::string included, so that the
  // tests and tools hand theirs in as they are.
  template <TextLike S>
  requires(!std::same_as<S, Text>) Text(const S& bytes) : Text() {  // NOLINT(google-explicit-constructor)
    const std::string_view view(bytes);
    assign(view.data(), view.size());
  }
  Text(std::size_t count, char byte) : Text() {
    reserve(count);
    std::memset(data_, byte, count);
    setSize(count);
  }
  Text(const Text& other) : Text() { assign(other.data(), other.size()); }
  Text(Text&& other) noexcept : Text() { take(other); }
  Text& operator=(const Text& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }
  Text& operator=(Text&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~Text() { release(); }

  // NOLINTNEXTLINE(google-explicit-constructor)
  operator std::string_view() const noexcept { return {data_, size_}; }
  // For the tests and tools, whose own strings are the library's.
  // NOLINTNEXTLINE(google-explicit-constructor)
  operator std::string() const { return {data_, size_}; }

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] const char* data() const noexcept { return data_; }
  [[nodiscard]] char* data() noexcept { return data_; }
  [[nodiscard]] const char* c_str() const noexcept { return data_; }
  [[nodiscard]] const char* begin() const noexcept { return data_; }
  [[nodiscard]] const char* end() const noexcept { return data_ + size_; }
  [[nodiscard]] char* begin() noexcept { return data_; }
  [[nodiscard]] char* end() noexcept { return data_ + size_; }
  char operator[](std::size_t i) const noexcept { return data_[i]; }

  // Room for `count` bytes: no growth moves the text until it holds more.
  void reserve(std::size_t count) {
    if (count > capacity_) release(grow(count));
  }
  void clear() noexcept { setSize(0); }

  // Out of line, as the operations below that build a whole text: each is
  // called at many places, most of them on the way to an error.
  void assign(const char* bytes, std::size_t count);
  void append(const char* bytes, std::size_t count) {
    if (count > capacity_ - size_) {
      growAppending(bytes, count);
      return;
    }
    // Bytes of the text itself may be appended to it.
    if (count != 0) std::memmove(data_ + size_, bytes, count);
    setSize(size_ + count);
  }
  void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  void push_back(char byte) { append(&byte, 1); }
  Text& operator+=(std::string_view bytes) {
    append(bytes);
    return *this;
  }

  // Writes at most `count` bytes by `op(data, count)`, which returns how
  // many it wrote: the text's new size.
  template <class Op>
  void resize_and_overwrite(std::size_t count, Op op) {
    reserve(count);
    setSize(static_cast<std::size_t>(op(data_, count)));
  }

  // Against anything that reads as bytes, without a conversion to choose.
  template <TextLike B>
  friend bool operator==(const Text& a, const B& b) noexcept {
    return std::string_view(a) == std::string_view(b);
  }
  template <TextLike B>
  friend std::strong_ordering operator<=>(const Text& a, const B& b) noexcept {
    return std::string_view(a) <=> std::string_view(b);
  }

 private:
  void setSize(std::size_t count) noexcept {
    size_ = count;
    data_[count] = '\0';
  }
  [[nodiscard]] bool held() const noexcept { return data_ == held_; }
  // Moves the text to a block of room for `count` bytes: the block it
  // leaves, to be released once nothing reads it (nullptr if none).
  char* grow(std::size_t count);
  void growAppending(const char* bytes, std::size_t count);
  void release(char* block) noexcept;
  void release() noexcept {
    if (!held()) release(data_);
  }
  void take(Text& other) noexcept;

  char* data_ = held_;
  std::size_t size_ = 0;
  std::size_t capacity_ = inlineCapacity;
  char held_[inlineCapacity + 1];
};

namespace detail {
Text join(std::string_view first, std::string_view second);
}

// The bytes of `a` and then of `b`, where either is a Text.
template <TextLike A, TextLike B>
requires(std::same_as<A, Text> || std::same_as<B, Text>) Text operator+(const A& a, const B& b) {
  return detail::join(a, b);
}

// Into a stream, for the tests' messages; the program has no streams.
// The text's own type only, never one that converts to it, so that no other
// insertion turns ambiguous.
template <class Char, class Traits, std::same_as<Text> T>
std::basic_ostream<Char, Traits>& operator<<(std::basic_ostream<Char, Traits>& out, const T& text) {
  return out << std::string_view(text);
}

// The bytes [pos, pos + count) of `bytes`, or from `pos` to the end, which
// the caller knows lie within it. A view's substr checks its start and
// reports a bad one by throwing, from the library's code.
constexpr std::string_view slice(std::string_view bytes, std::size_t pos, std::size_t count) {
  return {bytes.data() + pos, count};
}
constexpr std::string_view slice(std::string_view bytes, std::size_t pos) {
  return {bytes.data() + pos, bytes.size() - pos};
}

namespace detail {
Text decimal(bool negative, unsigned long long magnitude);
}

// `value` in decimal, a '-' before it when negative.
template <std::integral T>
Text decimal(T value) {
  if constexpr (std::is_signed_v<T>) {
    // The magnitude of the most negative value, which has no positive twin.
    const auto magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    return detail::decimal(value < 0, magnitude);
  } else {
    return detail::decimal(false, value);
  }
}

}  // namespace zav
