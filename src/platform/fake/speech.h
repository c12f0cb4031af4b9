// A voice for tests: records what it was asked to say and can be told to fail.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/speech.h"

namespace platform {

class FakeSpeech final : public Speech {
 public:
  std::expected<void, SpeechFailure> speak(std::string_view text) override {
    if (failure) return std::unexpected(*failure);
    spoken.emplace_back(text);
    return {};
  }

  std::vector<std::string> spoken;
  std::optional<SpeechFailure> failure;  // every call fails with this when set
};

}  // namespace platform
