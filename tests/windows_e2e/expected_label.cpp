// The bytes the print worker sends for one job of a data folder, written to a file:
//   expected_label <data folder> <job id> <file>
// The label is drawn from the job's stored profile and request, as the worker draws it, with the
// same fonts of the same (wine) system.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "printing/render.h"
#include "printing/tspl.h"
#include "state/job_journal.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: expected_label <data folder> <job id> <file>\n");
    return 2;
  }
  const std::filesystem::path data = platform::path_from_utf8(argv[1]);
  auto jobs = state::read_stored_jobs(data);
  if (!jobs || !*jobs) {
    std::fprintf(stderr, "no jobs: %s\n", jobs ? "" : jobs.error().c_str());
    return 1;
  }
  for (const state::Job& job : **jobs) {
    if (job.request.id != argv[2]) continue;
    auto label = printing::render_label(job.settings, job.request, true);
    if (!label) {
      std::fprintf(stderr, "%s\n", label.error().c_str());
      return 1;
    }
    const std::string text = printing::tspl_job_text(job.settings, job.request.copies, *label);
    auto written = platform::write_durably(platform::path_from_utf8(argv[3]), text);
    if (!written) std::fprintf(stderr, "%s\n", written.error().c_str());
    return written ? 0 : 1;
  }
  std::fprintf(stderr, "no job %s\n", argv[2]);
  return 1;
}
