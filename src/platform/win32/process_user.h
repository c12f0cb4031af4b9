// The user a process runs as.
#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

// The SID of the user that `process` runs as, in its text form; empty when it cannot be read
// (the process needs to allow PROCESS_QUERY_LIMITED_INFORMATION).
std::wstring process_user_sid(HANDLE process);

}  // namespace platform::win32
