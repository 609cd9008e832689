// Reply bodies of the shapes a large reply can take, shared by the bench
// server and the reader's micro-benchmarks so that both time the same bytes.
#ifndef ZAV_BENCH_SHAPES_H
#define ZAV_BENCH_SHAPES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { shapeBodySize = 65535 };

// The names buildShape knows, ending in NULL. "small" is {"result":"pong"};
// every other one is a body of exactly shapeBodySize bytes. "random" is
// the random document of randomShapeSeed.
extern const char* const shapeNames[];

// Fixed, so that the figures of "random" repeat from run to run.
enum { randomShapeSeed = 19 };

// Writes the body of the named shape into out, which holds shapeBodySize
// bytes, and returns its length; 0 for a name it does not know. Besides
// shapeNames it knows "random-N", the random document of the seed N (a
// decimal number), for shapes that nobody has seen before measuring them,
// and "file:PATH", the body a file holds, of at most shapeBodySize bytes.
size_t buildShape(const char* name, char* out);

// A valid reply of exactly shapeBodySize bytes drawn from the seed: values
// of every kind (strings with escapes and UTF-8, numbers of every form,
// literals, arrays and objects, nesting at random depths, whitespace between
// tokens) in a form the seed chooses too: the result an array or an object
// of such values or one long string, or the reply object holding members of
// its own beside the result. The same seed gives the same bytes everywhere.
size_t buildRandomShape(unsigned long long seed, char* out);

#ifdef __cplusplus
}
#endif

#endif
