#include "platform/std_streams.h"

namespace platform {

// Here the streams never translate bytes.
void use_binary_std_streams() {}

}  // namespace platform
