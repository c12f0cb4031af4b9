// Label rendering, the preview and the picture import at the sizes operators use, and the
// import of hostile pictures.
#include <benchmark/benchmark.h>

#include "artwork/hostile.h"  // tests/artwork
#include "artwork/import.h"
#include "artwork/pictures.h"  // tests/artwork
#include "printing/preview.h"
#include "printing/render.h"

namespace {

// Only the code text differs between callers, so timings compare on the same label value and
// source.
state::PrintRequest request(std::string code) {
  return state::PrintRequest{"bench", "12-7", std::move(code), "manual", 1, std::nullopt};
}

// Times render_label alone: the profile and request are built by the caller before the loop
// starts. A failed render marks the run as an error, so its time is not reported as a valid
// result.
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
  // Only code_mode departs from the default profile, so the gap to DefaultLabelWithBarcode is the
  // cost of the QR layout.
  render(state, state::PrintProfile{.code_mode = state::CodeMode::qr_right},
         request("4607001234567"));
}
BENCHMARK(DefaultLabelWithQrCode)->Unit(benchmark::kMillisecond);

void Label100x150At300Dpi(benchmark::State& state) {
  // At 300 dpi, 100 x 150 mm is about 1181 x 1772 dots (100 / 25.4 * 300), some 2.1 million in
  // all.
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
  // The casts keep the low eight bits, so the gradient repeats every 256 pixels: x = 300 gives red
  // 44.
  const auto pixels = pictures::pixels(4096, 4096, [](auto x, auto y) {
    return pictures::Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 40, 255};
  });
  // Encoded once, outside the timed loop; each iteration starts from the Base64 text.
  const std::string data = pictures::base64_of(pictures::png(4096, 4096, pixels));
  for (auto _ : state) {
    auto picture = convert_artwork(data, "big.png");
    if (!picture) state.SkipWithError(picture.error().c_str());
    benchmark::DoNotOptimize(picture);
  }
}
BENCHMARK(ImportPng4096)->Unit(benchmark::kMillisecond);

// Small files that would keep a decoder busy for long are refused (or, for texts, skipped)
// within a second each.
void ImportHostile(benchmark::State& state, const std::string& file, bool refused) {
  const std::string data = pictures::base64_of(file);
  for (auto _ : state) {
    auto picture = convert_artwork(data, "hostile");
    // Equality means the wrong outcome: a picture where refusal was expected (true == true), or
    // none where one was expected (false == false).
    if (picture.has_value() == refused) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(picture);
  }
  // Size of the raw file; the Base64 text handed to the import is about a third longer.
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
// The captured arguments are evaluated at each call of ImportHostile, before its loop, so building
// the file is not timed.
BENCHMARK_CAPTURE(ImportHostile, png_4000_mib_zeros_after_rows,
                  hostile::png_with_trailing_zeros(64, 64, 4000), true)
    ->Unit(benchmark::kMillisecond);
// 984 chunks of 4 MiB come to 3,936 MiB of text around an 8 x 8 picture, which must still import,
// hence false.
BENCHMARK_CAPTURE(ImportHostile, png_984_text_chunks_of_4_mib,
                  hostile::png_with_text(pictures::png(8, 8, pictures::Rgba{0, 0, 0, 255}), 984, 4),
                  false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ImportHostile, jpeg_64x64_100000_scans,
                  hostile::jpeg_with_repeated_scans(64, 100'000), true)
    ->Unit(benchmark::kMillisecond);
// If every scan visited every pixel, this would be about 16.8 billion visits, against 410 million
// for the 64 x 64 case.
BENCHMARK_CAPTURE(ImportHostile, jpeg_4096x4096_1000_scans,
                  hostile::jpeg_with_repeated_scans(4096, 1000), true)
    ->Unit(benchmark::kMillisecond);
// ImportPng4096 expects a PNG of these same dimensions to import, so this case checks a refusal
// that size alone does not explain.
BENCHMARK_CAPTURE(ImportHostile, webp_lossless_4096x4096, hostile::lossless_webp(4096, 4096), true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
