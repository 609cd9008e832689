// The JSON string decoder, copying and in place, on raw bytes and on bytes
// that have passed the validator, against the byte-at-a-time oracle; and
// the fast scanners against the plain ones at every alignment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "grammar_oracle.hpp"
#include "json_reader.hpp"
#include "json_request.hpp"
#include "json_scan.hpp"
#include "oracle.hpp"

namespace {

using zav::oracle::check;

void checkDecodedText(const std::string& text) {
  check(zav::oracle::isUtf8(text), "decoded text is valid UTF-8");
  // Whatever a reply decodes to, the writer must carry back unchanged.
  zav::Text again;
  zav::appendString(again, text);
  const std::optional<std::string> back = zav::decodeString(again);
  check(back.has_value() && *back == text, "decode(encode(text)) == text");
}

// The fast runs stop where the plain ones do, from every start in the first
// steps, so that steps and sequences meet at every offset. In a build with
// the plain runs only, the two are one.
void checkScanners(std::string_view input) {
  using zav::scan::Fast;
  using zav::scan::Plain;
  using zav::scan::Run;
  const char* const end = input.data() + input.size();
  for (std::size_t i = 0; i < input.size() && i < 48; ++i) {
    const char* const p = input.data() + i;
    check(Fast::run<Run::string>(p, end) == Plain::run<Run::string>(p, end), "string run: fast and plain agree");
    check(Fast::run<Run::encoding>(p, end) == Plain::run<Run::encoding>(p, end), "encoding run: fast and plain agree");
    check(Fast::utf8End(p, end) == Plain::utf8End(p, end), "UTF-8 run: fast and plain agree");
    // A string's end, its escapes checked: the same stop, and on a quote
    // the same word on whether an escape came before it.
    bool fastEscaped = false;
    bool plainEscaped = false;
    const char* const fast = Fast::stringEnd(p, end, fastEscaped);
    const char* const plain = Plain::stringEnd(p, end, plainEscaped);
    check(fast == plain, "string end: fast and plain agree");
    if (fast == plain && fast < end && *fast == '"') check(fastEscaped == plainEscaped, "string end: the same escapes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkScanners(input);

  // Unvalidated input: the decoder's contract does not cover it, but it
  // must stay inside the buffer and never produce invalid UTF-8.
  if (!input.empty()) {
    if (const std::optional<std::string> raw = zav::decodeString(input)) {
      check(zav::oracle::isUtf8(*raw), "unvalidated decode is valid UTF-8");
    }
  }

  // The input as the inside of a string: the validator and the oracle must
  // agree on the grammar, and the decoder on the text.
  const std::string quoted = "\"" + std::string(input) + "\"";
  const bool valid = zav::validate(quoted).has_value();
  const std::optional<std::string> want = zav::oracle::decodeString(quoted);
  check(valid == want.has_value(), "validate agrees with the oracle on a string");
  if (valid) {
    const std::optional<std::string> got = zav::decodeString(quoted);
    check(got.has_value(), "a validated string decodes");
    check(got == want, "decoded text matches the oracle");
    if (got) checkDecodedText(*got);
  }

  // The input as a whole document: a validated string or null decodes,
  // every other kind of value does not.
  const bool document = zav::validate(input).has_value();
  check(document == zav::oracle::Grammar::accepts(input), "validate agrees with the grammar");
  if (document) {
    const std::string_view value = zav::oracle::trimWhitespace(input);
    const std::optional<std::string> got = zav::decodeString(value);
    if (value.front() == '"') {
      check(got.has_value() && got == zav::oracle::decodeString(value), "a validated string value decodes");
      if (got) checkDecodedText(*got);
    } else if (value == "null") {
      check(got.has_value() && got->empty(), "null decodes to the empty text");
    } else {
      check(!got.has_value(), "a value of another kind does not decode");
    }
  }
  return 0;
}
