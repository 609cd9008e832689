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

// What the validator saw of a string on its way through it, so that
// matching a member's name needs no second look in the common case.
inline constexpr unsigned escapedMark = 1;  // it holds an escape

struct response {
  std::string_view Result;  // raw JSON text of "result", within the body read; empty when absent
  std::optional<responseError> Error;
  // Set by decodeResponseIn() for a string result, decoded over itself:
  // its text is Text, then Rest with each byte of no valid UTF-8 in it as
  // U+FFFD. Rest is empty, or begins at the first such byte.
  bool Decoded = false;
  std::string_view Text;
  std::string_view Rest;
};

inline constexpr std::size_t maxNestingDepth = 10000;
// Room for a walk's stack of open brackets, one a level: whether it is an
// object's. Not of a character type, whose stores the compiler must take to
// change any byte, the walk's own state included.
using NestingRoom = std::array<bool, maxNestingDepth>;

// The scanners a reader runs on: the build's fastest, or the plain ones
// they must agree with on every input.
enum class Scanner : std::uint8_t { fast, plain };

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when its first
// byte does not begin a complete, valid sequence (truncated, overlong,
// surrogate, above U+10FFFF). `s` must not be empty.
std::size_t utf8SequenceLength(std::string_view s);

// Appends `s` as a JSON string, quotes included, with the protocol's escapes.
void appendString(std::string& out, std::string_view s);

// The request body: compact, "method" first, then "params" when non-empty.
// Its storage is reserved once, never moved.
std::string encodeRequest(const request& req);

// Overwrites all of the string's storage with zeros, in a way no compiler
// drops, and leaves it empty: for the token, wherever a copy of it lies.
void wipe(std::string& text);
// The same for every value of the request's Params.
void wipe(request& req);

// Checks that `text` is exactly one JSON value with optional whitespace
// around it. Never converts numbers; never recurses.
template <Scanner scanner = Scanner::fast>
Result<void> validate(std::string_view text);

// Decodes a validated JSON string (quotes included): escapes resolved,
// lone surrogates and invalid UTF-8 bytes becoming U+FFFD. A JSON null gives
// the empty text; any other kind of value gives nullopt.
std::optional<std::string> decodeString(std::string_view raw);

// Writes the text of the validated JSON string `raw` (quotes included) at
// `out` and returns its length. `out` may be raw.data() itself when raw is
// valid UTF-8, as the text then never outgrows what has been read;
// otherwise it must hold 3 * raw.size() bytes.
std::size_t decodeStringTo(std::string_view raw, char* out);
// Writes `text` at `out` with each byte of no valid UTF-8 in it as U+FFFD,
// as a decoded string has it, and returns its length. `out` must hold
// 3 * text.size() bytes.
std::size_t repairUtf8To(std::string_view text, char* out);

// True when the decoded member name equals `lowerName` under simple case
// folding. `lowerName` is ASCII lowercase.
bool nameMatches(std::string_view decodedName, std::string_view lowerName);

// Reads a reply body into a fresh response, validating it in one pass that
// also finds its "result" and "error".
template <Scanner scanner = Scanner::fast>
Result<response> decodeResponse(std::string_view body);

// As decodeResponse, but a string result is decoded on the way, over its
// own bytes in `body`, as far as its text fits there; the rest of the body
// is left unspecified. `nesting`, when given, is the room the walk keeps its
// stack of open brackets in, instead of a frame of its own.
template <Scanner scanner = Scanner::fast>
Result<response> decodeResponseIn(std::span<char> body, NestingRoom* nesting = nullptr);

// Turns a reply body into the text to print (possibly empty) or an error:
// the server's error message, a string result decoded, any other result as
// its raw JSON text.
Result<std::string> resultText(std::string_view body);
// The same, the text left where it lies in `body`, decoded over it; only a
// string that holds invalid UTF-8 grows, and is written into `spill`.
// `nesting` is as decodeResponseIn() takes it.
template <Scanner scanner = Scanner::fast>
Result<std::string_view> resultTextIn(std::span<char> body, std::string& spill, NestingRoom* nesting = nullptr);

}  // namespace zav
