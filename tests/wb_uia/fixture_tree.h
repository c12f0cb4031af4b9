// Window trees for tests, read from tests/fixtures/wb_uia/<name>.json:
//   {"windows": [node...], "processes": {"<pid>": "<image file name>" or null}, "failures": {...}}
// A node: {"class", "pid", "type", "name", "offscreen", "failures", "children"}, every key
// optional. "failures" maps a call to {"code": n, "description": text}; a process given null
// cannot be read, one not listed cannot be opened.
#pragma once

#include <memory>
#include <string>

#include "platform/fake/window_tree.h"

namespace kvtest {

std::shared_ptr<platform::FakeWindowTree> load_window_tree(const std::string& name);

}  // namespace kvtest
