// The Wildberries application runs on Windows only: this desktop shows none of its windows, so
// a session finds no top-level window and every reading of it is "missing".
#include "platform/window_tree.h"

namespace platform {
namespace {

// An empty result is a success with length 0, not an error; asking for an element fails whatever
// the index.
class EmptyList final : public ElementList {
 public:
  TreeResult<std::size_t> length() override { return 0; }
  TreeResult<std::shared_ptr<TreeElement>> element(std::size_t) override {
    return std::unexpected(TreeError{});
  }
};

// Holds nothing: the function passed to make_handler is dropped and so is never called.
class NoHandler final : public ChangeHandler {};

// Keeps no state, so its calls need no particular order, and searches succeed with an empty list
// whatever the filter or control type.
class EmptySession final : public TreeSession {
 public:
  TreeResult<std::unique_ptr<ElementList>> top_windows(const WindowFilter&) override {
    return std::make_unique<EmptyList>();
  }
  TreeResult<std::unique_ptr<ElementList>> descendants(TreeElement&, ControlType) override {
    return std::make_unique<EmptyList>();
  }
  std::shared_ptr<ChangeHandler> make_handler(std::function<void()>) override {
    return std::make_shared<NoHandler>();
  }
  // Adding and removing watches report success without recording anything, so callers can run
  // their usual setup and teardown here.
  TreeResult<void> add_structure_watch(TreeElement&, ChangeHandler&) override { return {}; }
  TreeResult<void> add_property_watch(TreeElement&, ChangeHandler&) override { return {}; }
  TreeResult<void> remove_structure_watch(TreeElement&, ChangeHandler&) override { return {}; }
  TreeResult<void> remove_property_watch(TreeElement&, ChangeHandler&) override { return {}; }
};

// Opening a session succeeds, whereas the lookup of a process's image name fails for every id.
class DesktopTree final : public WindowTree {
 public:
  TreeResult<std::unique_ptr<TreeSession>> open_session() override {
    return std::make_unique<EmptySession>();
  }
  std::expected<std::string, ImageNameFailure> image_file_name(std::uint32_t) override {
    return std::unexpected(ImageNameFailure::cannot_open);
  }
};

}  // namespace

std::shared_ptr<WindowTree> system_window_tree() {
  return std::make_shared<DesktopTree>();
}

}  // namespace platform
