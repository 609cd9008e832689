// Numbers, one at a time and a window of them at a time: the grammar that
// the document walk and the scanners of lists of numbers share.
#pragma once

#include <cstddef>

namespace zav::scan {

inline constexpr bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The bytes a number is made of.
inline constexpr bool inNumber(char c) { return isDigit(c) || c == '-' || c == '+' || c == '.' || (c | 0x20) == 'e'; }

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? and nothing looser.
// p must be before end. `Scan` gives the run of digits.
template <class Scan>
[[gnu::always_inline]] inline const char* scanNumber(const char* p, const char* end, bool& bad) {
  if (*p == '-') ++p;
  if (p == end || !isDigit(*p)) {
    bad = true;
    return p;
  }
  p = *p == '0' ? p + 1 : Scan::digits(p, end);
  // Most numbers are integers: one look at what follows shows it.
  if (p == end || (*p != '.' && (*p | 0x20) != 'e')) return p;
  if (*p == '.') {
    const char* const start = ++p;
    p = Scan::digits(p, end);
    if (p == start) {
      bad = true;
      return p;
    }
  }
  if (p < end && (*p | 0x20) == 'e') {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* const start = p;
    p = Scan::digits(p, end);
    if (p == start) bad = true;
  }
  return p;
}

// Arrays of numbers are long, and are read a window of numberWindow bytes
// at a time. A window's list runs to its last comma before the first byte
// that is neither a comma nor a number's. It counts when every byte before
// that comma is part of a valid number, one number before each comma, and
// when the window's first numberWindowStart bytes are all commas and number
// bytes, a comma among them: a first look that spares the whole window to
// arrays where other values come between the numbers, and to numbers so
// long that they are read as fast one at a time.
inline constexpr std::ptrdiff_t numberWindow = 64;
inline constexpr std::ptrdiff_t numberWindowStart = 16;

// From p, window after window while each one's list counts, each starting
// after the comma that ends the list before it, with a number's first byte
// and with numberWindow bytes left: the comma that ends the last list, or p
// when there is none. `list` gives that comma of the window at its
// argument, or the argument when the list does not count.
template <class List>
inline const char* numberLists(const char* p, const char* end, List list) {
  const char* proved = p;
  for (const char* q = p; end - q >= numberWindow && (*q == '-' || isDigit(*q));) {
    const char* const comma = list(q);
    if (comma == q) break;
    proved = comma;
    q = comma + 1;
  }
  return proved;
}

}  // namespace zav::scan
