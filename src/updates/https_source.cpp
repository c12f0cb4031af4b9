#include "platform/http_client.h"
#include "updates/source.h"

namespace updates {
namespace {

// A package on a slow line takes long; one that stops arriving is given up soon. The bound on
// the whole keeps a trickle from holding the check for ever: the next one comes in an hour.
constexpr std::chrono::hours kWholeRequest{1};
constexpr std::chrono::seconds kStall{30};

class HttpsSource : public Source {
 public:
  explicit HttpsSource(std::optional<std::filesystem::path> test_ca)
      : test_ca_(std::move(test_ca)) {}

  std::expected<std::string, FetchError> fetch(const std::string& url, std::size_t limit,
                                               const Progress& progress) override {
    platform::HttpAnswer answer = platform::http_send({
        .url = url,
        .timeout = kWholeRequest,
        .stall_timeout = kStall,
        .scheme = platform::HttpScheme::https,
        .body_limit = limit,
        .progress = progress,
        .test_ca = test_ca_,
    });
    if (answer.outcome == platform::HttpOutcome::too_large) {
      return std::unexpected(FetchError::too_large);
    }
    if (answer.outcome != platform::HttpOutcome::complete || answer.status != 200) {
      return std::unexpected(FetchError::failed);
    }
    return std::move(answer.body);
  }

 private:
  std::optional<std::filesystem::path> test_ca_;
};

}  // namespace

std::unique_ptr<Source> make_https_source(std::optional<std::filesystem::path> test_ca) {
  return std::make_unique<HttpsSource>(std::move(test_ca));
}

}  // namespace updates
