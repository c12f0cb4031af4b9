/*
 * Sends one HTTP request with libcurl and blocks until it ends. http_send builds the header list,
 * sets up a fresh handle through configure and runs it; curl then calls receive for each piece of
 * the body. Both sides share one Transfer, which collects the answer and notes a body over the
 * limit. Afterwards http_send turns curl's result, the status and that note into one outcome.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace platform {
namespace {

// curl hands this object's address back to receive as `context`, so it must stay in place until
// curl_easy_perform returns; `request` is a reference and must live as long.
struct Transfer {
  CURL* curl;
  const HttpRequest& request;
  HttpAnswer answer;
  bool too_large = false;
};

std::optional<std::uint64_t> announced_length(CURL* curl) {
  // Curl reports an unknown length as -1. It is filtered out before the cast, which would turn it
  // into a huge number above any limit.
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
  const std::size_t limit = transfer.request.body_limit;
  std::string& body = transfer.answer.body;
  const auto total = announced_length(transfer.curl);
  // The body never grows past the limit, so the subtraction cannot wrap. With a limit of 10 and 8
  // bytes held, a piece of 3 is refused because 3 > 2. An announced length over the limit stops at
  // the first piece.
  if ((total && *total > limit) || length > limit - body.size()) {
    transfer.too_large = true;
    return 0;
  }
  body.append(data, length);
  // Progress gets this piece's length, not the running sum.
  if (transfer.request.progress) transfer.request.progress(length, total);
  return length;
}

using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The request's headers; curl's own "Accept" and "Expect" are left out.
std::optional<Headers> header_list(const HttpRequest& request) {
  Headers list(nullptr, curl_slist_free_all);
  std::vector<std::string> lines;
  for (const auto& [name, value] : request.headers) lines.push_back(name + ": " + value);
  lines.emplace_back("Accept:");
  lines.emplace_back("Expect:");
  for (const std::string& line : lines) {
    // Append returns the head of the list, usually the same pointer, so the old ownership is
    // released before the reset, which would otherwise free the list being kept. On null the old
    // list is still owned and gets freed.
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr) return std::nullopt;
    (void)list.release();
    list.reset(longer);
  }
  return list;
}

bool configure(CURL* c, const HttpRequest& request, curl_slist* headers, Transfer& transfer) {
  // Redirects are not followed, so a 302 comes back as the answer itself. The size option covers
  // lengths known in advance, receive the rest.
  const CURLcode settings[] = {
      curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()),
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR,
                       request.scheme == HttpScheme::http ? "http" : "https"),
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L),
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L),
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())),
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.body_limit)),
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers),
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, receive),
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer),
  };
  for (CURLcode code : settings) {
    if (code != CURLE_OK) return false;
  }
  if (request.direct && (curl_easy_setopt(c, CURLOPT_PROXY, "") != CURLE_OK ||
                         curl_easy_setopt(c, CURLOPT_NOPROXY, "*") != CURLE_OK)) {
    return false;
  }
  // Below one byte a second over the whole span: nothing arrived worth counting.
  if (request.stall_timeout &&
      (curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) != CURLE_OK ||
       curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                        static_cast<long>(request.stall_timeout->count())) != CURLE_OK)) {
    return false;
  }
  if (request.test_ca &&
      curl_easy_setopt(c, CURLOPT_CAINFO, request.test_ca->c_str()) != CURLE_OK) {
    return false;
  }
  // A GET leaves here, so its body is not sent. For other methods curl keeps only a pointer to the
  // body, which must outlive the transfer.
  if (request.method == "GET") return true;
  return curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(request.body.size())) == CURLE_OK;
}

}  // namespace

HttpAnswer http_send(const HttpRequest& request) {
  // Runs once even with several threads calling; a failure is remembered and ends every later call
  // too.
  static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialized != CURLE_OK) return {};
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 curl_easy_cleanup);
  auto headers = header_list(request);
  if (!curl || !headers) return {};
  Transfer transfer{.curl = curl.get(), .request = request, .answer = {}};
  if (!configure(curl.get(), request, headers->get(), transfer)) return {};

  const CURLcode result = curl_easy_perform(curl.get());
  HttpAnswer& answer = transfer.answer;
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<int>(status);
  // Tested first: when receive stops a transfer the status is already set, and the answer would
  // otherwise count as incomplete.
  if (transfer.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    answer.outcome = HttpOutcome::too_large;
  } else if (status == 0) {
    answer.outcome = HttpOutcome::no_answer;
  } else {
    // A 200 whose body breaks off at the timeout is incomplete and keeps the bytes received so
    // far.
    answer.outcome = result == CURLE_OK ? HttpOutcome::complete : HttpOutcome::incomplete;
  }
  return std::move(answer);
}

}  // namespace platform
