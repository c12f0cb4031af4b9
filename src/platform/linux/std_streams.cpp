#include "platform/std_streams.h"

#include <csignal>

namespace platform {

// Here the streams never translate bytes.
void use_binary_std_streams() {}

void survive_closed_pipes() {
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform
