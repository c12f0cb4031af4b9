// The host's HTTP calls to the bridge on the loopback address (libcurl).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace native {

struct BridgeAnswer {
  long status = 0;
  std::string body;
  bool complete = true;  // false: the head arrived but the body could not be read
};

class BridgeCaller {
 public:
  // A client with a 2 s time-out for the whole request, no redirects and no proxy whatever the
  // environment says. Failure: the library's text.
  static std::expected<BridgeCaller, std::string> create();
  ~BridgeCaller();
  BridgeCaller(BridgeCaller&&) noexcept;
  BridgeCaller& operator=(BridgeCaller&&) = delete;

  // POST "/v1/native-pair" with the extension id and the secret. Nothing when no answer came.
  std::optional<BridgeAnswer> native_pair(std::string_view extension_id, std::string_view secret);

 private:
  explicit BridgeCaller(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace native
