// The programs built beside a test: the children it starts.
#pragma once

#include <windows.h>

#include <filesystem>

inline std::filesystem::path beside_this_test(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  std::filesystem::path self(std::wstring(path, GetModuleFileNameW(nullptr, path, MAX_PATH)));
  return self.parent_path() / name;
}
