// The tree of windows and their elements that the desktop's accessibility layer shows (UI
// Automation on Windows). Every call can fail with a 32-bit code (an HRESULT there) and the
// description the call left, or succeed without giving an object: that is a failure with code 0.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct TreeError {
  std::uint32_t code = 0;
  std::string description;  // the error object's, else the system's text for the code; may be ""
  bool operator==(const TreeError&) const = default;
};

template <typename T>
using TreeResult = std::expected<T, TreeError>;

enum class ControlType { group, text };

// One element; the reference is released with the object.
class TreeElement {
 public:
  virtual ~TreeElement() = default;
  virtual TreeResult<std::string> name() = 0;  // UTF-8, invalid UTF-16 as U+FFFD
  virtual TreeResult<bool> offscreen() = 0;
  virtual TreeResult<std::uint32_t> process_id() = 0;
};

// The answer of a search, in the tree's document order.
class ElementList {
 public:
  virtual ~ElementList() = default;
  virtual TreeResult<std::size_t> length() = 0;
  virtual TreeResult<std::shared_ptr<TreeElement>> element(std::size_t index) = 0;
};

// The object that change notifications of a watched window reach; they come on the
// accessibility layer's own threads.
class ChangeHandler {
 public:
  virtual ~ChangeHandler() = default;
};

// The top-level windows to look at: of one process when it is given, else of one window class.
struct WindowFilter {
  std::string window_class;
  std::optional<std::uint32_t> process_id;
};

// One session: made and used on one thread; destroying it ends it (COM left on that thread).
class TreeSession {
 public:
  virtual ~TreeSession() = default;

  // The desktop's children that the filter selects.
  virtual TreeResult<std::unique_ptr<ElementList>> top_windows(const WindowFilter& filter) = 0;
  // Every descendant of `element` of this control type.
  virtual TreeResult<std::unique_ptr<ElementList>> descendants(TreeElement& element,
                                                               ControlType type) = 0;

  // A handler that calls `on_change` for every notification it receives.
  virtual std::shared_ptr<ChangeHandler> make_handler(std::function<void()> on_change) = 0;
  // Structure changes anywhere below `window`.
  virtual TreeResult<void> add_structure_watch(TreeElement& window, ChangeHandler& handler) = 0;
  // Changes of the name or the off-screen flag of `window` or anything below it.
  virtual TreeResult<void> add_property_watch(TreeElement& window, ChangeHandler& handler) = 0;
  virtual TreeResult<void> remove_structure_watch(TreeElement& window, ChangeHandler& handler) = 0;
  virtual TreeResult<void> remove_property_watch(TreeElement& window, ChangeHandler& handler) = 0;
};

enum class ImageNameFailure { cannot_open, cannot_read };

class WindowTree {
 public:
  virtual ~WindowTree() = default;

  // Joins the calling thread to the accessibility layer and makes the session's objects.
  virtual TreeResult<std::unique_ptr<TreeSession>> open_session() = 0;
  // The file name (last path component, UTF-8) of the process's executable.
  virtual std::expected<std::string, ImageNameFailure> image_file_name(std::uint32_t pid) = 0;
};

// This system's tree. Linux has no Windows application windows: no top-level window is found.
std::shared_ptr<WindowTree> system_window_tree();

}  // namespace platform
