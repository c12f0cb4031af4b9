// Cells that another connection writes into the Wildberries base, read by the watcher and printed
// by the print worker through the Windows spooler: under wine, winspool hands them to a private
// CUPS scheduler (../winspool_e2e/private_cups.sh) whose raw queue sends to a listening printer.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "printing/print_worker.h"
#include "printing/render.h"
#include "printing/tspl.h"
#include "support/testing.h"
#include "wb/wb_files.h"
#include "wb_watch/wb_watch.h"
#include "winspool_e2e/received_documents.h"

namespace {

TEST(WbWatchWinspool, ACellWrittenByAnotherConnectionPrintsOnceAsTspl) {
  kvtest::TempDir data, bases;
  const auto base = bases.path() / platform::path_from_utf8("Иван") / "wb.db";
  kvtest::make_wb_base(base);  // one cell, taken as the baseline
  auto state = state::load_app_state(data.path(), true).value();
  {
    std::lock_guard lock(state->main_lock);
    auto& s = state->shared.settings;
    s.printer = "Этикетки", s.wb_enabled = true, s.wb_source = state::WbSource::database;
    s.wb_db = platform::utf8_of(base);
    s.profiles.wb.method = state::PrintMethod::tspl;
    state::normalize_profiles(s);
  }
  wb_watch::WbWatcher watcher(*state);
  watcher.run_cycle();
  const auto spooler = platform::system_spooler();
  kvtest::ReceivedDocuments printer;

  std::size_t made = 0;
  for (const auto& [uid, cell] : {std::pair{"u2", "245"}, std::pair{"u3", "12-3"}}) {
    SCOPED_TRACE(cell);
    kvtest::make_wb_base(base, std::string("INSERT INTO goods_in_pick_point VALUES ('") + uid +
                                   "', '" + cell + "', '2000123456789')");
    watcher.run_cycle();
    watcher.run_cycle();  // nothing new: no second job
    {
      std::lock_guard lock(state->main_lock);
      ASSERT_EQ(state->shared.jobs.size(), ++made);
    }
    printing::print_next_job(*state, *spooler);
    state::Job job;
    {
      std::lock_guard lock(state->main_lock);
      job = state->shared.jobs.back();
    }
    ASSERT_EQ(job.status, state::JobStatus::submitted) << job.detail;
    EXPECT_EQ(job.request.value, cell);
    EXPECT_EQ(job.request.code, "2000123456789");
    const auto label = printing::render_label(job.settings, job.request, true);
    ASSERT_TRUE(label) << label.error();
    const auto received = printer.next();
    ASSERT_TRUE(received) << "the printer received nothing";
    EXPECT_EQ(*received, printing::tspl_job_text(job.settings, job.request.copies, *label));
  }
}

}  // namespace
