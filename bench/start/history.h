// The job history of a busy pickup point: 500 finished jobs whose profile carries the same
// 512 x 512 picture ("jobs.json" about 22 MB).
#pragma once

#include <string>
#include <vector>

#include "state/print_request.h"
#include "support/testing.h"

inline std::vector<state::Job> pictured_history() {
  state::Job job;
  job.created_at = 1'700'000'000;
  job.status = state::JobStatus::submitted;
  job.detail = "Передано в очередь Windows · задание 1";
  job.request = {.id = "", .value = "12-3", .code = "K42", .source = "ozon"};
  job.settings.printer = "Этикетки";
  job.settings.label_style = state::LabelStyle::custom;
  job.settings.artwork = Artwork{"logo.png", 512, 512, kvtest::large_picture_base64()};
  std::vector<state::Job> jobs;
  for (int i = 0; i < 500; ++i) {
    job.request.id = "job-" + std::to_string(i);
    jobs.push_back(job);
  }
  return jobs;
}
