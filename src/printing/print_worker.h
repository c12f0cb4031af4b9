// The one thread that prints: takes the queued jobs one at a time, renders each label and hands
// it to the spooler, raw as TSPL or drawn through the printer's driver, and records the outcome
// in the job and in "jobs.json".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/spooler.h"
#include "printing/canvas.h"
#include "state/app_state.h"

namespace printing {

// The name of every document this program prints.
inline constexpr std::string_view kDocumentName = "Кавител — этикетка";

// Runs forever on a thread of its own.
[[noreturn]] void print_worker(state::AppState& state, platform::Spooler& spooler);

// One turn of the worker: waits until a queued job passes the settings, prints it and records
// the outcome.
void print_next_job(state::AppState& state, platform::Spooler& spooler);

// The oldest queued job whose source the settings let through: "manual" and "test" always,
// "ozon" with automatic printing on, "wb" with automatic printing and Wildberries both on.
std::optional<std::size_t> choose_job(const state::Settings& settings,
                                      std::span<const state::Job> jobs);

// Sends the bytes as one raw document; the result is the spooler's job number.
std::expected<std::uint32_t, std::string> spool_tspl(platform::Spooler& spooler,
                                                     std::string_view printer,
                                                     std::string_view text);

// Draws the label through the driver, one page per copy, on paper of the profile's size; the
// result is the detail text for the operator.
std::expected<std::string, std::string> print_with_driver(platform::Spooler& spooler,
                                                          const state::PrintProfile& profile,
                                                          std::uint32_t copies,
                                                          const LabelBitmap& bitmap);

}  // namespace printing
