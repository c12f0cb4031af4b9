#include "platform/http_client.h"
#include "updates/source.h"

namespace updates {
namespace {

class HttpsSource : public Source {
 public:
  explicit HttpsSource(std::optional<std::filesystem::path> test_ca)
      : test_ca_(std::move(test_ca)) {}

  std::expected<std::string, FetchError> fetch(const std::string& url, std::size_t limit,
                                               const Progress& progress) override {
    platform::HttpAnswer answer = platform::http_send({
        .url = url,
        .timeout = std::chrono::seconds(120),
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
