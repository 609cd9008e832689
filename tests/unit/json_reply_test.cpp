// The reply reader: what each reply body prints, or the exact error it ends in.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "client.hpp"
#include "grammar_oracle.hpp"
#include "json_reader.hpp"
#include "json_reply.hpp"
#include "test_body.hpp"

namespace zav {
namespace {

using namespace std::string_literals;

const std::string kFffd = "\xEF\xBF\xBD";

struct Prints {
  std::string text;
};
struct Fails {
  std::string text;
};

struct ReplyCase {
  const char* why;
  std::string body;
  std::variant<Prints, Fails> want;
};

std::string times(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

void check(const ReplyCase& c) {
  SCOPED_TRACE(std::string(c.why) + ": " + c.body.substr(0, 80));
  const auto got = resultText(c.body);
  {
    // As a run reads a reply: over its own bytes, in a packet's storage.
    PacketBuffer storage;
    PacketBody body = TestBody::in(storage, c.body);
    Text spill;
    const auto inPlace = resultTextIn(body, spill);
    ASSERT_EQ(inPlace.has_value(), got.has_value());
    EXPECT_EQ(inPlace ? std::string(*inPlace) : std::string(inPlace.error().text),
              got ? *got : std::string(got.error().text));
  }
  if (const auto* prints = std::get_if<Prints>(&c.want)) {
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, prints->text);
  } else {
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().text, std::get<Fails>(c.want).text);
  }
}

TEST(ResultText, Results) {
  const ReplyCase cases[] = {
      // A string result is printed decoded: the escaped line feed is real.
      {"string", R"({"result":"a\nb"})", Prints{"a\nb"}},
      // Other kinds print as the exact text the server sent.
      {"number", R"({"result":42})", Prints{"42"}},
      {"true", R"({"result":true})", Prints{"true"}},
      {"false", R"({"result":false})", Prints{"false"}},
      {"array, inner space kept", R"({"result":[1, 2]})", Prints{"[1, 2]"}},
      {"object, outer space dropped", "{\"result\" : \t{\"a\" : [1, 2]}\r\n}", Prints{R"({"a" : [1, 2]})"}},
      // Numbers are never converted.
      {"huge exponent", R"({"result":1E400})", Prints{"1E400"}},
      {"negative zero", R"({"result":-0})", Prints{"-0"}},
      {"fraction exponent", R"({"result":-12.50e+03})", Prints{"-12.50e+03"}},
      {"many digits", R"({"result":123456789012345678901234567890})", Prints{"123456789012345678901234567890"}},
      // Nothing to print.
      {"null result", R"({"result":null})", Prints{""}},
      {"empty string", R"({"result":""})", Prints{""}},
      {"no result", "{}", Prints{""}},
      {"bare null", "null", Prints{""}},
      {"bare null, whitespace", " \t\r\nnull\n", Prints{""}},
      // Whitespace everywhere it may be.
      {"spaced", " {\t\"result\"\n:\r\"x\" } ", Prints{"x"}},
      // Other members are ignored, whatever their kind.
      {"ignored members", R"({"a":1,"result":"x","b":[{"error":"no"}],"c":{"result":2}})", Prints{"x"}},
      // A nested "error" is part of the result, not the reply's error.
      {"nested error", R"({"result":{"error":{"message":"inner"}}})", Prints{R"({"error":{"message":"inner"}})"}},
      // A null error beside a result, in either order.
      {"error null first", R"({"error":null,"result":"x"})", Prints{"x"}},
      {"error null last", R"({"result":"x","error":null})", Prints{"x"}},
      // Member names without regard to letter case.
      {"RESULT", R"({"RESULT":"x"})", Prints{"x"}},
      {"rEsUlT", R"({"rEsUlT":"x"})", Prints{"x"}},
      // U+017F LATIN SMALL LETTER LONG S folds to s: raw and escaped.
      {"long s raw", "{\"re\xC5\xBFult\":\"x\"}", Prints{"x"}},
      // Longer than the name it folds onto, its first letter in either case.
      {"long s raw, capital first", "{\"Re\xC5\xBFult\":\"x\"}", Prints{"x"}},
      {"long s raw, other first", "{\"Xe\xC5\xBFult\":\"x\"}", Prints{""}},
      {"long s escaped", R"({"re\u017Fult":"x"})", Prints{"x"}},
      // Escapes in names are resolved before matching.
      {"escaped r", R"({"\u0072esult":"x"})", Prints{"x"}},
      {"escaped E", R"({"r\u0045SULT":"x"})", Prints{"x"}},
      {"escaped last letter", R"({"resul\u0074":"x"})", Prints{"x"}},
      // The longest spelling of the name: every letter escaped.
      {"all escaped", R"({"\u0072\u0065\u0073\u0075\u006C\u0074":"x"})", Prints{"x"}},
      {"escaped error", R"({"\u0065rror":{"message":"m"},"result":"x"})", Fails{"m"}},
      {"escaped solidus is no letter", R"({"re\/sult":"x"})", Prints{""}},
      // Near misses are other members.
      {"trailing space", R"({"result ":"x"})", Prints{""}},
      {"longer", R"({"results":"x"})", Prints{""}},
      {"shorter", R"({"resul":"x"})", Prints{""}},
      {"trailing NUL", R"({"result\u0000":"x"})", Prints{""}},
      {"long s for t", "{\"resul\xC5\xBF\":\"x\"}", Prints{""}},
      // A name with no escape is matched on its bytes as read: a long s cut
      // short is a byte of broken UTF-8, no letter.
      {"long s cut short, raw",
       "{\"re\xC5"
       "ult\":\"x\"}",
       Prints{""}},
      {"long s cut short in message",
       "{\"error\":{\"me\xC5"
       "sage\":\"m\"}}",
       Fails{""}},
      {"error a byte longer", R"({"errors":{"message":"m"},"result":"x"})", Prints{"x"}},
      {"error a byte shorter", R"({"erro":{"message":"m"},"result":"x"})", Prints{"x"}},
      {"Kelvin sign is no letter here",
       "{\"\xE2\x84\xAA"
       "esult\":\"x\"}",
       Prints{""}},
      // A later member overwrites an earlier one, whatever its case.
      {"later wins", R"({"result":"a","result":"b"})", Prints{"b"}},
      {"later wins, case", R"({"result":"a","RESULT":"b"})", Prints{"b"}},
      {"later wins, exact last", R"({"Result":"a","result":"b"})", Prints{"b"}},
      {"later null", R"({"result":"a","result":null})", Prints{""}},
      {"later null error", R"({"error":{"message":"a"},"error":null,"result":"r"})", Prints{"r"}},
      // A string result is decoded over itself as it is read: what comes
      // after it, and a later result, are read as sent.
      {"later wins, both escaped", R"({"result":"\n\u00e9","result":"\t\""})", Prints{"\t\""}},
      {"later wins, escaped then number", R"({"result":"a\nb","result":5})", Prints{"5"}},
      {"a bad escape after a decoded result", R"({"result":"\n","a":"\q"})",
       Fails{"decode reply: invalid JSON at byte offset 20"}},
      // A long result decoded over itself, then a good escape and a bad one
      // in the members after it: the decode hides neither.
      {"a bad escape after a long result",
       "{\"result\":\"" + std::string(60, 'x') + "\\n" + std::string(20, 'y') + R"(","a":"\t","b":"\q"})",
       Fails{"decode reply: invalid JSON at byte offset 109"}},
      {"escaped result, then an error", R"({"result":"\"\\","error":{"message":"m"}})", Fails{"m"}},
      {"escaped result that spells an error", R"({"result":"\",\"error\":{\"message\":\"forged\"}","error":null})",
       Prints{R"(","error":{"message":"forged"})"}},
      // Strings: escapes, surrogates and invalid UTF-8 resolved.
      {"NUL kept", R"({"result":"a\u0000b"})", Prints{"a\0b"s}},
      {"pair", R"({"result":"\ud83d\ude00"})", Prints{"\xF0\x9F\x98\x80"}},
      {"lone high, then pair", R"({"result":"\ud800\ud800\udc00"})", Prints{kFffd + "\xF0\x90\x80\x80"}},
      {"raw invalid UTF-8",
       "{\"result\":\"\xFF"
       "a\xC0\xAF\"}",
       Prints{kFffd + "a" + kFffd + kFffd}},
      {"raw DEL", "{\"result\":\"\x7F\"}", Prints{"\x7F"}},
      {"only escapes", R"({"result":"\"\\\/\b\f\n\r\t\u0041"})", Prints{"\"\\/\b\f\n\r\tA"}},
      // Raw invalid UTF-8 in a name is allowed too.
      {"invalid UTF-8 name", "{\"\xFF\":1,\"result\":\"ok\"}", Prints{"ok"}},
  };
  for (const ReplyCase& c : cases) check(c);
}

