#include "shapes.h"

#include <stdio.h>
#include <string.h>

const char* const shapeNames[] = {"small", "string", "numbers", "members", "escapes", "utf8", "nested", NULL};

struct body {
  char* p;
  size_t n;
  size_t room;  // bytes left for the units, the close and the final '}' kept aside
};

static int put(struct body* b, const char* s, size_t k) {
  if (k > b->room) return 0;
  memcpy(b->p + b->n, s, k);
  b->n += k;
  b->room -= k;
  return 1;
}

// Unit i of a shape, written into unit; its length, or 0 when none fits in
// `room` (the shape is then full).
typedef size_t (*unitFn)(size_t i, size_t room, char* unit);

static size_t text(size_t i, size_t room, char* unit) {
  static const char fox[] = "The quick brown fox jumps over the lazy dog. ";
  (void)room;
  unit[0] = fox[i % (sizeof fox - 1)];
  return 1;
}

// Every kind of escape, and a surrogate pair, with hardly a plain byte.
static size_t escapes(size_t i, size_t room, char* unit) {
  static const char all[] = "\\n\\\"\\\\\\/\\t\\u00e9\\u2028\\ud83d\\ude00\\b\\f\\r";
  (void)i;
  if (room < sizeof all - 1) return 0;
  memcpy(unit, all, sizeof all - 1);
  return sizeof all - 1;
}

// Two-, three- and four-byte characters, with ASCII only between words.
static size_t utf8(size_t i, size_t room, char* unit) {
  static const char* const words[] = {"Ελληνικά ", "日本語の文章 ", "😀🎉", "кириллица ", "Ünïcödé—„text“ "};
  const char* w = words[i % 5];
  const size_t k = strlen(w);
  if (room < k) return 0;
  memcpy(unit, w, k);
  return k;
}

static size_t number(size_t i, size_t room, char* unit) {
  static const char* const forms[] = {"0", "-17", "3.25", "6.02e23", "123456789", "-0.5E-3"};
  const int k = snprintf(unit, 64, "%s%s", i == 0 ? "" : ",", forms[i % 6]);
  return (size_t)k <= room ? (size_t)k : 0;
}

static size_t member(size_t i, size_t room, char* unit) {
  static const char* const values[] = {"1", "\"v\"", "true", "null", "-2.5", "[]"};
  const int k = snprintf(unit, 64, "%s\"k%zu\":%s", i == 0 ? "" : ",", i, values[i % 6]);
  return (size_t)k <= room ? (size_t)k : 0;
}

// Chains of objects within arrays, a thousand pairs deep, one after another.
static size_t nest(size_t i, size_t room, char* unit) {
  static const char open[] = "{\"a\":[";
  const size_t comma = i == 0 ? 0 : 1;
  if (room < comma + 9) return 0;
  size_t depth = (room - comma - 1) / 8;
  if (depth > 1000) depth = 1000;
  char* p = unit;
  if (comma != 0) *p++ = ',';
  for (size_t d = 0; d < depth; ++d, p += 6) memcpy(p, open, 6);
  *p++ = '0';
  for (size_t d = 0; d < depth; ++d, p += 2) memcpy(p, "]}", 2);
  return (size_t)(p - unit);
}

static size_t build(char* out, const char* open, const char* close, unitFn next) {
  static char unit[16384];
  static const char head[] = "{\"result\":";
  struct body b = {out, 0, shapeBodySize - strlen(close) - 1};
  put(&b, head, sizeof head - 1);
  put(&b, open, strlen(open));
  for (size_t i = 0;; ++i) {
    const size_t k = next(i, b.room, unit);
    if (k == 0 || !put(&b, unit, k)) break;
  }
  b.room += strlen(close) + 1;
  put(&b, close, strlen(close));
  while (b.room > 1) put(&b, " ", 1);  // whitespace inside the reply object
  put(&b, "}", 1);
  return b.n;
}

size_t buildShape(const char* name, char* out) {
  if (strcmp(name, "small") == 0) {
    static const char pong[] = "{\"result\":\"pong\"}";
    memcpy(out, pong, sizeof pong - 1);
    return sizeof pong - 1;
  }
  if (strcmp(name, "string") == 0) return build(out, "\"", "\"", text);
  if (strcmp(name, "numbers") == 0) return build(out, "[", "]", number);
  if (strcmp(name, "members") == 0) return build(out, "{", "}", member);
  if (strcmp(name, "escapes") == 0) return build(out, "\"", "\"", escapes);
  if (strcmp(name, "utf8") == 0) return build(out, "\"", "\"", utf8);
  if (strcmp(name, "nested") == 0) return build(out, "[", "]", nest);
  return 0;
}
