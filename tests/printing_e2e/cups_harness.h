// A private CUPS scheduler for tests, with queues that send to a listening socket on the
// loopback, as a networked label printer would be reached: raw, or with a PPD written by the test
// whose filter passes the document through. Never touches the system's CUPS.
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

#include <gtest/gtest.h>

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

// A paper a PPD lists: its PPD name and its size in points.
struct PpdPaper {
  std::string name;
  int width_pt = 0;
  int length_pt = 0;
};

// The range of custom paper sizes a PPD admits, in points.
struct PpdCustomRange {
  int min_width_pt = 0;
  int max_width_pt = 0;
  int min_length_pt = 0;
  int max_length_pt = 0;
};

// A PPD whose filter hands PWG raster to the printer unchanged, at `dpi`, listing `papers` (the
// first is the queue's default) and admitting custom sizes within `custom` when given.
std::string pass_through_ppd(int dpi, const std::vector<PpdPaper>& papers,
                             std::optional<PpdCustomRange> custom);

// A cupsd of its own configuration folder and socket; CUPS_SERVER points this process at it.
class PrivateCups {
 public:
  PrivateCups();
  ~PrivateCups();
  bool running() const { return pid_ > 0; }
  // A queue to `device_uri`, enabled and accepting jobs: raw, or with the PPD when one is given.
  // A failure says why, naming a missing backend.
  testing::AssertionResult add_queue(const std::string& name, const std::string& device_uri,
                                     const std::string& ppd = "");
  // A raw queue on socket://127.0.0.1:port.
  testing::AssertionResult add_queue(const std::string& name, int port);
  // How many client connections the scheduler has accepted so far.
  int connections_accepted() const;
  // Ends the scheduler, keeping its queues; `start` brings it back with them.
  void stop();
  void start();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

}  // namespace kvtest
