// The random replies of bench/shapes.h: every kind of value, in no pattern
// that repeats, so that a reader tuned to the fixed shapes gains nothing on
// them. Drawn from a seed by a generator of its own, the bytes are the same
// on every machine and every run.
#include <stdint.h>
#include <string.h>

#include "shapes.h"

// Far inside the reader's nesting limit, yet deep enough for a dive to be a
// test of the walk's stack of open brackets.
enum { maxDepth = 800 };

struct gen {
  uint64_t state;
  char* out;
  size_t n;
  size_t end;   // nothing is written at or past it; a write that would sets over
  size_t soft;  // containers take no further members past it, so a value ends
  int over;
};

// splitmix64: small, and fully defined by its 64 bits of state.
static uint64_t draw(struct gen* g) {
  uint64_t z = (g->state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

static uint32_t below(struct gen* g, uint32_t n) { return (uint32_t)(draw(g) % n); }

static void emit(struct gen* g, const char* s, size_t k) {
  if (g->over || k > g->end - g->n) {
    g->over = 1;
    return;
  }
  memcpy(g->out + g->n, s, k);
  g->n += k;
}

static void emitByte(struct gen* g, char c) { emit(g, &c, 1); }

// Now and then whitespace, of every kind JSON allows, between two tokens.
static void space(struct gen* g) {
  static const char blanks[] = " \t\n\r";
  if (below(g, 8) != 0) return;
  for (uint32_t k = 1 + below(g, 3); k > 0; --k) emitByte(g, blanks[below(g, 4)]);
}

static void utf8(struct gen* g, uint32_t c) {
  char b[4];
  size_t k = 0;
  if (c < 0x800) {
    b[k++] = (char)(0xC0 | c >> 6);
  } else if (c < 0x10000) {
    b[k++] = (char)(0xE0 | c >> 12);
    b[k++] = (char)(0x80 | (c >> 6 & 0x3F));
  } else {
    b[k++] = (char)(0xF0 | c >> 18);
    b[k++] = (char)(0x80 | (c >> 12 & 0x3F));
    b[k++] = (char)(0x80 | (c >> 6 & 0x3F));
  }
  b[k++] = (char)(0x80 | (c & 0x3F));
  emit(g, b, k);
}

// A code point of the basic plane that is not a surrogate, from 0 or 0x800.
static uint32_t basic(struct gen* g, uint32_t from) {
  const uint32_t c = from + below(g, 0x10000 - 0x800 - from);
  return c >= 0xD800 ? c + 0x800 : c;
}

static void hexEscape(struct gen* g, uint32_t v) {
  const char* digits = below(g, 4) == 0 ? "0123456789ABCDEF" : "0123456789abcdef";
  const char e[6] = {'\\', 'u', digits[v >> 12 & 15], digits[v >> 8 & 15], digits[v >> 4 & 15], digits[v & 15]};
  emit(g, e, sizeof e);
}

// One character of a string: plain ASCII, UTF-8 of two to four bytes, or
// an escape of any kind, a lone surrogate (read as U+FFFD) now and then.
static void character(struct gen* g) {
  const uint32_t r = below(g, 100);
  if (r < 70) {
    const char c = (char)(' ' + below(g, 95));
    emitByte(g, c == '"' || c == '\\' ? '#' : c);
  } else if (r < 78) {
    utf8(g, 0x80 + below(g, 0x800 - 0x80));
  } else if (r < 85) {
    utf8(g, basic(g, 0x800));
  } else if (r < 88) {
    utf8(g, 0x10000 + below(g, 0x100000));
  } else if (r < 94) {
    const char e[2] = {'\\', "\"\\/bfnrt"[below(g, 8)]};
    emit(g, e, sizeof e);
  } else if (r < 97) {
    hexEscape(g, basic(g, 0));
  } else if (r < 99) {
    const uint32_t c = below(g, 0x100000);
    hexEscape(g, 0xD800 + (c >> 10));
    hexEscape(g, 0xDC00 + (c & 0x3FF));
  } else {
    hexEscape(g, 0xD800 + below(g, 0x800));
  }
}

// Mostly short strings, some of a few dozen characters, a few long ones.
static void characters(struct gen* g) {
  const uint32_t r = below(g, 100);
  const uint32_t length = r < 75 ? below(g, 9) : r < 98 ? below(g, 32) : below(g, 400);
  for (uint32_t k = 0; k < length; ++k) character(g);
}

static void string(struct gen* g) {
  emitByte(g, '"');
  characters(g);
  emitByte(g, '"');
}

static void digits(struct gen* g, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) emitByte(g, (char)('0' + below(g, 10)));
}

// Every form the grammar has: a sign or none, zero or up to forty digits,
// a fraction, an exponent with or without its sign, in either case.
static void number(struct gen* g) {
  if (below(g, 3) == 0) emitByte(g, '-');
  const uint32_t r = below(g, 100);
  if (r < 15) {
    emitByte(g, '0');
  } else {
    emitByte(g, (char)('1' + below(g, 9)));
    digits(g, r < 90 ? below(g, 6) : below(g, 40));
  }
  if (below(g, 3) == 0) {
    emitByte(g, '.');
    digits(g, 1 + below(g, r < 95 ? 6 : 30));
  }
  if (below(g, 4) == 0) {
    emitByte(g, below(g, 2) == 0 ? 'e' : 'E');
    const uint32_t sign = below(g, 3);
    if (sign != 0) emitByte(g, sign == 1 ? '+' : '-');
    digits(g, 1 + below(g, 3));
  }
}

static void value(struct gen* g, uint32_t depth, uint32_t dive);

// An array or an object of a few members, now and then a few dozen. Past
// the soft end it takes no more, but for the member that goes on with a dive.
static void container(struct gen* g, uint32_t depth, uint32_t dive) {
  const int object = below(g, 2) == 0;
  const uint32_t count = dive > 0 ? 1 + below(g, 3) : below(g, 4) == 0 ? below(g, 40) : below(g, 6);
  const uint32_t diveAt = dive > 0 ? below(g, count) : count;
  emitByte(g, object ? '{' : '[');
  space(g);
  for (uint32_t i = 0, taken = 0; i < count && !g->over; ++i) {
    if (g->n >= g->soft && i != diveAt) continue;
    if (taken++ > 0) {
      emitByte(g, ',');
      space(g);
    }
    if (object) {
      string(g);
      space(g);
      emitByte(g, ':');
      space(g);
    }
    value(g, depth + 1, i == diveAt ? dive - 1 : 0);
    space(g);
  }
  emitByte(g, object ? '}' : ']');
}

// Containers grow rarer with depth, so that a value ends; one in a hundred
// begins a dive, tens to hundreds of levels deep.
static void value(struct gen* g, uint32_t depth, uint32_t dive) {
  if (dive > 0) {
    container(g, depth, dive);
    return;
  }
  const uint32_t containers = depth < 4 ? 20 : depth < 16 ? 8 : 2;
  if (below(g, 100) < containers) {
    const uint32_t deep = below(g, 100) == 0 && depth + 40 < maxDepth ? 20 + below(g, maxDepth - depth - 20) : 0;
    container(g, depth, deep);
    return;
  }
  const uint32_t r = below(g, 100);
  if (r < 40) {
    string(g);
  } else if (r < 80) {
    number(g);
  } else {
    static const char* const literals[] = {"true", "false", "null"};
    const char* literal = literals[below(g, 3)];
    emit(g, literal, strlen(literal));
  }
}

static void element(struct gen* g) {
  space(g);
  value(g, 2, 0);
  space(g);
}

static void member(struct gen* g) {
  space(g);
  string(g);
  space(g);
  emitByte(g, ':');
  element(g);
}

// A member of the reply object itself: its name begins with 'k', so that
// no escape can spell "result" or "error" in any case.
static void sibling(struct gen* g) {
  space(g);
  emit(g, "\"k", 2);
  characters(g);
  emitByte(g, '"');
  space(g);
  emitByte(g, ':');
  space(g);
  value(g, 1, 0);
  space(g);
}

typedef void (*itemFn)(struct gen* g);

// Appends sep and one item if they end before end. One that would not fit
// is drawn again, each time told to end sooner; after four the body is full.
static int append(struct gen* g, const char* sep, itemFn item, size_t end) {
  for (uint32_t tries = 0; tries < 4; ++tries) {
    const size_t mark = g->n;
    const size_t half = (end - mark) / 2;
    const size_t soft = 64 + below(g, 4096u >> tries);
    g->end = end;
    g->over = 0;
    g->soft = mark + (soft < half ? soft : half);
    emit(g, sep, strlen(sep));
    item(g);
    if (!g->over) return 1;
    g->n = mark;
  }
  g->over = 0;
  return 0;
}

// Items until the body is full: the first after first, the others after sep.
static void fill(struct gen* g, const char* first, const char* sep, itemFn item, size_t end) {
  if (!append(g, first, item, end)) return;
  while (append(g, sep, item, end)) {
  }
}

// A result that opens with `open`, holds items up to the byte before
// `last`, where it closes.
static void result(struct gen* g, char open, const char* sep, itemFn item, char close, size_t last) {
  emit(g, "{\"result\":", 10);
  emitByte(g, open);
  fill(g, "", sep, item, last - 1);
  g->end = last;
  emitByte(g, close);
}

size_t buildRandomShape(unsigned long long seed, char* out) {
  const size_t last = shapeBodySize - 1;  // where the reply object's '}' goes
  struct gen g = {.state = seed, .out = out, .end = last};
  switch (below(&g, 4)) {
    case 0: result(&g, '[', ",", element, ']', last); break;
    case 1: result(&g, '{', ",", member, '}', last); break;
    case 2: result(&g, '"', "", character, '"', last); break;
    default:
      emit(&g, "{\"result\":", 10);
      if (!append(&g, "", element, 1024)) emit(&g, "null", 4);
      fill(&g, ",", ",", sibling, last);
      break;
  }
  memset(out + g.n, ' ', last - g.n);
  out[last] = '}';
  return shapeBodySize;
}
