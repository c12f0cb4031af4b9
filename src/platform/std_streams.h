// Standard input and output as byte streams.
#pragma once

namespace platform {

// Makes standard input and output carry bytes unchanged. Windows' C runtime opens them in text
// mode, which writes "\n" as "\r\n" and ends input at the byte 0x1A. Call before the first read
// or write.
void use_binary_std_streams();

}  // namespace platform
