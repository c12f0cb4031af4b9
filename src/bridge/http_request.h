// The gate's view of a request head that Boost.Beast has parsed.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional.hpp>
#include <cstdint>

#include "bridge/router.h"

namespace bridge {

inline Request to_request(const boost::beast::http::request<boost::beast::http::string_body>& head,
                          boost::optional<std::uint64_t> content_length) {
  Request request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  for (const auto& field : head) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if (content_length) request.content_length = *content_length;
  return request;
}

}  // namespace bridge
