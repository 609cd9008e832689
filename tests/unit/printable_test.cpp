// The one form in which paths and messages reach the error line.
#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

#include "error.hpp"
#include "printable.hpp"

namespace zav {
namespace {

// Two tables pin down the exact text that printable and describeError return. Each row holds an
// input, the expected output and a comment that is streamed into the failure message. The rows
// share no state, so they can be added or reordered freely.
struct PrintableCase {
  const char* comment;
  // A std::string rather than a C string, so that a row can carry a NUL byte; that row needs the s
  // suffix, or its text would end at the NUL.
  std::string text;
  std::string shown;
};

TEST(Printable, EscapesWhatCouldBreakTheLineOrDriveTheTerminal) {
  using namespace std::literals;
  // Some literals are split because a hex escape takes every hex digit after it: "\x9B2J" would
  // read as the single escape \x9B2, too large for a char.
  const std::vector<PrintableCase> cases = {
      {"plain text", "ctl.sock", "ctl.sock"},
      {"line feed, escape and NUL", "a\nb\x1b\0c"s, "a\\x0ab\\x1b\\x00c"},
      {"tab is kept", "a\tb", "a\tb"},
      {"DEL", "\x7f", "\\x7f"},
      {"the first and last C1 controls, both bytes each", "\xC2\x80\xC2\x9F", "\\xc2\\x80\\xc2\\x9f"},
      {"the first character after them stays", "\xC2\xA0", "\xC2\xA0"},
      {"80 to 9F inside a longer sequence are no controls",
       "\xE2\x80\x9C"
       "q"
       "\xE2\x80\x9D",
       "\xE2\x80\x9C"
       "q"
       "\xE2\x80\x9D"},
      {"a stray byte that an 8-bit terminal reads as CSI",
       "\x9B"
       "2J",
       "\\x9b2J"},
      {"other stray bytes stay as they are", "\xFF\xC0\xA0", "\xFF\xC0\xA0"},
      {"a sequence cut short at the end stays", "a\xC2", "a\xC2"},
      {"a lead byte of a C1 control followed by ASCII",
       "\xC2"
       "A",
       "\xC2"
       "A"},
  };
  // EXPECT_EQ lets the remaining rows run after one fails.
  for (const PrintableCase& c : cases) {
    EXPECT_EQ(printable(c.text), c.shown) << c.comment;
  }
}

struct ErrnoCase {
  const char* comment;
  // Passed as an argument, so no row depends on the current errno.
  int err;
  std::string words;
};

TEST(DescribeError, GivesTheSystemsUntranslatedWordsOrTheNumber) {
  const std::vector<ErrnoCase> cases = {
      {"the words of the C locale, as the manual's DIAGNOSTICS quote them", ENOSPC, "No space left on device"},
      {"the resource limit of the result's write", EFBIG, "File too large"},
      {"an error the program names itself elsewhere still has the system's words", ECONNRESET,
       "Connection reset by peer"},
      {"no words for a number the C library does not know", 9999, "error 9999"},
      {"nor for a negative one", -1, "error -1"},
  };
  for (const ErrnoCase& c : cases) {
    EXPECT_EQ(describeError(c.err), c.words) << c.comment;
  }
}

}  // namespace
}  // namespace zav
