/*
 * Sends request text over a loopback socket and parses what comes back into a Reply. A caller
 * builds the text with request_text or writes its own, passes it to send_raw, then calls receive
 * once for each answer, in the order of the requests. Successive receive calls share the buffer in
 * Socket, which keeps them in step on one connection.
 */
#include "support/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace kvtest {

bool same_name(std::string_view a, std::string_view b) {
  return boost::beast::iequals(boost::beast::string_view(a.data(), a.size()),
                               boost::beast::string_view(b.data(), b.size()));
}

std::optional<std::string> Reply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

std::string request_text(std::string_view method, std::string_view target, const Headers& headers,
                         std::string_view body) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool framed = false;
  for (const auto& [name, value] : headers) {
    text += name + ": " + value + "\r\n";
    framed = framed || same_name(name, "Content-Length") || same_name(name, "Transfer-Encoding");
  }
  // A POST with an empty body still gets "Content-Length: 0", while a GET without a body gets no
  // length. A framing header from the caller goes out unchanged, even if it disagrees with the
  // body.
  if (!framed && (!body.empty() || method == "POST")) {
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return text + "\r\n" + std::string(body);
}

struct Connection::Socket {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket{io};
  // A read may take in bytes past the end of one answer; they wait here for the next receive, so
  // the buffer must outlive each call.
  boost::beast::flat_buffer buffer;
};

Connection::Connection(std::uint16_t port) : socket_(std::make_unique<Socket>()) {
  socket_->socket.connect({boost::asio::ip::address_v4::loopback(), port});
  socket_->socket.set_option(boost::asio::ip::tcp::no_delay(true));
}

Connection::~Connection() = default;

void Connection::send_raw(std::string_view bytes) {
  boost::asio::write(socket_->socket, boost::asio::buffer(bytes.data(), bytes.size()));
}

std::optional<Reply> Connection::receive(bool head_request) {
  namespace http = boost::beast::http;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1 << 24);
  // An answer to HEAD may state a length with no body following; without this the read would wait
  // for that body.
  parser.skip(head_request);
  boost::beast::error_code ec;
  http::read(socket_->socket, socket_->buffer, parser, ec);
  if (ec) return std::nullopt;
  Reply reply;
  reply.status = parser.get().result_int();
  for (const auto& field : parser.get()) {
    reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  reply.body = parser.get().body();
  return reply;
}

bool Connection::closed_by_server() {
  char byte;
  boost::beast::error_code ec;
  socket_->socket.read_some(boost::asio::buffer(&byte, 1), ec);
  return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
}

}  // namespace kvtest
