// Reading a reply: the validating pass, which reads "error" as it passes it
// and may decode a string "result" over itself; the text a run prints; and
// whether a text is one JSON value.
#include <cassert>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "json.hpp"
#include "json_pull.hpp"

namespace zav {
namespace {

std::unexpected<Error> decodeError(const Error& error) { return fail("decode reply: " + error.text); }

// A name sought, lowercase, and the most bytes its text can take: a byte a
// letter, but s and k, onto which U+017F (two bytes) and U+212A (three) fold.
struct Sought {
  std::string_view lower;
  std::size_t longest;
  bool wideFirst;  // the first letter has a spelling outside ASCII
};

constexpr Sought sought(std::string_view lower) {
  std::size_t longest = 0;
  for (const char c : lower) longest += c == 's' ? 2 : c == 'k' ? 3 : 1;
  return {lower, longest, lower[0] == 's' || lower[0] == 'k'};
}

// Whether the member name `raw` (quotes included) may be `name` by its
// length and first byte: most names are ruled out here, in the loop over
// members, before any call. A letter takes at least a byte however it is
// spelt, six as an escape, which only a text that holds one can have; a
// byte of broken UTF-8 spells none.
[[gnu::always_inline]] inline bool mayBe(std::string_view raw, bool escapesSeen, const Sought& name) {
  assert(raw.size() >= 2);
  const std::size_t size = raw.size() - 2;
  const std::size_t most = escapesSeen ? name.lower.size() * 6 : name.longest;
  if (size < name.lower.size() || size > most) return false;
  const auto first = static_cast<unsigned char>(raw[1]);
  if (first >= 0x80) return name.wideFirst;
  return first == '\\' || (first | 0x20U) == static_cast<unsigned char>(name.lower[0]);
}

// Whether a name mayBe() let through is `name`, whatever its case. One with
// no escape is compared as it is: a byte of broken UTF-8 in it, as the
// U+FFFD it decodes to, matches no letter. Out of line, so that the loops
// over members stay small.
[[gnu::noinline]] bool matches(std::string_view raw, const Sought& name) {
  const std::string_view inner = raw.substr(1, raw.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return nameMatches(inner, name.lower);
  const std::optional<std::string> decoded = decodeString(raw);
  return decoded && nameMatches(*decoded, name.lower);
}

// Whether the member name `raw`, which `walk` read, is `name`.
template <class Walk>
[[gnu::always_inline]] inline bool nameIs(std::string_view raw, const Walk& walk, const Sought& name) {
  return mayBe(raw, walk.escapesSeen(), name) && matches(raw, name);
}

constexpr Sought resultName = sought("result");
constexpr Sought errorName = sought("error");
constexpr Sought messageName = sought("message");

template <Scanner scanner>
using Look = std::conditional_t<scanner == Scanner::fast, blocks::Fast, blocks::Plain>;

struct ErrorSeen {
  bool badError = false;    // one was neither an object nor null
  bool badMessage = false;  // one held a "message" neither a string nor null
};

// Reads the "error" value at the cursor into `error`: a later member
// overwrites an earlier, a second object replaces the first whole. Out of
// the loop over members, which most replies never call it from.
template <class Walk>
[[gnu::noinline]] Result<void> readError(Walk& walk, std::optional<responseError>& error, ErrorSeen& seen) {
  auto first = walk.value();
  if (!first) return std::unexpected(first.error());
  if (*first != '{') {
    auto raw = walk.skip();
    if (!raw) return std::unexpected(raw.error());
    // Past any other value the reply fails, whatever `error` holds.
    if (*raw != "null") seen.badError = true;
    error.reset();
    return {};
  }
  error.emplace();
  if (auto entered = walk.enter(); !entered) return entered;
  while (true) {
    auto next = walk.member();
    if (!next) return std::unexpected(next.error());
    const std::optional<std::string_view> name = *next;
    if (!name) return {};
    const bool message = nameIs(*name, walk, messageName);
    auto raw = walk.skip();
    if (!raw) return std::unexpected(raw.error());
    if (!message) continue;
    // A null is the empty text, as an absent message is.
    if (std::optional<std::string> text = decodeString(*raw)) {
      error->Message = std::move(*text);
    } else {
      seen.badMessage = true;
    }
  }
}

// Reads the "result" value at the cursor into `resp`. Out of the loop over
// members, which calls it about once a reply: inlined, the decoding loop
// within would move with every change to that loop's layout.
template <class Walk>
[[gnu::noinline]] Result<void> readResult(Walk& walk, char* storage, response& resp) {
  auto first = walk.value();
  if (!first) return std::unexpected(first.error());
  resp.Decoded = *first == '"' && storage != nullptr;
  if (!resp.Decoded) {
    auto raw = walk.skip();
    if (!raw) return std::unexpected(raw.error());
    resp.Result = *raw;
    return {};
  }
  auto decoded = walk.decodeOver(storage);
  if (!decoded) return std::unexpected(decoded.error());
  resp.Result = decoded->raw;
  resp.Text = decoded->text;
  resp.Rest = decoded->rest;
  return {};
}

template <class Walk>
Result<response> readMembers(Walk& walk, char* storage) {
  response resp;
  ErrorSeen seen;
  if (auto entered = walk.enter(); !entered) return decodeError(entered.error());
  while (true) {
    auto next = walk.member();
    if (!next) return decodeError(next.error());
    const std::optional<std::string_view>& named = *next;
    if (!named) break;
    const std::string_view name = *named;
    const bool result = nameIs(name, walk, resultName);
    if (!result && !nameIs(name, walk, errorName)) {
      if (auto passed = walk.passOver(); !passed) return decodeError(passed.error());
      continue;
    }
    // A later member overwrites an earlier one, whatever its case.
    Result<void> read = result ? readResult(walk, storage, resp) : readError(walk, resp.Error, seen);
    if (!read) return decodeError(read.error());
  }
  if (auto end = walk.finish(); !end) return decodeError(end.error());
  if (seen.badError) return fail("decode reply: \"error\" is not an object or null");
  if (seen.badMessage) return fail("decode reply: \"message\" is not a string or null");
  return resp;
}

template <Scanner scanner>
Result<response> readIn(std::string_view body, char* storage, NestingRoom& objects) {
  Walk<Look<scanner>> walk(body, objects);
  auto first = walk.value();
  if (!first) return decodeError(first.error());
  if (*first == '{') return readMembers(walk, storage);
  auto raw = walk.skip();
  if (!raw) return decodeError(raw.error());
  if (auto end = walk.finish(); !end) return decodeError(end.error());
  if (*raw == "null") return response();  // a bare null: no error, no result
  return fail("decode reply: reply is not a JSON object or null");
}

// A class, so that tools show the function's name not led by its return type.
template <Scanner scanner>
struct Reading {
  // A frame this large is probed page by page as it is entered, each page's
  // first touch a fault: only a read given no room of its own takes it.
  [[gnu::noinline]] static Result<response> inFrame(std::string_view body, char* storage) {
    NestingRoom closes;
    return readIn<scanner>(body, storage, closes);
  }
};

}  // namespace

template <Scanner scanner>
Result<void> validate(std::string_view text) {
  NestingRoom closes;
  Walk<Look<scanner>> walk(text, closes);
  if (auto first = walk.value(); !first) return std::unexpected(first.error());
  if (auto value = walk.skip(); !value) return std::unexpected(value.error());
  return walk.finish();
}
template Result<void> validate<Scanner::fast>(std::string_view);
template Result<void> validate<Scanner::plain>(std::string_view);

template <Scanner scanner>
Result<response> decodeResponse(std::string_view body) {
  return Reading<scanner>::inFrame(body, nullptr);
}
template Result<response> decodeResponse<Scanner::fast>(std::string_view);
template Result<response> decodeResponse<Scanner::plain>(std::string_view);

template <Scanner scanner>
Result<response> decodeResponseIn(std::span<char> body, NestingRoom* nesting) {
  const std::string_view text(body.data(), body.size());
  if (nesting == nullptr) return Reading<scanner>::inFrame(text, body.data());
  return readIn<scanner>(text, body.data(), *nesting);
}
template Result<response> decodeResponseIn<Scanner::fast>(std::span<char>, NestingRoom*);
template Result<response> decodeResponseIn<Scanner::plain>(std::span<char>, NestingRoom*);

Result<std::string> resultText(std::string_view body) {
  std::string copy(body), spill;
  auto text = resultTextIn(copy, spill);
  if (!text) return std::unexpected(text.error());
  return std::string(*text);
}

template <Scanner scanner>
Result<std::string_view> resultTextIn(std::span<char> body, std::string& spill, NestingRoom* nesting) {
  auto resp = decodeResponseIn<scanner>(body, nesting);
  if (!resp) return std::unexpected(resp.error());
  if (std::optional<responseError>& error = resp->Error; error.has_value()) return fail(std::move(error->Message));
  if (resp->Decoded) {
    if (resp->Rest.empty()) return resp->Text;
    // Each byte of broken UTF-8 becomes U+FFFD, which may outgrow it.
    const std::size_t done = resp->Text.size();
    spill.resize(done + 3 * resp->Rest.size());
    std::memcpy(spill.data(), resp->Text.data(), done);
    return std::string_view(spill.data(), done + repairUtf8To(resp->Rest, spill.data() + done));
  }
  // A result of another kind prints as its raw text.
  const std::string_view raw = resp->Result;
  return raw == "null" ? std::string_view() : raw;
}
template Result<std::string_view> resultTextIn<Scanner::fast>(std::span<char>, std::string&, NestingRoom*);
template Result<std::string_view> resultTextIn<Scanner::plain>(std::span<char>, std::string&, NestingRoom*);

}  // namespace zav
