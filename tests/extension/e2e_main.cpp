// `kavitel` for the end-to-end tests. Besides the fixture site's extension built in, it takes
// from the environment one more page script (KAVITEL_E2E_SCRIPT, a file) and an update server
// with its key and the CA of its certificate (KAVITEL_E2E_UPDATE_BASE, KAVITEL_E2E_UPDATE_KEY,
// KAVITEL_E2E_UPDATE_CA). Built with KV_E2E_VERSION it reports that version.
#include <cstdlib>
#include <string>
#include <vector>

#include "main/app.h"
#include "support/testing.h"

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  app::TestSeams seams;
  if (const auto script = environment("KAVITEL_E2E_SCRIPT"); !script.empty()) {
    seams.page_scripts.push_back(kvtest::read_file(script));
  }
  if (const auto base = environment("KAVITEL_E2E_UPDATE_BASE"); !base.empty()) {
    seams.update_server =
        app::TestSeams::UpdateServer{.base_url = base,
                                     .public_key = environment("KAVITEL_E2E_UPDATE_KEY"),
                                     .ca_file = environment("KAVITEL_E2E_UPDATE_CA")};
  }
#ifdef KV_E2E_VERSION
  seams.version = KV_E2E_VERSION;
#endif
  return app::app_main({argv, argv + argc}, seams);
}
