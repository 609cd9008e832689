// The request writer: exact bytes against the oracle, the escape rules one by
// one, and a read back through our own reader.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json_reader.hpp"
#include "json_request.hpp"
#include "oracle.hpp"

namespace {

using zav::oracle::check;

// How many \ufffd escapes the JSON text holds, reading escapes as escapes so
// that an escaped backslash before "ufffd" does not count.
std::size_t replacementEscapes(std::string_view json) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < json.size(); ++pos) {
    if (json[pos] != '\\') continue;
    // The slice starts at most at the end of `json`, where `substr` gives an empty view and does
    // not throw; a slice cut short there simply compares unequal.
    if (json.substr(pos + 1, 5) == "ufffd") ++count;
    ++pos;
  }
  return count;
}

// Calls `visit(rawName, rawValue)` for each member of the JSON object
// `object`, as the reply's reader walks one.
template <class Visit>
void forEachMember(std::string_view object, Visit&& visit) {
  // A copy, for the NUL after it that the reader stops at.
  const std::string text(object);
  zav::Reader reader(text);
  check(reader.peek() == '{' && reader.enter().has_value(), "an object to read the members of");
  while (true) {
    const auto name = reader.member();
    check(name.has_value(), "a member or the object's end");
    // A raw name keeps its quotes, so an empty key is the two bytes `""` and an empty view can
    // only mean the object's end.
    if (name->empty()) return;
    const auto value = reader.skip();
    check(value.has_value(), "a member's value");
    visit(*name, *value);
  }
}

void checkEscapeRules(std::string_view json) {
  for (const char ch : json) {
    // Where `char` is signed, bytes of 0x80 and above are negative and would fail the control byte
    // test without this cast.
    const auto c = static_cast<unsigned char>(ch);
    check(c >= 0x20, "no raw control byte");
    check(c != '<' && c != '>' && c != '&', "no raw < > &");
  }
  check(json.find("\xE2\x80\xA8") == std::string_view::npos, "no raw U+2028");
  check(json.find("\xE2\x80\xA9") == std::string_view::npos, "no raw U+2029");
  check(zav::oracle::isUtf8(json), "the writer's output is valid UTF-8");
}

void checkString(const std::string& text) {
  zav::Text json;
  zav::appendString(json, text);
  check(json == zav::oracle::encodeString(text), "appendString matches the oracle");
  check(zav::validate(json).has_value(), "the written string is valid JSON");
  checkEscapeRules(json);
  // A valid U+FFFD already in the text must stay raw, since an escape for it would raise the count
  // above the number of invalid bytes.
  check(replacementEscapes(json) == zav::oracle::invalidBytes(text), "one \\ufffd per invalid byte");
  const std::optional<std::string> back = zav::decodeString(json);
  check(back.has_value() && *back == zav::oracle::scrub(text), "decoding gives the text back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  zav::request req;
  req.Method = input.ConsumeRandomLengthString();
  std::vector<std::string> texts{req.Method};
  // Each pass uses up input, so the loop ends even when repeated keys keep the map from reaching
  // eight entries.
  while (input.remaining_bytes() > 0 && req.Params.size() < 8) {
    std::string key = input.ConsumeRandomLengthString();
    std::string value = input.ConsumeRandomLengthString();
    // Copied before the move below empties them; a value that a repeated key later replaces is
    // still checked as a string.
    texts.push_back(key);
    texts.push_back(value);
    req.Params.insert_or_assign(std::move(key), std::move(value));
  }
  for (const std::string& text : texts) checkString(text);

  const std::string body = zav::encodeRequest(req);
  std::string want = "{\"method\":" + zav::oracle::encodeString(req.Method);
  if (!req.Params.empty()) {
    want += ",\"params\":{";
    // Empty before the first member and a comma from then on: method `m` with `k` set to `v` gives
    // `{"method":"m","params":{"k":"v"}}`.
    const char* separator = "";
    for (const auto& [key, value] : req.Params) {
      want += separator + zav::oracle::encodeString(key) + ":" + zav::oracle::encodeString(value);
      separator = ",";
    }
    want += "}";
  }
  want += "}";
  check(body == want, "encodeRequest gives the exact bytes");
  check(zav::validate(body).has_value(), "the request is valid JSON");
  checkEscapeRules(body);

  // Our own reader finds the members again, in order.
  std::vector<std::string> names;
  std::vector<std::string> values;
  forEachMember(body, [&](std::string_view name, std::string_view value) {
    names.push_back(zav::decodeString(name).value_or("?"));
    if (value.front() == '"') {
      values.push_back(zav::decodeString(value).value_or("?"));
    } else {
      // The params object stays raw JSON, so that the second walk below can read its members.
      values.emplace_back(value);
    }
  });
  check(!names.empty() && names[0] == "method" && values[0] == zav::oracle::scrub(req.Method), "method read back");
  check(names.size() == (req.Params.empty() ? 1U : 2U), "method and params only");
  if (req.Params.empty()) return 0;
  check(names[1] == "params", "params read back");
  auto expected = req.Params.begin();
  forEachMember(values[1], [&](std::string_view name, std::string_view value) {
    check(expected != req.Params.end(), "no extra param");
    check(zav::decodeString(name) == zav::oracle::scrub(expected->first), "param key read back");
    check(zav::decodeString(value) == zav::oracle::scrub(expected->second), "param value read back");
    ++expected;
  });
  // The check inside the walk catches a member too many, this one a member too few.
  check(expected == req.Params.end(), "every param read back");
  return 0;
}
