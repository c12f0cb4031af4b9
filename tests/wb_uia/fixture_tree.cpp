/*
 * Builds a fake window tree from a JSON fixture so that tests can read windows without a desktop.
 * The loader parses the text, then fills the tree in three independent parts: windows, process
 * image names and tree-wide failures. Each window goes through a recursive node reader, and one
 * failure reader serves both single nodes and the whole tree. A key that is absent leaves the
 * default value in place.
 */
#include "wb_uia/fixture_tree.h"

#include <stdexcept>

#include "json/json.h"
#include "support/testing.h"

namespace kvtest {
namespace {

// A null pointer gives an empty map, so callers can pass the result of find() straight in.
std::map<std::string, platform::TreeError> read_failures(const json::Value* failures) {
  std::map<std::string, platform::TreeError> calls;
  if (!failures) return calls;
  for (const json::Member& call : failures->as_object()) {
    // Only the description may be left out, and it then becomes empty text; every entry needs a
    // numeric "code".
    const json::Value* description = call.value.find("description");
    calls[call.key] = {static_cast<std::uint32_t>(call.value.find("code")->as_unsigned()),
                       description ? description->as_string() : ""};
  }
  return calls;
}

platform::FakeNode read_node(const json::Value& value) {
  platform::FakeNode node;
  if (auto* v = value.find("class")) node.window_class = v->as_string();
  if (auto* v = value.find("pid")) node.pid = static_cast<std::uint32_t>(v->as_unsigned());
  if (auto* v = value.find("type")) node.type = v->as_string();
  if (auto* v = value.find("name")) node.name = v->as_string();
  if (auto* v = value.find("offscreen")) node.offscreen = v->as_bool();
  node.failures = read_failures(value.find("failures"));
  if (auto* v = value.find("children")) {
    for (const json::Value& child : v->as_array()) node.children.push_back(read_node(child));
  }
  return node;
}

}  // namespace

std::shared_ptr<platform::FakeWindowTree> load_window_tree(const std::string& name) {
  auto text = read_file(fixtures_dir() / "wb_uia" / (name + ".json"));
  auto document = json::parse(text);
  if (!document) throw std::runtime_error(name + ": " + document.error());
  auto tree = std::make_shared<platform::FakeWindowTree>();
  if (auto* windows = document->find("windows")) {
    for (const json::Value& window : windows->as_array())
      tree->windows.push_back(read_node(window));
  }
  if (auto* processes = document->find("processes")) {
    for (const json::Member& process : processes->as_object()) {
      // JSON object keys are strings, so the process id is parsed from text, and a key that does
      // not start with a number throws.
      const auto pid = static_cast<std::uint32_t>(std::stoul(process.key));
      if (process.value.is_null()) {
        // The error is stored as the entry's value, which keeps an unreadable process distinct
        // from one with no entry.
        tree->processes[pid] = std::unexpected(platform::ImageNameFailure::cannot_read);
      } else {
        tree->processes[pid] = process.value.as_string();
      }
    }
  }
  tree->failures = read_failures(document->find("failures"));
  return tree;
}

}  // namespace kvtest
