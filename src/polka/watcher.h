// The shelf watcher: once a second it raises the alerts the observations call for, has the
// system voice speak the prompts the Ozon page did not take or confirm in time, and folds the
// state's journal into its file when that is due.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/speech.h"
#include "polka/shelf.h"

namespace polka {

// What the watcher reads the time with and waits with; tests give their own.
struct WatcherClock {
  std::function<std::int64_t()> now;  // whole Unix seconds
  std::function<void(std::chrono::seconds)> sleep;
};

WatcherClock system_watcher_clock();

// Decides the alert of this moment under the shelf lock: marks the observations it covers,
// makes it `latest_alert` and records the change in the state's journal (the whole state again
// at every call while a write has failed). Gives the alert to voice, if any.
std::optional<Alert> raise_polka_alert(Shelf& shelf, std::int64_t now);

// One pass: the alert of this moment, voiced as the settings say, then the system voice for a
// queued prompt whose time ran out, then the state's checkpoint when one is due. A spoken text
// lengthens the pass.
void run_polka_pass(Shelf& shelf, platform::Speech& speech, const WatcherClock& clock);

// The watcher's thread body: a pass, then a 1 s sleep, until the process ends.
[[noreturn]] void polka_watcher(Shelf& shelf, platform::Speech& speech, WatcherClock clock);

}  // namespace polka
