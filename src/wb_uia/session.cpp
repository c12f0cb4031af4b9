// The session with the desktop's accessibility tree and the watch on the Wildberries window.
#include <cstdio>

#include "json/utf8.h"
#include "wb_uia/wb_uia.h"

namespace wb_uia {

// Opens and ends the session with the tree, keeps at most one watch on a window, and words the
// tree's errors. Notifications from the watch set a flag in ChangeSignal, which the watcher's wait
// consumes. The watch must go before the session it was added through.
std::string read_failure(const platform::TreeError& error) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(error.code));
  // Only the end is trimmed: system messages end in a line break.
  std::string_view description = error.description;
  const std::string_view kept = utf8::trim(description);
  description =
      description.substr(0, kept.empty() ? 0 : kept.data() + kept.size() - description.data());
  std::string sentence = "Не удалось прочитать окно WB: ";
  if (description.empty()) return sentence + code;
  return sentence.append(description) + " (" + code + ")";
}

void ChangeSignal::signal_change() {
  {
    // The flag changes under the lock, so a change arriving just before the waiter sleeps is not
    // lost. The lock is dropped before notifying, so the woken thread need not wait for it.
    std::lock_guard lock(lock_);
    changed_ = true;
  }
  changed_cv_.notify_one();
}

bool ChangeSignal::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  // Returns at once if the flag was set before the call; a wake-up without a change goes on
  // waiting.
  const bool changed = changed_cv_.wait_for(lock, timeout, [this] { return changed_; });
  // Three changes before a wait give one true answer, and the next wait starts afresh.
  changed_ = false;
  return changed;
}

std::expected<UiaSession, std::string> create_uia(std::shared_ptr<platform::WindowTree> tree) {
  auto session = tree->open_session();
  if (!session) return std::unexpected(read_failure(session.error()));
  return UiaSession{.tree = std::move(tree),
                    .session = std::move(*session),
                    .signal = std::make_shared<ChangeSignal>(),
                    .watch = std::nullopt};
}

namespace {

void remove_watch(UiaSession& session) {
  // Also lets a session be released twice, as the second call finds no watch to remove.
  if (!session.watch) return;
  WindowWatch& watch = *session.watch;
  (void)session.session->remove_structure_watch(*watch.window, *watch.handler);
  (void)session.session->remove_property_watch(*watch.window, *watch.handler);
  session.watch.reset();
}

}  // namespace

void release_uia_session(UiaSession& session) {
  remove_watch(session);
  session.session.reset();
  session.signal.reset();
}

void watch_wb_window(UiaSession& session, std::shared_ptr<platform::TreeElement> window,
                     std::uint32_t pid) {
  // Another element of the same process does not replace the watched one.
  if (session.watch && session.watch->pid == pid) return;
  remove_watch(session);
  // The handler holds the signal, not the session: notifications may outlive the watch.
  auto handler =
      session.session->make_handler([signal = session.signal] { signal->signal_change(); });
  (void)session.session->add_structure_watch(*window, *handler);
  (void)session.session->add_property_watch(*window, *handler);
  // Stored even if adding failed, so the same process is not tried again at each reading. The
  // window is moved only now, after both calls have used it.
  session.watch =
      WindowWatch{.window = std::move(window), .handler = std::move(handler), .pid = pid};
}

}  // namespace wb_uia
