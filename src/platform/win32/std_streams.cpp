#include "platform/std_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace platform {

void use_binary_std_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace platform
