// A job history as months of work leave it, for the benchmarks: finished labels in "jobs.json",
// plain or each with the 512 × 512 picture of its profile (about 44 KB of Base64 apiece).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "support/testing.h"

namespace bench {

// A picture of the largest size.
inline Artwork large_artwork() {
  return Artwork{"logo.png", 512, 512, kvtest::large_picture_base64()};
}

inline std::vector<state::Job> finished_jobs(int count, bool pictured) {
  state::Job finished;
  finished.status = state::JobStatus::submitted;
  finished.detail = "Передано в очередь Windows · задание 1";
  finished.request = {.id = "", .value = "12-3", .code = "K42", .source = "ozon"};
  if (pictured) {
    finished.settings.artwork = large_artwork();
    finished.settings.label_style = state::LabelStyle::custom;
  }
  std::vector<state::Job> jobs(count, finished);
  for (int i = 0; i < count; ++i) jobs[i].request.id = "old-" + std::to_string(i);
  return jobs;
}

// Writes the history as the data folder's "jobs.json", to be read by the next load.
inline void write_history(const std::filesystem::path& dir, int count, bool pictured) {
  kvtest::write_file(dir / "jobs.json", state::jobs_json_text(finished_jobs(count, pictured)));
}

}  // namespace bench
