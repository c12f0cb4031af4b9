// The latencies of requests made under load, and how the load programs print them.
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace kvbench {

struct Figures {
  std::vector<double> latencies_ms;
  std::size_t failures = 0;
};

// "<name>  N req/s  p50 …  p99 …  max …  failed N" over `seconds` of load.
inline void print_figures(const char* name, Figures figures, double seconds) {
  auto& all = figures.latencies_ms;
  std::sort(all.begin(), all.end());
  auto at = [&](double share) {
    return all.empty() ? 0.0 : all[std::min(all.size() - 1, std::size_t(share * all.size()))];
  };
  std::printf("%-34s %8.0f req/s  p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms  failed %zu\n", name,
              all.size() / seconds, at(0.5), at(0.99), all.empty() ? 0.0 : all.back(),
              figures.failures);
}

// Bytes this process has caused to be written to the disk so far ("write_bytes" of
// /proc/self/io).
inline double bytes_to_disk() {
  std::ifstream io("/proc/self/io");
  std::string name;
  double value = 0;
  while (io >> name >> value) {
    if (name == "write_bytes:") return value;
  }
  return 0.0;
}

}  // namespace kvbench
