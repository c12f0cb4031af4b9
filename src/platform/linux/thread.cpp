/*
 * Runs a function on a new named thread with a chosen stack size and returns once it has ended.
 */
#include "platform/thread.h"

#include <pthread.h>

#include "platform/os_error.h"

namespace platform {
namespace {

struct Start {
  std::string name;
  // Borrowed, not copied: the caller's function and this struct outlive the thread because the
  // caller joins it before returning.
  const std::function<void()>* body;
};

void* run_start(void* arg) {
  const auto* start = static_cast<const Start*>(arg);
  pthread_setname_np(pthread_self(), start->name.c_str());
  (*start->body)();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_thread_and_wait(std::string_view name, std::size_t stack_size,
                                                     const std::function<void()>& body) {
  // Linux keeps 15 bytes of a thread name and refuses a longer one whole.
  Start start{std::string(name.substr(0, 15)), &body};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr)) return std::unexpected(os_error_text(rc));
  // The pthread calls return their error code directly; a refused stack size skips the creation
  // and is reported after the attributes are released.
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run_start, &start);
  pthread_attr_destroy(&attr);
  if (rc) return std::unexpected(os_error_text(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace platform
