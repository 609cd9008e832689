// The byte runs of the build, sixteen bytes a step where it has SSE2,
// against the plain ones a byte at a time: where a run stops, and where a
// string ends or breaks, its escapes checked, with every piece at every
// place in a step and across the edge of one.
#include <gtest/gtest.h>

#include <string>

#include "json_scan.hpp"

namespace zav::scan {
namespace {

std::string times(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

TEST(StringEnd, FastAsPlainWherePiecesFall) {
  const struct {
    const char* why;
    std::string piece;  // inside the string, before its closing quote
  } cases[] = {
      {"no escape", "abc"},
      {"one-letter escapes", R"(\n\"\\\/\b\f\r\t)"},
      {"\\u escapes, either case", R"(\u00e9\uABCD\u0000)"},
      {"a pair", R"(\ud83d\ude00)"},
      {"backslashes, odd and even runs", R"(\\\\\"\\\\\\)"},
      {"an escaped quote, then the end", R"(x\")"},
      {"escapes among text", R"(a\nb\u0041c\\d\"e)"},
      {"non-ASCII beside escapes", "\xC3\xA9\\n\xE2\x82\xAC\\u20ac"},
      // Where the string breaks: the first fault, wherever it falls.
      {"no such letter", R"(ab\x)"},
      {"\\u with too few digits", R"(\u12)"},
      {"\\u with a quote for a digit", R"(\u12"4)"},
      {"\\u with a backslash for a digit", R"(\u1\n23)"},
      {"a control byte", "a\x01"},
      {"a control byte escaped", "\\\x01"},
      {"a good escape, then a bad one", R"(\n\t\q)"},
  };
  // Escapes before the piece, so that one ends at each place in a step and
  // the piece begins escaped or not; text after it, or none.
  const std::string leads[] = {"", R"(\n)", R"(\u0041)", R"(\\)"};
  for (const auto& c : cases) {
    for (const std::string& lead : leads) {
      for (std::size_t before = 0; before <= 40; ++before) {
        for (const std::string& after : {std::string(), times("z", 40)}) {
          std::string text(before, 'a');
          text.append(lead).append(c.piece).append(after).append("\"").append(times(" ", 40));
          SCOPED_TRACE(std::string(c.why) + ", " + lead + " after " + std::to_string(before));
          const char* const end = text.data() + text.size();
          bool fastEscaped = false;
          bool plainEscaped = false;
          const char* const fast = Fast::stringEnd(text.data(), end, fastEscaped);
          const char* const plain = Plain::stringEnd(text.data(), end, plainEscaped);
          ASSERT_EQ(fast - text.data(), plain - text.data());
          if (*plain == '"') {
            EXPECT_EQ(fastEscaped, plainEscaped);
          }
        }
      }
    }
  }
}

// Every byte value in a run of each kind, at every place in a step and
// across the edge of one: where the run must stop, and where it must go on.
TEST(Run, FastAsPlainForEveryByteAtEveryOffset) {
  const struct {
    const char* why;
    unsigned char first, last;  // the bytes, both included
    bool stopsString, stopsEncoding;
  } classes[] = {
      // Control bytes, which JSON forbids raw in a string.
      {"control bytes", 0x00, 0x1F, true, true},
      // Space and '!' are text.
      {"space and !", 0x20, 0x21, false, false},
      // The quotation mark would end the string.
      {"quotation mark", '"', '"', true, true},
      {"# to %", '#', '%', false, false},
      // '&', '<' and '>' are escaped in the request only, so that it is safe
      // in script text and markup.
      {"ampersand", '&', '&', false, true},
      {"' to ;", '\'', ';', false, false},
      {"less-than", '<', '<', false, true},
      {"equals", '=', '=', false, false},
      {"greater-than", '>', '>', false, true},
      {"? to [", '?', '[', false, false},
      // The backslash begins an escape.
      {"backslash", '\\', '\\', true, true},
      // DEL is no control byte to JSON.
      {"] to DEL", ']', 0x7F, false, false},
      // Non-ASCII is checked as UTF-8 in the request, text in a read string.
      {"non-ASCII", 0x80, 0xFF, false, true},
  };
  for (const auto& c : classes) {
    for (unsigned byte = c.first; byte <= c.last; ++byte) {
      for (std::size_t before = 0; before <= 40; ++before) {
        for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
          std::string text(before, 'a');
          text.push_back(static_cast<char>(byte));
          text.append(after, 'z');
          SCOPED_TRACE(std::string(c.why) + ": byte " + std::to_string(byte) + " after " + std::to_string(before) +
                       ", " + std::to_string(after) + " after it");
          const char* const begin = text.data();
          const char* const end = begin + text.size();
          const auto stop = [&](bool stops) { return stops ? static_cast<std::ptrdiff_t>(before) : end - begin; };
          ASSERT_EQ(Plain::run<Run::encoding>(begin, end) - begin, stop(c.stopsEncoding));
          ASSERT_EQ(Fast::run<Run::encoding>(begin, end) - begin, stop(c.stopsEncoding));
          ASSERT_EQ(Plain::run<Run::string>(begin, end) - begin, stop(c.stopsString));
          ASSERT_EQ(Fast::run<Run::string>(begin, end) - begin, stop(c.stopsString));
        }
      }
    }
  }
}

}  // namespace
}  // namespace zav::scan
