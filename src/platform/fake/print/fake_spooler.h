// A spooler for tests: records every call in order and fails the steps it is told to.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/spooler.h"

namespace platform::fake {

// Call names in `calls`: "names", "open <name>", "start_raw_document <name>", "start_page",
// "write <n>", "end_page", "end_document", "abort", "close", "probe_driver_settings",
// "read_driver_settings", "set_label_paper <w>x<l> <dpi>", "create_driver_document", and for the
// driver document "dc.start <name>", "dc.caps", "dc.start_page", "dc.draw <x>,<y> <w>x<h>",
// "dc.end_page", "dc.end", "dc.abort", "dc.release". The keys of `failures` are the same names
// without their arguments.
class FakeSpooler : public Spooler {
 public:
  std::vector<std::string> calls;
  std::map<std::string, SpoolError> failures;
  std::vector<std::string> names;        // what printer_names reports
  std::deque<std::size_t> write_limits;  // bytes each write takes at most, in turn; then all
  SpoolError write_error{5, "Отказано в доступе."};  // last_error after a write of 0 bytes
  std::uint32_t job_number = 7;
  DeviceCaps caps{203, 203, 464, 320, 0, 0};
  std::string received;                                  // every byte written
  std::vector<std::uint8_t> drawn;                       // the pixels of the last draw
  std::function<void(const std::string& step)> on_call;  // runs as each call is recorded

  SpoolResult<std::vector<std::string>> printer_names() override;
  SpoolResult<std::unique_ptr<Printer>> open(std::string_view name) override;

  // The failure set for `step`, recorded with the call; none when the step succeeds.
  const SpoolError* call(std::string step, std::string arguments = "");
};

}  // namespace platform::fake