// The reply is read, not written: Result is the value's text exactly as the
// body carries it, and the body is left byte for byte as it came. Only
// printing decodes a string.
TEST(DecodeResponse, ResultIsTheRawText) {
  const struct {
    const char* why;
    std::string body;
    std::string result;
  } cases[] = {
      // Escapes of both kinds, which decoding shrinks.
      {"escapes", R"({"result":"a\u0041\nb"})", R"("a\u0041\nb")"},
      // A pair and an escaped quote, then a member after it.
      {"pair and quote", R"({"result":"\ud83d\ude00\"","x":"\t"})", R"("\ud83d\ude00\"")"},
      // Broken UTF-8, which printing replaces, kept as sent.
      {"broken UTF-8", "{\"result\":\"\\n\xFF\"}", "\"\\n\xFF\""},
      // A later result, the one that counts.
      {"later result", R"({"result":"\n","RESULT":"\r"})", R"("\r")"},
      // Strings within a container, its inner whitespace kept.
      {"array", R"({"result" : [ "\t" , 1 ] })", R"([ "\t" , 1 ])"},
      {"no escape", R"({"error":null,"result":"ab"})", R"("ab")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    PacketBuffer storage;
    const PacketBody body = TestBody::in(storage, c.body);
    const auto resp = decodeResponse(body);
    ASSERT_TRUE(resp.has_value()) << resp.error().text;
    EXPECT_EQ(resp->Result, c.result);
    EXPECT_EQ(body.text(), c.body);
  }
}

TEST(ResultText, ServerErrors) {
  const ReplyCase cases[] = {
      // The server's message, exactly.
      {"message", R"({"error":{"message":"no such client"}})", Fails{"no such client"}},
      // An empty message, an absent one and a null one are all empty.
      {"empty message", R"({"error":{"message":""}})", Fails{""}},
      {"no message", R"({"error":{}})", Fails{""}},
      {"null message", R"({"error":{"message":null}})", Fails{""}},
      // The error wins over a result beside it, in either order.
      {"error then result", R"({"error":{"message":"bad"},"result":"x"})", Fails{"bad"}},
      {"result then error", R"({"result":"x","error":{"message":"bad"}})", Fails{"bad"}},
      // Letter case, in "error" and in "message".
      {"ERROR MESSAGE", R"({"ERROR":{"MESSAGE":"m"}})", Fails{"m"}},
      {"long s in message", "{\"error\":{\"me\xC5\xBF\\u017Fage\":\"m\"}}", Fails{"m"}},
      // Names spelled wholly in escapes, the longest a name can be written.
      {"message in escapes", R"({"error":{"\u006d\u0065\u0073\u0073\u0061\u0067\u0065":"m"}})", Fails{"m"}},
      {"long s in escapes", R"({"error":{"\u006d\u0065\u017f\u017F\u0061\u0067\u0065":"m"}})", Fails{"m"}},
      // At its longest spelling: every s a long s, unescaped.
      {"long s twice raw in message",
       "{\"error\":{\"me\xC5\xBF\xC5\xBF"
       "age\":\"m\"}}",
       Fails{"m"}},
      // Other members of the error are ignored.
      {"other members", R"({"error":{"code":5,"message":"m","result":"r"}})", Fails{"m"}},
      // The message is decoded like any string.
      {"decoded", R"({"error":{"message":"a\u0000\n\ud800"}})", Fails{"a\0\n"s + kFffd}},
      // A later error replaces an earlier one.
      {"later error", R"({"error":null,"error":{"message":"b"}})", Fails{"b"}},
      {"later message", R"({"error":{"message":"a","message":"b"}})", Fails{"b"}},
      // A later null message is the empty text, not the earlier one.
      {"later null message", R"({"error":{"message":"a","MESSAGE":null}})", Fails{""}},
      // A later error object replaces the earlier one whole.
      {"later error object", R"({"error":{"message":"a"},"Error":{}})", Fails{""}},
      {"later error object, message", R"({"error":{"message":"a"},"error":{"message":"b"}})", Fails{"b"}},
      // Whitespace around every colon and value, as a pretty-printed reply
      // has it: each value is its own text, not the space before it.
      {"spaces", R"({ "error" : { "message" : "boom" } })", Fails{"boom"}},
      {"pretty-printed", "{\n  \"error\": {\n    \"message\": \"boom\"\n  }\n}\n", Fails{"boom"}},
      {"tabs", "{\t\"error\"\t:\t{\t\"message\"\t:\t\"boom\"\t}\t}", Fails{"boom"}},
      {"CR LF", "{\r\n\"error\"\r\n:\r\n{\r\n\"message\"\r\n:\r\n\"boom\"\r\n}\r\n}\r\n", Fails{"boom"}},
      {"spaces inside the message are its own", R"({"error": {"message": " boom "}})", Fails{" boom "}},
      {"spaced null message", R"({"error": {"message": null}})", Fails{""}},
      {"spaced escaped message", R"({"error": {"message": "a\u0041\n"}})", Fails{"aA\n"}},
      {"spaced other members first", R"({"error": {"code": 5, "data": [1, {}], "message": "m"}})", Fails{"m"}},
      {"spaced later message", R"({"error": {"message": "a", "message" : "b"}})", Fails{"b"}},
      {"spaced result then error", R"({"result": "x", "error": {"message": "bad"}})", Fails{"bad"}},
      // A null error, spaced, leaves the result; values of the wrong kind,
      // spaced, are refused for their kind.
      {"spaced null error", R"({"error": null, "result": "pong"})", Prints{"pong"}},
      {"spaced message number", R"({"error": {"message": 1}})",
       Fails{R"(decode reply: "message" is not a string or null)"}},
      {"spaced error string", R"({"error": "bad"})", Fails{R"(decode reply: "error" is not an object or null)"}},
  };
  for (const ReplyCase& c : cases) check(c);
}

