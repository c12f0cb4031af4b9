/*
 * Implements an accessibility-style window tree over nodes held in memory. A session opened from
 * the tree searches its windows and returns lists, and a list makes an element for each index
 * asked for. Sessions, lists and elements share ownership of the tree, so it lives as long as the
 * last of them. Failures come from two places: the tree's map for calls made anywhere, and a
 * node's own map for calls on that element. Watches end up in the tree's handler list, which
 * notify calls.
 */
#include <algorithm>

#include "platform/fake/window_tree.h"

namespace platform {
namespace {

// Elements and lists hold copies of their nodes: a test may change the tree while a watch
// still holds the window it was given.
class FakeElement final : public TreeElement {
 public:
  FakeElement(std::shared_ptr<FakeWindowTree> tree, FakeNode node)
      : tree_(std::move(tree)), node_(std::move(node)) {
    // Counts element objects, not pointers: copies of one shared_ptr add nothing, while asking a
    // list twice for the same index counts two until both are released.
    ++tree_->live_elements;
  }
  ~FakeElement() override { --tree_->live_elements; }

  TreeResult<std::string> name() override { return answer("name", node_.name); }
  TreeResult<bool> offscreen() override { return answer("offscreen", node_.offscreen); }
  TreeResult<std::uint32_t> process_id() override { return answer("process_id", node_.pid); }

  const FakeNode& node() const { return node_; }

 private:
  template <typename T>
  TreeResult<T> answer(const std::string& call, T value) {
    // Looks only at the failures copied with this node, so a failure added to the tree later does
    // not reach elements already handed out.
    if (auto found = node_.failures.find(call); found != node_.failures.end()) {
      return std::unexpected(found->second);
    }
    return value;
  }

  std::shared_ptr<FakeWindowTree> tree_;
  const FakeNode node_;
};

class FakeList final : public ElementList {
 public:
  FakeList(std::shared_ptr<FakeWindowTree> tree, std::vector<FakeNode> nodes)
      : tree_(std::move(tree)), nodes_(std::move(nodes)) {}

  TreeResult<std::size_t> length() override {
    if (auto failed = tree_->failure("length")) return std::unexpected(*failed);
    return nodes_.size();
  }
  TreeResult<std::shared_ptr<TreeElement>> element(std::size_t index) override {
    if (auto failed = tree_->failure("element")) return std::unexpected(*failed);
    // Valid indexes run from 0 to length - 1, so an empty list refuses even 0. A failure set for
    // "element" takes precedence over this check.
    if (index >= nodes_.size()) return std::unexpected(TreeError{0x80070057, "Invalid index"});
    return std::make_shared<FakeElement>(tree_, nodes_[index]);
  }

 private:
  std::shared_ptr<FakeWindowTree> tree_;
  std::vector<FakeNode> nodes_;
};

// Held by the tree while a watch is in place, as the accessibility layer holds its handlers.
class FakeHandler final : public ChangeHandler, public std::enable_shared_from_this<FakeHandler> {
 public:
  // Handlers must be owned by a shared_ptr, as make_handler ensures, because watch gets a plain
  // reference and recovers the owner through shared_from_this.
  explicit FakeHandler(std::function<void()> on_change) : on_change(std::move(on_change)) {}
  std::function<void()> on_change;
};

// Gathers matches below the node in document order, parents before their children; the node itself
// is never included. For a group A holding a text t1 and a group B with a text t2, searching A for
// "text" gives t1, t2 and for "group" gives B.
void collect(const FakeNode& node, std::string_view type, std::vector<FakeNode>& out) {
  for (const FakeNode& child : node.children) {
    if (child.type == type) out.push_back(child);
    // Descends whether or not the child matched, so matches nested inside other matches are found
    // too.
    collect(child, type, out);
  }
}

class FakeSession final : public TreeSession {
 public:
  explicit FakeSession(std::shared_ptr<FakeWindowTree> tree) : tree_(std::move(tree)) {
    ++tree_->open_sessions;
  }
  ~FakeSession() override { --tree_->open_sessions; }

  TreeResult<std::unique_ptr<ElementList>> top_windows(const WindowFilter& filter) override {
    if (auto failed = tree_->failure("top_windows")) return std::unexpected(*failed);
    std::vector<FakeNode> found;
    for (const FakeNode& window : tree_->windows) {
      // A process id, when given, decides alone and the window class is ignored. Windows that
      // match keep their desktop order, and no match gives an empty list, not an error.
      const bool match = filter.process_id ? window.pid == *filter.process_id
                                           : window.window_class == filter.window_class;
      if (match) found.push_back(window);
    }
    return std::make_unique<FakeList>(tree_, std::move(found));
  }

