// The events of a JSON text in order, from the masks of its 64-byte blocks
// (json_blocks.hpp): structural characters, quotes and token starts outside
// strings, control bytes and escapes JSON has not inside, and every escape
// while a string is decoded. A block is looked at only once the walk has
// used up the one before, so no index of the text is stored.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "json_blocks.hpp"
#include "json_strings.hpp"
#if defined(__SSE2__) && !defined(ZAV_CTRL_NO_SIMD)
#include "json_blocks_sse2.hpp"
#endif

namespace zav::blocks {

// The byte-by-byte looks, for targets without SSE2 and for the fuzzers to
// hold the SSE2 ones against.
struct Plain {
  // Byte by byte, every kind costs the same pass: all are found at once.
  static Kinds kinds(const char* p) { return kindsPlain(p); }
  static void outside(const char* /*p*/, Kinds& /*k*/) {}
  static const char* brokenUtf8(const char* p, const char* end) { return brokenUtf8Plain(p, end); }
  static const char* quietEnd(const char* p, const char* end) { return quietEndPlain(p, end); }
};

#if defined(__SSE2__) && !defined(ZAV_CTRL_NO_SIMD)
using Fast = Sse2;
#else
using Fast = Plain;
#endif

// The events of one block not yet taken: a walk passing a value keeps them
// in registers rather than reach the index through memory at every event.
struct Events {
  const char* base = nullptr;
  std::uint64_t bits = 0;  // bit i for base[i]; none past the last event
  // The next event, not taken; there must be one.
  [[nodiscard]] const char* peek() const {
    assert(bits != 0);
    return base + std::countr_zero(bits);
  }
  [[gnu::always_inline]] const char* take() {
    const char* const next = peek();
    bits &= bits - 1;
    return next;
  }
};

// Of the escapes of a block at `base`, a bit each, those JSON has not.
inline std::uint64_t badEscapes(const char* base, std::uint64_t escapes, const char* end) {
  std::uint64_t bad = 0;
  for (; escapes != 0; escapes &= escapes - 1) {
    const auto i = std::countr_zero(escapes);
    bad |= std::uint64_t{!strings::escapeValid(base + i, end)} << i;
  }
  return bad;
}

// The bits of a block above bit i.
inline std::uint64_t above(std::ptrdiff_t i) {
  assert(i >= 0 && i < static_cast<std::ptrdiff_t>(blockSize));
  return ~std::uint64_t{1} << i;
}

// `Look` finds the kinds of one block: Plain or Sse2. Only tests keep the
// masks of the block of the last event, which a walk never reads.
template <class Look, bool keepMasks = false>
class Index {
 public:
  Index(const char* begin, const char* end) : next_(begin), end_(end) {}

  // The next event, or nullptr past the last.
  const char* next() {
    if (events_ == 0 && refill().bits == 0) return nullptr;
    Events e = events();
    const char* const at = e.take();
    resume(e);
    return at;
  }

  // The events of the block of the last event, not yet taken, to be taken
  // by the caller and handed back by resume() before next() is called again.
  [[nodiscard]] Events events() const { return {base_, events_}; }
  void resume(Events e) {
    base_ = e.base;
    events_ = e.bits;
  }
  // Once the events handed out are used up: those of the next block that
  // holds one, or none past the last; with every escape among them while a
  // string is decoded.
  template <bool escapes = false>
  [[gnu::noinline]] Events refill() {
    events_ = 0;
    while (events_ == 0) {
      if (next_ >= end_) return {base_, 0};
      fill<escapes>();
    }
    return {base_, events_};
  }
  // From the event at p on, in its block, the events handed out in `e`
  // are every escape as well, or once more only those JSON has not.
  void showEscapes(Events& e, const char* p) const { e.bits |= escapes_ & above(p - base_); }
  void hideEscapes(Events& e, const char* p) const {
    e.bits = (e.bits & ~escapes_) | badEscapes(base_, escapes_ & above(p - base_), end_);
  }

  [[nodiscard]] const Masks& masks() const {
    static_assert(keepMasks);
    return masks_;
  }
  [[nodiscard]] const char* base() const { return base_; }
  // Whether any block looked at so far holds an escape.
  [[nodiscard]] bool escapesSeen() const { return seen_ != 0; }

 private:
  template <bool escapes = false>
  [[gnu::noinline]] void fill() {
    // Inside a string, blocks with no event leave the carry: passed at once.
    if (carry_.inString != 0 && carry_.escaped == 0) {
      next_ = Look::quietEnd(next_, end_);
    }
    const auto left = static_cast<std::size_t>(end_ - next_);
    assert(left > 0);
    if (left < blockSize) [[unlikely]] {
      fillLast<escapes>(left);
      return;
    }
    look<escapes>(next_);
    next_ += blockSize;
  }
  // The last block, never whole, is read from a copy padded with spaces,
  // which hold no event; the bits past the text are dropped all the same.
  // Apart, so that no other block pays for the copy's room.
  template <bool escapes>
  [[gnu::noinline]] void fillLast(std::size_t left) {
    char tail[blockSize];
    std::memset(tail, ' ', blockSize);
    std::memcpy(tail, next_, left);
    look<escapes>(tail);
    events_ &= (std::uint64_t{1} << left) - 1;
    next_ = end_;
  }
  // The block of 64 bytes at p, whose first byte is the text's at next_.
  // An escape's bytes are checked from the text itself, not the copy.
  template <bool escapes>
  [[gnu::always_inline]] void look(const char* p) {
    Masks m = masksOf<Look>(p, Look::kinds(p), carry_);
    base_ = next_;
    escapes_ = m.escape;
    seen_ |= m.escape;
    if constexpr (escapes) {
      events_ = m.events() | m.escape;
    } else {
      // Tested here as well as in its loop: most blocks hold no escape, and
      // skip the loop's setup (three instructions a block, counted).
      if (m.escape != 0) m.badEscape = badEscapes(base_, m.escape, end_);
      events_ = m.events();
    }
    if constexpr (keepMasks) masks_ = m;
  }

  const char* next_;
  const char* const end_;
  const char* base_ = nullptr;
  std::uint64_t events_ = 0;
  std::uint64_t escapes_ = 0;  // the block's, all of them
  std::uint64_t seen_ = 0;     // every block's so far, or'ed
  struct NoMasks {};
  [[no_unique_address]] std::conditional_t<keepMasks, Masks, NoMasks> masks_;
  Carry carry_;
};

}  // namespace zav::blocks
