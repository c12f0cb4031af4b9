// `kavitel` as the end-to-end tests run it. With KAVITEL_E2E_SPOKEN set, its system voice is a
// recorder: each text it is asked to speak is appended to that file as one line, and the
// speech counts as done.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "main/app.h"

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

}  // namespace

int main(int argc, char** argv) {
  app::TestHooks hooks;
  if (const char* spoken = std::getenv("KAVITEL_E2E_SPOKEN")) {
    hooks.speech = std::make_shared<RecordingSpeech>(spoken);
  }
  return app::app_main({argv, argv + argc}, hooks);
}
