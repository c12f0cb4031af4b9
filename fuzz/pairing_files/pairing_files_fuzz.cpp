// Any bytes as "clients.json" and as "native-auth.json", read as the program reads them at
// start (and the native host reads the secret): no crash, and a client list that reads is
// written back in a form that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../support/scratch.h"
#include "clients/clients.h"
#include "datafiles/datafiles.h"
#include "json/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto& folder = fuzzing::scratch_folder();
  fuzzing::put_file(folder / "native-auth.json", text);
  (void)datafiles::read_json_file<std::string>(folder / "native-auth.json", json::read_string);

  fuzzing::put_file(folder / "clients.json", text);
  auto clients = clients::read_clients_json(folder / "clients.json");
  if (!clients) return 0;
  if (!clients::write_clients_json(folder / "clients.json", *clients)) std::abort();
  auto again = clients::read_clients_json(folder / "clients.json");
  if (!again || *again != *clients) std::abort();
  return 0;
}
