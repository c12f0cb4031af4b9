// A private CUPS scheduler for tests, with raw queues that send to a listening socket on the
// loopback, as a networked label printer would be reached. Never touches the system's CUPS.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/testing.h"

namespace kvtest {

inline const std::filesystem::path kCupsd = "/usr/sbin/cupsd";

// Runs a program with its arguments (no shell) and gives its exit status.
int run_program(std::initializer_list<std::string> argv);

// The "printer": accepts connections on 127.0.0.1 and keeps what each one sent until it
// closed.
class SocketPrinter {
 public:
  SocketPrinter();
  ~SocketPrinter();
  int port() const { return port_; }
  // What the next finished connection sent; none when nothing came within a generous bound.
  std::optional<std::string> next_document();

 private:
  void serve();

  int listener_ = -1;
  int port_ = 0;
  std::mutex lock_;
  std::condition_variable received_;
  std::vector<std::string> documents_;
  bool stopping_ = false;
  std::thread thread_;
};

// A cupsd of its own configuration folder and socket; CUPS_SERVER points this process at it.
class PrivateCups {
 public:
  PrivateCups();
  ~PrivateCups();
  bool running() const { return pid_ > 0; }
  // A raw queue on socket://127.0.0.1:port, enabled and accepting jobs.
  bool add_queue(const std::string& name, int port);

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

}  // namespace kvtest
