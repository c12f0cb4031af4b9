#include "platform/std_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace platform {

void use_binary_std_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

// A write to a closed pipe fails with ERROR_NO_DATA; no signal ends the process.
void survive_closed_pipes() {}

}  // namespace platform
