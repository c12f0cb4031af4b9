#include "platform/sockets.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "platform/listeners.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A listener on 127.0.0.1:port made as the bridge makes its own.
boost::system::error_code listen(tcp::acceptor& acceptor, std::uint16_t port) {
  auto made = platform::open_tcp_socket();
  if (!made) return {made.error(), boost::system::system_category()};
  boost::system::error_code ec;
  if (acceptor.assign(tcp::v4(), *made, ec); ec) {
    platform::close_socket(*made);
    return ec;
  }
  if (auto alone = platform::hold_port_alone(*made); !alone) {
    return {alone.error(), boost::system::system_category()};
  }
  acceptor.bind({asio::ip::address_v4::loopback(), port}, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

TEST(Sockets, AListenerHoldsItsPortAloneAndAcceptsConnections) {
  asio::io_context io;
  tcp::acceptor first(io);
  ASSERT_FALSE(listen(first, 0));
  const std::uint16_t port = first.local_endpoint().port();

  tcp::acceptor second(io);
  EXPECT_TRUE(listen(second, port)) << "a second listener must not share the port";

  tcp::socket client(io);
  client.connect({asio::ip::address_v4::loopback(), port});
  asio::write(client, asio::buffer("ping", 4));
  auto taken = platform::accept_connection(first.native_handle());
  ASSERT_TRUE(taken.has_value()) << taken.error();
  tcp::socket server(io);
  server.assign(tcp::v4(), *taken);
  char received[4];
  asio::read(server, asio::buffer(received));
  EXPECT_EQ(std::string(received, 4), "ping");
}

// Wine's table of listeners names no owning process (0): there every port reads as another
// program's, so this runs on Linux only.
#ifndef _WIN32
// The native host's question before it sends its secret: this program, this user, listening on
// 127.0.0.1 at the port. A port nobody listens on is not held; the other program's and the
// other user's cases are the native host's tests.
TEST(Sockets, ThisProgramsListenerHoldsItsPortAndAClosedOneNoLonger) {
  asio::io_context io;
  tcp::acceptor listener(io);
  ASSERT_FALSE(listen(listener, 0));
  const std::uint16_t port = listener.local_endpoint().port();
  EXPECT_TRUE(platform::port_held_by_this_program(port));
  listener.close();
  EXPECT_FALSE(platform::port_held_by_this_program(port));
}
#endif

}  // namespace
