// The system's file dialogs: IFileOpenDialog and IFileSaveDialog.
#pragma once

#include <windows.h>

#include "platform/shell.h"

namespace platform::win32 {

// Shows the open dialog, or with `save` the save dialog, owned by `owner` (nullptr: none) and
// waits until the user answers: the chosen path as UTF-8 (a lone surrogate as U+FFFD), nothing
// when cancelled, or a sentence with the system's description. Callable from any thread: the
// dialog needs a single-threaded COM apartment, which it joins on this thread, or, when the thread
// belongs to the multithreaded apartment, finds on a thread of its own.
FileChoice show_file_dialog(HWND owner, const FileDialog& dialog, bool save);

}  // namespace platform::win32
