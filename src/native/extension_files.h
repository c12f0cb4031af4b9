// The browser extension as compiled in: generated from extension/ at build time with the Ozon
// origins of this build (tools/ui_asset_gen). Each program links one such table.
#pragma once

#include <span>
#include <string_view>

namespace native {

struct ExtensionFile {
  std::string_view name;  // relative, "/" between folders
  std::string_view contents;
};

// The twenty files, "manifest.json" first and the icons last.
std::span<const ExtensionFile> extension_files();
// The manifest's version: the application's own.
std::string_view extension_version();
// The Ozon pickup-point web application's origin ("https://host").
std::string_view ozon_origin();

}  // namespace native
