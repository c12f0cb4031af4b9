// The extension written out: the unpacked folder the operator loads into the browser, kept
// current file by file, and a ZIP archive of the same files.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "native/extension_files.h"

namespace native {

struct ExtensionPackage {
  std::string folder;   // full path of "Ozon extension"
  std::string archive;  // full path of "Kavitel-Ozon-extension.zip"
  std::string version;
};

// Writes one file whole; the atomic write of the data files unless a test watches the order.
using FileWriter =
    std::function<std::expected<void, std::string>(const std::filesystem::path&, std::string_view)>;

// The files as a ZIP archive: stored entries in table order, fixed date, UTF-8 names, so the
// same files always give the same bytes.
std::string build_extension_zip(std::span<const ExtensionFile> files = extension_files());

// Brings "<data_dir>/Ozon extension" up to date (only files that differ are written, the
// manifest last, other files left alone) and rewrites "<data_dir>/Kavitel-Ozon-extension.zip".
// Calls follow one another. Failure: one sentence; the files written before it stay.
std::expected<ExtensionPackage, std::string> write_extension_package(
    const std::filesystem::path& data_dir, std::span<const ExtensionFile> files = extension_files(),
    const FileWriter& write = {});

// Writes the archive to a place the operator chose, replacing a file there only once the whole
// archive is written. Failure: "Не удалось сохранить архив: " and the system's text.
std::expected<void, std::string> write_extension_zip(const std::filesystem::path& path);

}  // namespace native
