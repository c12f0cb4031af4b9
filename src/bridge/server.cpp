#include "bridge/server.h"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <mutex>
#include <optional>

#include "bridge/http_request.h"
#include "platform/clock.h"
#include "platform/os_error.h"
#include "state/app_state.h"

namespace bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Parser = http::request_parser<http::string_body>;

// The operating system's text for a socket error, in the form the user sees everywhere else.
std::string error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return platform::os_error_text(ec.value());
  return ec.message();
}

// "Sun, 06 Nov 1994 08:49:37 GMT", written by hand: the C library's names follow the locale.
std::string http_date() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[weekday(day).c_encoding()], unsigned(date.day()),
                kMonths[unsigned(date.month()) - 1], int(date.year()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()));
  return text;
}

http::response<http::string_body> to_beast(Response answer, unsigned version, bool keep_alive) {
  http::response<http::string_body> out{static_cast<http::status>(answer.status), version};
  for (auto& [name, value] : answer.headers) out.insert(name, value);
  out.set(http::field::server, "Kavitel");
  out.set(http::field::date, http_date());
  if (answer.status != 204) out.content_length(answer.body.size());
  out.body() = std::move(answer.body);
  out.keep_alive(keep_alive);
  return out;
}

bool expects_continue(const Request& request) {
  std::string_view expect = request_header(request, "Expect");
  return beast::iequals(beast::string_view(expect.data(), expect.size()), "100-continue");
}

// One connection. Everything runs on the serving thread, so the gate and the routes see one
// request at a time; reads and writes of other connections only wait on the network.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Context& context, std::chrono::milliseconds timeout)
      : stream_(std::move(socket)), context_(context), timeout_(timeout) {}

  void read_head() {
    parser_.emplace();
    stream_.expires_after(timeout_);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec) self->on_head();
                            });
  }

 private:
  void on_head() {
    request_ = to_request(parser_->get(), parser_->content_length());
    auto head = check_head(request_, context_);
    if (auto* refused = std::get_if<Response>(&head)) return send(std::move(*refused));
    parser_->body_limit(std::get<std::size_t>(head));
    if (!expects_continue(request_)) return read_body();
    interim_ = {http::status::continue_, parser_->get().version()};
    stream_.expires_after(timeout_);
    http::async_write(stream_, interim_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (!ec) self->read_body();
                      });
  }

  void read_body() {
    stream_.expires_after(timeout_);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       std::optional<std::string_view> body;
                       if (!ec) body = self->parser_->get().body();
                       self->send(answer(self->request_, body, self->context_));
                     });
  }

  void send(Response answer) {
    const auto& request = parser_->get();
    // A body left unread would be taken for the next request, so such a connection ends here.
    bool keep_alive = request.keep_alive() && parser_->is_done();
    response_ = to_beast(std::move(answer), request.version(), keep_alive);
    serializer_.emplace(response_);
    stream_.expires_after(timeout_);
    auto done = [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (keep_alive) return self->read_head();
      self->finish();
    };
    if (request.method() == http::verb::head) {
      http::async_write_header(stream_, *serializer_, std::move(done));
    } else {
      http::async_write(stream_, *serializer_, std::move(done));
    }
  }

  // Closing with unread bytes pending would reset the connection and could destroy the answer
  // before the client reads it; so the sending side closes first and the rest is read away.
  void finish() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(timeout_);
    discard_rest();
  }

  void discard_rest() {
    stream_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec) self->discard_rest();
                            });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  Context& context_;
  std::chrono::milliseconds timeout_;
  std::optional<Parser> parser_;
  Request request_;
  http::response<http::empty_body> interim_;
  http::response<http::string_body> response_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  std::array<char, 4096> scratch_;
};

// Failures of one accepted connection, or of a momentary shortage, leave the listener usable.
bool listener_still_usable(const boost::system::error_code& ec) {
  namespace errc = boost::asio::error;
  return ec == errc::connection_aborted || ec == errc::interrupted || ec == errc::try_again ||
         ec == errc::would_block || ec == errc::no_descriptors || ec == errc::no_buffer_space ||
         ec == errc::no_memory || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == boost::system::errc::protocol_error;
}

}  // namespace

struct Server::Impl {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer pause{io};
  Context context;
  std::chrono::milliseconds timeout{};
  std::optional<std::string> failure;

  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (!ec) {
        socket.set_option(tcp::no_delay(true), ec);
        std::make_shared<Session>(std::move(socket), context, timeout)->read_head();
        return accept();
      }
      if (ec == asio::error::operation_aborted) return;
      if (!listener_still_usable(ec)) {
        failure = error_text(ec);
        io.stop();
        return;
      }
      // Out of descriptors or memory: wait a little rather than spin on the same error.
      pause.expires_after(std::chrono::milliseconds(100));
      pause.async_wait([this](boost::system::error_code) { accept(); });
    });
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

std::expected<std::unique_ptr<Server>, std::string> Server::open(
    Context context, std::chrono::milliseconds read_timeout) {
  auto impl = std::make_unique<Impl>();
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), context.port);
  boost::system::error_code ec;
  impl->acceptor.open(endpoint.protocol(), ec);
  // SO_REUSEADDR only lets a restarted application bind past connections still in TIME_WAIT;
  // on this system it never lets a second listener share the port (SO_REUSEPORT would).
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return std::unexpected("Не удалось подключить расширение: порт " +
                           std::to_string(context.port) + " занят. " + error_text(ec));
  }
  context.port = impl->acceptor.local_endpoint().port();
  if (!context.now) context.now = platform::unix_now;
  impl->context = std::move(context);
  impl->timeout = read_timeout;
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const {
  return impl_->context.port;
}

std::expected<void, std::string> Server::run() {
  impl_->accept();
  impl_->io.run();
  if (impl_->failure) return std::unexpected(*impl_->failure);
  return {};
}

void Server::stop() {
  impl_->io.stop();
}

void bridge_server(Context context) {
  std::shared_ptr<state::AppState> state = context.state;
  auto server = Server::open(std::move(context));
  std::string problem;
  if (!server) {
    problem = std::move(server.error());
  } else if (auto served = (*server)->run(); !served) {
    problem =
        "Приём этикеток из расширения остановлен: " + served.error() + ". Перезапустите Кавител.";
  }
  if (problem.empty()) return;
  std::lock_guard lock(state->main_lock);
  state->shared.bridge_error = std::move(problem);
}

}  // namespace bridge
