// WinHTTP, synchronous: the system's TLS and, unless the request goes direct, the system's proxy.
#include "platform/http_client.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>

#include "platform/win32/wide.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct CloseInternet {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, CloseInternet>;

// The whole exchange's end, and the longest wait for any one piece of it.
struct Limits {
  Clock::time_point deadline;
  std::optional<std::chrono::seconds> stall;
};

// Bounds the next wait of `handle` (a session or a request) by the time left until the
// deadline and by the stall limit; false when no time is left. A request's wait for the head
// has a time-out of its own.
bool wait_until(HINTERNET handle, const Limits& limits, bool request = true) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - Clock::now()).count();
  if (left <= 0) return false;
  if (limits.stall)
    left = std::min<long long>(left, std::chrono::milliseconds(*limits.stall).count());
  DWORD ms = static_cast<DWORD>(std::min<long long>(left, INT_MAX));
  return WinHttpSetTimeouts(handle, ms, ms, ms, ms) &&
         (!request ||
          WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms));
}

struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
};

// The address's parts when its scheme is the request's; nothing otherwise.
std::optional<Target> target_of(const HttpRequest& request) {
  const std::wstring url = win32::wide_of(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = ~DWORD{0};
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return std::nullopt;
  }
  const INTERNET_SCHEME wanted =
      request.scheme == HttpScheme::http ? INTERNET_SCHEME_HTTP : INTERNET_SCHEME_HTTPS;
  if (parts.nScheme != wanted || parts.dwHostNameLength == 0) return std::nullopt;
  Target target{.host = std::wstring(parts.lpszHostName, parts.dwHostNameLength),
                .port = parts.nPort,
                .path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                        std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength)};
  if (target.path.empty()) target.path = L"/";
  return target;
}

bool add_headers(HINTERNET handle, const HttpRequest& request) {
  if (request.headers.empty()) return true;
  std::string text;
  for (const auto& [name, value] : request.headers) text += name + ": " + value + "\r\n";
  const std::wstring wide = win32::wide_of(text);
  return WinHttpAddRequestHeaders(handle, wide.c_str(), static_cast<DWORD>(wide.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
}

// The request sent and its head received.
bool exchange(HINTERNET handle, const HttpRequest& request, const Limits& limits) {
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
      !add_headers(handle, request) || !wait_until(handle, limits)) {
    return false;
  }
  const bool with_body = request.method != "GET";
  const auto length = static_cast<DWORD>(with_body ? request.body.size() : 0);
  void* body = with_body ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA;
  return WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, length, length, 0) &&
         wait_until(handle, limits) && WinHttpReceiveResponse(handle, nullptr);
}

int status_of(HINTERNET handle) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  return static_cast<int>(status);
}

std::optional<std::uint64_t> announced_length(HINTERNET handle) {
  wchar_t text[32] = {};
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text,
                           &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  const std::string digits = win32::utf8_of_wide(std::wstring_view(text, size / sizeof *text));
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return length;
}

// The body after the head: complete, too large or incomplete.
HttpOutcome read_body(HINTERNET handle, const HttpRequest& request, const Limits& limits,
                      std::string& body) {
  const auto total = announced_length(handle);
  if (total && *total > request.body_limit) return HttpOutcome::too_large;
  std::string piece(64 * 1024, '\0');
  for (;;) {
    DWORD read = 0;
    if (!wait_until(handle, limits) ||
        !WinHttpReadData(handle, piece.data(), static_cast<DWORD>(piece.size()), &read)) {
      return HttpOutcome::incomplete;
    }
    if (read == 0) break;
    if (read > request.body_limit - body.size()) return HttpOutcome::too_large;
    body.append(piece.data(), read);
    if (request.progress) request.progress(read, total);
  }
  // A connection closed early can end the body without an error.
  return total && body.size() != *total ? HttpOutcome::incomplete : HttpOutcome::complete;
}

}  // namespace

HttpAnswer http_send(const HttpRequest& request) {
  const Limits limits{.deadline = Clock::now() + request.timeout, .stall = request.stall_timeout};
  const auto target = target_of(request);
  // WinHTTP takes no CA file: only the system's trusted roots.
  if (!target || request.test_ca) return {};
  const Internet session(WinHttpOpen(
      L"Kavitel",
      request.direct ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session || !wait_until(session.get(), limits, false)) return {};
  const Internet connection(WinHttpConnect(session.get(), target->host.c_str(), target->port, 0));
  if (!connection) return {};
  const Internet handle(WinHttpOpenRequest(
      connection.get(), win32::wide_of(request.method).c_str(), target->path.c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
      request.scheme == HttpScheme::https ? WINHTTP_FLAG_SECURE : 0));
  if (!handle || !exchange(handle.get(), request, limits)) return {};

  HttpAnswer answer{.status = status_of(handle.get())};
  if (answer.status == 0) return {};
  answer.outcome = read_body(handle.get(), request, limits, answer.body);
  return answer;
}

}  // namespace platform