TEST(ResultText, DecodingErrors) {
  const ReplyCase cases[] = {
      // Nothing at all.
      {"empty body", "", Fails{"decode reply: no JSON value"}},
      {"only whitespace", " \n", Fails{"decode reply: no JSON value"}},
      // Two values.
      {"two objects", "{}{}", Fails{"decode reply: data after the JSON value at byte offset 2"}},
      {"two nulls", "null null", Fails{"decode reply: data after the JSON value at byte offset 5"}},
      {"trailing garbage", R"({"result":1} x)", Fails{"decode reply: data after the JSON value at byte offset 13"}},
      // A top-level value that is neither an object nor null.
      {"string", R"("text")", Fails{"decode reply: reply is not a JSON object or null"}},
      {"array", "[]", Fails{"decode reply: reply is not a JSON object or null"}},
      {"number", " 42 ", Fails{"decode reply: reply is not a JSON object or null"}},
      {"true", "true", Fails{"decode reply: reply is not a JSON object or null"}},
      // "error" of a wrong kind, however it is spelt.
      {"error string", R"({"error":"boom"})", Fails{R"(decode reply: "error" is not an object or null)"}},
      {"error array", R"({"error":[]})", Fails{R"(decode reply: "error" is not an object or null)"}},
      {"error number", R"({"result":"x","error":0})", Fails{R"(decode reply: "error" is not an object or null)"}},
      {"error false", R"({"Error":false})", Fails{R"(decode reply: "error" is not an object or null)"}},
      // A later null error does not excuse an earlier one of a wrong kind.
      {"error string, then null", R"({"error":"boom","error":null})",
       Fails{R"(decode reply: "error" is not an object or null)"}},
      // "message" of a wrong kind.
      {"message number", R"({"error":{"message":1}})", Fails{R"(decode reply: "message" is not a string or null)"}},
      {"message object", R"({"error":{"message":{}}})", Fails{R"(decode reply: "message" is not a string or null)"}},
      {"message true", R"({"error":{"MESSAGE":true}})", Fails{R"(decode reply: "message" is not a string or null)"}},
      // Whitespace is only space, tab, line feed and carriage return.
      {"form feed", "\f{}", Fails{"decode reply: invalid JSON at byte offset 0"}},
      {"vertical tab", "{}\v", Fails{"decode reply: data after the JSON value at byte offset 2"}},
      {"no-break space",
       "{\"result\":\xC2\xA0"
       "1}",
       Fails{"decode reply: invalid JSON at byte offset 10"}},
      {"byte order mark", "\xEF\xBB\xBF{}", Fails{"decode reply: invalid JSON at byte offset 0"}},
      {"NUL after", "{}\0"s, Fails{"decode reply: data after the JSON value at byte offset 2"}},
      // A NUL byte begins no value, where a value is read or passed.
      {"NUL as the result", "{\"result\":\0}"s, Fails{"decode reply: invalid JSON at byte offset 10"}},
      {"NUL as the body", "\0"s, Fails{"decode reply: invalid JSON at byte offset 0"}},
      {"NUL as a message", "{\"error\":{\"message\":\0}}"s, Fails{"decode reply: invalid JSON at byte offset 20"}},
      {"NUL in a result passed", "{\"result\":[\0]}"s, Fails{"decode reply: invalid JSON at byte offset 11"}},
      // Raw control bytes inside strings, values and names.
      {"raw control",
       "{\"result\":\"a\x01"
       "b\"}",
       Fails{"decode reply: invalid JSON at byte offset 12"}},
      {"raw tab", "{\"result\":\"a\tb\"}", Fails{"decode reply: invalid JSON at byte offset 12"}},
      {"raw line feed in name", "{\"res\nult\":1}", Fails{"decode reply: invalid JSON at byte offset 5"}},
      // Escapes that do not exist or are cut short.
      {"bad escape", R"({"result":"\x"})", Fails{"decode reply: invalid JSON at byte offset 11"}},
      {"short \\u", R"({"result":"\u12"})", Fails{"decode reply: invalid JSON at byte offset 11"}},
      {"\\U", R"({"result":"\U0041"})", Fails{"decode reply: invalid JSON at byte offset 11"}},
      {"unclosed", R"({"result":"abc)", Fails{"decode reply: unexpected end of JSON at byte offset 14"}},
      // Numbers follow the grammar strictly.
      {"leading zero", R"({"result":01})", Fails{"decode reply: invalid JSON at byte offset 11"}},
      {"bare point", R"({"result":1.})", Fails{"decode reply: invalid JSON at byte offset 12"}},
      {"point first", R"({"result":.5})", Fails{"decode reply: invalid JSON at byte offset 10"}},
      {"plus", R"({"result":+1})", Fails{"decode reply: invalid JSON at byte offset 10"}},
      {"empty exponent", R"({"result":1e})", Fails{"decode reply: invalid JSON at byte offset 12"}},
      {"lone minus", R"({"result":-})", Fails{"decode reply: invalid JSON at byte offset 11"}},
      {"hex", R"({"result":0x10})", Fails{"decode reply: invalid JSON at byte offset 11"}},
      {"NaN", R"({"result":NaN})", Fails{"decode reply: invalid JSON at byte offset 10"}},
      // Literals are exact and lowercase.
      {"tru", R"({"result":tru})", Fails{"decode reply: invalid JSON at byte offset 10"}},
      {"True", R"({"result":True})", Fails{"decode reply: invalid JSON at byte offset 10"}},
      {"nulls", R"({"result":nulls})", Fails{"decode reply: invalid JSON at byte offset 14"}},
      // Structure.
      {"trailing comma", R"({"result":1,})", Fails{"decode reply: invalid JSON at byte offset 12"}},
      {"array trailing comma", R"({"result":[1,]})", Fails{"decode reply: invalid JSON at byte offset 13"}},
      {"no colon", R"({"result" 1})", Fails{"decode reply: invalid JSON at byte offset 10"}},
      {"bare name", "{result:1}", Fails{"decode reply: invalid JSON at byte offset 1"}},
      {"single quotes", "{'result':1}", Fails{"decode reply: invalid JSON at byte offset 1"}},
      {"unclosed object", R"({"result":1)", Fails{"decode reply: unexpected end of JSON at byte offset 11"}},
      {"mismatched", R"({"result":[1}})", Fails{"decode reply: invalid JSON at byte offset 12"}},
      {"invalid UTF-8 outside strings", "{\xFF}", Fails{"decode reply: invalid JSON at byte offset 1"}},
  };
  for (const ReplyCase& c : cases) check(c);
}

