// What the window application's handlers and commands reach: the shared state, the shell and
// the system's facilities. Built once by the entry; tests fill it with fakes.
#pragma once

#include <functional>
#include <memory>

#include "platform/browsers.h"
#include "platform/launcher.h"
#include "platform/shell.h"
#include "platform/speech.h"
#include "platform/spooler.h"
#include "platform/window_tree.h"
#include "state/app_state.h"
#include "updates/update_check.h"

namespace app {

// The long-lived workers, each started on a thread of its own that holds its own reference to
// the state. A failure to start one is the system's description.
struct Workers {
  std::function<std::expected<void, std::string>()> print_worker;
  std::function<std::expected<void, std::string>()> polka_watcher;
  std::function<std::expected<void, std::string>()> wb_watcher;
  std::function<std::expected<void, std::string>()> wb_window_watcher;
  std::function<std::expected<void, std::string>()> bridge;
  std::function<std::expected<void, std::string>()> update_task;
};

struct Services {
  std::shared_ptr<state::AppState> state;
  platform::Shell* shell = nullptr;
  std::shared_ptr<platform::Browsers> browsers;
  std::shared_ptr<platform::Launcher> launcher;
  std::shared_ptr<platform::Spooler> spooler;
  std::shared_ptr<platform::Speech> speech;
  std::shared_ptr<platform::WindowTree> window_tree;  // the Wildberries window is read from it
  std::shared_ptr<const updates::UpdateFacility> updates;
  Workers workers;
};

}  // namespace app
