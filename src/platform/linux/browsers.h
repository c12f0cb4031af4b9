// The Linux browser look-up with its places given, for tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/browsers.h"

namespace platform {

struct BrowserPlaces {
  std::string search_path;                        // PATH: folders joined by ':'
  std::filesystem::path opt;                      // where vendor packages install ("/opt")
  std::vector<std::filesystem::path> mime_lists;  // mimeapps.list files, most important first
};

// The places of this session: PATH, "/opt" and the XDG mimeapps.list files.
BrowserPlaces session_browser_places();

std::unique_ptr<Browsers> browsers_in(BrowserPlaces places);

}  // namespace platform
