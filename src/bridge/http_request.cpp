/*
 * Turns request heads parsed by Beast into the gate's Request, and settles two cases of body
 * length that need a closer look. One is a transfer coding that leaves the length unknown; the
 * other is a Content-Length too large for 64 bits, on which the parser stops with an error. For
 * the second, the remaining fields are parsed again without their lengths, so that the gate can
 * still judge the request.
 */
#include "bridge/http_request.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <limits>

namespace bridge {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::uint64_t kAnyLength = std::numeric_limits<std::uint64_t>::max();

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only, and more of them than a 64-bit count holds: ten to the twentieth and beyond.
bool too_large_for_a_number(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Without leading zeros, numbers of equal length order the same as text as they do by value, so
  // 18446744073709551616 is found too large without converting it.
  return digits.size() > 20 || (digits.size() == 20 && digits > "18446744073709551615");
}

bool only_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

Request to_request(const http::request<http::string_body>& head,
                   boost::optional<std::uint64_t> content_length) {
  Request request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  for (const auto& field : head) {
    // A repeated field stays as separate entries in the order received.
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if (content_length) request.content_length = *content_length;
  return request;
}

bool has_unknown_length(const http::request<http::string_body>& head) {
  std::string_view last;
  bool any = false;
  for (const auto& field : head.base()) {
    if (field.name() != http::field::transfer_encoding) continue;
    any = true;
    for (const auto& coding : http::token_list(field.value())) {
      // The last coding over all the Transfer-Encoding fields decides: "gzip, chunked" has a known
      // end, "chunked, gzip" does not. A field with no coding leaves this empty, which counts as
      // unknown.
      last = std::string_view(coding.data(), coding.size());
    }
  }
  return any && !beast::iequals(beast::string_view(last.data(), last.size()), "chunked");
}

void prepare_for_head(Parser& parser) {
  parser.body_limit(kAnyLength);
}

std::optional<Request> request_of_overlong_length(Request partial, std::string_view rest,
                                                  const beast::error_code& ec) {
  if (ec != http::error::bad_content_length) return std::nullopt;
  auto end = rest.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  // The fields not yet read, without their lengths, each of which must be digits and one of
  // which too long, behind a request line of any kind.
  std::string head = "GET / HTTP/1.1\r\n";
  bool overlong = false;
  // The bound takes in the line break of the last field but not the blank line, so each search for
  // a line end succeeds.
  for (std::size_t at = 0; at < end + 2;) {
    std::size_t line_end = rest.find("\r\n", at) + 2;
    std::string_view line = rest.substr(at, line_end - at);
    at = line_end;
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        beast::iequals(beast::string_view(line.data(), colon), "Content-Length")) {
      // The 3 stands for the colon and the two line-break characters: "Content-Length: 5" with its
      // break is 19 long, the colon is at 14, and 2 characters remain, a blank and the 5.
      std::string_view value = trim_blanks(line.substr(colon + 1, line.size() - colon - 3));
      if (!only_digits(value)) return std::nullopt;
      overlong = overlong || too_large_for_a_number(value);
      continue;
    }
    head.append(line);
  }
  // Lengths that are all digits and all fit, such as 5 beside 6, were refused for another reason,
  // so the request is not rescued.
  if (!overlong) return std::nullopt;
  head += "\r\n";
  Parser parser;
  prepare_for_head(parser);
  parser.eager(false);
  beast::error_code again;
  parser.put(boost::asio::buffer(head), again);
  if (again || !parser.is_header_done()) return std::nullopt;
  for (auto& field : to_request(parser.get(), {}).headers) partial.headers.push_back(field);
  // The largest 64-bit value exceeds both route limits, so the gate answers it as too large.
  partial.content_length = kAnyLength;
  return partial;
}

}  // namespace bridge
