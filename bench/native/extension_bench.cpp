// The extension written out at every start on the main thread: over an unchanged folder only the
// comparison and the archive's rewrite remain.
#include <benchmark/benchmark.h>

#include "native/extension_package.h"
#include "support/testing.h"

namespace {

void WriteExtensionPackageUnchanged(benchmark::State& state) {
  kvtest::TempDir dir;
  if (!native::write_extension_package(dir.path())) state.SkipWithError("first write failed");
  for (auto _ : state) {
    auto package = native::write_extension_package(dir.path());
    if (!package) state.SkipWithError(package.error().c_str());
    benchmark::DoNotOptimize(package);
  }
}
BENCHMARK(WriteExtensionPackageUnchanged)->Unit(benchmark::kMillisecond);

void BuildExtensionZip(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(native::build_extension_zip());
}
BENCHMARK(BuildExtensionZip)->Unit(benchmark::kMicrosecond);

}  // namespace
