/*
 * Runs the two windowless modes, each of which returns exit code 0 once its work ends.
 */
#include "main/other_modes.h"

#include "native/native_host.h"
#include "platform/files.h"
#include "wb_uia/wb_uia.h"

namespace app {
int run_native_host(const std::string& origin) {
  native::native_host_main(origin);
  return 0;
}

int run_wb_probe(const std::vector<std::string>& args, std::size_t position) {
  const auto outcome = wb_uia::probe_wb_window(platform::system_window_tree());
  // The file name is optional: with the flag as the last argument the window is still probed, but
  // nothing is written.
  if (position + 1 < args.size()) {
    wb_uia::write_probe_file(platform::path_from_utf8(args[position + 1]),
                             wb_uia::probe_file_text(outcome));
  }
  return 0;
}

}  // namespace app
