// Any bytes as "polka-settings.json" and as "polka-state.json": no crash, and a state that reads
// is written back in a form that reads again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../support/scratch.h"
#include "polka/shelf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto& folder = fuzzing::scratch_folder();
  fuzzing::put_file(folder / "polka-settings.json", text);
  fuzzing::put_file(folder / polka::kPolkaStateFile, text);
  (void)polka::load_polka_settings(folder, polka::Config{});
  auto saved = polka::read_polka_state(folder);
  if (!saved) return 0;
  if (!polka::write_polka_state_json(folder / polka::kPolkaStateFile, *saved)) std::abort();
  if (!polka::read_polka_state(folder)) std::abort();
  return 0;
}
