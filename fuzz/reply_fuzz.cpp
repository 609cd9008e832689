// The reply reader: a whole body to the text to print or the error. Besides
// surviving any body, the outcome must be consistent with the validator,
// the same with the plain scanners as with the fast ones, and must not
// change when the body is padded or wrapped in a larger reply.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client.hpp"
#include "grammar_oracle.hpp"
#include "json.hpp"
#include "oracle.hpp"

namespace {

using zav::oracle::check;

constexpr std::string_view decodePrefix = "decode reply: ";

bool isDecodeError(const zav::Result<std::string>& r) { return !r && r.error().text.starts_with(decodePrefix); }

bool sameOutcome(const zav::Result<std::string>& a, const zav::Result<std::string>& b) {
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

// The plain scanners are the reference for the fast ones: the same verdict,
// the same error to the byte, the same members found with the same marks.
void checkPlainAgrees(std::string_view body) {
  const auto fast = zav::validate<zav::Scanner::fast>(body);
  const auto plain = zav::validate<zav::Scanner::plain>(body);
  check(fast.has_value() == plain.has_value() && (fast || fast.error().text == plain.error().text),
        "validate: fast and plain agree");
  const auto fastResp = zav::decodeResponse<zav::Scanner::fast>(body);
  const auto plainResp = zav::decodeResponse<zav::Scanner::plain>(body);
  check(fastResp.has_value() == plainResp.has_value(), "decodeResponse: fast and plain agree");
  if (!fastResp) {
    check(fastResp.error().text == plainResp.error().text, "decodeResponse: the same error");
    return;
  }
  check(fastResp->Result.data() == plainResp->Result.data() && fastResp->Result.size() == plainResp->Result.size(),
        "decodeResponse: the same result");
  check(fastResp->Error.has_value() == plainResp->Error.has_value() &&
            (!fastResp->Error || fastResp->Error->Message == plainResp->Error->Message),
        "decodeResponse: the same error member");
}

// The body read first and its string result decoded after, as two passes:
// what decoding the result over the body as it is read must give.
zav::Result<std::string> inTwoPasses(std::string_view body) {
  auto resp = zav::decodeResponse<zav::Scanner::plain>(body);
  if (!resp) return std::unexpected(resp.error());
  if (resp->Error) return zav::fail(std::move(resp->Error->Message));
  const std::string_view raw = resp->Result;
  if (raw.empty() || raw == "null") return std::string();
  if (raw.front() != '"') return std::string(raw);
  return *zav::decodeString(raw);
}

bool sameExactly(const zav::Result<std::string>& a, const zav::Result<std::string>& b) {
  return a.has_value() == b.has_value() && (a ? *a == *b : a.error().text == b.error().text);
}

zav::Result<std::string> owned(const zav::Result<std::string_view>& text) {
  if (!text) return std::unexpected(text.error());
  return std::string(*text);
}

void checkDecodedOverBody(std::string_view body, const zav::Result<std::string>& got) {
  check(sameExactly(got, inTwoPasses(body)), "decoding over the body: as read first and decoded after");
  std::string bytes(body);
  std::string spill;
  check(sameExactly(got, owned(zav::resultTextIn<zav::Scanner::plain>(bytes, spill))),
        "decoding over the body: fast and plain agree");
  // As a run reads a reply: the walk's stack in room of its own, which the
  // sanitizers bound on both sides.
  bytes = body;
  const auto room = std::make_unique<zav::NestingRoom>();
  check(sameExactly(got, owned(zav::resultTextIn(bytes, spill, room.get()))),
        "decoding over the body: the stack in given room");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zav::maxPacketSize) return -1;  // no packet can carry it
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto got = zav::resultText(body);
  const auto valid = zav::validate(body);
  check(valid.has_value() == zav::oracle::Grammar::accepts(body), "validate agrees with the grammar");
  checkPlainAgrees(body);
  checkDecodedOverBody(body, got);

  if (!valid) {
    check(!got && got.error().text == std::string(decodePrefix) + valid.error().text,
          "a body the validator refuses is a decoding error");
    check(got.error().text.find('\n') == std::string::npos, "a decoding error is one line");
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

  // Whitespace around the body changes nothing but offsets.
  const std::string padded = " \r\n\t" + std::string(body) + "\t\n\r ";
  check(sameOutcome(got, zav::resultText(padded)), "padding changes nothing");

  checkWrapped(body);
  return 0;
}
