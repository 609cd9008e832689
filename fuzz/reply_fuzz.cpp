// The reply reader: a whole body to the text to print or the error. Besides
// surviving any body, the outcome must be consistent with the validator and
// the grammar, and must not change when the body is padded or wrapped in a
// larger reply. script/fuzz --plain runs it with the plain byte runs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "client.hpp"
#include "grammar_oracle.hpp"
#include "json_reader.hpp"
#include "json_reply.hpp"
#include "oracle.hpp"
#include "test_body.hpp"

namespace {

using zav::oracle::check;

constexpr std::string_view decodePrefix = "decode reply: ";

bool isDecodeError(const zav::Expected<zav::Text>& r) {
  return !r && std::string_view(r.error().text).starts_with(decodePrefix);
}

bool sameOutcome(const zav::Expected<zav::Text>& a, const zav::Expected<zav::Text>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (a) return *a == *b;
  // Decoding errors name a byte offset, which padding moves.
  return (isDecodeError(a) && isDecodeError(b)) || a.error().text == b.error().text;
}

// The body `prefix` + value + `suffix` must nest no deeper than the reader
// allows for the wrapped checks to say anything.
bool wrappable(std::string_view wrapped) { return zav::validate(wrapped).has_value(); }

void checkWrapped(std::string_view value) {
  const std::string_view trimmed = zav::oracle::trimWhitespace(value);
  const bool isString = trimmed.front() == '"';

  // As the result: a string is decoded, null is nothing, any other value
  // is its exact text without the whitespace around it.
  const std::string asResult = "{\"result\":" + std::string(value) + "}";
  if (wrappable(asResult)) {
    const auto got = zav::resultText(asResult);
    check(got.has_value(), "a valid result is success");
    if (isString) {
      check(*got == zav::oracle::decodeString(trimmed), "a string result is decoded");
    } else if (trimmed == "null") {
      check(got->empty(), "a null result prints nothing");
    } else {
      check(*got == trimmed, "any other result is its raw text");
    }
  }

  // As the message: a string is the error text, null the empty text, any
  // other kind a decoding error.
  const std::string asMessage = "{\"error\":{\"message\":" + std::string(value) + "}}";
  if (wrappable(asMessage)) {
    const auto got = zav::resultText(asMessage);
    check(!got.has_value(), "an error object is an error");
    if (isString) {
      check(got.error().text == zav::oracle::decodeString(trimmed), "the message is the error text");
    } else if (trimmed == "null") {
      check(got.error().text.empty(), "a null message is the empty text");
    } else {
      check(got.error().text == "decode reply: \"message\" is not a string or null", "a bad message kind");
    }
  }

  // As the error: only an object or null is allowed.
  const std::string asError = "{\"error\":" + std::string(value) + ",\"result\":\"r\"}";
  if (wrappable(asError)) {
    const auto got = zav::resultText(asError);
    if (trimmed == "null") {
      check(got.has_value() && *got == "r", "a null error leaves the result");
    } else if (trimmed.front() == '{') {
      check(!got.has_value(), "an error object wins over the result");
    } else {
      check(!got && got.error().text == "decode reply: \"error\" is not an object or null", "a bad error kind");
    }
  }
}

// As a run reads a reply: over its own bytes, in storage that ends with the
// NUL after it, so that the sanitizers catch a read past that NUL.
void checkInExactRoom(std::string_view body, const zav::Expected<zav::Text>& got) {
  const auto room = std::make_unique<char[]>(body.size() + 1);
  zav::PacketBody packet = zav::TestBody::at(room.get(), body);
  zav::Text spill;
  const auto inRoom = zav::resultTextIn(packet, spill);
  check(inRoom.has_value() == got.has_value() &&
            (inRoom ? std::string_view(*inRoom) == *got : inRoom.error().text == got.error().text),
        "read in exact room as from a copy");
}

// A whole value cut short anywhere, unless what is left is whole too or
// only whitespace, ends at the cut: a few cuts of each valid body.
void checkCutShort(std::string_view body) {
  for (const std::size_t cut : {body.size() - 1, body.size() / 2, body.size() / 3 * 2, std::size_t{1}}) {
    if (cut == 0 || cut >= body.size()) continue;
    const std::string_view prefix = body.substr(0, cut);
    if (zav::oracle::trimWhitespace(prefix).empty() || zav::oracle::Grammar::accepts(prefix)) continue;
    const auto got = zav::validate(prefix);
    check(!got && got.error().text == "unexpected end of JSON at byte offset " + std::to_string(cut),
          "a value cut short ends where it is cut");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zav::maxPacketSize) return -1;  // no packet can carry it
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto got = zav::resultText(body);
  const auto valid = zav::validate(body);
  check(valid.has_value() == zav::oracle::Grammar::accepts(body), "validate agrees with the grammar");
  checkInExactRoom(body, got);

  if (!valid) {
    check(!got && got.error().text == std::string(decodePrefix) + valid.error().text,
          "a body the validator refuses is a decoding error");
    check(std::string_view(got.error().text).find('\n') == std::string_view::npos, "a decoding error is one line");
    return 0;
  }
  // Only the server's own message, decoded, may hold a line break; every
  // text the reader produces is valid UTF-8 or the raw text of a value.
  if (got) {
    check(zav::oracle::isUtf8(*got) || zav::validate(*got), "the result is text or a JSON value");
  } else {
    check(zav::oracle::isUtf8(got.error().text), "the error is valid UTF-8");
  }
  const std::string_view trimmed = zav::oracle::trimWhitespace(body);
  if (trimmed == "null") check(got && got->empty(), "a bare null prints nothing");
  if (trimmed.front() != '{' && trimmed != "null") {
    check(got.error().text == "decode reply: reply is not a JSON object or null", "a top-level value of another kind");
  }

  checkCutShort(body);

  // Whitespace around the body changes nothing but offsets.
  const std::string padded = " \r\n\t" + std::string(body) + "\t\n\r ";
  check(sameOutcome(got, zav::resultText(padded)), "padding changes nothing");

  checkWrapped(body);
  return 0;
}
