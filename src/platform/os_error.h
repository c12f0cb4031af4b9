// Error texts for failed operating-system calls.
#pragma once

#include <string>

namespace platform {

// The system's message for an error code, then " (os error N)".
std::string os_error_text(int code);

}  // namespace platform