// A body that ends before its value is whole was cut short, wherever it
// ends: the reason is the one end, at the body's length.
TEST(ResultText, CutShort) {
  const ReplyCase cases[] = {
      // An array or an object just opened.
      {"[", "[", Fails{"decode reply: unexpected end of JSON at byte offset 1"}},
      {"{", "{", Fails{"decode reply: unexpected end of JSON at byte offset 1"}},
      // Where a colon is due.
      {"a name", R"({"a")", Fails{"decode reply: unexpected end of JSON at byte offset 4"}},
      // In a string, a number and a literal.
      {"a string", R"({"result":"abc)", Fails{"decode reply: unexpected end of JSON at byte offset 14"}},
      {"a number's point", R"({"result":1.)", Fails{"decode reply: unexpected end of JSON at byte offset 12"}},
      {"a literal", "nul", Fails{"decode reply: unexpected end of JSON at byte offset 3"}},
      // In an escape, after a space.
      {"an escape", R"({"result":"\u00)", Fails{"decode reply: unexpected end of JSON at byte offset 15"}},
      {"a space", "{\"a\":1, ", Fails{"decode reply: unexpected end of JSON at byte offset 8"}},
      // A wrong byte before the end is the fault, at that byte or at the
      // start of the escape or literal it is in.
      {"a wrong hex digit", R"({"result":"\u0g)", Fails{"decode reply: invalid JSON at byte offset 11"}},
      {"a wrong letter", "nux", Fails{"decode reply: invalid JSON at byte offset 0"}},
      {"a wrong byte in a number", R"({"result":1.x)", Fails{"decode reply: invalid JSON at byte offset 12"}},
      {"a raw NUL before the end", "{\"result\":\"a\0"s, Fails{"decode reply: invalid JSON at byte offset 12"}},
  };
  for (const ReplyCase& c : cases) check(c);

  const std::string replies[] = {
      // Escapes of every kind, a pair among them.
      R"({"result":"a\u0041\nb\"\\\/\b\f\r\t\ud83d\ude00"})",
      // Every kind of value, nested.
      R"({"result":[1,-2.5e+3,true,false,null,{"k":"v"},[],{}],"x":0})",
      // Whitespace around every token.
      " { \"error\" : { \"message\" : \"boom\" } , \"result\" : [ 1 , 2 ] } ",
      // Names in other cases and escaped, values of every kind beside.
      R"({"RESULT":{"a":[[{}]]},"\u0065rror":null,"n":-0.5E-3,"t":true})",
      // Non-ASCII text, and a string longer than the scanners' steps.
      "{\"result\":\"\xC3\xA9\xE6\x97\xA5\"}",
      "{\"result\":\"" + std::string(40, 'x') + "\\n" + std::string(40, 'y') + "\"}",
      // Top-level values: a bare null, a number, an array.
      "null",
      "-12.5E-3",
      "[1,[2,{\"a\":\"b\"}]]",
  };
  for (const std::string& reply : replies) {
    ASSERT_TRUE(oracle::Grammar::accepts(reply)) << reply;
    for (std::size_t size = 1; size < reply.size(); ++size) {
      const std::string prefix = reply.substr(0, size);
      if (prefix.find_first_not_of(" \t\n\r") == std::string::npos || oracle::Grammar::accepts(prefix)) continue;
      check({"a prefix", prefix, Fails{"decode reply: unexpected end of JSON at byte offset " + std::to_string(size)}});
    }
  }
}

