// The gate's view of a request head that Boost.Beast parses.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "bridge/router.h"

namespace bridge {

using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

Request to_request(const boost::beast::http::request<boost::beast::http::string_body>& head,
                   boost::optional<std::uint64_t> content_length);

// A request whose Transfer-Encoding does not end in chunked ("identity", "xchunked"): its body's
// length cannot be known, whatever Content-Length says.
bool has_unknown_length(const boost::beast::http::request<boost::beast::http::string_body>& head);

// A parser for the next head. It takes any declared length, so that the gate, not the parser,
// answers one above the route's limit; the limit is set once the gate has chosen it.
void prepare_for_head(Parser& parser);

// For a head that the parser refused with `ec`, given what it read (`partial`) and the bytes it
// left (`rest`, from the field it refused on): the request when the only fault was a declared
// length too large for a number, which counts as declared above every limit.
std::optional<Request> request_of_overlong_length(Request partial, std::string_view rest,
                                                  const boost::beast::error_code& ec);

}  // namespace bridge
