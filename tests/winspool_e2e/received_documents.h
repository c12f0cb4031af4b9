// The documents that the printer of private_cups.sh received, for tests run under it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/testing.h"

namespace kvtest {

// The documents the printer received, in turn (private_cups.sh keeps them).
class ReceivedDocuments {
 public:
  // The next document; none when nothing came within a generous bound.
  std::optional<std::string> next() {
    const char* folder = std::getenv("KV_PRINTER_DOCUMENTS");
    if (!folder) return std::nullopt;
    const std::filesystem::path path = std::filesystem::path(folder) / std::to_string(++count_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(path)) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return read_file(path);
  }

 private:
  int count_ = 0;
};

}  // namespace kvtest
