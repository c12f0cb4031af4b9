// Threads whose stack size matters. std::thread cannot choose one, so this goes to the system.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Runs `body` on a new thread with a stack of `stack_size` bytes and waits for it without a
// time-out. `name` names the thread for debuggers (cut to what the system keeps). Failure: the
// thread could not be created; `body` has not run.
std::expected<void, std::string> run_thread_and_wait(std::string_view name, std::size_t stack_size,
                                                     const std::function<void()>& body);

}  // namespace platform
