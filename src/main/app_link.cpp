#include "main/app_link.h"

#include "main/window.h"

namespace app {
namespace {

bridge::ShelfRefusal shelf_not_ready() {
  return {false, "Наблюдение за Ozon Полкой пока недоступно в этой сборке."};
}

class ShellAppLink final : public bridge::AppLink {
 public:
  explicit ShellAppLink(Services& services) : services_(services) {}

  // Called on the bridge thread: the window belongs to the main thread.
  void show_main_window() override {
    platform::Shell* shell = services_.shell;
    shell->post_to_main([shell] { app::show_main_window(*shell); });
  }

  json::Value shelf_status() override {
    return polka::write_polka_status(polka::polka_status(*services_.state->shelf));
  }

  std::expected<void, bridge::ShelfRefusal> take_page_snapshot(std::string_view) override {
    return std::unexpected(shelf_not_ready());
  }

  json::Value next_voice_prompt() override { return nullptr; }

  std::expected<void, bridge::ShelfRefusal> take_voice_result(std::string_view) override {
    return std::unexpected(shelf_not_ready());
  }

 private:
  Services& services_;
};

}  // namespace

std::shared_ptr<bridge::AppLink> make_app_link(Services& services) {
  return std::make_shared<ShellAppLink>(services);
}

}  // namespace app
