#include "wb/discover.h"

#include <algorithm>
#include <system_error>

#include "json/utf8.h"
#include "platform/data_folder.h"
#include "platform/files.h"
#include "wb/wb_base.h"

namespace wb {
namespace {

namespace fs = std::filesystem;

constexpr int kDeepestLevel = 5;
constexpr std::size_t kEnoughBases = 12;
constexpr int kEntriesPerFolder = 300;

// A path as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& path) {
  return utf8::repaired(platform::utf8_of(path));
}

// ASCII lower-casing gives the same answer as full Unicode lower-casing here: no other
// character lower-cases into the markers' letters.
bool is_marked(std::string name) {
  std::ranges::transform(name, name.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return name.find("wildberr") != std::string::npos || name.find("wb_pvz") != std::string::npos ||
         name.find("wb-pvz") != std::string::npos || name == "wb";
}

// The part after the last "."; a name whose only "." comes first has none.
bool has_base_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return extension == "sqlite3" || extension == "sqlite" || extension == "db";
}

}  // namespace

void find_wb_bases(const fs::path& folder, int level, std::vector<std::string>& found) {
  if (level > kDeepestLevel || found.size() >= kEnoughBases) return;
  std::error_code error;
  int examined = 0;
  for (fs::directory_iterator entry(folder, error), end;
       !error && entry != end && examined < kEntriesPerFolder; entry.increment(error)) {
    std::error_code entry_error;
    const auto status = entry->symlink_status(entry_error);
    if (entry_error) continue;
    ++examined;
    if (fs::is_directory(status)) {
      if (!platform::is_link(entry->path())) find_wb_bases(entry->path(), level + 1, found);
      continue;
    }
    const std::string path = path_text(entry->path());
    if (has_base_extension(path_text(entry->path().filename())) && test_wb_base(path)) {
      found.push_back(path);
    }
  }
}

std::vector<std::string> discover_wb_bases() {
  std::vector<std::string> found;
  for (const auto& root : platform::app_data_folders()) {
    // A folder named by bytes that are not UTF-8 is not searched.
    if (!utf8::is_valid(platform::utf8_of(root))) continue;
    std::error_code error;
    for (fs::directory_iterator entry(root, error), end; !error && entry != end;
         entry.increment(error)) {
      if (is_marked(path_text(entry->path().filename()))) find_wb_bases(entry->path(), 0, found);
    }
  }
  std::ranges::sort(found);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::optional<std::string> pick_wb_base(platform::Shell& shell) {
  auto chosen = shell.open_file_dialog(
      {.title = "Выберите локальную базу Wildberries",
       .filters = {{"База SQLite", {"db", "sqlite", "sqlite3"}}, {"Все файлы", {"*"}}}});
  if (!chosen || !*chosen) return std::nullopt;
  return **chosen;
}

}  // namespace wb
