/*
 * Lets the bridge reach the window and the shelf assistant through one interface. A posted body is
 * parsed first and then handed to the shelf state that the rest of the program shares, while the
 * reads turn that state into JSON. Calls that concern the shelf do their work on the calling
 * thread; only the window request is passed to the main thread.
 */
#include "main/app_link.h"

#include "main/window.h"
#include "platform/clock.h"
#include "polka/voice.h"

namespace app {
namespace {

class ShellAppLink final : public bridge::AppLink {
 public:
  // Keeps a reference, so the services must outlive the link.
  explicit ShellAppLink(Services& services) : services_(services) {}

  // Called on the bridge thread: the window belongs to the main thread.
  void show_main_window() override {
    platform::Shell* shell = services_.shell;
    // Captures the shell pointer rather than `this`, so the posted task does not need the link to
    // exist when it runs.
    shell->post_to_main([shell] { app::show_main_window(*shell); });
  }

  json::Value shelf_status() override {
    return polka::write_polka_status(polka::polka_status(*services_.state->shelf));
  }

  std::expected<void, bridge::ShelfRefusal> take_page_snapshot(std::string_view body) override {
    auto snapshot = polka::read_polka_snapshot(body);
    // An unparsable body sets only the flag; a snapshot the shelf turns down carries its sentence
    // instead.
    if (!snapshot) return std::unexpected(bridge::ShelfRefusal{.unreadable_body = true});
    auto taken =
        polka::handle_polka_snapshot(*services_.state->shelf, *snapshot, platform::unix_now());
    if (!taken) return std::unexpected(bridge::ShelfRefusal{.sentence = std::move(taken.error())});
    return {};
  }

  json::Value next_voice_prompt() override {
    return polka::write_voice_item(
        polka::next_voice_prompt(*services_.state->shelf, platform::unix_now()));
  }

  std::expected<void, bridge::ShelfRefusal> take_voice_result(std::string_view body) override {
    auto result = polka::read_voice_result(body);
    if (!result) return std::unexpected(bridge::ShelfRefusal{.unreadable_body = true});
    auto taken = polka::handle_voice_result(*services_.state->shelf, *result, platform::unix_now());
    if (!taken) return std::unexpected(bridge::ShelfRefusal{.sentence = std::move(taken.error())});
    return {};
  }

 private:
  Services& services_;
};

}  // namespace

std::shared_ptr<bridge::AppLink> make_app_link(Services& services) {
  return std::make_shared<ShellAppLink>(services);
}

}  // namespace app
