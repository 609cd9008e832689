// The program's string: its bytes and terminator through every growth,
// copy and move, and its decimal numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "text.hpp"

namespace zav {
namespace {

using namespace std::literals;

// The text is `want` and the byte after it a NUL, as c_str() promises.
void expectText(const Text& text, std::string_view want) {
  EXPECT_EQ(std::string_view(text), want);
  EXPECT_EQ(text.size(), want.size());
  EXPECT_EQ(text.c_str()[text.size()], '\0');
  EXPECT_GE(text.capacity(), text.size());
}

const std::string longer(200, 'q');  // past the bytes held in the object

struct EditCase {
  const char* comment;
  std::function<Text()> make;
  std::string want;
};

TEST(Text, KeepsItsBytesAndTerminatorThroughEveryEdit) {
  const std::string full(Text::inlineCapacity, 'f');
  const std::vector<EditCase> cases = {
      {"empty", [] { return Text(); }, ""},
      {"a NUL inside is a byte like any other", [] { return Text("a\0b"sv); }, "a\0b"s},
      {"held whole in the object, to its last byte", [&] { return Text(full); }, full},
      {"one byte past that grows it",
       [&] {
         Text t(full);
         t.push_back('g');
         return t;
       },
       full + "g"},
      {"appended byte by byte across many growths",
       [] {
         Text t;
         for (int i = 0; i < 1000; ++i) t.push_back(static_cast<char>('a' + i % 26));
         return t;
       },
       [] {
         std::string s;
         for (int i = 0; i < 1000; ++i) s.push_back(static_cast<char>('a' + i % 26));
         return s;
       }()},
      {"its own bytes appended to it, in the object: no growth",
       [] {
         Text t("abc");
         t.append(std::string_view(t));
         return t;
       },
       "abcabc"},
      {"its own bytes appended to it as it grows: read before the block goes",
       [&] {
         Text t(longer);
         t.append(std::string_view(t));
         return t;
       },
       longer + longer},
      {"assigned a shorter text after a longer one",
       [&] {
         Text t(longer);
         t.assign("xy", 2);
         return t;
       },
       "xy"},
      {"cleared, then appended to",
       [&] {
         Text t(longer);
         t.clear();
         t += "z";
         return t;
       },
       "z"},
      {"a count of one byte, repeated", [] { return Text(3, '\0'); }, "\0\0\0"s},
      {"overwritten in place to fewer bytes than asked for",
       [] {
         Text t("old");
         t.resize_and_overwrite(100, [](char* room, std::size_t) {
           const std::string_view now = "new!";
           std::copy(now.begin(), now.end(), room);
           return now.size();
         });
         return t;
       },
       "new!"},
      {"joined, a Text on either side", [] { return "a"s + Text("b") + "c" + Text(longer); }, "abc" + longer},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.comment);
    expectText(c.make(), c.want);
  }
}

TEST(Text, ReservedRoomIsNeverMovedByAppendsWithinIt) {
  // The request's writer relies on it: a moved block would keep the token.
  for (const std::size_t room : {std::size_t{10}, Text::inlineCapacity, std::size_t{500}}) {
    SCOPED_TRACE(room);
    Text t;
    t.reserve(room);
    const char* const block = t.data();
    for (std::size_t i = 0; i < room; ++i) t.push_back('r');
    EXPECT_EQ(t.data(), block);
    expectText(t, std::string(room, 'r'));
  }
}

struct MoveCase {
  const char* comment;
  std::string bytes;
};

TEST(Text, CopiesAndMovesLeaveEachTextItsOwn) {
  const std::vector<MoveCase> cases = {
      {"held in the object", "short"},
      {"in a block of its own", longer},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.comment);
    Text source(c.bytes);
    Text copy(source);
    copy.push_back('!');
    expectText(source, c.bytes);
    expectText(copy, c.bytes + "!");

    Text moved(std::move(source));
    expectText(moved, c.bytes);
    // Left empty, and usable.
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
    source.assign("again", 5);
    expectText(source, "again");

    Text assigned(longer + "x");
    assigned = std::move(moved);
    expectText(assigned, c.bytes);
    assigned = copy;
    expectText(assigned, c.bytes + "!");
    Text& same = assigned;
    assigned = same;
    expectText(assigned, c.bytes + "!");
  }
}

TEST(Text, ComparesAndOrdersByItsBytes) {
  EXPECT_EQ(Text("abc"), "abc");
  EXPECT_EQ("abc"s, Text("abc"));
  EXPECT_NE(Text("abc"), "abc\0"sv);
  // As unsigned bytes, as std::string orders them: a map's keys iterate so.
  const std::map<Text, int> keys = {{"\xC3\xA9", 0}, {"z", 0}, {"", 0}, {"a", 0}, {"ab", 0}};
  std::vector<std::string> order;
  order.reserve(keys.size());
  for (const auto& [key, value] : keys) order.emplace_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"", "a", "ab", "z", "\xC3\xA9"}));
}

struct DecimalCase {
  Text text;
  const char* want;
};

TEST(Text, WritesNumbersInDecimal) {
  const std::vector<DecimalCase> cases = {
      {decimal(0), "0"},
      {decimal(7), "7"},
      {decimal(10), "10"},  // the carry into a second digit
      {decimal(-1), "-1"},
      {decimal(108), "108"},  // a zero in the middle
      {decimal(INT_MIN), "-2147483648"},
      {decimal(LLONG_MIN), "-9223372036854775808"},  // no positive twin
      {decimal(LLONG_MAX), "9223372036854775807"},
      {decimal(ULLONG_MAX), "18446744073709551615"},  // all twenty digits
      {decimal(std::size_t{65535}), "65535"},
      {decimal(std::ptrdiff_t{-65536}), "-65536"},
  };
  for (const DecimalCase& c : cases) EXPECT_EQ(c.text, c.want);
}

}  // namespace
}  // namespace zav
