// Any bytes as the update server's answers: the manifest, the package address against the
// endpoint (the first line the endpoint, the rest the address), and the package's signature
// (the whole input, beside a key of this target's own), and as the key itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/semver.h"
#include "updates/manifest.h"
#include "updates/signature.h"

namespace {

// The public key whose signatures of "package bytes" for version 1.0.0 are in the seeds.
constexpr std::string_view kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDYyNTQ4NTFERkRCQjc5MjUKUldRbGVidjlIWVZV"
    "WWtkTTRMYnM2T2RyNktLcTNTZVF5dU5BbE9BdkxRWENUYndRNlBaTTlHR3UK";
constexpr std::string_view kPackage = "package bytes";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto running = config::parse_semver("0.6.3");
  if (!running) std::abort();
  auto manifest = updates::read_manifest(text, *running);
  if (manifest && *manifest) {
    auto offered = config::parse_semver((*manifest)->version);
    if (!offered || !(*running < *offered)) std::abort();  // only a newer version is offered
  }

  const std::size_t line = text.find('\n');
  if (line != std::string_view::npos) {
    (void)updates::package_address_allowed(text.substr(0, line), text.substr(line + 1));
  }
  (void)updates::update_endpoint(text);

  (void)updates::verify_package(kPackage, text, kKey, "1.0.0");
  (void)updates::verify_package(kPackage, text, text, "1.0.0");
  return 0;
}
