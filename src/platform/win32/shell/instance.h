// The single-instance guard of one user: a named mutex that the running instance owns, and a
// named pipe on which it hears each later launch's arguments.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/win32/handle.h"

namespace platform::win32 {

struct Launch {
  std::vector<std::string> args;  // program path first
  std::string working_folder;
};

class InstanceGuard {
 public:
  // The guard of application `id` for the user this process runs as.
  explicit InstanceGuard(std::string_view id);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Whether this process is the user's first instance; the mutex is held until the guard ends.
  std::expected<bool, std::string> claim();
  // First instance: hears later launches on a thread of its own and hands each to `on_launch`
  // there, until the guard ends.
  std::expected<void, std::string> listen(std::function<void(Launch)> on_launch);
  // Second instance: hands the launch to the running one and returns once it has read it.
  std::expected<void, std::string> forward(const Launch& launch) const;

  // First instance: closes the mutex and the pipe, so that another process can claim both;
  // `reclaim` takes them back and hears launches again if it did before. Any thread.
  void release();
  std::expected<void, std::string> reclaim();

 private:
  std::expected<bool, std::string> claim_locked();
  std::expected<void, std::string> listen_locked();
  void stop_listening();
  void serve(Handle pipe);

  std::wstring mutex_name_;
  std::wstring pipe_name_;
  std::mutex lock_;  // the members below
  Handle mutex_;
  Handle stop_;  // set when the guard ends
  std::function<void(Launch)> on_launch_;
  std::thread listener_;
};

}  // namespace platform::win32
