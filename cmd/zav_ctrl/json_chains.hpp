// Deep nesting in the document walk's lane: chains of one opening cycle,
// taken many cycles at a step.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace zav::lane {

// An opener the lane passed in value position, and the stack as it was.
struct Opener {
  const char* at;
  char* top;
};

// Deep nesting is mostly one opening cycle over and over ("[", "{\"a\":[").
// What the walk makes of a cycle that only opens containers, from an opener
// to the next one, depends on its bytes and the byte after it alone: when
// the bytes that follow repeat it, each whole repetition pushes the closers
// it pushed. Taken together, within the nesting limit, they leave p at the
// last opener, which is read one token at a time.
template <class Scan>
[[gnu::always_inline]] inline bool repeat(Opener from, const char*& p, char*& top, const char* end,
                                          const char* closes) {
  const auto period = static_cast<std::size_t>(p - from.at);
  const auto pushed = static_cast<std::size_t>(from.top - top);
  const std::size_t same = Scan::matching(p, end, from.at, static_cast<std::size_t>(end - p));
  const std::size_t cycles = same <= period || pushed == 0
                                 ? 0
                                 : std::min((same - 1) / period, static_cast<std::size_t>(top - closes) / pushed);
  if (cycles == 0) return false;
  // The closers pushed, innermost first, are at the top; below it each
  // copy doubles what is written, keeping its period.
  char* const deepest = top - cycles * pushed;
  std::size_t written = pushed;
  for (char* low = top; low > deepest;) {
    const std::size_t n = std::min(written, static_cast<std::size_t>(low - deepest));
    std::memcpy(low - n, low, n);
    low -= n;
    written += n;
  }
  top = deepest;
  p += cycles * period;
  return true;
}

// At an opener at p, with `first` the first opener since a value ended:
// takes the repetitions of the cycle from it when p repeats its byte, and
// starts the cycle anew at p when they did not follow. True when it took
// some: p is then at an opener again, which may lie past the lane's limit.
template <class Scan>
[[gnu::always_inline]] inline bool track(Opener& first, const char*& p, char*& top, const char* end,
                                         const char* closes) {
  if (first.at != nullptr && *first.at == *p && repeat<Scan>(first, p, top, end, closes)) {
    first.at = nullptr;
    return true;
  }
  if (first.at == nullptr || *first.at == *p) first = {p, top};
  return false;
}

}  // namespace zav::lane
