// Standard input and output as byte streams.
#pragma once

namespace platform {

// Makes standard input and output carry bytes unchanged. Windows' C runtime opens them in text
// mode, which writes "\n" as "\r\n" and ends input at the byte 0x1A. Call before the first read
// or write.
void use_binary_std_streams();

// Makes a write to a pipe whose reader has gone fail as a write error, where it would otherwise
// end the process (SIGPIPE). Windows has no such signal.
void survive_closed_pipes();

}  // namespace platform
