// One label through the print worker, as the program prints it, for the tests that send labels
// through the system's spooler to a listening printer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "printing/print_worker.h"

namespace kvtest {

// Ozon labels of `width_mm` × `height_mm` go to `queue` by `method`; the request `id` is admitted
// and the worker takes its turn. The job as it ended.
inline state::Job print_label(state::AppState& state, platform::Spooler& spooler,
                              const std::string& queue, state::PrintMethod method,
                              std::uint32_t copies, double width_mm, double height_mm,
                              std::string id) {
  {
    std::lock_guard guard(state.main_lock);
    state.shared.settings.printer = queue;
    state.shared.settings.profiles.ozon.method = method;
    state.shared.settings.profiles.ozon.width_mm = width_mm;
    state.shared.settings.profiles.ozon.height_mm = height_mm;
  }
  state::PrintRequest request{
      .id = std::move(id), .value = "15-3", .code = "K00042", .source = "manual"};
  request.copies = copies;
  const auto admitted = state::enqueue_job(state, request, false);
  // The worker would wait for ever without a queued job.
  if (!admitted || admitted->status != state::JobStatus::queued) {
    ADD_FAILURE() << "not admitted: "
                  << (admitted ? std::string(state::status_text(*admitted)) : admitted.error());
    return {};
  }
  printing::print_next_job(state, spooler);
  std::lock_guard guard(state.main_lock);
  return state.shared.jobs.back();
}

}  // namespace kvtest
