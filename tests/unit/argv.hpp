// A mutable argument vector, as main receives it, built from test texts: the
// front end writes into the strings (the token is scrubbed in place).
#pragma once

#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zav::test {

class Argv {
 public:
  Argv(std::initializer_list<std::string_view> args) {
    for (const std::string_view arg : args) buffers_.emplace_back(arg);
    for (std::string& buffer : buffers_) pointers_.push_back(buffer.data());
  }
  Argv(const Argv&) = delete;
  Argv& operator=(const Argv&) = delete;

  [[nodiscard]] std::span<char* const> span() const { return pointers_; }

  // The argument as it reads now: up to its NUL, as the process list shows it.
  [[nodiscard]] std::string at(std::size_t i) const { return {pointers_[i], std::strlen(pointers_[i])}; }

  // Every argument joined by spaces, for messages.
  [[nodiscard]] std::string joined() const {
    std::string out;
    for (std::size_t i = 0; i < pointers_.size(); ++i) {
      if (i != 0) out.push_back(' ');
      out.append(at(i));
    }
    return out;
  }

 private:
  std::vector<std::string> buffers_;
  std::vector<char*> pointers_;
};

}  // namespace zav::test
