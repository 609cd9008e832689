// Throughput of the reply reader and the request writer on 64 KiB inputs,
// the size of the largest packet: the shapes a hostile or merely large reply
// can take, and a long token.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "client.hpp"
#include "json.hpp"

namespace {

constexpr std::size_t size64k = std::size_t{64} * 1024;

// {"result":<value>} with the value grown by `more` until the body is 64 KiB.
template <class More>
std::string replyOf(std::string_view open, std::string_view close, More more) {
  std::string body("{\"result\":");
  body.append(open);
  while (body.size() + close.size() + 1 < size64k) more(body, size64k - close.size() - 1 - body.size());
  body.append(close);
  body.push_back('}');
  return body;
}

std::string plainString() {
  return replyOf("\"", "\"", [](std::string& b, std::size_t room) {
    static constexpr std::string_view text = "The quick brown fox jumps over the lazy dog. ";
    b.append(text.substr(0, room));
  });
}

// Every kind of escape, and a surrogate pair, with hardly a plain byte.
std::string escapeHeavy() {
  return replyOf("\"", "\"", [](std::string& b, std::size_t room) {
    static constexpr std::string_view escapes = R"(\n\"\\\/\t\u00e9\u2028\ud83d\ude00\b\f\r)";
    b.append(room >= escapes.size() ? escapes : std::string_view("a").substr(0, room));
  });
}

// Runs nested as deep as the reader allows (the reply object is one level,
// the outer array another), one after another until the body is full.
std::string deeplyNested() {
  return replyOf("[", "]", [](std::string& b, std::size_t room) {
    const std::size_t deepest = zav::maxNestingDepth - 2;
    const std::size_t comma = b.back() == '[' ? 0 : 1;
    const std::size_t depth = room <= comma + 1 ? 0 : std::min(deepest, (room - comma) / 2);
    if (depth == 0) {
      b.append(room, ' ');
      return;
    }
    if (comma != 0) b.push_back(',');
    b.append(depth, '[');
    b.append(depth, ']');
  });
}

std::string numbers() {
  return replyOf("[", "]", [n = 0](std::string& b, std::size_t room) mutable {
    static constexpr std::string_view forms[] = {"0", "-17", "3.25", "6.02e23", "123456789", "-0.5E-3"};
    const std::string_view next = forms[n++ % std::size(forms)];
    const std::size_t comma = b.back() == '[' ? 0 : 1;
    if (comma + next.size() > room) {
      b.append(room, ' ');
      return;
    }
    if (comma != 0) b.push_back(',');
    b.append(next);
  });
}

void readReply(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    (void)_;
    auto text = zav::resultText(body);
    if (!text) {
      state.SkipWithError(text.error().text.c_str());
      break;
    }
    benchmark::DoNotOptimize(text->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}

void BM_ReadPlainString(benchmark::State& state) { readReply(state, plainString()); }
void BM_ReadEscapeHeavy(benchmark::State& state) { readReply(state, escapeHeavy()); }
void BM_ReadDeeplyNested(benchmark::State& state) { readReply(state, deeplyNested()); }
void BM_ReadNumbers(benchmark::State& state) { readReply(state, numbers()); }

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

BENCHMARK(BM_ReadPlainString);
BENCHMARK(BM_ReadEscapeHeavy);
BENCHMARK(BM_ReadDeeplyNested);
BENCHMARK(BM_ReadNumbers);
BENCHMARK(BM_EncodeToken);

BENCHMARK_MAIN();
