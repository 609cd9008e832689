// The first look at a text, a block of 64 bytes at a time: each block's
// masks, and so the events a walk visits, must be those a reading byte by
// byte gives, whatever crosses a block's end, on both sets of looks.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json_index.hpp"
#include "json_strings.hpp"

namespace zav::blocks {
namespace {

// The masks of every block of `text`, read byte by byte as the grammar
// would, with one difference the blocks share: a backslash escapes the
// byte after it outside strings too, where it is a wrong token anyway. An
// escape is judged on the text's bytes, wherever its block ends.
std::vector<Masks> byteByByte(std::string_view text) {
  std::vector<Masks> blocks((text.size() + blockSize - 1) / blockSize);
  bool inString = false, escapedNext = false, token = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    Masks& m = blocks[i / blockSize];
    const std::uint64_t bit = std::uint64_t{1} << (i % blockSize);
    const char c = text[i];
    const bool escaped = escapedNext;
    escapedNext = !escaped && c == '\\';
    const bool quote = c == '"' && !escaped;
    inString = inString != quote;
    const bool outside = !inString && !quote;
    const bool op = outside && std::string_view("{}[],:").find(c) != std::string_view::npos;
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    const bool isToken = outside && !op && !space;
    if (quote) m.quote |= bit;
    if (inString) m.inString |= bit;
    if (escapedNext && inString) {
      m.escape |= bit;
      if (!strings::escapeValid(text.data() + i, text.data() + text.size())) m.badEscape |= bit;
    }
    if (op) m.op |= bit;
    if (isToken && !token) m.start |= bit;
    if (inString && static_cast<unsigned char>(c) < 0x20) m.control |= bit;
    token = isToken;
  }
  // Past the text a block is spaces, inside a string or not.
  if (inString) {
    for (std::size_t i = text.size(); i < blocks.size() * blockSize; ++i) {
      blocks.back().inString |= std::uint64_t{1} << (i % blockSize);
    }
  }
  return blocks;
}

template <class Look>
void expectBlocks(std::string_view text) {
  const std::vector<Masks> want = byteByByte(text);
  std::vector<std::size_t> wantEvents;
  for (std::size_t b = 0; b < want.size(); ++b) {
    const std::uint64_t live = b + 1 < want.size() || text.size() % blockSize == 0
                                   ? ~std::uint64_t{0}
                                   : (std::uint64_t{1} << (text.size() % blockSize)) - 1;
    for (std::uint64_t e = want[b].events() & live; e != 0; e &= e - 1) {
      wantEvents.push_back(b * blockSize + static_cast<std::size_t>(std::countr_zero(e)));
    }
  }
  Index<Look, true> index(text.data(), text.data() + text.size());
  std::vector<std::size_t> events;
  for (const char* p = index.next(); p != nullptr; p = index.next()) {
    const auto at = static_cast<std::size_t>(p - text.data());
    ASSERT_EQ(index.base(), text.data() + at / blockSize * blockSize);
    ASSERT_TRUE(index.masks() == want[at / blockSize]) << "block " << at / blockSize;
    events.push_back(at);
  }
  EXPECT_EQ(events, wantEvents);
}

void expectBoth(std::string_view text) {
  expectBlocks<Plain>(text);
  expectBlocks<Fast>(text);
}

TEST(Index, AgreesWithTheBytes) {
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"one token", "true"},
      {"a reply", R"({"result":[1,"a",2.5,"bc",true,null],"error":null})"},
      {"spaced", " { \"a\" :\t1 ,\n\"b\"\r: [ ] } "},
      {"escaped quotes", R"(["a\"b","\\","\\\"","c\\\\"])"},
      {"a backslash outside strings", R"([\"a"])"},
      {"control bytes in a string and out", "[\"a\tb\x01\",\x02]"},
      {"tokens that run on", "[truex,1e5x,-0.5E+3]"},
      {"an unclosed string", "[\"abc"},
      {"an escape cut short by the end", "[\"\\u12"},
      {"a backslash last", "[\"a\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    expectBoth(c.text);
  }
}

