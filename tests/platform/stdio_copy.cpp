// A child for the standard streams' test: copies its standard input to its standard output
// after switching both to binary, as the native host does.
#include <cstdio>

#include "platform/std_streams.h"

int main() {
  platform::use_binary_std_streams();
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    if (std::fwrite(buffer, 1, n, stdout) != n) return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