  TreeResult<std::unique_ptr<ElementList>> descendants(TreeElement& element,
                                                       ControlType type) override {
    // The cast is unchecked: the element must come from this fake. The search covers the subtree
    // copied into that element, not the current state of the tree.
    const FakeNode& node = static_cast<FakeElement&>(element).node();
    if (auto found = node.failures.find("descendants"); found != node.failures.end()) {
      return std::unexpected(found->second);
    }
    std::vector<FakeNode> nodes;
    // Any control type other than group is searched for as "text".
    collect(node, type == ControlType::group ? "group" : "text", nodes);
    return std::make_unique<FakeList>(tree_, std::move(nodes));
  }

  std::shared_ptr<ChangeHandler> make_handler(std::function<void()> on_change) override {
    return std::make_shared<FakeHandler>(std::move(on_change));
  }
  TreeResult<void> add_structure_watch(TreeElement& window, ChangeHandler& handler) override {
    return watch("add structure ", window, handler, true);
  }
  TreeResult<void> add_property_watch(TreeElement& window, ChangeHandler& handler) override {
    return watch("add property ", window, handler, true);
  }
  TreeResult<void> remove_structure_watch(TreeElement& window, ChangeHandler& handler) override {
    return watch("remove structure ", window, handler, false);
  }
  TreeResult<void> remove_property_watch(TreeElement& window, ChangeHandler& handler) override {
    return watch("remove property ", window, handler, false);
  }

 private:
  TreeResult<void> watch(std::string call, TreeElement& window, ChangeHandler& handler, bool add) {
    const FakeNode& node = static_cast<FakeElement&>(window).node();
    // The process id completes the log line: "add structure " and pid 41 give "add structure 41".
    // The shared pointer lets the tree keep the handler alive while its watch is in place.
    tree_->record(call + std::to_string(node.pid),
                  static_cast<FakeHandler&>(handler).shared_from_this(), add);
    return {};
  }

  std::shared_ptr<FakeWindowTree> tree_;
};

}  // namespace

TreeResult<std::unique_ptr<TreeSession>> FakeWindowTree::open_session() {
  if (auto failed = failure("open_session")) return std::unexpected(*failed);
  // shared_from_this needs the tree itself to be owned by a shared_ptr; on a plain local object it
  // throws std::bad_weak_ptr.
  return std::make_unique<FakeSession>(shared_from_this());
}

std::expected<std::string, ImageNameFailure> FakeWindowTree::image_file_name(std::uint32_t pid) {
  auto found = processes.find(pid);
  if (found == processes.end()) return std::unexpected(ImageNameFailure::cannot_open);
  return found->second;
}

std::optional<TreeError> FakeWindowTree::failure(const std::string& call) const {
  auto found = failures.find(call);
  if (found == failures.end()) return std::nullopt;
  return found->second;
}

void FakeWindowTree::record(std::string call, std::shared_ptr<ChangeHandler> handler, bool add) {
  std::lock_guard lock(handlers_lock_);
  watch_calls.push_back(std::move(call));
  if (add) {
    // The same handler may be stored more than once: a structure and a property watch sharing it
    // make two entries.
    handlers_.push_back(std::move(handler));
  } else if (auto found = std::ranges::find(handlers_, handler); found != handlers_.end()) {
    // Takes out a single entry, matched by handler identity alone, so a handler added twice needs
    // two removals. Removing a handler that is not in the list is logged and otherwise does
    // nothing.
    handlers_.erase(found);
  }
}

void FakeWindowTree::notify() {
  std::vector<std::shared_ptr<ChangeHandler>> distinct;
  {
    std::lock_guard lock(handlers_lock_);
    for (auto& handler : handlers_) {
      // A handler with both kinds of watch is called once per notify, not once per watch.
      if (std::ranges::find(distinct, handler) == distinct.end()) distinct.push_back(handler);
    }
  }
  // Called without the lock, because a handler may add or remove watches, which locks it again in
  // record. The copied pointers keep the handlers alive meanwhile, so one removed during this
  // round is still called.
  for (auto& handler : distinct) static_cast<FakeHandler&>(*handler).on_change();
}

}  // namespace platform
