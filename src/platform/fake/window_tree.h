// A window tree for tests: windows and their elements held in memory (tests load them from
// JSON fixtures), failures per call, a count of the references handed out and a record of the
// change watches added and removed.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/window_tree.h"

namespace platform {

struct FakeNode {
  std::string type;          // "group", "text" or any other control type
  std::string window_class;  // top-level windows
  std::uint32_t pid = 0;     // top-level windows: their process
  std::string name;
  bool offscreen = false;
  // Calls on this element that fail: "name", "offscreen", "process_id", "descendants".
  std::map<std::string, TreeError> failures;
  std::vector<FakeNode> children;
};

class FakeWindowTree final : public WindowTree,
                             public std::enable_shared_from_this<FakeWindowTree> {
 public:
  TreeResult<std::unique_ptr<TreeSession>> open_session() override;
  std::expected<std::string, ImageNameFailure> image_file_name(std::uint32_t pid) override;

  // Calls every handler of a watch that is still in place, as a change of the window would.
  void notify();

  std::vector<FakeNode> windows;  // the desktop's children, in order
  // Executable file names by process; a process not listed cannot be opened.
  std::map<std::uint32_t, std::expected<std::string, ImageNameFailure>> processes;
  // Calls that fail wherever they are made: "open_session", "top_windows", "length", "element".
  std::map<std::string, TreeError> failures;

  // "add structure 41", "add property 41", "remove structure 41", "remove property 41": the
  // watched window's process id.
  std::vector<std::string> watch_calls;
  std::atomic<int> live_elements = 0;  // element references not yet released
  std::atomic<int> open_sessions = 0;

  std::optional<TreeError> failure(const std::string& call) const;
  void record(std::string call, std::shared_ptr<ChangeHandler> handler, bool add);

 private:
  std::mutex handlers_lock_;
  std::vector<std::shared_ptr<ChangeHandler>> handlers_;  // of the watches in place
};

}  // namespace platform
