#include "shapes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char* const shapeNames[] = {"small", "string",   "numbers", "members", "escapes", "utf8",   "nested", "words",
                                  "mixed", "siblings", "tree",    "uescape", "pretty",  "random", NULL};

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

// Bytes of a unit, which is no C string: its length says where it ends.
static char* copy(char* to, const char* from, size_t k) {
  memcpy(to, from, k);
  return to + k;
}

// Unit i of a shape, written into unit; its length, or 0 when none fits in
// `room` (the shape is then full).
typedef size_t (*unitFn)(size_t i, size_t room, char* unit);

// A unit that is the same k bytes every time.
static size_t fixed(const char* bytes, size_t k, size_t room, char* unit) {
  if (room < k) return 0;
  memcpy(unit, bytes, k);
  return k;
}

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
  return fixed(all, sizeof all - 1, room, unit);
}

// Two-, three- and four-byte characters, with ASCII only between words.
static size_t utf8(size_t i, size_t room, char* unit) {
  static const char* const words[] = {"Ελληνικά ", "日本語の文章 ", "😀🎉", "кириллица ", "Ünïcödé—„text“ "};
  const char* w = words[i % 5];
  const size_t k = strlen(w);
  if (room < k) return 0;
  (void)copy(unit, w, k);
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
  for (size_t d = 0; d < depth; ++d) p = copy(p, open, 6);
  *p++ = '0';
  for (size_t d = 0; d < depth; ++d) p = copy(p, "]}", 2);
  return (size_t)(p - unit);
}

// Short strings of non-ASCII characters, one to three of them, so that every
// string ends within a few bytes of where it starts.
static size_t word(size_t i, size_t room, char* unit) {
  static const char* const words[] = {"é", "日本", "ü x", "Ω", "😀", "ñandú", "Ж", "中文字", "ça", "→", "Ünï", "β γ"};
  const int k = snprintf(unit, 64, "%s\"%s\"", i == 0 ? "" : ",", words[i % 12]);
  return (size_t)k <= room ? (size_t)k : 0;
}

// Every kind of value in turn, none the same as the one before.
static size_t mixed(size_t i, size_t room, char* unit) {
  static const char* const values[] = {"1",     "\"a\"", "2.5", "\"bc\"", "true", "null",
                                       "-7e-3", "\"\"",  "0",   "false",  "[]",   "\"d e f\""};
  const int k = snprintf(unit, 64, "%s%s", i == 0 ? "" : ",", values[i % 12]);
  return (size_t)k <= room ? (size_t)k : 0;
}

// Members of the reply object itself, beside "result": some of their names
// begin as "result" or "error" do.
static size_t sibling(size_t i, size_t room, char* unit) {
  static const char* const names[] = {"id", "status", "resultCode", "errors", "r", "elapsed"};
  static const char* const values[] = {"17", "\"ok\"", "0", "null", "\"x\"", "0.25", "false"};
  const int k = snprintf(unit, 64, "\"%s%zu\":%s,", names[i % 6], i, values[i % 7]);
  return (size_t)k <= room ? (size_t)k : 0;
}

// Objects within objects two thousand deep, each holding an array of four
// kinds of value beside the next; what fits after the first chain goes to
// a shorter one.
static size_t tree(size_t i, size_t room, char* unit) {
  static const char level[] = "{\"a\":[1,\"x\",true,null],\"b\":";
  const size_t step = sizeof level - 1 + 1;  // the level and its closing brace
  const size_t comma = i == 0 ? 0 : 1;
  if (room < comma + 4 + step) return 0;
  size_t depth = (room - comma - 4) / step;
  if (depth > 2000) depth = 2000;
  char* p = unit;
  if (comma != 0) *p++ = ',';
  for (size_t d = 0; d < depth; ++d) p = copy(p, level, sizeof level - 1);
  p = copy(p, "null", 4);
  memset(p, '}', depth);
  return (size_t)(p + depth - unit);
}

