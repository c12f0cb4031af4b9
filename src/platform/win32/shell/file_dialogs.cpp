/*
 * Asks the user for one file path through the system's COM dialog. The entry point first joins a
 * COM apartment, starting a helper thread if this one has the wrong kind, then runs the dialog and
 * leaves the apartment. Open and save share one path through the code, differing in the class
 * created, the options and the suggested name and extension. A cancelled dialog yields an empty
 * choice, apart from the errors, which carry a sentence.
 */
#include "platform/win32/shell/file_dialogs.h"

#include <shobjidl.h>

#include <thread>

#include "platform/win32/com_ptr.h"
#include "platform/win32/last_error.h"
#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

std::string failure(HRESULT code) {
  return "Не удалось открыть окно выбора файла: " + hresult_text(code);
}

// "*.db;*.sqlite"; "*" is every file.
std::wstring patterns_of(const FileFilter& filter) {
  std::wstring patterns;
  for (const auto& extension : filter.extensions) {
    if (!patterns.empty()) patterns += L';';
    patterns += extension == "*" ? L"*.*" : L"*." + wide_of(extension);
  }
  return patterns;
}

// The extension a save dialog adds to a name typed without one: the first filter's first.
std::wstring default_extension(const FileDialog& dialog) {
  if (dialog.filters.empty() || dialog.filters.front().extensions.empty()) return {};
  const std::string& first = dialog.filters.front().extensions.front();
  // An empty result makes run_dialog skip SetDefaultExtension, as "*" names no extension to add.
  return first == "*" ? std::wstring() : wide_of(first);
}

FileChoice run_dialog(HWND owner, const FileDialog& dialog, bool save) {
  ComPtr<IFileDialog> chooser;
  HRESULT result = CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr,
                                    CLSCTX_INPROC_SERVER, IID_IFileDialog, chooser.out_void());
  if (FAILED(result)) return std::unexpected(failure(result));

  // The texts stay alive until the dialog has ended.
  std::vector<std::wstring> names, patterns;
  std::vector<COMDLG_FILTERSPEC> filters;
  for (const auto& filter : dialog.filters) {
    names.push_back(wide_of(filter.name));
    patterns.push_back(patterns_of(filter));
  }
  // Pointers are taken only once both vectors have stopped growing: a reallocation moves the
  // strings, and short ones keep their characters inside the object.
  for (std::size_t i = 0; i < names.size(); ++i) {
    filters.push_back({names[i].c_str(), patterns[i].c_str()});
  }
  const std::wstring title = wide_of(dialog.title);
  const std::wstring name = wide_of(dialog.suggested_name);
  const std::wstring extension = default_extension(dialog);

  FILEOPENDIALOGOPTIONS options = 0;
  // The chain stops at the first failure, leaving its code in `result`. Existing options are read
  // first so that the dialog's defaults survive.
  if (FAILED(result = chooser->GetOptions(&options)) ||
      FAILED(result = chooser->SetOptions(options | FOS_FORCEFILESYSTEM |
                                          (save ? FOS_OVERWRITEPROMPT : FOS_FILEMUSTEXIST))) ||
      FAILED(result = chooser->SetTitle(title.c_str())) ||
      (!filters.empty() &&
       FAILED(result = chooser->SetFileTypes(static_cast<UINT>(filters.size()), filters.data()))) ||
      (save && FAILED(result = chooser->SetFileName(name.c_str()))) ||
      (save && !extension.empty() &&
       FAILED(result = chooser->SetDefaultExtension(extension.c_str())))) {
    return std::unexpected(failure(result));
  }

  result = chooser->Show(owner);
  // Cancelling is also a failure code, so it must be tested before FAILED.
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
  ComPtr<IShellItem> item;
  wchar_t* path = nullptr;
  if (FAILED(result) || FAILED(result = chooser->GetResult(item.out())) ||
      FAILED(result = item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
    return std::unexpected(failure(result));
  }
  std::string chosen = utf8_of_wide(path);
  // GetDisplayName allocates the path and the caller frees it, here after the copy.
  CoTaskMemFree(path);
  return chosen;
}

}  // namespace

FileChoice show_file_dialog(HWND owner, const FileDialog& dialog, bool save) {
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (joined == RPC_E_CHANGED_MODE) {
    FileChoice choice;
    // The new thread has no apartment yet, so the nested call can join its own. Waiting in join
    // keeps the captured references valid.
    std::thread([&] { choice = show_file_dialog(owner, dialog, save); }).join();
    return choice;
  }
  if (FAILED(joined)) return std::unexpected(failure(joined));
  FileChoice choice = run_dialog(owner, dialog, save);
  // Balances the successful join, S_FALSE included, after run_dialog's COM pointers have gone out
  // of scope.
  CoUninitialize();
  return choice;
}

}  // namespace platform::win32
