// What the bridge reaches outside the shared state: the main window and the shelf assistant.
// The window shell and the shelf assistant provide the real one; tests use a fake.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/json.h"

namespace bridge {

// A shelf handler's refusal: either the body was not a record of the route's kind (the bridge
// answers its own sentence for that) or the handler's own sentence.
struct ShelfRefusal {
  bool unreadable_body = false;
  std::string sentence;
};

class AppLink {
 public:
  virtual ~AppLink() = default;

  // Un-minimises, shows and focuses the main window when there is one; failures are ignored.
  virtual void show_main_window() = 0;

  // The shelf status object answered to GET "/v1/polka".
  virtual json::Value shelf_status() = 0;
  // Reads the body as a page snapshot and takes it in.
  virtual std::expected<void, ShelfRefusal> take_page_snapshot(std::string_view body) = 0;
  // The next voice prompt as an object, or null when none waits.
  virtual json::Value next_voice_prompt() = 0;
  // Reads the body as a voice result and takes it in.
  virtual std::expected<void, ShelfRefusal> take_voice_result(std::string_view body) = 0;
};

}  // namespace bridge
