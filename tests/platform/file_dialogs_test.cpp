// The system's file dialogs, answered from the test as an operator would: the test finds the
// dialog by its title among this process's windows, types a name into it and presses a button.
#include "platform/win32/shell/file_dialogs.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <future>
#include <thread>

#include "platform/files.h"
#include "platform/win32/wide.h"
#include "support/testing.h"

namespace {

using platform::FileChoice;
using platform::path_from_utf8;
using platform::utf8_of;

struct Search {
  std::wstring text;  // the title of the dialog, or the class of the control
  HWND found = nullptr;
};

BOOL CALLBACK take_dialog(HWND window, LPARAM search_address) {
  auto& search = *reinterpret_cast<Search*>(search_address);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  if (process != GetCurrentProcessId() || !IsWindowVisible(window) || search.text != title) {
    return TRUE;
  }
  search.found = window;
  return FALSE;
}

BOOL CALLBACK take_control(HWND window, LPARAM search_address) {
  auto& search = *reinterpret_cast<Search*>(search_address);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (search.text != name || !IsWindowVisible(window)) return TRUE;
  search.found = window;
  return FALSE;
}

// The dialog titled `title` once it is shown. The wait only guards against a hang.
HWND wait_for_dialog(const std::string& title) {
  Search search{platform::win32::wide_of(title)};
  for (int i = 0; i < 6000 && search.found == nullptr; ++i) {
    EnumWindows(take_dialog, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) Sleep(20);
  }
  return search.found;
}

// The dialog's file name box.
HWND name_box(HWND dialog) {
  Search search{L"Edit"};
  EnumChildWindows(dialog, take_control, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), text.size())));
  return platform::win32::utf8_of_wide(text);
}

// Types `name` into the dialog and presses its OK button, or presses Cancel.
void answer(HWND dialog, const std::optional<std::string>& name) {
  if (name) {
    SendMessageW(name_box(dialog), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(platform::win32::wide_of(*name).c_str()));
  }
  const int button = name ? IDOK : IDCANCEL;
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

const platform::FileDialog kPickBase{
    .title = "Выберите локальную базу Wildberries",
    .filters = {{"База SQLite", {"db", "sqlite", "sqlite3"}}, {"Все файлы", {"*"}}}};
const platform::FileDialog kSaveArchive{
    "Сохранить расширение Ozon", "Kavitel-Ozon-extension.zip", {{"Архив ZIP", {"zip"}}}};

// The dialog on a thread like the command pool's, which has not joined COM, or has joined its
// multithreaded apartment.
std::future<FileChoice> show(const platform::FileDialog& dialog, bool save, bool multithreaded) {
  return std::async(std::launch::async, [&dialog, save, multithreaded] {
    if (multithreaded) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    FileChoice choice = platform::win32::show_file_dialog(nullptr, dialog, save);
    if (multithreaded) CoUninitialize();
    return choice;
  });
}

TEST(FileDialogs, AnOpenDialogGivesTheChosenFileOrNothing) {
  kvtest::TempDir dir;
  const std::filesystem::path base =
      dir.path() / path_from_utf8("Данные WB") / path_from_utf8("база «ПВЗ».sqlite3");
  std::filesystem::create_directories(base.parent_path());
  kvtest::write_file(base, "");
  for (const bool multithreaded : {false, true}) {
    auto chosen = show(kPickBase, false, multithreaded);
    HWND dialog = wait_for_dialog(kPickBase.title);
    ASSERT_NE(dialog, nullptr);
    answer(dialog, utf8_of(base));
    EXPECT_EQ(chosen.get(), FileChoice(utf8_of(base))) << multithreaded;

    auto cancelled = show(kPickBase, false, multithreaded);
    dialog = wait_for_dialog(kPickBase.title);
    ASSERT_NE(dialog, nullptr);
    answer(dialog, std::nullopt);
    EXPECT_EQ(cancelled.get(), FileChoice(std::nullopt)) << multithreaded;
  }
}

TEST(FileDialogs, ASaveDialogProposesTheNameAndAddsTheExtension) {
  kvtest::TempDir dir;
  const std::filesystem::path folder = dir.path() / path_from_utf8("Загрузки");
  std::filesystem::create_directories(folder);
  auto chosen = show(kSaveArchive, true, false);
  HWND dialog = wait_for_dialog(kSaveArchive.title);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(text_of(name_box(dialog)), "Kavitel-Ozon-extension.zip");
  answer(dialog, utf8_of(folder / path_from_utf8("расширение")));
  EXPECT_EQ(chosen.get(), FileChoice(utf8_of(folder / path_from_utf8("расширение.zip"))));
}

}  // namespace
