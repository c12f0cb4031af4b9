// Any file bytes: the import refuses them with a sentence or gives a picture that passes its
// own check and never exceeds 512 × 512.
#include <cstdlib>
#include <span>

#include "artwork/base64.h"
#include "artwork/import.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string text = base64::encode(std::span(data, size));
  auto picture = convert_artwork(text, "fuzz.png");
  if (!picture) {
    if (picture.error().empty()) std::abort();
    return 0;
  }
  if (picture->width > 512 || picture->height > 512 || !validate_label_picture(*picture)) {
    std::abort();
  }
  return 0;
}