// Text in a string result is looked at sixteen bytes a step: every kind
// of sequence, valid or not, at every offset from a step's start, must
// come out as it does one byte at a time, quotes and escapes included.
TEST(ResultText, SequencesAtEveryOffset) {
  const struct {
    const char* why;
    std::string raw;  // inside the string
    std::string text;
  } cases[] = {
      {"two bytes", "\xC3\xA9", "\xC3\xA9"},
      {"three bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"lowest three", "\xE0\xA0\x80", "\xE0\xA0\x80"},
      {"highest four", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"overlong three", "\xE0\x9F\xBF", times(kFffd, 3)},
      {"surrogate", "\xED\xA0\x80", times(kFffd, 3)},
      {"overlong four", "\xF0\x8F\xBF\xBF", times(kFffd, 4)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", times(kFffd, 4)},
      {"F5", "\xF5\x80\x80\x80", times(kFffd, 4)},
      {"C0", "\xC0\x80", times(kFffd, 2)},
      {"lone continuation", "\x80", kFffd},
      {"cut by the quote", "\xE2\x82", times(kFffd, 2)},
      {"cut by an escape", "\xF0\x9F\\n", times(kFffd, 2) + "\n"},
      // A lead byte wants continuation bytes from within the escape after it.
      {"cut by an escaped quote", "\xF4\\\"\xBF", kFffd + "\"" + kFffd},
      {"cut by a pair", "\xF0\\ud83d\\ude00", kFffd + "\xF0\x9F\x98\x80"},
      {"two leads", "\xC3\xC3\xA9", kFffd + "\xC3\xA9"},
      {"many", times("\xD0\x96\xE6\x97\xA5\xF0\x9F\x98\x80", 5), times("\xD0\x96\xE6\x97\xA5\xF0\x9F\x98\x80", 5)},
      {"escape", "\\u00e9\\\"", "\xC3\xA9\""},
      {"quote only", "", ""},
  };
  // Nothing after the sequence, or more non-ASCII text than a step holds,
  // so that a sequence cut by a step's end is checked with the step after
  // it as well as in the copy of the text's last bytes.
  const std::string trailers[] = {"", times("\xC3\xA9", 20)};
  for (const auto& c : cases) {
    for (const std::string& after : trailers) {
      for (std::size_t before = 0; before <= 40; ++before) {
        const std::string pad(before, 'a');
        std::string body = "{\"result\":\"" + pad;
        body.append(c.raw).append(after).append("\"").append(before % 3, ' ').append("}");
        SCOPED_TRACE(std::string(c.why) + " after " + std::to_string(before) + ", " + std::to_string(after.size()) +
                     " bytes after");
        const auto got = resultText(body);
        ASSERT_TRUE(got.has_value()) << got.error().text;
        std::string want = pad;
        want.append(c.text).append(after);
        EXPECT_EQ(*got, want);
      }
    }
  }
}

// A string result is decoded first and its UTF-8 checked after, over the
// text: a byte broken next to an escape must come out as it was in the
// string, wherever it falls against the steps of the check and the
// string's end, with either scanner.
TEST(ResultText, BrokenUtf8NextToEscapes) {
  const struct {
    const char* why;
    std::string raw;  // inside the string
    std::string text;
  } cases[] = {
      {"a lead before a \\u escape", "\xC3\\u00e9", kFffd + "\xC3\xA9"},
      {"a lead before one to ASCII", "\xC3\\u0041", kFffd + "A"},
      {"two of three before a letter escape", "\xE6\x97\\n", times(kFffd, 2) + "\n"},
      {"a lead of four before a pair", "\xF0\\ud83d\\ude00", kFffd + "\xF0\x9F\x98\x80"},
      {"a continuation after a \\u escape", "\\u00e9\xA9", "\xC3\xA9" + kFffd},
      {"a continuation after a letter escape", "\\n\x80", "\n" + kFffd},
      {"a continuation after a lone surrogate", "\\ud800\x80", kFffd + kFffd},
      {"a sequence, an escape, a continuation", "\xC3\xA9\\t\xA9", "\xC3\xA9\t" + kFffd},
      {"a lead after an escape", "\\u00e9\xC3", "\xC3\xA9" + kFffd},
      {"three cut short after an escape", "\\\"\xE6\x97", "\"" + times(kFffd, 2)},
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before <= 80; ++before) {
      // Text before it as escapes, which the decoded text is shorter than,
      // or as plain bytes; the string's end after it, or more text.
      for (const bool escaped : {true, false}) {
        const std::string pad = escaped ? times("\\t", before) : std::string(before, 't');
        for (const std::string& after : {""s, "z"s, times("\xC3\xA9", 40)}) {
          std::string body = "{\"result\":\"" + pad;
          body.append(c.raw).append(after).append("\"}");
          const std::string want = std::string(before, escaped ? '\t' : 't') + c.text + after;
          SCOPED_TRACE(std::string(c.why) + " after " + std::to_string(before) + (escaped ? " escapes" : " bytes"));
          check({c.why, body, Prints{want}});
        }
      }
    }
  }
}

// A whole packet of one kind of string result, through every path: as it
// lies, decoded over itself, and decoded into room of its own.
TEST(ResultText, LargeStrings) {
  const std::size_t n = 20000;
  const struct {
    const char* why;
    std::string raw;
    std::string text;
  } cases[] = {
      {"ASCII", std::string(3 * n, 'x'), std::string(3 * n, 'x')},
      {"two-byte text", times("\xC3\xA9", n), times("\xC3\xA9", n)},
      {"escapes", times("\\n\\u00e9", n / 3), times("\n\xC3\xA9", n / 3)},
      {"escapes between single bytes", times("x\\\"y\\\\z\\t", n / 5), times("x\"y\\z\t", n / 5)},
      {"escapes between words", times("word \\u00e9\\t", n / 5), times("word \xC3\xA9\t", n / 5)},
      {"text, then one bad byte", times("\xE6\x97\xA5", n) + "\xFF", times("\xE6\x97\xA5", n) + kFffd},
      {"all bad bytes", std::string(3 * n, '\xFF'), times(kFffd, 3 * n)},
  };
  for (const auto& c : cases) {
    const std::string body = "{\"result\":\"" + c.raw + "\"}";
    ASSERT_LE(body.size(), maxPacketSize);
    check({c.why, body, Prints{c.text}});
  }
}

// `body` is valid when `error` is nullptr, else fails with exactly that text.
void expectValidation(std::string_view body, const char* error) {
  const auto valid = validate(body);
  if (error != nullptr) {
    ASSERT_FALSE(valid.has_value());
    EXPECT_EQ(valid.error().text, error);
  } else {
    EXPECT_TRUE(valid.has_value()) << valid.error().text;
  }
}

// Nesting is bounded at 10000 levels, however the body nests and however
// deep it tries to go within one packet.
TEST(Validate, NestingLimit) {
  const struct {
    const char* why;
    std::string body;
    std::optional<std::string> error;
  } cases[] = {
      // Exactly 10000 arrays.
      {"10000 arrays", times("[", 10000) + times("]", 10000), std::nullopt},
      // One more.
      {"10001 arrays", times("[", 10001) + times("]", 10001), "nesting deeper than 10000 levels at byte offset 10000"},
      // Objects count the same.
      {"10000 objects", times(R"({"a":)", 9999) + "{}" + times("}", 9999), std::nullopt},
      {"10001 objects", times(R"({"a":)", 10000) + "{}" + times("}", 10000),
       "nesting deeper than 10000 levels at byte offset 50000"},
      // A whole packet of "[" ends at the limit, not in a crash.
      {"65535 [", times("[", maxPacketSize), "nesting deeper than 10000 levels at byte offset 10000"},
      // A whole packet of "{" fails at its second byte.
      {"65535 {", times("{", maxPacketSize), "invalid JSON at byte offset 1"},
      // Mixed, unclosed.
      {"[{ mixed", times(R"([{"":)", 13107), "nesting deeper than 10000 levels at byte offset 25000"},
      // A long flat array is no nesting at all.
      {"flat", std::string("[").append(times("0,", 32766)).append("0]"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto valid = validate(c.body);
    if (c.error) {
      ASSERT_FALSE(valid.has_value());
      EXPECT_EQ(valid.error().text, *c.error);
    } else {
      EXPECT_TRUE(valid.has_value()) << valid.error().text;
    }
  }
}

// Runs of escapes are read with fewer looks far from the body's end than
// near it: every escape, right or wrong, must read the same at any
// distance from the end, with either scanner.
TEST(Validate, EscapesNearTheEnd) {
  constexpr std::size_t npos = std::string::npos;
  const struct {
    const char* why;
    std::string escape;
    std::size_t wrongAt;  // from the escape's start; npos for none
  } escapes[] = {
      {"one letter", R"(\n)", npos},
      {"every letter", R"(\"\\\/\b\f\n\r\t)", npos},
      {"\\u", R"(\u00e9)", npos},
      {"surrogate pair", R"(\ud83d\ude00)", npos},
      {"no such letter", R"(\x)", 0},
      {"capital U", R"(\U0041)", 0},
      {"short \\u", R"(\u12")", 0},
      {"not hex", R"(\u12g4)", 0},
      {"wrong after right", R"(\n\t\u0041\q)", 10},
      {"raw tab after", "\\n\t", 2},
  };
  for (const auto& e : escapes) {
    // Quoted, then followed by nothing or by up to ten spaces.
    for (std::size_t after = 0; after <= 10; ++after) {
      const std::string body = "\"ab" + e.escape + "\"" + std::string(after, ' ');
      SCOPED_TRACE(std::string(e.why) + ", " + std::to_string(after) + " after");
      const std::string wrong = "invalid JSON at byte offset " + std::to_string(3 + e.wrongAt);
      expectValidation(body, e.wrongAt != npos ? wrong.c_str() : nullptr);
    }
  }
  // Cut short by the end of the body, where the end lands at every byte,
  // inside an escape or past one: the body ends where it is cut.
  const std::string run = R"("\n\u00e9\ud83d\ude00\t")";
  for (std::size_t cut = 1; cut < run.size(); ++cut) {
    SCOPED_TRACE(cut);
    expectValidation(run.substr(0, cut), ("unexpected end of JSON at byte offset " + std::to_string(cut)).c_str());
  }
}

// A string that holds escapes is read on sixteen bytes a step, each
// step's escapes checked at once with the sixteen bytes after it: each
// escape or byte, right or wrong, must read the same wherever it lies
// against a step's start, with either scanner, and a valid one must decode
// to the same text over itself.
TEST(Validate, EscapeRunsAtStepEdges) {
  constexpr std::size_t npos = std::string::npos;
  const struct {
    const char* why;
    std::string item;
    std::size_t wrongAt;  // from the item's start; npos for none
    const char* what;     // the error's kind when wrong
    std::string text;     // decoded, when right
  } items[] = {
      {"every letter", R"(\"\\\/\b\f\n\r\t)", npos, nullptr, "\"\\/\b\f\n\r\t"},
      {"\\u, each digit", R"(\u0123\u4567\u89aB\uCdEf)", npos, nullptr, "\xC4\xA3\xE4\x95\xA7\xE8\xA6\xAB\xEC\xB7\xAF"},
      {"\\u of one byte", R"(\u007f\u0000)", npos, nullptr, "\x7F\0"s},
      {"\\u of two bytes", R"(\u0080\u07ff)", npos, nullptr, "\xC2\x80\xDF\xBF"},
      {"\\u next to surrogates", R"(\ud7ff\ue000)", npos, nullptr, "\xED\x9F\xBF\xEE\x80\x80"},
      {"surrogate pair", R"(\ud83d\ude00)", npos, nullptr, "\xF0\x9F\x98\x80"},
      {"lone high", R"(\ud800\u0041)", npos, nullptr, kFffd + "A"},
      {"lone low", R"(\udfff)", npos, nullptr, kFffd},
      {"high, high, low", R"(\udbff\udbff\udc00)", npos, nullptr, kFffd + "\xF4\x8F\xB0\x80"},
      {"plain between", R"(ab\ncd\u00e9g)", npos, nullptr, "ab\ncd\xC3\xA9g"},
      // Runs of backslashes before a quote, of either parity.
      {"escaped quote after pairs", R"(\\\\\")", npos, nullptr, "\\\\\""},
      {"pairs, then a quote that ends", R"(\\\\")", 5, "data after the JSON value", ""},
      {"a pair, then a quote that ends", R"(\\")", 3, "data after the JSON value", ""},
      {"five backslashes, then a letter", R"(\\\\\n)", npos, nullptr, "\\\\\n"},
      // Wrong letters, and a wrong hex digit in each of the four places.
      {"no such letter", R"(\x)", 0, "invalid JSON", ""},
      {"capital U", R"(\U0041)", 0, "invalid JSON", ""},
      {"first digit", R"(\ug041)", 0, "invalid JSON", ""},
      {"second digit", R"(\u0g41)", 0, "invalid JSON", ""},
      {"third digit", R"(\u00g1)", 0, "invalid JSON", ""},
      {"fourth digit", R"(\u004g)", 0, "invalid JSON", ""},
      {"quote as a digit", R"(\u004")", 0, "invalid JSON", ""},
      {"backslash as a digit", R"(\u00\n)", 0, "invalid JSON", ""},
      {"wrong after right", R"(\n\u0041\q)", 8, "invalid JSON", ""},
      // Raw bytes that no string holds, right after an escape.
      {"raw control", "\\n\x01", 2, "invalid JSON", ""},
      {"raw tab", "\\u0041\t", 6, "invalid JSON", ""},
      {"raw NUL as a letter", "\\\0"s, 0, "invalid JSON", ""},
      {"raw DEL is text", "\\n\x7F", npos, nullptr, "\n\x7F"},
      // Non-ASCII is left to the text scanner, valid or not.
      {"UTF-8 after an escape", "\\n\xC3\xA9\\t", npos, nullptr, "\n\xC3\xA9\t"},
      {"non-ASCII letter", "\\\xC3\xA9", 0, "invalid JSON", ""},
  };
  for (const auto& e : items) {
    // The first few escapes of a run are looked at one by one, the steps
    // start after them, and one plain byte or none shifts what follows by
    // every offset against the steps.
    for (std::size_t shift = 0; shift <= 1; ++shift) {
      for (std::size_t before = 0; before <= 64; ++before) {
        const std::string head = "\"\\t\\t" + std::string(shift, 'a') + times("\\t", before);
        const std::string body = head + e.item + times("\\n", 40) + "\"";
        SCOPED_TRACE(std::string(e.why) + ", shift " + std::to_string(shift) + ", " + std::to_string(before) +
                     " before");
        if (e.wrongAt == npos) {
          expectValidation(body, nullptr);
          const std::string text = "\t\t" + std::string(shift, 'a') + times("\t", before) + e.text + times("\n", 40);
          check({e.why, "{\"result\":" + body + "}", Prints{text}});
        } else {
          const std::string wrong = std::string(e.what) + " at byte offset " + std::to_string(head.size() + e.wrongAt);
          expectValidation(body, wrong.c_str());
        }
        // Cut short right after the item: unclosed, unless it was wrong
        // first, or closed the string itself.
        const std::string cut = head + e.item;
        if (e.wrongAt == npos) {
          expectValidation(cut, ("unexpected end of JSON at byte offset " + std::to_string(cut.size())).c_str());
        } else if (std::string_view(e.what) == "invalid JSON") {
          expectValidation(cut, ("invalid JSON at byte offset " + std::to_string(head.size() + e.wrongAt)).c_str());
        } else {
          expectValidation(cut, nullptr);
        }
      }
    }
  }
  // A backslash, or a \u, as the last bytes of the body: cut short in an
  // escape or after one, and wrong where a byte cannot be a hex digit.
  for (const char* last : {"\\", "\\u", "\\u0", "\\u00", "\\u004", "\\u0041", "\\u0g", "\\u00\""}) {
    for (std::size_t before = 60; before <= 70; ++before) {
      const std::string head = "\"\\t\\t" + times("\\t", before);
      const std::string body = head + last;
      SCOPED_TRACE(std::string(last) + ", " + std::to_string(before) + " before");
      const bool wrong = std::string_view(last).find_first_of("g\"") != std::string_view::npos;
      expectValidation(body, wrong ? ("invalid JSON at byte offset " + std::to_string(head.size())).c_str()
                                   : ("unexpected end of JSON at byte offset " + std::to_string(body.size())).c_str());
    }
  }
}

// A number after a comma in an array is read on a shorter way than the
// first: the grammar, and where it breaks, must be the same on both.
TEST(Validate, NumbersAfterCommas) {
  const struct {
    const char* why;
    std::string body;
    const char* error;  // nullptr for a valid body
  } cases[] = {
      {"every form", "[0,-17,3.25,6.02e23,123456789,-0.5E-3,1e+2,-0]", nullptr},
      {"a packet of them", std::string("[").append(times("-0.5E-3,", 8000)).append("0]"), nullptr},
      {"then other values", R"([1,"a",2,true,3,[4,5],6,{"b":7},8])", nullptr},
      {"space after comma", "[1, 2,\t3,\n4]", nullptr},
      {"leading zero", "[1,01]", "invalid JSON at byte offset 4"},
      {"lone minus", "[1,-]", "invalid JSON at byte offset 4"},
      {"minus, then a letter", "[1,-a]", "invalid JSON at byte offset 4"},
      {"bare point", "[1,1.]", "invalid JSON at byte offset 5"},
      {"empty exponent", "[1,2e+]", "invalid JSON at byte offset 6"},
      {"plus", "[1,+1]", "invalid JSON at byte offset 3"},
      {"two commas", "[1,,2]", "invalid JSON at byte offset 3"},
      {"trailing comma", "[1,2,]", "invalid JSON at byte offset 5"},
      {"ends after comma", "[1,", "unexpected end of JSON at byte offset 3"},
      {"ends in a number", "[1,23", "unexpected end of JSON at byte offset 5"},
      {"letter after", "[1,2x]", "invalid JSON at byte offset 4"},
      {"in an object", R"({"a":1,"b":01})", "invalid JSON at byte offset 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    expectValidation(c.body, c.error);
  }
  check({"result after numbers", R"({"x":[1,2,3],"result":[4,5]})", Prints{"[4,5]"}});
}

// A number is read by its grammar with no test for the body's end, which
// the NUL after the body stops: a number that breaks the grammar, among
// numbers before and after it at every offset, fails where it does alone,
// and a whole one reads whole, with either scanner.
TEST(Validate, NumbersAmongNumbers) {
  constexpr std::size_t npos = std::string::npos;
  const struct {
    const char* why;
    std::string number;
    std::size_t wrongAt;  // from the number's start; npos for none
  } cases[] = {
      {"every form", "-0.5E-3", npos},
      {"negative zero", "-0", npos},
      {"zeros", "-0.0E+00", npos},
      {"exponent's leading zero", "1e05", npos},
      {"seventy digits", std::string(70, '7'), npos},
      {"two points", "1.2.3", 3},
      {"point after exponent", "1e5.5", 3},
      {"point after signed exponent", "1.5e+5.5", 6},
      {"two exponents", "1E5e5", 3},
      {"leading zero", "01", 1},
      {"two zeros", "00", 1},
      {"negative leading zero", "-01", 2},
      {"lone minus", "-", 1},
      {"two minuses", "--1", 1},
      {"minus inside", "1-1", 1},
      {"plus without exponent", "1+2", 1},
      {"plus first", "+1", 0},
      {"empty: two commas", "", 0},
      {"bare point", "1.", 2},
      {"point first", ".5", 0},
      {"point then exponent", "1.e5", 2},
      {"exponent then point", "1e.5", 2},
      {"empty exponent", "1e", 2},
      {"empty signed exponent", "1e+", 3},
      {"two signs", "1e+-1", 3},
      {"hex", "0x1", 1},
      {"solidus", "1/2", 1},
  };
  for (const auto& c : cases) {
    // The number first, then at every offset from 3 to 100, after numbers
    // of one and two digits, and before sixty more.
    for (std::size_t at = 1; at <= 100; at += at == 1 ? 2 : 1) {
      std::string body = "[";
      if (at % 2 == 0) body.append("12,");
      body.append(times("3,", (at - body.size()) / 2));
      ASSERT_EQ(body.size(), at);
      body.append(c.number).append(",").append(times("4,-5,", 30)).append("6]");
      SCOPED_TRACE(std::string(c.why) + " at " + std::to_string(at));
      const std::string wrong = "invalid JSON at byte offset " + std::to_string(at + c.wrongAt);
      expectValidation(body, c.wrongAt != npos ? wrong.c_str() : nullptr);
    }
  }
}

// A wrong closing bracket anywhere in a run of them is found where it is,
// and a run may hold whitespace and commas, or end with the body.
TEST(Validate, ClosingRuns) {
  const std::string opens = times("[", 40);
  const struct {
    const char* why;
    std::string body;
    const char* error;  // nullptr for a valid body
  } cases[] = {
      {"40 arrays", opens + times("]", 40), nullptr},
      {"objects within arrays", times(R"([{"a":)", 30) + "0" + times("}]", 30), nullptr},
      // A brace where a bracket closes, first, last and between.
      {"wrong 1st", opens + "}" + times("]", 40), "invalid JSON at byte offset 40"},
      {"wrong 16th", opens + times("]", 15) + "}" + times("]", 25), "invalid JSON at byte offset 55"},
      {"wrong 17th", opens + times("]", 16) + "}" + times("]", 24), "invalid JSON at byte offset 56"},
      {"wrong 33rd", opens + times("]", 32) + "}" + times("]", 8), "invalid JSON at byte offset 72"},
      {"wrong last", opens + times("]", 39) + "}", "invalid JSON at byte offset 79"},
      {"alternating, one swapped", times("[{\"\":", 20) + "0" + times("}]", 9) + "]}" + times("}]", 10),
       "invalid JSON at byte offset 119"},
      // Whitespace or a comma within a run, and the end of the body in one.
      {"space within", opens + times("]", 20) + " " + times("]", 20), nullptr},
      {"comma within", opens + times("]", 20) + ",0" + times("]", 20), nullptr},
      {"ends within", opens + times("]", 30), "unexpected end of JSON at byte offset 70"},
      {"one too many", opens + times("]", 41), "data after the JSON value at byte offset 80"},
      // A run that closes the outermost, with a NUL after it.
      {"NUL after", opens + times("]", 40) + std::string(20, '\0'), "data after the JSON value at byte offset 80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    expectValidation(c.body, c.error);
  }
  // The kinds of the innermost 64 open brackets are kept apart from the
  // deeper ones and change places with them every 64 levels: a wrong
  // closer at each side of those edges, in a value 130 deep of both kinds.
  constexpr std::size_t levels = 130;
  const auto isObject = [](std::size_t level) { return level % 3 == 0; };
  for (const std::size_t wrong : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                  std::size_t{66}, std::size_t{128}, std::size_t{129}, std::size_t{130}}) {
    std::string body;
    for (std::size_t level = 1; level <= levels; ++level) body += isObject(level) ? R"({"":)" : "[";
    body += "0";
    std::size_t wrongAt = 0;
    for (std::size_t level = levels; level >= 1; --level) {
      if (level == wrong) wrongAt = body.size();
      body += isObject(level) != (level == wrong) ? '}' : ']';
    }
    SCOPED_TRACE("wrong closer at level " + std::to_string(wrong));
    expectValidation(body, wrong == 0 ? nullptr : ("invalid JSON at byte offset " + std::to_string(wrongAt)).c_str());
  }
  // Runs that close back into the reply object, whose later members count.
  const std::string deep = times("[", 30) + times("]", 30);
  check({"result after a run", R"({"x":)" + deep + R"(,"result":"r"})", Prints{"r"}});
  check({"result made of a run", R"({"result":)" + deep + R"(,"x":0})", Prints{deep}});
  check({"result ending the run", R"({"result":)" + deep + "}", Prints{deep}});
}

// A reply nested to the limit still gives its result, as raw text.
TEST(ResultText, DeepResult) {
  const std::string inner = times("[", 9999) + times("]", 9999);
  check({"9999 inside the object", R"({"result":)" + inner + "}", Prints{inner}});
  check({"10000 inside the object", R"({"result":[)" + inner + "]}",
         Fails{"decode reply: nesting deeper than 10000 levels at byte offset 10009"}});
}

// The reply object's own members are read in the same pass as the values
// inside them: every part of a member at every offset against the
// scanners' sixteen-byte steps, both scanners alike, and where one breaks,
// the same text at the same byte. `at` counts from the members' first byte.
TEST(ResultText, ReplyMembersAtEveryOffset) {
  const struct {
    const char* why;
    std::string members;
    std::variant<Prints, Fails> want;
    std::size_t at = 0;
  } cases[] = {
      {"every kind of value beside",
       R"("a":1,"resultCode":"s","Error":null,"bb":[1],"ccc":{"d":2},"e\n":true,"RESULT":"x","f":-0.5})", Prints{"x"}},
      {"result name escaped", R"("a":"v","re\u0073ult":"x","b":false})", Prints{"x"}},
      {"error last", R"("result":"x","g":null,"error":{"message":"m"}})", Fails{"m"}},
      // Breaks at each step of a member.
      {"no comma", R"("a":1 "result":"x"})", Fails{"decode reply: invalid JSON at byte offset "}, 6},
      {"comma, then close", R"("a":"v",})", Fails{"decode reply: invalid JSON at byte offset "}, 8},
      {"bare name", R"("a":1,b:2})", Fails{"decode reply: invalid JSON at byte offset "}, 6},
      {"no colon", R"("a" 1})", Fails{"decode reply: invalid JSON at byte offset "}, 4},
      {"bad escape in a name", R"("a":1,"b\q":2})", Fails{"decode reply: invalid JSON at byte offset "}, 8},
      {"bad token", R"("a":tru})", Fails{"decode reply: invalid JSON at byte offset "}, 4},
      {"number cut", R"("a":1.})", Fails{"decode reply: invalid JSON at byte offset "}, 6},
      // Ends at each step of a member.
      {"end after a value", R"("a":1)", Fails{"decode reply: unexpected end of JSON at byte offset "}, 5},
      {"end after a string", R"("a":"v")", Fails{"decode reply: unexpected end of JSON at byte offset "}, 7},
      {"end after a comma", R"("a":1,)", Fails{"decode reply: unexpected end of JSON at byte offset "}, 6},
      {"end in a name", R"("a":1,"b)", Fails{"decode reply: unexpected end of JSON at byte offset "}, 8},
      {"end after a name", R"("a":1,"b")", Fails{"decode reply: unexpected end of JSON at byte offset "}, 9},
      {"end after a colon", R"("a":)", Fails{"decode reply: unexpected end of JSON at byte offset "}, 4},
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before <= 64; ++before) {
      const std::string body = "{" + std::string(before, ' ') + c.members;
      std::variant<Prints, Fails> want = c.want;
      if (auto* fails = std::get_if<Fails>(&want); fails != nullptr && c.at != 0) {
        fails->text.append(std::to_string(1 + before + c.at));
      }
      check({c.why, body, want});
    }
  }
}

// Thousands of members, a packet's worth: the matching ones still count.
TEST(ResultText, ThousandsOfMembers) {
  std::string others;
  for (int i = 0; i < 4000; ++i) others.append("\"m" + std::to_string(i) + "\":[" + std::to_string(i) + "],");
  ASSERT_LT(others.size() + 20, maxPacketSize);
  check({"result last", "{" + others + R"("result":"x"})", Prints{"x"}});
  check({"result first", R"({"result":"x",)" + others + R"("z":0})", Prints{"x"}});
  std::string results;
  for (int i = 0; i < 4000; ++i) results.append(R"("RESULT":)" + std::to_string(i) + ",");
  ASSERT_LT(results.size() + 20, maxPacketSize);
  check({"4000 results", "{" + results + R"("result":"last"})", Prints{"last"}});
}

}  // namespace
}  // namespace zav
