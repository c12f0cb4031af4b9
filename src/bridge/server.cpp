#include "bridge/server.h"

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>

#include "bridge/http_request.h"
#include "platform/clock.h"
#include "platform/os_error.h"
#include "platform/sockets.h"
#include "state/app_state.h"

namespace bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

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

// A head ended by bare line feeds: the blank line of CR LF that the parser waits for never
// comes, since no head line may hold a line feed of its own.
bool holds_bare_blank_line(const beast::flat_buffer& buffer) {
  std::string_view bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
  return bytes.find("\n\n") != std::string_view::npos;
}

class Session;

// Where requests that wait for the disk are answered: one thread, in the order they are handed
// over.
using Aside = asio::strand<asio::thread_pool::executor_type>;

// The open connections. Those that may give way are listed, the one that has gone longest
// without a step forward (a request begun, a head read) first; a connection leaves the list when
// it closes or proves a paired client's, so that making room never walks past closed ones.
struct Connections {
  Limits limits;
  std::list<Session*> by_wait;
  std::size_t open = 0;
  // Where a closed connection's bytes are read away: they are thrown away, so one buffer serves
  // every connection, whichever read writes into it when.
  std::array<char, 4096> scratch;

  // Makes room for one more connection by closing the one that has gone longest without a step
  // forward, a paired client's never; false when only paired clients' connections are open.
  bool make_room();
};

