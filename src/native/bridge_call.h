// The host's HTTP call to the bridge on the loopback address.
#pragma once

#include <string_view>

#include "platform/http_client.h"

namespace native {

// POST "/v1/native-pair" with the extension id and the secret, only when this program of this
// user holds the port (no answer otherwise): 2 s for the whole request, no redirects and no
// proxy whatever the system or the environment says (the secret stays on the loopback address),
// an answer of at most 64 KiB.
platform::HttpAnswer native_pair(std::string_view extension_id, std::string_view secret);

}  // namespace native
