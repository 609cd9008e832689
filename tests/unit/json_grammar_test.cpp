// The grammar of the containers within the reply object: where a body
// breaks it, the reader says so with the exact text at the exact byte,
// however deep the break lies and whatever comes before it.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "json_reader.hpp"
#include "json_reply.hpp"
#include "test_body.hpp"

namespace zav {
namespace {

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out.append(part);
  return out;
}

std::string times(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// `inner` two levels deep, with room after it, so that it is read as the
// containers of a large reply are, all the way.
constexpr std::string_view head = R"({"x":[)";
constexpr std::size_t room = 128;
std::string within(std::string_view inner) {
  return std::string(head) + std::string(inner) + "]" + std::string(room, ' ') + "}";
}

// Valid, or failing with `what` at byte `at` of `inner`.
void expectWithin(std::string_view inner, std::optional<std::size_t> at, std::string_view what = "invalid JSON") {
  const std::string body = within(inner);
  const auto valid = validate(body);
  if (!at) {
    EXPECT_TRUE(valid.has_value()) << valid.error().text;
    return;
  }
  ASSERT_FALSE(valid.has_value());
  EXPECT_EQ(valid.error().text, std::string(what) + " at byte offset " + std::to_string(head.size() + *at));
}

constexpr std::optional<std::size_t> valid = std::nullopt;

TEST(Grammar, Members) {
  const struct {
    const char* why;
    std::string inner;
    std::optional<std::size_t> at;  // of the first wrong byte
  } cases[] = {
      {"every kind of value", R"({"k0":1,"k1":"v","k2":true,"k3":null,"k4":-2.5,"k5":[],"k6":{},"k7":false})", valid},
      {"nested values", R"({"a":[1,{"b":"c"}],"d":{"e":[[]]},"f":"g"})", valid},
      {"empty name", R"({"":1,"":""})", valid},
      // Separators missing, doubled or out of place.
      {"no comma", R"({"a":1 "b":2})", 7},
      {"no comma, string", R"({"a":"x""b":2})", 8},
      {"two commas", R"({"a":1,,"b":2})", 7},
      {"comma first", R"({,"a":1})", 1},
      {"no colon", R"({"a" 1})", 5},
      {"two colons", R"({"a"::1})", 5},
      {"comma for colon", R"({"a",1})", 4},
      {"colon for comma", R"({"a":1:"b":2})", 6},
      {"name without value", R"({"a":})", 5},
      {"trailing comma", R"({"a":1,})", 7},
      {"array trailing comma", R"([1,2,])", 5},
      {"array of members", R"(["a":1])", 4},
      // A name that is no string.
      {"bare name", "{a:1}", 1},
      {"number name", "{1:1}", 1},
      {"second name bare", R"({"a":1,b:2})", 7},
      {"null name", R"({null:1})", 1},
      // Closing brackets of the other kind, at depth.
      {"[}", "[}", 1},
      {"{]", "{]", 1},
      {"{ ] spaced", "{ ]", 2},
      {"[} deep", R"([[[{"a":[1}]]])", 10},
      {"{] deep", R"({"a":{"b":{"c":1]}})", 16},
      {"member closed by ]", R"({"a":[1]])", 8},
      // Literals cut short or run on.
      {"tru", R"({"a":tru})", 5},
      {"nul", R"({"a":nul,"b":1})", 5},
      {"fals", R"({"a":fals})", 5},
      {"truex", R"({"a":truex})", 9},
      {"nulll", R"({"a":nulll})", 9},
      {"True", R"({"a":True})", 5},
      // Numbers and strings inside containers.
      {"leading zero", R"({"a":01})", 6},
      {"lone minus", R"({"a":-})", 6},
      {"bare point", R"({"a":1.})", 7},
      {"empty exponent", R"({"a":2e})", 7},
      // A value of one digit, and those that only begin like one.
      {"one digit, each end", R"({"a":0,"b":7,"c":9})", valid},
      {"one digit, then more", R"({"a":12,"b":3.5,"c":4e1,"d":5E+2,"e":0.0})", valid},
      {"one digit, then a letter", R"({"a":1x})", 6},
      {"zero, then a digit", R"({"a":0,"b":05})", 12},
      {"one digit, then a point", R"({"a":1.,"b":2})", 7},
      {"one digit, then e", R"({"a":1e,"b":2})", 7},
      {"one digit, then a space", R"({"a":1 ,"b":2})", valid},
      // A quote ends a token, and the fault is the quote's, after a value.
      {"number, then a quote", R"({"a":-1.5e+3"b":2})", 12},
      {"literal, then a quote", R"({"a":false"b":2})", 10},
      {"number of a literal's length, then a letter", R"({"a":1234x})", 9},
      {"raw line feed in name", "{\"a\nb\":1}", 3},
      {"bad escape in value", R"({"a":"x\q"})", 7},
      {"bad escape in name", R"({"a\q":1})", 3},
      // The first bad escape fails, after good ones.
      {"bad \\u escape after good ones", R"({"a":"\n\u00e9\u12x4","b":"\q"})", 14},
      {"non-ASCII name", "{\"\xC3\xA9\":1,\"a\\n\":2}", valid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    expectWithin(c.inner, c.at);
  }
  // A string left open takes in the rest of the body, whose end cuts it short.
  expectWithin(R"({"a":"x)", 7 + room + 2, "unexpected end of JSON");
}

// Whitespace in every place the grammar allows it, and nowhere else.
TEST(Grammar, Whitespace) {
  expectWithin(" { \"a\" : 1 , \"b\" : [ ] , \"c\" : { } , \"d\" : [ 1 , 2 ] } ", valid);
  expectWithin("\t{\n\"a\"\r:\t\"v\"\n,\r\n\"b\":\ttrue\n}\r", valid);
  expectWithin("[ [ [ ] ] ]", valid);
  expectWithin(R"({"a b":1})", valid);
  // Whitespace is four bytes only.
  expectWithin("{\"a\":\f1}", 5);
  expectWithin("{\"a\"\v:1}", 4);
}

// Deep chains of brackets, whose kinds the stack keeps 64 levels a word: a
// break anywhere in one, and its end, must be found where they are.
TEST(Grammar, Chains) {
  const std::string unit = R"({"a":[)";
  const std::string chain = times(unit, 100);
  const std::string closing = times("]}", 100);
  const struct {
    const char* why;
    std::string inner;
    std::optional<std::size_t> at;
  } cases[] = {
      {"a chain", chain + "0" + closing, valid},
      {"arrays", times("[", 300) + times("]", 300), valid},
      {"objects", times(R"({"a":)", 300) + "0" + times("}", 300), valid},
      {"two chains", chain + "0" + closing + "," + chain + "[]" + closing, valid},
      {"ends in an empty array", times("[", 50) + "[]" + times("]", 50), valid},
      {"ends in an empty object", chain + "{}" + closing, valid},
      {"another name midway", times(unit, 40) + R"({"b":[)" + times(unit, 40) + "0" + times("]}", 81), valid},
      {"spaced cycles", times("[ ", 100) + times("]", 100), valid},
      {"no colon midway", times(unit, 40) + R"({"a"[)" + chain, 40 * 6 + 4},
      {"an object for an array midway",
       times(unit, 40) + R"({"a":{"a":[)" + times(unit, 40) + "0" + times("]}", 40) + "]}}" + times("]}", 40), valid},
      {"closed wrong midway", chain + "0" + times("]}", 60) + "}]" + times("]}", 39), 1 + 100 * 6 + 60 * 2},
      {"closed wrong last", chain + "0" + times("]}", 99) + "}]", 1 + 100 * 6 + 99 * 2},
      {"a bare name at the end", times(unit, 100) + "{a", 100 * 6 + 1},
      {"unclosed", chain + "0" + times("]}", 99) + "]", 1 + 100 * 6 + 99 * 2 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    expectWithin(c.inner, c.at);
  }
}

// The limit holds inside chains, to the byte: the reply object and the
// array around `inner` are two levels of it.
TEST(Grammar, NestingLimitInChains) {
  const std::string deepest = "nesting deeper than 10000 levels";
  expectWithin(times("[", 9998) + times("]", 9998), valid);
  expectWithin(times("[", 9999) + times("]", 9999), 9998, deepest);
  // Each cycle opens two levels.
  expectWithin(times(R"({"a":[)", 4999) + "0" + times("]}", 4999), valid);
  expectWithin(times(R"({"a":[)", 4999) + "[]" + times("]}", 4999), 4999 * 6, deepest);
  expectWithin(times(R"({"a":[)", 5000) + "0" + times("]}", 5000), 4999 * 6, deepest);
  // An empty container is one level too, in an array or as a member.
  expectWithin(times("[", 9996) + R"({"k":[],"l":{}})" + times("]", 9996), valid);
  expectWithin(times("[", 9997) + R"({"k":1,"l":[]})" + times("]", 9997), 9997 + 11, deepest);
  expectWithin(times("[", 9997) + R"({"k":{}})" + times("]", 9997), 9997 + 5, deepest);
}

// Only the reply object's own members count, whatever lies around them, and
// the last of them wins.
TEST(Grammar, TopLevelMembersOnly) {
  const std::string many = times(R"("k":1,)", 20);
  const struct {
    const char* why;
    std::string body;
    std::string prints;
  } cases[] = {
      {"nested result", R"({"x":{)" + many + R"("result":1,"error":{"message":"m"}},"result":2})", "2"},
      {"result in an array", R"({"a":[{)" + many + R"("result":"no"}]})", ""},
      {"error in an array", R"({"a":[{)" + many + R"("error":{"message":"m"}}],"result":"r"})", "r"},
      {"later result", R"({"result":{"k":1},"x":[{)" + many + R"("result":3}],"result":[4]})", "[4]"},
      {"result after a chain", R"({"x":)" + times("[", 200) + times("]", 200) + R"(,"result":"r"})", "r"},
      {"result made of members", R"({"result":{)" + many + R"("z":0}})", "{" + many + R"("z":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto got = resultText(c.body);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, c.prints);
  }
}

// Names and strings are passed sixteen bytes a step where the build has
// SSE2: of every length, from every offset of a step, ending in a quote, in
// a byte that stops the step, or in one that is no plain ASCII.
TEST(Grammar, StringsAcrossSteps) {
  for (std::size_t length = 0; length <= 70; ++length) {
    for (std::size_t before = 0; before < 64; before += 7) {
      const std::string text(length, 'n');
      const std::string pad(before, ' ');
      SCOPED_TRACE(std::to_string(length) + " after " + std::to_string(before));
      expectWithin(joined({pad, R"({"a":1,")", text, R"(":")", text, R"(","b":2})"}), valid);
      // A control byte, a backslash that escapes nothing, and non-ASCII as
      // the string's last byte.
      expectWithin(joined({pad, R"({"a":1,")", text, "\x01\":2}"}), before + 8 + length);
      expectWithin(joined({pad, R"({"a":")", text, "\\q\"}"}), before + 6 + length);
      expectWithin(joined({pad, R"({"a":")", text, "\xC3\xA9\"}"}), valid);
    }
  }
}

}  // namespace
}  // namespace zav
