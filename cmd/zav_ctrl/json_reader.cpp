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

// Passes the value at p, whitespace before it skipped, however deep: past
// it, or nullptr. A loop of three states: a value, what follows a value,
// and a member's name, entered from the second and after an object's '{'.
const char* Reader::pass(const char* p) {
  // The brackets open within the value: how many, and of the innermost 64,
  // a bit each, the innermost lowest, for whether it is an object's. As a
  // level opens past each 64, they go to the stack, and they come back as
  // it closes: most values open fewer, and need no store at all.
  std::size_t open = 0;
  std::uint64_t kinds = 0;
  // In a local: the stack's words could be the member, as far as the
  // compiler knows, and it would be read again after every store.
  const std::size_t room = maxNestingDepth - depth_;
  const bool top = depth_ == 0;
  // What closes the innermost bracket: kept here, and read from the stack
  // again only when one closes.
  char close = 0;
  while (true) {
    // --- a value at p ---
    const char c = *p;
    // The brackets differ by one bit, and each closes two bytes above.
    static_assert(('[' | 0x20) == '{' && '[' + 2 == ']' && '{' + 2 == '}');
    if ((c | 0x20) == '{') {
      if (open == room) return stopAt(Fault::tooDeep, p);
      if (open % 64 == 0) openObjects[open / 64] = kinds;
      kinds = kinds << 1 | static_cast<std::uint64_t>(c >> 5 & 1);
      ++open;
      close = static_cast<char>(c + 2);
      p = skipSpace(p + 1);
      if (*p == close) goto closed;
      if (close == ']') continue;
      goto name;
    } else if (c == '"') {
      bool escaped = false;
      p = passString(p, escaped);
      if (p == nullptr) return nullptr;
    } else {
      p = token(p, top && open == 0);
      if (p == nullptr) return nullptr;
    }
    // --- after a value: a comma and the next value, or closing brackets ---
    while (true) {
      if (open == 0) return p;
      p = skipSpace(p);
      if (*p == ',') break;
      if (*p != close) return stopAt(p == end_ ? Fault::unexpectedEnd : Fault::invalid, p);
    closed:
      ++p;
      --open;
      kinds >>= 1;
      if (open % 64 == 0) kinds = openObjects[open / 64];
      close = static_cast<char>(']' | (kinds & 1) << 5);
    }
    p = skipSpace(p + 1);
    if (close == ']') continue;
  name:
    // --- a member's name and colon, then its value on the next turn ---
    if (*p != '"') return stopAt(Fault::invalid, p);
    bool escaped = false;
    p = passString(p, escaped);
    if (p == nullptr) return nullptr;
    p = skipSpace(p);
    if (*p != ':') return stopAt(Fault::invalid, p);
    p = skipSpace(p + 1);
  }
}

Expected<void> Reader::enter() {
  at_ = skipSpace(at_);
  assert(*at_ == '{');
  if (depth_ == maxNestingDepth) return failAt(Fault::tooDeep, at_);
  ++depth_;
  ++at_;
  afterValue_ = false;
  return {};
}

Expected<DecodedString> Reader::decodeOver(char* writable) {
  at_ = skipSpace(at_);
  assert(*at_ == '"');
  DecodedString decoded;
  const char* fault = nullptr;
  char* const past = zav::decodeOver(writable + (at_ - begin_), writable + (end_ - begin_), decoded, fault);
  if (past == nullptr) return failAt(Fault::invalid, begin_ + (fault - writable));
  at_ = begin_ + (past - writable);
  afterValue_ = true;
  return decoded;
}

Expected<void> Reader::finish() {
  at_ = skipSpace(at_);
  if (at_ != end_) return failAt(Fault::dataAfter, at_);
  return {};
}

char* decodeOver(char* open, char* end, DecodedString& decoded, const char*& fault) {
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
      const std::string_view text(open + 1, static_cast<std::size_t>(out - (open + 1)));
      // An escape's text is whole sequences led by no continuation byte, so
      // UTF-8 breaks in the text just where it broke in the string.
      const auto good = static_cast<std::size_t>(scan::utf8End(text.data(), text.data() + text.size()) - text.data());
      decoded = {std::string_view(open, static_cast<std::size_t>(p + 1 - open)), slice(text, 0, good),
                 slice(text, good)};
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
  DecodedString decoded;
  const char* fault = nullptr;
  if (decodeOver(bytes.data(), bytes.data() + bytes.size(), decoded, fault) != bytes.data() + bytes.size()) {
    return std::nullopt;
  }
  Text out;
  repaired(decoded.text, decoded.rest, out);
  return out;
}

std::string_view repaired(std::string_view text, std::string_view rest, Text& out) {
  out.resize_and_overwrite(text.size() + strings::replacementLength * rest.size(), [&](char* room, std::size_t) {
    std::memcpy(room, text.data(), text.size());
    return static_cast<std::size_t>(strings::repairUtf8(rest.data(), rest.data() + rest.size(), room + text.size()) -
                                    room);
  });
  return out;
}

}  // namespace zav
