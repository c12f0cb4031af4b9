#include "main/other_modes.h"

#include <cstdio>

#include "native/native_host.h"

namespace app {
namespace {

int unavailable(const char* sentence) {
  std::fprintf(stderr, "%s\n", sentence);
  return 1;
}

}  // namespace

int run_native_host(const std::string& origin) {
  native::native_host_main(origin);
  return 0;
}

int run_wb_probe(const std::vector<std::string>&, std::size_t) {
  return unavailable("Проверка окна Wildberries пока недоступна в этой сборке.");
}

}  // namespace app
