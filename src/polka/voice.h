// The shelf assistant's voice: prompts queued for the Ozon page's own voice, the system voice,
// and the voice test of the shelf page.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <string>
#include <string_view>

#include "platform/speech.h"
#include "polka/shelf.h"

namespace polka {

// A copy of the current settings, taken under the shelf lock.
Config get_polka_config(Shelf& shelf);

// Appends a prompt for the Ozon page with 15 s to be fetched; with 8 already waiting the new
// one is dropped. The caller holds the shelf lock.
void push_prompt(std::deque<PendingPrompt>& queue, PendingPrompt prompt, std::int64_t now);

// Speaks with the system voice, one speech at a time, and returns when it has ended.
std::expected<void, std::string> speak_windows_voice(Shelf& shelf, platform::Speech& speech,
                                                     std::string_view text);

// The voice test: the new-item prompt, or the urgent one, through the configured voice source
// whatever `enabled` and `voice` say. Gives the outcome line for the operator.
std::expected<std::string, std::string> test_voice(Shelf& shelf, platform::Speech& speech,
                                                   bool urgent);

}  // namespace polka
