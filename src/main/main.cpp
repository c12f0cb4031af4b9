#include "main/app.h"

int main(int argc, char** argv) {
  return app::app_main({argv, argv + argc});
}
