// Prints what the desktop shows in words: the text of every visible top-level window and of its
// child windows, one line each (a message box: its caption, its text, its buttons).
//   window_texts
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win32/wide.h"

namespace {

void print_text(HWND window) {
  wchar_t text[1024];
  const int length = GetWindowTextW(window, text, 1024);
  if (length <= 0) return;
  const std::string line = platform::win32::utf8_of_wide(std::wstring_view(text, length)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

BOOL CALLBACK child(HWND window, LPARAM) {
  print_text(window);
  return TRUE;
}

BOOL CALLBACK top(HWND window, LPARAM) {
  if (!IsWindowVisible(window)) return TRUE;
  print_text(window);
  EnumChildWindows(window, child, 0);
  return TRUE;
}

}  // namespace

int main() {
  EnumWindows(top, 0);
  return 0;
}
