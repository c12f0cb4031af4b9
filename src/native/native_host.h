// The browsers' native messaging host: the extension's one way to a bearer token without the
// operator's help. A short-lived process of its own that shares nothing with the running
// program but "native-auth.json" (read only) and the bridge.
#pragma once

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

namespace native {

// The one message of a start, read from `in`: a 4-byte little-endian length of 1 to 8192, then
// that many bytes of JSON equal to {"op":"connect"}. Otherwise the sentence of the refusal.
std::expected<void, std::string> read_connect_request(std::FILE* in);

// Serves one start by the browser: checks the caller's origin (`origin`, the first argument),
// reads at most one message from standard input, asks the running program's bridge for the
// token (starting the program when it does not answer) and writes exactly one reply to standard
// output.
void native_host_main(std::string_view origin);

}  // namespace native
