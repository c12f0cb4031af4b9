/*
 * Hands the converted arguments to `app_main` and returns its exit code.
 */
#include "main/app.h"
#include "platform/program_arguments.h"

int main(int argc, char** argv) {
  return app::app_main(platform::program_arguments(argc, argv));
}
