// Failures travel as values: one line of text, created where the failure
// arises and printed only by main.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace zav {

struct Error {
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

}  // namespace zav
