#include "support/testing.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kvtest {

#ifdef _WIN32
namespace {
// Under wine a test process has been seen to end at once with no output at all. Unbuffered, its
// output shows how far it got, rather than staying in the buffer of a piped stdout.
const bool kUnbufferedOutput = std::setvbuf(stdout, nullptr, _IONBF, 0) == 0;
}  // namespace
#endif

// A random name made anew until no folder of that name exists (std::filesystem has no mkdtemp).
TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate =
        std::filesystem::temp_directory_path() / ("kavitel-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no free name for a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string large_picture_base64() {
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  for (std::size_t i = 0; i < 512 * 64 / 3 * 4; ++i) base64 += alphabet[(i * 7 + i / 64) % 64];
  return base64 + "AAA=";
}

#ifdef _WIN32
namespace {

std::wstring wide(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

}  // namespace

void set_variable(const std::string& name, const std::string& value) {
  _wputenv_s(wide(name).c_str(), wide(value).c_str());
}

// An empty value removes the variable there.
void unset_variable(const std::string& name) {
  _wputenv_s(wide(name).c_str(), L"");
}
#else
void set_variable(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

void unset_variable(const std::string& name) {
  unsetenv(name.c_str());
}
#endif

std::filesystem::path fixtures_dir() {
  return std::filesystem::path(KV_SOURCE_DIR) / "tests" / "fixtures";
}

std::vector<std::pair<std::string, PathMaker>> unreadable_entries() {
  std::vector<std::pair<std::string, PathMaker>> entries{
      {"a folder",
       [](const std::filesystem::path& path) { std::filesystem::create_directory(path); }}};
#ifndef _WIN32
  entries.emplace_back("a pipe", [](const std::filesystem::path& path) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  });
#endif
  return entries;
}

}  // namespace kvtest
