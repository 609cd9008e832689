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
// every other one is a body of exactly shapeBodySize bytes.
extern const char* const shapeNames[];

// Writes the body of the named shape into out, which holds shapeBodySize
// bytes, and returns its length; 0 for a name it does not know.
size_t buildShape(const char* name, char* out);

#ifdef __cplusplus
}
#endif

#endif
