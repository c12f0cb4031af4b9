// The message boxes open on the desktop, as the tests see them: `message_boxes list` prints each
// box's caption and text ("<caption>\t<text>", one box a line, UTF-8); `message_boxes ok` presses
// OK on each.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/std_streams.h"
#include "platform/win32/wide.h"

namespace {

std::wstring text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), text.size())));
  return text;
}

// The box's message: its text control (the icon's has no text).
BOOL CALLBACK take_message(HWND control, LPARAM message) {
  wchar_t name[16] = {};
  GetClassNameW(control, name, 16);
  if (std::wstring(name) != L"Static" || GetWindowTextLengthW(control) == 0) return TRUE;
  *reinterpret_cast<std::wstring*>(message) = text_of(control);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc == 2 ? argv[1] : "";
  if (command != "list" && command != "ok") {
    std::fprintf(stderr, "usage: message_boxes list|ok\n");
    return 2;
  }
  platform::use_binary_std_streams();
  // Message boxes are dialogs of the system's dialog class.
  for (HWND box = nullptr; (box = FindWindowExW(nullptr, box, L"#32770", nullptr)) != nullptr;) {
    if (!IsWindowVisible(box)) continue;
    if (command == "ok") {
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      continue;
    }
    std::wstring message;
    EnumChildWindows(box, take_message, reinterpret_cast<LPARAM>(&message));
    const std::string line = platform::win32::utf8_of_wide(text_of(box) + L"\t" + message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return 0;
}
