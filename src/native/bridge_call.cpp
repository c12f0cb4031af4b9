#include "native/bridge_call.h"

#include <curl/curl.h>

namespace native {
namespace {

constexpr char kAddress[] = "http://127.0.0.1:27391/v1/native-pair";
constexpr char kBody[] = "{\"name\":\"Кавител · браузер\"}";
// The bridge answers a token in well under a kilobyte; anything far larger is not its answer.
constexpr std::size_t kMaxBody = 64 * 1024;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
  auto& body = *static_cast<std::string*>(target);
  if (body.size() + size * count > kMaxBody) return 0;  // stops the transfer
  body.append(data, size * count);
  return size * count;
}

}  // namespace

std::expected<BridgeCaller, std::string> BridgeCaller::create() {
  if (CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return std::unexpected(std::string(curl_easy_strerror(code)));
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  // The secret must stay on the loopback address: never through a proxy, never redirected.
  const CURLcode settings[] = {
      curl_easy_setopt(curl, CURLOPT_PROXY, ""),
      curl_easy_setopt(curl, CURLOPT_NOPROXY, "*"),
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L),
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http"),
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L),
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect),
  };
  for (CURLcode code : settings) {
    if (code != CURLE_OK) {
      curl_easy_cleanup(curl);
      return std::unexpected(std::string(curl_easy_strerror(code)));
    }
  }
  return BridgeCaller(curl);
}

BridgeCaller::~BridgeCaller() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

BridgeCaller::BridgeCaller(BridgeCaller&& other) noexcept : handle_(other.handle_) {
  other.handle_ = nullptr;
}

std::optional<BridgeAnswer> BridgeCaller::native_pair(std::string_view extension_id,
                                                      std::string_view secret) {
  auto* curl = static_cast<CURL*>(handle_);
  std::string client = "X-Kavitel-Client: " + std::string(extension_id);
  std::string native = "X-Kavitel-Native: " + std::string(secret);
  curl_slist* headers = nullptr;
  for (const char* line :
       {client.c_str(), native.c_str(), "Content-Type: application/json", "Accept:", "Expect:"}) {
    curl_slist* longer = curl_slist_append(headers, line);
    if (longer == nullptr) {
      curl_slist_free_all(headers);
      return std::nullopt;
    }
    headers = longer;
  }
  BridgeAnswer answer;
  curl_easy_setopt(curl, CURLOPT_URL, kAddress);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kBody);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(sizeof kBody - 1));
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  CURLcode result = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (answer.status == 0) return std::nullopt;
  answer.complete = result == CURLE_OK;
  return answer;
}

}  // namespace native
