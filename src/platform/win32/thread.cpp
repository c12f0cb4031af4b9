#include "platform/thread.h"

#include <windows.h>

#include "platform/os_error.h"
#include "platform/win32/handle.h"
#include "platform/win32/last_error.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

struct Start {
  std::wstring name;
  const std::function<void()>* body;
};

// Windows 10's SetThreadDescription, looked up at run time: mingw-w64's import library lacks it.
void name_thread(const std::wstring& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, const wchar_t*);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) set_description(GetCurrentThread(), name.c_str());
}

DWORD WINAPI run_start(void* arg) {
  const auto* start = static_cast<const Start*>(arg);
  name_thread(start->name);
  (*start->body)();
  return 0;
}

}  // namespace

std::expected<void, std::string> run_thread_and_wait(std::string_view name, std::size_t stack_size,
                                                     const std::function<void()>& body) {
  Start start{win32::wide_of(name), &body};
  // The size reserves the stack's address space; pages are committed as the stack grows.
  win32::Handle thread(CreateThread(nullptr, stack_size, run_start, &start,
                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return std::unexpected(win32::last_error_text());
  WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

}  // namespace platform
