// The Wildberries window reader: finds the Wildberries pickup-point application's window in the
// desktop's accessibility tree and reads its acceptance card. It touches no application state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/window_tree.h"

namespace wb_uia {

struct WbCard {
  std::string cell;     // one or two groups of 1 to 4 digits joined by "-", as the card shows it
  std::string barcode;  // 8 to 24 digits
  bool operator==(const WbCard&) const = default;
};

// One reading of the window. `state` is "missing", "ambiguous", "hidden", "waiting",
// "unsupported" or "card".
struct WbProbeResult {
  std::string state;
  std::string message;
  std::uint32_t pid = 0;  // the one window's process; 0 for none or several
  std::optional<WbCard> card;
  bool operator==(const WbProbeResult&) const = default;
};

// "Не удалось прочитать окно WB: " and the failed call's description and code.
std::string read_failure(const platform::TreeError& error);

// A flag that change notifications set and the watcher waits on: a burst of changes wakes the
// waiter once.
class ChangeSignal {
 public:
  void signal_change();
  // Waits until a change came or `timeout` passed, then clears the flag. Answers whether a
  // change came.
  bool wait(std::chrono::milliseconds timeout);

 private:
  std::mutex lock_;
  std::condition_variable changed_cv_;
  bool changed_ = false;
};

// The window whose changes are reported, for as long as it belongs to the same process.
struct WindowWatch {
  std::shared_ptr<platform::TreeElement> window;
  std::shared_ptr<platform::ChangeHandler> handler;  // both watches' handler
  std::uint32_t pid = 0;
};

// One thread's connection to the tree: made, used and released on that thread only, so the
// watch needs no lock of its own.
struct UiaSession {
  std::shared_ptr<platform::WindowTree> tree;
  std::unique_ptr<platform::TreeSession> session;
  std::shared_ptr<ChangeSignal> signal;
  std::optional<WindowWatch> watch;
};

std::expected<UiaSession, std::string> create_uia(std::shared_ptr<platform::WindowTree> tree);
// Removes the watch, if any, and ends the session.
void release_uia_session(UiaSession& session);
// Keeps the watch of the same process; replaces a watch of another process. Failures to add or
// remove a watch are ignored: the window is then read on the watcher's time-out alone.
void watch_wb_window(UiaSession& session, std::shared_ptr<platform::TreeElement> window,
                     std::uint32_t pid);

// Reads the window once: of the offline check's process when `pid` is given, else the one
// Wildberries window found by class and executable name. Fails with a sentence when a call
// fails or the window or the card is too large to read.
std::expected<WbProbeResult, std::string> read_wb_window(UiaSession& session,
                                                         std::optional<std::uint32_t> pid);

// Line `index` of an element's name, trimmed of white space; "" past the last line. Lines end at
// a line feed, with a carriage return before it; a final line feed opens no further line.
std::string_view name_line(std::string_view name, std::size_t index);

// The texts of `texts` that are barcodes once white space is taken out, in order.
std::vector<std::string> barcode_candidates(std::span<const std::string> texts);
// The card from the card group's name and its visible texts, or the sentence refusing it.
std::expected<WbCard, std::string> parse_wb_card(std::string_view name,
                                                 std::span<const std::string> texts);

// A session of its own, one reading, the session released.
std::expected<WbProbeResult, std::string> probe_wb_window(
    std::shared_ptr<platform::WindowTree> tree);
// The reading as the `wb_probe` command answers it: compact JSON.
std::string write_probe_result(const WbProbeResult& result);
// The probe file: {"Ok": reading} or {"Err": sentence}, two-space indent, no final line feed.
std::string probe_file_text(const std::expected<WbProbeResult, std::string>& outcome);
// Creates the file, or empties an existing regular file, and writes the text; any other target
// is left alone and nothing is deleted. A failure is not reported.
void write_probe_file(const std::filesystem::path& path, std::string_view text);

}  // namespace wb_uia
