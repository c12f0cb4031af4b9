#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "updates/source.h"

namespace updates {
namespace {

struct Transfer {
  CURL* curl;
  std::size_t limit;
  const Progress& progress;
  std::string body;
  bool too_large = false;
};

std::optional<std::uint64_t> announced_length(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

// Returning less than the piece's length ends the transfer.
std::size_t receive(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const std::size_t length = size * count;
  const auto total = announced_length(transfer.curl);
  if ((total && *total > transfer.limit) || length > transfer.limit - transfer.body.size()) {
    transfer.too_large = true;
    return 0;
  }
  transfer.body.append(data, length);
  if (transfer.progress) transfer.progress(length, total);
  return length;
}

class HttpsSource : public Source {
 public:
  explicit HttpsSource(std::optional<std::filesystem::path> test_ca)
      : test_ca_(std::move(test_ca)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  std::expected<std::string, FetchError> fetch(const std::string& url, std::size_t limit,
                                               const Progress& progress) override {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                   curl_easy_cleanup);
    if (!curl) return std::unexpected(FetchError::failed);
    Transfer transfer{.curl = curl.get(), .limit = limit, .progress = progress};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    if (test_ca_) curl_easy_setopt(c, CURLOPT_CAINFO, test_ca_->c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    const CURLcode result = curl_easy_perform(c);
    if (transfer.too_large || result == CURLE_FILESIZE_EXCEEDED) {
      return std::unexpected(FetchError::too_large);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK || status != 200) return std::unexpected(FetchError::failed);
    return std::move(transfer.body);
  }

 private:
  std::optional<std::filesystem::path> test_ca_;
};

}  // namespace

std::unique_ptr<Source> make_https_source(std::optional<std::filesystem::path> test_ca) {
  return std::make_unique<HttpsSource>(std::move(test_ca));
}

}  // namespace updates
