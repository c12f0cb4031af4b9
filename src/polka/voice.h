// The shelf assistant's voice: prompts queued for the Ozon page's own voice, the system voice,
// and the voice test of the shelf page.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/speech.h"
#include "polka/shelf.h"

namespace polka {

// A prompt handed to the extension for the Ozon page to speak until `expires_at`.
struct VoicePrompt {
  std::string id;
  std::string text;
  std::int64_t expires_at = 0;
  bool operator==(const VoicePrompt&) const = default;
};

// A copy of the current settings, taken under the shelf lock.
Config get_polka_config(Shelf& shelf);

// Appends a prompt for the Ozon page with 15 s to be fetched; with 8 already waiting the new
// one is dropped and the answer is false. The caller holds the shelf lock.
bool push_prompt(std::deque<PendingPrompt>& queue, PendingPrompt prompt, std::int64_t now);

// Hands the first queued prompt to the extension, which then has 45 s to report on it. None
// while the system voice is the source or speaks, or the first one is out or overdue.
std::optional<VoicePrompt> next_voice_prompt(Shelf& shelf, std::int64_t now);
// The extension's report on the prompt it was handed: spoken, or to be spoken by the system
// voice at the watcher's next pass. A report on anything but that prompt changes nothing.
std::expected<void, std::string> handle_voice_result(Shelf& shelf, const VoiceResult& result,
                                                     std::int64_t now);
// The watcher's fallback: the first queued prompt whose time ran out is taken from the queue
// and spoken by the system voice, the shelf lock released meanwhile.
void speak_expired_prompt(Shelf& shelf, platform::Speech& speech,
                          const std::function<std::int64_t()>& now);
// The prompt as the bridge answers it (keys in byte order), or null.
json::Value write_voice_item(const std::optional<VoicePrompt>& prompt);

// Speaks with the system voice, one speech at a time, and returns when it has ended.
std::expected<void, std::string> speak_windows_voice(Shelf& shelf, platform::Speech& speech,
                                                     std::string_view text);

// The voice test: the new-item prompt, or the urgent one, through the configured voice source
// whatever `enabled` and `voice` say. Gives the outcome line for the operator.
std::expected<std::string, std::string> test_voice(Shelf& shelf, platform::Speech& speech,
                                                   bool urgent);

}  // namespace polka
