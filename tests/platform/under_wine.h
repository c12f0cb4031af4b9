// Whether the tests run under wine, whose system libraries leave some Windows services out.
#pragma once

#include <windows.h>

inline bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
