// Failures travel as values: one line of text, created where the failure
// arises and printed only by main.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "text.hpp"

namespace zav {

struct Failure {
  Text text;
};

namespace layout {
// Whether a value std::expected holds could share its tail padding with the
// flag beside it. libc++ before 18 lays the two out as here, so that the
// flag may lie in the value's tail padding, and a value copied in after the
// flag is set writes garbage over it; the run then reads a failure as a
// value. A value of a class that is not a plain old C struct, one with
// member initializers say, may lend its tail padding so.
template <class T>
union Held {
  Held();
  ~Held();
  [[no_unique_address]] T value;
};
template <class T>
struct Beside {
  [[no_unique_address]] Held<T> held;
  char flag;
};
template <class T>
constexpr bool tailFree() {
  if constexpr (std::is_void_v<T>) {
    return true;
  } else {
    return sizeof(Beside<T>) > sizeof(Held<T>);
  }
}
}  // namespace layout

// No value it holds has tail padding, so that every C++ library keeps the
// flag apart from it.
template <class T>
requires(layout::tailFree<T>()) using Expected = std::expected<T, Failure>;

inline std::unexpected<Failure> fail(Text text) { return std::unexpected(Failure{std::move(text)}); }

// The system's words for an errno value, never translated, as a failure's
// text gives them.
Text describeError(int err);

}  // namespace zav
