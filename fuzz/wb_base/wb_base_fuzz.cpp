// Any bytes as the Wildberries application's database file: opened and read as the watcher reads
// it (the data version, then the cell table), which must end in rows or a sentence, never in a
// crash, and never in more rows than the limit.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../support/scratch.h"
#include "wb/wb_base.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = fuzzing::scratch_folder() / "wb.db";
  fuzzing::put_file(path, std::string_view(reinterpret_cast<const char*>(data), size));
  auto base = wb::open_wb_base(path.string());
  if (!base) return 0;
  (void)wb::read_data_version(*base);
  auto rows = wb::check_wb_schema(*base);
  if (rows && rows->size() > wb::kWbRowLimit) std::abort();
  (void)wb::test_wb_base(path.string());
  return 0;
}
