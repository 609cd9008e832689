// The JSON of the control protocol: the exact request bytes we send, and a
// strict reader for the reply that keeps every value's raw text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"

namespace zav {

// What a command asks of the server.
struct request {
  std::string Method;
  std::map<std::string, std::string> Params;  // keys iterate in byte order
};

struct responseError {
  std::string Message;
};

struct response {
  std::string_view Result;  // raw JSON text of "result", within the body read; empty when absent
  std::optional<responseError> Error;
  // A string result that decodeResponseIn() decoded over itself: Text,
  // then Rest (empty, or from its first byte of broken UTF-8) with each
  // byte of no valid UTF-8 as U+FFFD.
  bool Decoded = false;
  std::string_view Text;
  std::string_view Rest;
};

inline constexpr std::size_t maxNestingDepth = 10000;
// A walk's open brackets, one a level: whether each is an object's. Not of
// a character type, whose stores may change any byte, the walk's own state
// included, as far as the compiler knows.
using NestingRoom = std::array<bool, maxNestingDepth>;

// The build's fastest scanners, or the plain ones they must agree with.
enum class Scanner : std::uint8_t { fast, plain };

// Length of the valid UTF-8 sequence that begins non-empty `s`, or 0 when
// it is broken (truncated, overlong, surrogate, above U+10FFFF).
std::size_t utf8SequenceLength(std::string_view s);

// Appends `s` as a JSON string, quotes included, with the protocol's escapes.
void appendString(std::string& out, std::string_view s);

// The request body: compact, "method" first, then "params" when non-empty,
// in storage reserved once, never moved.
std::string encodeRequest(const request& req);

// Zeroes all of a string's storage, as no compiler drops, and empties it:
// for the token, wherever a copy lies; or every value of a request's Params.
void wipe(std::string& text);
void wipe(request& req);

// Checks that `text` is exactly one JSON value, whitespace around it allowed.
template <Scanner scanner = Scanner::fast>
Result<void> validate(std::string_view text);

// The text of the JSON string `raw`, quotes included, lone surrogates and
// bytes of no valid UTF-8 as U+FFFD; null gives "", anything else nullopt.
std::optional<std::string> decodeString(std::string_view raw);

// Writes the text of the JSON string `raw` at `out`; its length. `out` may
// be raw.data() when raw is valid UTF-8, whose text never outgrows it;
// otherwise it must hold 3 * raw.size() bytes.
std::size_t decodeStringTo(std::string_view raw, char* out);
// Writes `text` at `out` with each byte of no valid UTF-8 as U+FFFD; its
// length. `out` must hold 3 * text.size() bytes.
std::size_t repairUtf8To(std::string_view text, char* out);

// Whether the decoded name is ASCII lowercase `lowerName` under simple case
// folding.
bool nameMatches(std::string_view decodedName, std::string_view lowerName);

// A reply body's "result" and "error", found by the pass that validates it.
template <Scanner scanner = Scanner::fast>
Result<response> decodeResponse(std::string_view body);

// The same, a string result decoded over its own bytes in `body`, as far
// as its text fits there; the rest of `body` is left unspecified. `nesting`,
// if given, holds the walk's open brackets instead of a frame of its own.
template <Scanner scanner = Scanner::fast>
Result<response> decodeResponseIn(std::span<char> body, NestingRoom* nesting = nullptr);

// What a reply prints (maybe nothing), or the server's error message: a
// string result decoded, any other result as its raw JSON text.
Result<std::string> resultText(std::string_view body);
// The same, decoded over `body`; only a string with broken UTF-8 grows, and
// is written into `spill`. `nesting` is as decodeResponseIn() takes it.
template <Scanner scanner = Scanner::fast>
Result<std::string_view> resultTextIn(std::span<char> body, std::string& spill, NestingRoom* nesting = nullptr);

}  // namespace zav