// Every quote, run of backslashes, escape JSON has or has not, and token
// crossing a block's end: each placed at every offset around the first
// boundary.
TEST(Index, AcrossBlocks) {
  const std::string_view pieces[] = {
      R"("ab")", R"(\\\")",      R"(\\\\")",    R"("\\")", R"("\"")",     "12345",
      "true,",   "\"x\\u00e9\"", "[{\"k\":1}]", R"("\q")", R"("\u00g9")", R"("\u12")",
  };
  for (const std::string_view piece : pieces) {
    for (std::size_t before = 50; before < 70; ++before) {
      SCOPED_TRACE(std::string(piece) + " after " + std::to_string(before));
      // Outside a string and inside one.
      std::string outside(before, ' ');
      outside.append(piece).append(80, ' ');
      expectBoth(outside);
      std::string inside(1, '"');
      inside.append(before - 1, 'a').append(piece).append(1, '"').append(80, ' ');
      expectBoth(inside);
    }
  }
  // A run of backslashes as long as a block, and longer.
  for (std::size_t n = 60; n < 140; ++n) {
    std::string run("[\"");
    run.append(n, '\\').append("\"]");
    expectBoth(run);
  }
}

// Where UTF-8 first breaks, wherever a sequence falls against the steps
// of sixteen and of 64 bytes, after ASCII and after other sequences: each
// broken one below breaks at its first byte.
TEST(Index, Utf8BreaksAcrossSteps) {
  const struct {
    std::string_view bytes;
    bool valid;
  } sequences[] = {
      {"\xC3\xA9", true},           // two bytes
      {"\xE6\x97\xA5", true},       // three
      {"\xF0\x9F\x98\x80", true},   // four
      {"\xF4\x8F\xBF\xBF", true},   // the last code point
      {"\xC3", false},              // two bytes cut short
      {"\xE6\x97", false},          // three cut short
      {"\xF0\x9F\x98", false},      // four cut short
      {"\x80", false},              // a continuation byte alone
      {"\xC0\x80", false},          // an overlong two
      {"\xE0\x80\x80", false},      // an overlong three
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF0\x80\x80\x80", false},  // an overlong four
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},  // a lead never valid
      {"\xFF", false},              // a byte never in UTF-8
  };
  for (const auto& s : sequences) {
    for (std::size_t before = 0; before < 140; ++before) {
      // After ASCII, and after sequences, which keep every step from being passed as ASCII.
      for (const std::string_view filler : {"a", "\xC3\xA9"}) {
        std::string lead;
        while (lead.size() + filler.size() <= before) lead.append(filler);
        lead.resize(before, 'a');
        for (const std::string_view after : {"", "a", "bc\xC3\xA9"}) {
          const std::string text = lead + std::string(s.bytes) + std::string(after);
          SCOPED_TRACE(::testing::PrintToString(text));
          const char* const end = text.data() + text.size();
          const char* const want = s.valid ? end : text.data() + lead.size();
          EXPECT_EQ(Plain::brokenUtf8(text.data(), end), want);
          EXPECT_EQ(Fast::brokenUtf8(text.data(), end), want);
        }
      }
    }
  }
}

// Texts of the bytes that matter, at random, many blocks long: the same
// masks and the same break in UTF-8 by both looks.
TEST(Index, RandomTexts) {
  const std::string_view alphabet = "\"\\{}[],: \tn1a\x01\xC3\xA9\x80\xE6\xF0\x90\xED\xA0\xF5\xE0\xF4";
  std::uint64_t seed = 0x9E3779B97F4A7C15U;
  for (int round = 0; round < 3000; ++round) {
    seed = seed * 6364136223846793005U + 1442695040888963407U;
    std::string text(static_cast<std::size_t>(seed >> 56) + 1, ' ');
    for (char& c : text) {
      seed = seed * 6364136223846793005U + 1442695040888963407U;
      c = alphabet[static_cast<std::size_t>(seed >> 33) % alphabet.size()];
    }
    SCOPED_TRACE(round);
    expectBoth(text);
    Index<Plain, true> plain(text.data(), text.data() + text.size());
    Index<Fast, true> fast(text.data(), text.data() + text.size());
    for (const char* p = plain.next(); p != nullptr; p = plain.next()) {
      ASSERT_EQ(p, fast.next());
      ASSERT_TRUE(plain.masks() == fast.masks());
    }
    ASSERT_EQ(fast.next(), nullptr);
    ASSERT_EQ(Plain::brokenUtf8(text.data(), text.data() + text.size()),
              Fast::brokenUtf8(text.data(), text.data() + text.size()));
  }
}

TEST(Index, PrefixXor) {
  EXPECT_EQ(prefixXor(0), 0U);
  EXPECT_EQ(prefixXor(1), ~std::uint64_t{0});
  EXPECT_EQ(prefixXor(0b1001), 0b0111U);
  EXPECT_EQ(prefixXor(0b1'0010), 0b0'1110U);
  EXPECT_EQ(prefixXor(std::uint64_t{1} << 63), std::uint64_t{1} << 63);
}

}  // namespace
}  // namespace zav::blocks
