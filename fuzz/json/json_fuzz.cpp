// Any text: the reader either refuses it with a message or gives a value that writes back
// to text the reader accepts again, unchanged.
#include <cstdlib>
#include <string_view>

#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  if (!value) {
    if (value.error().empty()) std::abort();
    return 0;
  }
  std::string compact = json::write_compact(*value);
  auto again = json::parse(compact);
  if (!again || json::write_compact(*again) != compact) std::abort();
  auto pretty = json::parse(json::write_pretty(value->normalized()));
  if (!pretty) std::abort();
  return 0;
}
