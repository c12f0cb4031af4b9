#include "main/other_modes.h"

#include <cstdio>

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

int run_wb_probe(const std::vector<std::string>&, std::size_t) {
  return unavailable("Проверка окна Wildberries пока недоступна в этой сборке.");
}

}  // namespace app
