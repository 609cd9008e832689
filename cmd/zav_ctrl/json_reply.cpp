#include "json_reply.hpp"

#include <cassert>
#include <utility>

#include "json_reader.hpp"
#include "text.hpp"

namespace zav {
namespace {

std::unexpected<Failure> decodeError(const Failure& failure) { return fail("decode reply: " + failure.text); }

// A name sought, lowercase, and the most bytes its text can take: a byte a
// letter, but s and k, onto which U+017F (two bytes) and U+212A (three) fold.
struct Sought {
  std::string_view lower;
  std::size_t longest;
  bool wideFirst;  // the first letter has a spelling outside ASCII
};

// The longest spelling of one letter in a name: an escape, \u0072.
constexpr std::size_t longestLetter = 6;

constexpr Sought sought(std::string_view lower) {
  std::size_t longest = 0;
  for (const char c : lower) longest += c == 's' ? 2 : c == 'k' ? 3 : 1;
  return {lower, longest, lower[0] == 's' || lower[0] == 'k'};
}

constexpr Sought resultName = sought("result");
constexpr Sought errorName = sought("error");
constexpr Sought messageName = sought("message");

// Whether a name with an escape is `name`, decoded. Out of line, so that
// the loops over members stay small.
[[gnu::noinline]] bool escapedNameIs(std::string_view raw, const Sought& name) {
  const std::optional<Text> decoded = decodeString(raw);
  return decoded && nameMatches(*decoded, name.lower);
}

// Whether the member name is `name`. Most names are ruled out by their
// length and first byte, before any scan: a letter takes at least a byte
// however it is spelt, and more than `name.longest` bytes only as an
// escape. A name with no escape is compared as it lies: a byte of broken
// UTF-8 in it, as the U+FFFD it decodes to, matches no letter.
[[gnu::always_inline]] inline bool nameIs(std::string_view raw, bool escaped, const Sought& name) {
  assert(raw.size() >= 2);
  const std::size_t size = raw.size() - 2;
  const std::size_t most = escaped ? name.lower.size() * longestLetter : name.longest;
  if (size < name.lower.size() || size > most) return false;
  const auto first = static_cast<unsigned char>(raw[1]);
  const bool firstFits =
      first >= 0x80 ? name.wideFirst : first == '\\' || (first | 0x20U) == static_cast<unsigned char>(name.lower[0]);
  if (!firstFits) return false;
  return escaped ? escapedNameIs(raw, name) : nameMatches(slice(raw, 1, size), name.lower);
}

struct ErrorSeen {
  bool badError = false;    // one was neither an object nor null
  bool badMessage = false;  // one held a "message" neither a string nor null
};

// Reads the "error" value at the cursor into `error`: a later member
// overwrites an earlier, a second object replaces the first whole.
Expected<void> readError(Reader& reader, std::optional<responseError>& error, ErrorSeen& seen) {
  if (reader.peek() != '{') {
    auto raw = reader.skip();
    if (!raw) return std::unexpected(raw.error());
    // Past any other value the reply fails, whatever `error` holds.
    if (*raw != "null") seen.badError = true;
    error.reset();
    return {};
  }
  error.emplace();
  if (auto entered = reader.enter(); !entered) return entered;
  while (true) {
    auto name = reader.member();
    if (!name) return std::unexpected(name.error());
    if (name->empty()) return {};
    const bool message = nameIs(*name, reader.escaped(), messageName);
    auto raw = reader.skip();
    if (!raw) return std::unexpected(raw.error());
    if (!message) continue;
    // A null is the empty text, as an absent message is.
    if (std::optional<Text> text = decodeString(*raw)) {
      error->Message = std::move(*text);
    } else {
      seen.badMessage = true;
    }
  }
}

// A reply as it is read: the response, and where it is printed, the body's
// bytes to write and the text of a string result decoded over them as the
// pass meets it. A second pass over the string, to decode it after the
// first had checked it, would take as long again as the first.
struct Reading {
  response resp;
  char* writable = nullptr;  // nullptr: the body is left as it was read
  bool decoded = false;      // the result that counts is the string `text`
  std::string_view text;
};

// Reads the "result" value at the cursor: its raw text, or a string
// decoded.
Expected<void> readResult(Reader& reader, Reading& reading) {
  reading.decoded = reading.writable != nullptr && reader.peek() == '"';
  if (reading.decoded) {
    auto text = reader.decodeOver(reading.writable);
    if (!text) return std::unexpected(text.error());
    reading.text = *text;
    return {};
  }
  auto raw = reader.skip();
  if (!raw) return std::unexpected(raw.error());
  reading.resp.Result = *raw;
  return {};
}

Expected<void> readMembers(Reader& reader, Reading& reading) {
  ErrorSeen seen;
  if (auto entered = reader.enter(); !entered) return decodeError(entered.error());
  while (true) {
    auto next = reader.member();
    if (!next) return decodeError(next.error());
    const std::string_view name = *next;
    if (name.empty()) break;
    const bool result = nameIs(name, reader.escaped(), resultName);
    Expected<void> read;
    if (result) {
      read = readResult(reader, reading);
    } else if (nameIs(name, reader.escaped(), errorName)) {
      // A later member overwrites an earlier one, whatever its case.
      read = readError(reader, reading.resp.Error, seen);
    } else if (auto passed = reader.skip(); !passed) {
      read = std::unexpected(passed.error());
    }
    if (!read) return decodeError(read.error());
  }
  if (auto end = reader.finish(); !end) return decodeError(end.error());
  if (seen.badError) return fail("decode reply: \"error\" is not an object or null");
  if (seen.badMessage) return fail("decode reply: \"message\" is not a string or null");
  return {};
}

Expected<void> read(const PacketBody& body, Reading& reading) {
  Reader reader(body);
  if (reader.peek() == '{') return readMembers(reader, reading);
  auto raw = reader.skip();
  if (!raw) return decodeError(raw.error());
  if (auto end = reader.finish(); !end) return decodeError(end.error());
  if (*raw == "null") return {};  // a bare null: no error, no result
  return fail("decode reply: reply is not a JSON object or null");
}

}  // namespace

bool nameMatches(std::string_view decodedName, std::string_view lowerName) {
  std::size_t i = 0;
  for (const char want : lowerName) {
    if (i >= decodedName.size()) return false;
    const auto c = static_cast<unsigned char>(decodedName[i]);
    if (c < 0x80) {
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c);
      if (lower != want) return false;
      ++i;
      continue;
    }
    // The only characters outside ASCII that fold onto an ASCII letter.
    const std::string_view rest = slice(decodedName, i);
    if (want == 's' && rest.starts_with("\xC5\xBF")) {  // U+017F LATIN SMALL LETTER LONG S
      i += 2;
    } else if (want == 'k' && rest.starts_with("\xE2\x84\xAA")) {  // U+212A KELVIN SIGN
      i += 3;
    } else {
      return false;
    }
  }
  return i == decodedName.size();
}

Expected<response> decodeResponse(const PacketBody& body) {
  Reading reading;
  if (auto got = read(body, reading); !got) return std::unexpected(got.error());
  return std::move(reading.resp);
}

Expected<std::string_view> resultTextIn(PacketBody& body, Text& spill) {
  Reading reading;
  reading.writable = body.writable();
  if (auto got = read(body, reading); !got) return std::unexpected(got.error());
  if (std::optional<responseError>& error = reading.resp.Error; error.has_value()) {
    return fail(std::move(error->Message));
  }
  // Each byte of broken UTF-8 becomes U+FFFD, which may outgrow it.
  if (reading.decoded) return repaired(reading.text, spill);
  // A result of another kind prints as its raw text.
  const std::string_view raw = reading.resp.Result;
  return raw == "null" ? std::string_view() : raw;
}

}  // namespace zav
