// Failures travel as values: one line of text, created where the failure
// arises and printed only by main.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace zav {

struct Failure {
  std::string text;
};

template <class T>
using Expected = std::expected<T, Failure>;

inline std::unexpected<Failure> fail(std::string text) { return std::unexpected(Failure{std::move(text)}); }

}  // namespace zav