// One connection. Everything runs on the serving thread, so the gate and the routes see one
// request at a time; reads and writes of other connections only wait on the network. A request
// that waits for the disk is answered aside (`waits_for_disk`); the connection waits for it, the
// others go on.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Context& context, Connections& connections, Aside& aside)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        context_(context),
        connections_(connections),
        aside_(aside),
        place_(connections.by_wait.insert(connections.by_wait.end(), this)) {
    ++connections_.open;
  }
  ~Session() { close(); }

  void close() {
    if (!socket_.is_open()) return;
    leave_the_waiting();
    beast::error_code ignored;
    socket_.close(ignored);
    --connections_.open;
  }

  void read_head() {
    moved_forward();
    asks_to_keep_alive_ = false;
    parser_.emplace();
    prepare_for_head(*parser_);
    arm(connections_.limits.idle, Late::close);
    take_head();
  }

 private:
  // A connection that has sent nothing yet holds a small buffer only; one that has begun its
  // head reads the rest in one go (a head is 8 KiB at most).
  static constexpr std::size_t kFirstRead = 512;
  static constexpr std::size_t kReadSize = 8192;

  // What a time-out does: end the connection, or stop the read so that it is answered.
  enum class Late { close, answer };

  void moved_forward() {
    if (place_ == connections_.by_wait.end()) return;
    connections_.by_wait.splice(connections_.by_wait.end(), connections_.by_wait, place_);
  }

  // Closed, or a paired client's: it never gives way.
  void leave_the_waiting() {
    if (place_ == connections_.by_wait.end()) return;
    connections_.by_wait.erase(place_);
    place_ = connections_.by_wait.end();
  }

  // A connection that has proved a paired client's token is never closed to make room.
  void note_paired(bool paired) {
    if (paired) leave_the_waiting();
  }

  void arm(std::chrono::milliseconds after, Late late) {
    timer_.expires_after(after);
    timer_.async_wait([weak = weak_from_this(), late](beast::error_code ec) {
      auto self = weak.lock();
      // A timer set again after it ran out still calls this once: the new time decides.
      if (ec || !self || self->timer_.expiry() > asio::steady_timer::clock_type::now()) return;
      beast::error_code ignored;
      if (late == Late::answer) return void(self->socket_.cancel(ignored));
      self->close();
    });
  }

  // Beast's own reading of a head, except that a head that cannot be read is answered, so that
  // the sender learns why instead of seeing the connection drop.
  void take_head() {
    if (buffer_.size() != 0) {
      beast::error_code ec;
      buffer_.consume(parser_->put(buffer_.data(), ec));
      if (parser_->is_header_done()) return on_head();
      if (ec == http::error::need_more && !holds_bare_blank_line(buffer_)) ec = {};
      if (ec) return on_unreadable_head(ec);
    }
    socket_.async_read_some(buffer_.prepare(buffer_.size() == 0 ? kFirstRead : kReadSize),
                            [self = shared_from_this()](beast::error_code ec, std::size_t size) {
                              if (ec) return;  // closed, timed out or given way to another
                              self->buffer_.commit(size);
                              self->take_head();
                            });
  }

  // A length too large to be a number is still a declared length: the gate answers it.
  void on_unreadable_head(const beast::error_code& ec) {
    std::string_view rest(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (auto request = request_of_overlong_length(to_request(parser_->get(), {}), rest, ec)) {
      auto head = check_head(*request, context_);
      note_paired(head.paired);
      if (auto* refused = std::get_if<Response>(&head.outcome)) return send(std::move(*refused));
    }
    send(unreadable_request(to_request(parser_->get(), {}), context_));
  }

  void on_head() {
    moved_forward();
    // What is left of the buffer is the body's beginning at most: the head's room is given back.
    buffer_.shrink_to_fit();
    // Its body's end cannot be known, so nothing after it on the connection can be read: it is
    // answered before the head's wish to keep the connection is taken, and the connection ends.
    if (has_unknown_length(parser_->get())) {
      return send(unreadable_request(to_request(parser_->get(), {}), context_));
    }
    request_ = to_request(parser_->get(), parser_->content_length());
    // The gate and the routes read the copy: the parser's own fields go, so that a connection
    // holds its head once. The method, the target and the version stay with the parser.
    asks_to_keep_alive_ = parser_->get().keep_alive();
    parser_->get().clear();
    auto head = check_head(request_, context_);
    note_paired(head.paired);
    if (auto* refused = std::get_if<Response>(&head.outcome)) return send(std::move(*refused));
    const std::size_t limit = std::get<std::size_t>(head.outcome);
    parser_->body_limit(limit);
    // A large body is read in large steps; a small one, at most 8 KiB, needs no room but its own.
    if (limit > kReadSize) buffer_.reserve(kReadSize);
    if (!expects_continue(request_)) return read_body();
    interim_ = {http::status::continue_, parser_->get().version()};
    arm(connections_.limits.read, Late::close);
    http::async_write(socket_, interim_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (!ec) self->read_body();
                      });
  }

  // A body that stops arriving is answered when the time is up, like any unreadable body.
  void read_body() {
    arm(connections_.limits.read, Late::answer);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       std::optional<std::string_view> body;
                       if (!ec) body = self->parser_->get().body();
                       if (body && waits_for_disk(self->request_)) return self->answer_aside();
                       self->send(answer(self->request_, body, self->context_));
                     });
  }

  // The aside thread reads the request and the context only; the serving thread leaves both
  // alone until the answer is back with it.
  void answer_aside() {
    asio::post(aside_, [self = shared_from_this(), home = socket_.get_executor()]() mutable {
      Response response = answer(self->request_, self->parser_->get().body(), self->context_);
      // The session is handed back whole: its last owner must let go on the serving thread, which
      // alone counts the connections.
      asio::post(home, [self = std::move(self), response = std::move(response)]() mutable {
        self->send(std::move(response));
      });
    });
  }

  void send(Response answer) {
    const auto& request = parser_->get();
    // A body left unread would be taken for the next request, so such a connection ends here;
    // so does one whose head was not read whole.
    bool keep_alive = asks_to_keep_alive_ && parser_->is_done();
    response_ = to_beast(std::move(answer), request.version(), keep_alive);
    serializer_.emplace(response_);
    arm(connections_.limits.read, Late::close);
    auto done = [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (keep_alive) return self->read_head();
      self->finish();
    };
    if (request.method() == http::verb::head) {
      http::async_write_header(socket_, *serializer_, std::move(done));
    } else {
      http::async_write(socket_, *serializer_, std::move(done));
    }
  }

  // Closing with unread bytes pending would reset the connection and could destroy the answer
  // before the client reads it; so the sending side closes first and the rest is read away.
  void finish() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    arm(connections_.limits.read, Late::close);
    discard_rest();
  }

  void discard_rest() {
    socket_.async_read_some(asio::buffer(connections_.scratch),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec) self->discard_rest();
                            });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  Context& context_;
  Connections& connections_;
  Aside& aside_;
  std::list<Session*>::iterator place_;  // by_wait's end once it may not give way
  std::optional<Parser> parser_;
  bool asks_to_keep_alive_ = false;  // the head's own wish, kept once its fields are gone
  Request request_;
  http::response<http::empty_body> interim_;
  http::response<http::string_body> response_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
};

bool Connections::make_room() {
  if (open < limits.connections) return true;
  if (by_wait.empty()) return false;
  by_wait.front()->close();
  return true;
}

// A connection that went away before it was taken: take the next one at once.
bool went_away(const boost::system::error_code& ec) {
  namespace errc = boost::asio::error;
  return ec == errc::connection_aborted || ec == errc::interrupted ||
         ec == boost::system::errc::protocol_error;
}

bool none_waits(const boost::system::error_code& ec) {
  return ec == boost::asio::error::try_again || ec == boost::asio::error::would_block;
}

