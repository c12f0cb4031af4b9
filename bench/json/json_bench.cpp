// The JSON text of a label picture: a 512 x 512 picture's 44 KB of Base64, written as a string
// (every snapshot and "jobs.json" carry it once per job), read back, and checked as UTF-8.
#include <benchmark/benchmark.h>

#include <string>

#include "json/json.h"
#include "json/utf8.h"
#include "support/testing.h"

namespace {

void BM_WriteBase64String(benchmark::State& bench) {
  const std::string picture = kvtest::large_picture_base64();
  std::string out;
  for (auto _ : bench) {
    out.clear();
    json::append_string(out, picture);
    benchmark::DoNotOptimize(out.data());
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * picture.size()));
}
BENCHMARK(BM_WriteBase64String);

void BM_ParseBase64String(benchmark::State& bench) {
  const std::string text = json::quote(kvtest::large_picture_base64());
  for (auto _ : bench) {
    auto value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * text.size()));
}
BENCHMARK(BM_ParseBase64String);

void BM_ValidateBase64Utf8(benchmark::State& bench) {
  const std::string picture = kvtest::large_picture_base64();
  for (auto _ : bench) benchmark::DoNotOptimize(utf8::is_valid(picture));
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * picture.size()));
}
BENCHMARK(BM_ValidateBase64Utf8);

}  // namespace
