// Label rendering, the preview and the picture import at the sizes operators use.
#include <benchmark/benchmark.h>

#include "artwork/import.h"
#include "artwork/pictures.h"  // tests/artwork
#include "printing/preview.h"
#include "printing/render.h"

namespace {

state::PrintRequest request(std::string code) {
  return state::PrintRequest{"bench", "12-7", std::move(code), "manual", 1, std::nullopt};
}

void render(benchmark::State& state, const state::PrintProfile& profile,
            const state::PrintRequest& req) {
  for (auto _ : state) {
    auto label = printing::render_label(profile, req, true);
    if (!label) state.SkipWithError(label.error().c_str());
    benchmark::DoNotOptimize(label);
  }
}

void DefaultLabelWithBarcode(benchmark::State& state) {
  render(state, state::PrintProfile{}, request("4607001234567"));
}
BENCHMARK(DefaultLabelWithBarcode)->Unit(benchmark::kMillisecond);

void DefaultLabelWithQrCode(benchmark::State& state) {
  render(state, state::PrintProfile{.code_mode = state::CodeMode::qr_right},
         request("4607001234567"));
}
BENCHMARK(DefaultLabelWithQrCode)->Unit(benchmark::kMillisecond);

void Label100x150At300Dpi(benchmark::State& state) {
  render(
      state,
      state::PrintProfile{
          .width_mm = 100, .height_mm = 150, .dpi = 300, .label_style = state::LabelStyle::frame},
      request("4607001234567"));
}
BENCHMARK(Label100x150At300Dpi)->Unit(benchmark::kMillisecond);

void PreviewWithPng(benchmark::State& state) {
  const state::PrintProfiles profiles = state::default_print_profiles();
  const state::PrintRequest req = request("4607001234567");
  for (auto _ : state) {
    auto url = printing::render_preview(profiles, req);
    if (!url) state.SkipWithError(url.error().c_str());
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(PreviewWithPng)->Unit(benchmark::kMillisecond);

void ImportPng4096(benchmark::State& state) {
  const auto pixels = pictures::pixels(4096, 4096, [](auto x, auto y) {
    return pictures::Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 40, 255};
  });
  const std::string data = pictures::base64_of(pictures::png(4096, 4096, pixels));
  for (auto _ : state) {
    auto picture = convert_artwork(data, "big.png");
    if (!picture) state.SkipWithError(picture.error().c_str());
    benchmark::DoNotOptimize(picture);
  }
}
BENCHMARK(ImportPng4096)->Unit(benchmark::kMillisecond);

}  // namespace
