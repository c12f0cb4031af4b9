// `kavitel` with one more page script, read from the file named by KAVITEL_SMOKE_SCRIPT: the
// window test drives the real UI through it.
#include <cstdlib>
#include <string>
#include <vector>

#include "main/app.h"
#include "support/testing.h"

int main(int argc, char** argv) {
  app::TestHooks hooks;
  if (const char* path = std::getenv("KAVITEL_SMOKE_SCRIPT")) {
    hooks.page_scripts.push_back(kvtest::read_file(path));
  }
  return app::app_main({argv, argv + argc}, hooks);
}
