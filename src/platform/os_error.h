// Error texts for failed operating-system calls.
#pragma once

#include <string>

namespace platform {

// The system's message for an error code, then " (os error N)".
std::string os_error_text(int code);

// The same for the calling thread's last error (errno here, GetLastError on Windows).
int last_os_error();

}  // namespace platform