// Out of descriptors or memory for the moment: the listener is still usable.
bool accept_again_later(const boost::system::error_code& ec) {
  namespace errc = boost::asio::error;
  return ec == errc::no_descriptors || ec == errc::no_buffer_space || ec == errc::no_memory ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

// Connections taken from the listener before the others are served again.
constexpr std::size_t kAcceptBatch = 64;

struct Server::Impl {
  // Declared before the I/O objects: the connections still open when the server is destroyed
  // go with the I/O context and reach these on the way.
  Context context;
  Connections connections;
  std::optional<std::string> failure;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer pause{io};
  // Last, so that it is stopped and joined first: what it still holds reaches the rest.
  asio::thread_pool aside_thread{1};
  Aside aside = asio::make_strand(aside_thread);

  // The connection is taken by hand, so that it is never inherited by a started program.
  void accept() {
    acceptor.async_wait(tcp::acceptor::wait_read, [this](boost::system::error_code ec) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) return after_failure(ec);
      take_waiting();
    });
  }

  // Takes the connections that wait, a batch at a time: between batches the connections already
  // held are served, so a flood that keeps the queue full holds up no one. The listener is
  // waited on again only once the queue is empty, since its readiness is told when a connection
  // comes, not for one that still waits.
  void take_waiting() {
    for (std::size_t taken = 0; taken < kAcceptBatch; ++taken) {
      auto next = platform::accept_connection(acceptor.native_handle());
      if (next) {
        admit(*next);
        continue;
      }
      boost::system::error_code ec(next.error(), boost::system::system_category());
      if (none_waits(ec)) return accept();
      if (!went_away(ec)) return after_failure(ec);
    }
    asio::post(io, [this] { take_waiting(); });
  }

  void after_failure(const boost::system::error_code& ec) {
    if (!accept_again_later(ec)) {
      failure = error_text(ec);
      io.stop();
      return;
    }
    // Out of descriptors or memory: wait a little rather than spin on the same error.
    pause.expires_after(std::chrono::milliseconds(100));
    pause.async_wait([this](boost::system::error_code) { accept(); });
  }

  // Past the limit of connections one that may give way is closed; when none may, the new one
  // is closed at once.
  void admit(platform::NativeSocket taken) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.assign(tcp::v4(), taken, ec);
    if (ec) return platform::close_socket(taken);
    if (!connections.make_room()) return;
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<Session>(std::move(socket), context, connections, aside)->read_head();
  }
};

std::size_t connections_allowed(std::size_t descriptors) {
  constexpr std::size_t kReserve = 256;  // files, printing, the window's own
  constexpr std::size_t kLeast = 64;
  // At most about 18 KiB each (a full head and body; 2.3 KiB silent): at most about 290 MiB.
  constexpr std::size_t kMost = 16384;
  return std::clamp(descriptors > kReserve ? descriptors - kReserve : 0, kLeast, kMost);
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

std::expected<std::unique_ptr<Server>, std::string> Server::open(Context context, Limits limits) {
  auto impl = std::make_unique<Impl>();
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), context.port);
  boost::system::error_code ec;
  if (auto made = platform::open_tcp_socket(); !made) {
    ec.assign(made.error(), boost::system::system_category());
  } else if (impl->acceptor.assign(tcp::v4(), *made, ec); ec) {
    platform::close_socket(*made);
  } else if (auto alone = platform::hold_port_alone(*made); !alone) {
    ec.assign(alone.error(), boost::system::system_category());
  }
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) impl->acceptor.non_blocking(true, ec);
  if (ec) {
    return std::unexpected("Не удалось подключить расширение: порт " +
                           std::to_string(context.port) + " занят. " + error_text(ec));
  }
  context.port = impl->acceptor.local_endpoint().port();
  if (!context.now) context.now = platform::unix_now;
  impl->context = std::move(context);
  if (limits.connections == 0)
    limits.connections = connections_allowed(platform::open_file_limit());
  impl->connections.limits = limits;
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

namespace {

// Waits `pause`, or less when `stop` comes; false once stopped.
bool wait_unless_stopped(std::stop_token stop, std::chrono::milliseconds pause) {
  std::mutex lock;
  std::condition_variable_any woken;
  std::unique_lock held(lock);
  woken.wait_for(held, stop, pause, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

void bridge_server(Context context, std::stop_token stop, std::chrono::milliseconds retry) {
  std::shared_ptr<state::AppState> state = context.state;
  std::string refused;  // the line shown while the port cannot be bound
  auto server = Server::open(context);
  for (; !server; server = Server::open(context)) {
    if (refused != server.error()) {
      refused = std::move(server.error());
      state::show_error_line(*state, refused);
    }
    if (!wait_unless_stopped(stop, retry)) return;
  }
  if (!refused.empty()) state::clear_error_line(*state, refused);
  std::stop_callback stopping(stop, [&server] { (*server)->stop(); });
  if (auto served = (*server)->run(); !served) {
    state::show_error_line(*state, "Приём этикеток из расширения остановлен: " + served.error() +
                                       ". Перезапустите Кавител.");
  }
}

}  // namespace bridge
