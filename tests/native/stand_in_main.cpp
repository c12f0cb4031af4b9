// Plays this program for the native host's tests: as the host when the browser starts it, and
// as the started program when the host starts it with "--background". The started program notes
// how it was started in "<LOCALAPPDATA>/started.txt" and serves the bridge from
// "<LOCALAPPDATA>/Kavitel" until it is ended.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bridge/fixture.h"
#include "native/native_host.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;

// "<pid>" then one line per open descriptor: "<fd> <target>".
std::string how_started() {
  std::string text = std::to_string(::getpid()) + "\n";
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto target = fs::read_symlink(entry.path(), error);
    // The listing's own descriptor shows the listed folder.
    if (error || target.string().starts_with("/proc/")) continue;
    text += entry.path().filename().string() + " " + target.string() + "\n";
  }
  return text;
}

int serve_bridge() {
  const fs::path local = std::getenv("LOCALAPPDATA");
  kvtest::write_file(local / "started.txt", how_started());
  auto state = state::load_app_state(local / "Kavitel", false);
  if (!state) return 1;
  bridge::Context context{*state,          std::make_shared<kvtest::FakeApp>(),
                          bridge::kPort,   "0.6.3",
                          KV_EXTENSION_ID, [] { return std::int64_t{1'700'000'000}; }};
  auto server = bridge::Server::open(std::move(context));
  if (!server) return 1;
  return (*server)->run() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string first = argv[1];
  if (first == "--background") return serve_bridge();
  native::native_host_main(first);
  return 0;
}
