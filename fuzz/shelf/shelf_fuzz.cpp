// Any bytes as the bodies the extension posts to the shelf routes: the page snapshot (with its
// items), the voice result, and the snapshot's intake into a fresh shelf, whose written state
// must read back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../support/scratch.h"
#include "json/json.h"
#include "polka/shelf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)polka::read_voice_result(body);
  if (auto value = json::parse(body)) {
    (void)polka::read_item(*value);
    if (value->is_array()) {
      for (const auto& element : value->as_array()) (void)polka::read_item(element);
    }
  }
  auto snapshot = polka::read_polka_snapshot(body);
  if (!snapshot) return 0;
  polka::Shelf shelf;
  shelf.data_dir = fuzzing::scratch_folder();
  auto taken = polka::handle_polka_snapshot(shelf, *snapshot, 1'700'000'000);
  if (!taken) return 0;  // refused by its checks
  auto saved = polka::read_polka_state(shelf.data_dir);
  if (!saved) std::abort();  // a state written that the next start could not read
  return 0;
}
