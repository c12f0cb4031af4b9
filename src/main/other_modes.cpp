#include "main/other_modes.h"

#include <cstdio>

#include "wb_uia/wb_uia.h"

namespace app {
namespace {

int unavailable(const char* sentence) {
  std::fprintf(stderr, "%s\n", sentence);
  return 1;
}

}  // namespace

int run_native_host(const std::string&) {
  return unavailable("Связь с расширением через браузер пока недоступна в этой сборке.");
}

int run_wb_probe(const std::vector<std::string>& args, std::size_t position) {
  const auto outcome = wb_uia::probe_wb_window(platform::system_window_tree());
  if (position + 1 < args.size()) {
    wb_uia::write_probe_file(args[position + 1], wb_uia::probe_file_text(outcome));
  }
  return 0;
}

}  // namespace app
