// Whether a text is one JSON value: the walk over its blocks, every value
// passed whole.
#include <string_view>
#include <type_traits>

#include "json.hpp"
#include "json_pull.hpp"

namespace zav {

template <Scanner scanner>
Result<void> validate(std::string_view s) {
  NestingRoom closes;
  Walk<std::conditional_t<scanner == Scanner::fast, blocks::Fast, blocks::Plain>> walk(s, closes);
  if (auto first = walk.value(); !first) return std::unexpected(first.error());
  if (auto value = walk.skip(); !value) return std::unexpected(value.error());
  return walk.finish();
}
template Result<void> validate<Scanner::fast>(std::string_view);
template Result<void> validate<Scanner::plain>(std::string_view);

}  // namespace zav