// A \\u escape, a one-letter escape and an escaped quote, over and over.
static size_t uescape(size_t i, size_t room, char* unit) {
  static const char three[] = "\\u00e9\\n\\\"";
  (void)i;
  return fixed(three, sizeof three - 1, room, unit);
}

// Records as a service prints them for people to read: each member on a
// line of its own, indented by two spaces a level, so that whitespace of
// two kinds lies between nearly every two tokens.
static size_t record(size_t i, size_t room, char* unit) {
  static const char* const tags[] = {"alpha", "beta", "gamma"};
  const int k = snprintf(unit, 512,
                         "%s    {\n      \"id\": %zu,\n      \"name\": \"item %zu\",\n      \"active\": %s,\n"
                         "      \"score\": %zu.%02zu,\n      \"tags\": [\n        \"%s\",\n        \"%s\"\n      ],\n"
                         "      \"owner\": null\n    }",
                         i == 0 ? "" : ",\n", i, i, i % 3 == 0 ? "true" : "false", i % 97, i % 100, tags[i % 3],
                         tags[(i + 1) % 3]);
  return (size_t)k <= room ? (size_t)k : 0;
}

// The body: head, then as many units as fit before close, then whitespace
// inside the reply object up to the full size, and its final '}'.
static size_t build(char* out, const char* head, const char* close, unitFn next) {
  static char unit[65536];
  struct body b = {out, 0, shapeBodySize - strlen(close) - 1};
  put(&b, head, strlen(head));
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

// A body from a file, for a shape the bench does not have: at most the
// largest body, which must be valid for the check of what a run prints.
static size_t readShape(const char* path, char* out) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return 0;
  // One byte more than a body may hold tells a file too long.
  static char room[shapeBodySize + 1];
  const size_t n = fread(room, 1, sizeof room, f);
  const int failed = ferror(f) != 0;
  (void)fclose(f);
  if (failed || n > shapeBodySize) return 0;
  memcpy(out, room, n);
  return n;
}

size_t buildShape(const char* name, char* out) {
  if (strcmp(name, "small") == 0) {
    static const char pong[] = "{\"result\":\"pong\"}";
    memcpy(out, pong, sizeof pong - 1);
    return sizeof pong - 1;
  }
  if (strcmp(name, "string") == 0) return build(out, "{\"result\":\"", "\"", text);
  if (strcmp(name, "numbers") == 0) return build(out, "{\"result\":[", "]", number);
  if (strcmp(name, "members") == 0) return build(out, "{\"result\":{", "}", member);
  if (strcmp(name, "escapes") == 0) return build(out, "{\"result\":\"", "\"", escapes);
  if (strcmp(name, "utf8") == 0) return build(out, "{\"result\":\"", "\"", utf8);
  if (strcmp(name, "nested") == 0) return build(out, "{\"result\":[", "]", nest);
  if (strcmp(name, "words") == 0) return build(out, "{\"result\":[", "]", word);
  if (strcmp(name, "mixed") == 0) return build(out, "{\"result\":[", "]", mixed);
  if (strcmp(name, "siblings") == 0) return build(out, "{", "\"result\":\"ok\"", sibling);
  if (strcmp(name, "tree") == 0) return build(out, "{\"result\":[", "]", tree);
  if (strcmp(name, "uescape") == 0) return build(out, "{\"result\":\"", "\"", uescape);
  if (strcmp(name, "pretty") == 0) return build(out, "{\n  \"result\": [\n", "\n  ]\n", record);
  if (strcmp(name, "random") == 0) return buildRandomShape(randomShapeSeed, out);
  if (strncmp(name, "file:", 5) == 0) return readShape(name + 5, out);
  if (strncmp(name, "random-", 7) == 0) {
    char* end;
    const unsigned long long seed = strtoull(name + 7, &end, 10);
    return *end == '\0' && end != name + 7 ? buildRandomShape(seed, out) : 0;
  }
  return 0;
}
