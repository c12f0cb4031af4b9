// Small helpers shared by the tests.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// What may stand at a data file's path and cannot be read as one, each with its name and what
// puts it at a path: a folder, and (not on Windows) a pipe without a writer.
using PathMaker = std::function<void(const std::filesystem::path&)>;
std::vector<std::pair<std::string, PathMaker>> unreadable_entries();

// The Base64 text of a 512 x 512 label picture (512 rows of 64 bytes), the largest a profile
// takes, with a pattern so that the text does not repeat.
std::string large_picture_base64();

// The folder of committed test fixtures (tests/fixtures).
std::filesystem::path fixtures_dir();

// Sets the process's environment variable to UTF-8 `value` (UTF-16 on Windows, so that no
// character outside the ANSI code page is lost), or removes it.
void set_variable(const std::string& name, const std::string& value);
void unset_variable(const std::string& name);

// An update key of the build setting's form holding a usable Ed25519 key (the curve's base
// point), for checks that never get as far as a signature.
inline constexpr char usable_update_key[] =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHRlc3Qga2V5ClJXUUJBZ01FQlFZSENGaG1abVptWm1abVptWm1abVptWm1abVptWm1abV"
    "pt"
    "Wm1abVptWm1abVptCg==";

}  // namespace kvtest
