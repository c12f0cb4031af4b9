// The voice through libespeak-ng, played on the default sound output.
#include <espeak-ng/espeak_ng.h>

#include <mutex>
#include <string>

#include "platform/speech.h"

namespace platform {
namespace {

// libespeak-ng keeps one engine per process: it is loaded once, and every speech holds the lock.
class EspeakSpeech final : public Speech {
 public:
  std::expected<void, SpeechFailure> speak(std::string_view text) override {
    std::lock_guard lock(lock_);
    if (!engine_loaded_ && !load_engine()) return std::unexpected(SpeechFailure::unavailable);
    // The sound output may appear later (a device plugged in), so a failed opening is retried.
    if (!output_open_ && !open_output()) return std::unexpected(SpeechFailure::failed);
    const std::string terminated(text);
    // Synchronous output: returns once the text has been played.
    if (espeak_ng_Synthesize(terminated.c_str(), terminated.size() + 1, 0, POS_CHARACTER, 0,
                             espeakCHARS_UTF8, nullptr, nullptr) != ENS_OK ||
        espeak_ng_Synchronize() != ENS_OK) {
      return std::unexpected(SpeechFailure::failed);
    }
    return {};
  }

 private:
  bool load_engine() {
    espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    const bool loaded = espeak_ng_Initialize(&context) == ENS_OK;
    espeak_ng_ClearErrorContext(&context);
    if (!loaded) return false;
    engine_loaded_ = true;
    return true;
  }

  bool open_output() {
    const auto mode =
        static_cast<espeak_ng_OUTPUT_MODE>(ENOUTPUT_MODE_SPEAK_AUDIO | ENOUTPUT_MODE_SYNCHRONOUS);
    output_open_ = espeak_ng_InitializeOutput(mode, 0, nullptr) == ENS_OK;
    // Without the Russian voice the engine keeps its default one.
    if (output_open_) espeak_ng_SetVoiceByName("ru");
    return output_open_;
  }

  std::mutex lock_;
  bool engine_loaded_ = false;
  bool output_open_ = false;
};

}  // namespace

std::unique_ptr<Speech> system_speech() {
  return std::make_unique<EspeakSpeech>();
}

}  // namespace platform
