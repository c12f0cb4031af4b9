// Any bytes as "polka-settings.json", as "polka-state.json" and as the records of the state's
// journal: no crash, and a state that reads is written back in a form that reads again.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "../support/scratch.h"
#include "polka/shelf.h"

namespace {

void write_back(const std::filesystem::path& folder, const polka::Saved& saved) {
  if (!polka::StateJournal().checkpoint(folder, saved)) std::abort();
  if (!polka::read_polka_state(folder)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto& folder = fuzzing::scratch_folder();
  fuzzing::put_file(folder / "polka-settings.json", text);
  fuzzing::put_file(folder / polka::kPolkaStateFile, text);
  (void)polka::load_polka_settings(folder, polka::Config{});
  if (auto saved = polka::read_polka_state(folder)) write_back(folder, *saved);

  // After the header of an empty state's journal, any bytes: a line that does not read, or a
  // record that does not apply, is skipped, and the state still reads.
  write_back(folder, polka::Saved{});
  const auto journal = folder / "polka-state.journal";
  std::ifstream in(journal, std::ios::binary);
  const std::string header((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fuzzing::put_file(journal, header + std::string(text));
  auto replayed = polka::read_polka_state(folder);
  if (!replayed) std::abort();
  write_back(folder, *replayed);
  return 0;
}
