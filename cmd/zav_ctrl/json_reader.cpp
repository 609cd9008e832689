#include "json_reader.hpp"

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "text.hpp"

namespace zav {
namespace {

// The brackets open within the value that a pass() reads, beyond the 64 it
// keeps in a register, 64 levels a word, each a bit: whether it is an
// object's. Scratch for the length of one call, written before it is read,
// and kept out of every frame, so that a run's deepest frames fit the
// stack of a program started under a small limit. One for the process: no
// two threads of any program built from these units read JSON at once, and
// a thread-local copy would cost every start a mapping of its own.
std::array<std::uint64_t, maxNestingDepth / 64 + 1> openObjects;

}  // namespace

std::unexpected<Failure> Reader::failure() const {
  Text text;
  switch (fault_) {
    case Fault::noValue: return zav::fail("no JSON value");
    case Fault::invalid: text = "invalid JSON"; break;
    case Fault::unexpectedEnd: text = "unexpected end of JSON"; break;
    case Fault::dataAfter: text = "data after the JSON value"; break;
    case Fault::tooDeep: text = "nesting deeper than " + decimal(maxNestingDepth) + " levels"; break;
  }
  return zav::fail(text + " at byte offset " + decimal(faultAt_ - begin_));
}

std::nullptr_t Reader::stringBroken(const char* p) {
  // What is left from a backslash may be an escape the end cuts short: a
  // backslash alone, or a \u and fewer than four hex digits.
  const auto left = end_ - p;
  bool cut = p == end_ || (*p == '\\' && (left == 1 || (p[1] == 'u' && left < 6)));
  for (std::ptrdiff_t i = 2; cut && p != end_ && i < left; ++i) {
    cut = scan::hexValue[static_cast<unsigned char>(p[i])] >= 0;
  }
  return cut ? stopAt(Fault::unexpectedEnd, end_) : stopAt(Fault::invalid, p);
}

std::nullptr_t Reader::noToken(const char* p, bool top) {
  if (p == end_) return stopAt(top ? Fault::noValue : Fault::unexpectedEnd, p);
  // The start of a literal that the end cuts short.
  const auto left = static_cast<std::size_t>(end_ - p);
  for (const std::string_view literal : {"true", "false", "null"}) {
    if (left < literal.size() && literal.starts_with(std::string_view(p, left))) {
      return stopAt(Fault::unexpectedEnd, end_);
    }
  }
  // No value starts here: a structural character that opens none, say.
  return stopAt(Fault::invalid, p);
}

void Reader::keepKinds(std::size_t open, std::uint64_t kinds) { openObjects[open / 64] = kinds; }
std::uint64_t Reader::keptKinds(std::size_t open) { return openObjects[open / 64]; }

Expected<void> Reader::enter() {
  at_ = skipSpace(at_);
  assert(*at_ == '{');
  if (depth_ == maxNestingDepth) return failAt(Fault::tooDeep, at_);
  ++depth_;
  ++at_;
  afterValue_ = false;
  return {};
}

Expected<std::string_view> Reader::decodeOver(char* writable) {
  at_ = skipSpace(at_);
  assert(*at_ == '"');
  std::string_view text;
  const char* fault = nullptr;
  char* const past = zav::decodeOver(writable + (at_ - begin_), writable + (end_ - begin_), text, fault);
  if (past == nullptr) {
    stringBroken(begin_ + (fault - writable));
    return failure();
  }
  at_ = begin_ + (past - writable);
  afterValue_ = true;
  return text;
}

Expected<void> Reader::finish() {
  at_ = skipSpace(at_);
  if (at_ != end_) return failAt(Fault::dataAfter, at_);
  return {};
}

char* decodeOver(char* open, char* end, std::string_view& text, const char*& fault) {
  assert(*end == '\0');
  char* p = open + 1;  // the next byte to read
  char* from = p;      // read, but not yet moved down to `out`
  char* out = p;       // where the text goes
  while (true) {
    const char c = *p;
    if (c == '\\') {
      out = strings::moveDown(out, from, p);
      // Written below p, the escape is read whole before any of its text;
      // with room for the longest, a pair, none of its reads needs a bound.
      const char* const next = end - p >= strings::longestEscape ? strings::decodeEscape<false>(p, end, out)
                                                                 : strings::decodeEscape<true>(p, end, out);
      if (next == nullptr) break;
      // Escapes only shrink: what is written never reaches what is unread.
      assert(out <= next);
      p = from = p + (next - p);
      continue;
    }
    if (c == '"') {
      out = strings::moveDown(out, from, p);
      text = std::string_view(open + 1, static_cast<std::size_t>(out - (open + 1)));
      return p + 1;
    }
    if (static_cast<unsigned char>(c) < 0x20) break;  // a control byte, or the NUL at the end
    p += scan::run<scan::Run::string>(p, end) - p;
  }
  fault = p;
  return nullptr;
}

Expected<void> validate(std::string_view text) {
  const Text terminated(text);
  Reader reader(terminated);
  if (auto value = reader.skip(); !value) return std::unexpected(value.error());
  return reader.finish();
}

std::optional<Text> decodeString(std::string_view raw) {
  if (raw == "null") return Text();
  if (!raw.starts_with('"')) return std::nullopt;
  Text bytes(raw);
  std::string_view text;
  const char* fault = nullptr;
  if (decodeOver(bytes.data(), bytes.data() + bytes.size(), text, fault) != bytes.data() + bytes.size()) {
    return std::nullopt;
  }
  Text out;
  const std::string_view whole = repaired(text, out);
  return whole.data() == out.data() ? out : Text(whole);
}

std::string_view repaired(std::string_view text, Text& out) {
  // An escape's text is whole sequences led by no continuation byte, so
  // UTF-8 breaks in a decoded text just where it broke in the string.
  const auto good = static_cast<std::size_t>(scan::utf8End(text.data(), text.data() + text.size()) - text.data());
  if (good == text.size()) return text;
  const std::string_view rest = slice(text, good);
  out.resize_and_overwrite(good + strings::replacementLength * rest.size(), [&](char* room, std::size_t) {
    std::memcpy(room, text.data(), good);
    return static_cast<std::size_t>(strings::repairUtf8(rest.data(), rest.data() + rest.size(), room + good) - room);
  });
  return out;
}

}  // namespace zav
