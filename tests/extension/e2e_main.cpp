// `kavitel` as the end-to-end tests run it. With KAVITEL_E2E_SPOKEN set, its system voice is a
// recorder: each text it is asked to speak is appended to that file as one line, and the
// speech counts as done. It also takes from the environment one more page script
// (KAVITEL_E2E_SCRIPT, a file) and an update server with its key and the CA of its certificate
// (KAVITEL_E2E_UPDATE_BASE, KAVITEL_E2E_UPDATE_KEY, KAVITEL_E2E_UPDATE_CA). Built with
// KV_E2E_VERSION it reports that version.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "main/app.h"
#include "support/testing.h"

namespace {

class RecordingSpeech final : public platform::Speech {
 public:
  explicit RecordingSpeech(std::string path) : path_(std::move(path)) {}

  std::expected<void, platform::SpeechFailure> speak(std::string_view text) override {
    // One write per text in append mode: a reader never sees half a line.
    std::string line = std::string(text) + "\n";
    int file = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) return std::unexpected(platform::SpeechFailure::unavailable);
    bool written = ::write(file, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(file);
    if (!written) return std::unexpected(platform::SpeechFailure::failed);
    return {};
  }

 private:
  std::string path_;
};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  app::TestHooks hooks;
  if (const char* spoken = std::getenv("KAVITEL_E2E_SPOKEN")) {
    hooks.speech = std::make_shared<RecordingSpeech>(spoken);
  }
  if (const auto script = environment("KAVITEL_E2E_SCRIPT"); !script.empty()) {
    hooks.page_scripts.push_back(kvtest::read_file(script));
  }
  if (const auto base = environment("KAVITEL_E2E_UPDATE_BASE"); !base.empty()) {
    hooks.update_server =
        app::TestHooks::UpdateServer{.base_url = base,
                                     .public_key = environment("KAVITEL_E2E_UPDATE_KEY"),
                                     .ca_file = environment("KAVITEL_E2E_UPDATE_CA")};
  }
#ifdef KV_E2E_VERSION
  hooks.version = KV_E2E_VERSION;
#endif
  return app::app_main({argv, argv + argc}, hooks);
}
