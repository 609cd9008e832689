// The JSON string decoder, copying and in place, on raw bytes and on bytes
// that have passed the validator, against the byte-at-a-time oracle; and
// the fast scanners against the plain ones at every alignment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "grammar_oracle.hpp"
#include "json.hpp"
#include "json_scan.hpp"
#include "oracle.hpp"

namespace {

using zav::oracle::check;

void checkDecodedText(const std::string& text) {
  check(zav::oracle::isUtf8(text), "decoded text is valid UTF-8");
  // Whatever a reply decodes to, the writer must carry back unchanged.
  std::string again;
  zav::appendString(again, text);
  const std::optional<std::string> back = zav::decodeString(again);
  check(back.has_value() && *back == text, "decode(encode(text)) == text");
}

// Each fast scanner stops where its plain twin does, from every start in
// the first blocks, so that blocks and sequences meet at every offset.
void checkScanners(std::string_view input) {
  using zav::scan::Fast;
  using zav::scan::Plain;
  using zav::scan::Run;
  const char* const end = input.data() + input.size();
  // The input against its own start, with the room the fast matching reads.
  std::string want(input);
  want.append(16, '\0');
  for (std::size_t i = 0; i < input.size() && i < 48; ++i) {
    const char* const p = input.data() + i;
    for (const std::size_t most : {std::size_t{1}, std::size_t{17}, input.size()}) {
      check(Fast::matching(p, end, want.data(), most) == Plain::matching(p, end, want.data(), most),
            "matching: fast and plain agree");
    }
    check(Fast::text(p, end) == Plain::text(p, end), "text: fast and plain agree");
    check(Fast::run<Run::validating>(p, end) == Plain::run<Run::validating>(p, end), "run: fast and plain agree");
    check(Fast::run<Run::encoding>(p, end) == Plain::run<Run::encoding>(p, end), "encoding run: fast and plain agree");
    // The fast scan may stop sooner, before plain text, but only where a
    // character or escape starts, and from where the plain one goes on to
    // the same stop.
    const char* const escaped = Plain::escaped(p, end);
    const char* const sooner = Fast::escaped(p, end);
    check(sooner == escaped ||
              (sooner < escaped && Plain::escaped(p, sooner) == sooner && Plain::escaped(sooner, end) == escaped &&
               zav::scan::plainAscii[static_cast<unsigned char>(*sooner)]),
          "escaped: fast stops where plain does, or sooner at plain text");
    check(Fast::digits(p, end) == Plain::digits(p, end), "digits: fast and plain agree");
    check(Fast::shortString(p, end) == Plain::shortString(p, end), "shortString: fast and plain agree");
    check(Fast::numbers(p, end) == Plain::numbers(p, end), "numbers: fast and plain agree");
    if (end - p >= zav::scan::numberWindow) {
      check(Fast::numberList(p) == Plain::numberList(p), "numberList: fast and plain agree");
    }
    if (end - p >= 64) {
      check(Fast::textEnds(p).ends == Plain::textEnds(p).ends, "textEnds: fast and plain agree");
    }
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
    std::string inPlace = quoted;
    check(zav::decodeStringInPlace(inPlace) && inPlace == want, "decoding in place matches the oracle");
    // As a run decodes a result: with either scanner, over itself when
    // nothing in it grows, and into room of its own otherwise.
    for (const bool over : {true, false}) {
      if (over && !zav::oracle::isUtf8(input)) continue;
      std::string bytes = quoted;
      std::string room(quoted.size() * 3, '\0');
      char* const to = over ? bytes.data() : room.data();
      const std::size_t n = zav::decodeStringTo<zav::Scanner::fast>(bytes, to);
      check(std::string_view(to, n) == *want, "decodeStringTo matches the oracle");
      std::string again = quoted;
      char* const into = over ? again.data() : room.data();
      const std::size_t m = zav::decodeStringTo<zav::Scanner::plain>(again, into);
      check(std::string_view(into, m) == *want, "plain decodeStringTo matches the oracle");
    }
  }

  // The input as a whole document: a validated string or null decodes,
  // every other kind of value does not.
  const bool document = zav::validate(input).has_value();
  check(document == zav::oracle::Grammar::accepts(input), "validate agrees with the grammar");
  if (document) {
    const std::string_view value = zav::oracle::trimWhitespace(input);
    const std::optional<std::string> got = zav::decodeString(value);
    // In place, the same text or, for another kind, the value left alone.
    std::string inPlace(value);
    const bool decoded = zav::decodeStringInPlace(inPlace);
    check(decoded == got.has_value() && inPlace == (got ? *got : std::string(value)), "decoding in place agrees");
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
