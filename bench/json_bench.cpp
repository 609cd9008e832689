// Throughput of the reply reader and the request writer on 64 KiB inputs,
// the size of the largest packet: the shapes a large reply can take
// (bench/shapes.c), and a long token.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client.hpp"
#include "json_reply.hpp"
#include "json_request.hpp"
#include "shapes.h"
#include "test_body.hpp"

namespace {

constexpr std::size_t size64k = std::size_t{64} * 1024;

std::string shape(const char* name) {
  std::string body(shapeBodySize, '\0');
  body.resize(buildShape(name, body.data()));
  return body;
}

// As a run reads a reply: into a packet's storage, decoded there. The copy
// into it stands for the read, which the kernel makes, and is timed too.
// The bodies are read in turn.
void readReplies(benchmark::State& state, const std::vector<std::string>& bodies) {
  zav::PacketBuffer storage;
  zav::Text spill;
  std::size_t next = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    (void)_;
    const std::string& body = bodies[next++ % bodies.size()];
    zav::PacketBody packet = zav::TestBody::in(storage, body);
    auto text = zav::resultTextIn(packet, spill);
    if (!text) {
      state.SkipWithError(text.error().text.c_str());
      break;
    }
    benchmark::DoNotOptimize(text->data());
    bytes += static_cast<std::int64_t>(body.size());
  }
  state.SetBytesProcessed(bytes);
}

// Random documents of many seeds read in turn. A loop over one body lets
// the branch predictor learn that body within a few reads, which no run of
// the program, a fresh process reading a reply once, can do: this is the
// reader as a run pays for it on bytes that follow no pattern.
void BM_ReadUnseen(benchmark::State& state) {
  constexpr unsigned long long seeds = 16;
  std::vector<std::string> bodies;
  for (unsigned long long seed = 1; seed <= seeds; ++seed) {
    std::string body(shapeBodySize, '\0');
    body.resize(buildRandomShape(seed, body.data()));
    bodies.push_back(std::move(body));
  }
  readReplies(state, bodies);
}

// A token of the characters tokens are made of, which need no escape.
void BM_EncodeToken(benchmark::State& state) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string token;
  for (std::size_t i = 0; token.size() < size64k; ++i) token.push_back(alphabet[(i * 37) % alphabet.size()]);
  zav::request req{"add_client", {}};
  req.Params.emplace("token", token);
  req.Params.emplace("uuid", "6f1c8f6e-3d0b-4a59-9d4e-0c2b7a9e5f10");
  for (auto _ : state) {
    (void)_;
    std::string body = zav::encodeRequest(req);
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(token.size()));
}

}  // namespace

BENCHMARK(BM_ReadUnseen);
BENCHMARK(BM_EncodeToken);

// BM_Read/<shape> for every large reply shape the bench server serves.
int main(int argc, char** argv) {
  for (const char* const* name = shapeNames; *name != nullptr; ++name) {
    if (std::string_view(*name) == "small") continue;
    benchmark::RegisterBenchmark(
        (std::string("BM_Read/") + *name).c_str(),
        [bodies = std::vector<std::string>{shape(*name)}](benchmark::State& state) { readReplies(state, bodies); });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
