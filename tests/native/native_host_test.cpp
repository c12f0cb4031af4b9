// The native messaging host as the browser meets it: a subprocess with the caller's origin as
// its argument, one framed message on standard input and one framed reply on standard output.
// This test program plays the host itself when started so, and the program the host starts
// ("--background": it notes how it was started in "<LOCALAPPDATA>/started.txt" and serves the
// bridge from "<LOCALAPPDATA>/Kavitel" until it is ended): the host sends its secret only to a
// listener that runs its own program file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "bridge/fixture.h"
#include "native/native_host.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;

const std::string kId = KV_EXTENSION_ID;
const std::string kOrigin = "chrome-extension://" + kId + "/";
const std::string kStartAgain =
    R"({"error":"Запустите приложение Кавител и повторите подключение."})";

// "<pid>" then one line per open descriptor: "<fd> <target>".
std::string how_started() {
  std::string text = std::to_string(::getpid()) + "\n";
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto target = fs::read_symlink(entry.path(), error);
    // The listing's own descriptor shows the listed folder.
    if (error || target.string().starts_with("/proc/")) continue;
    text += entry.path().filename().string() + " " + target.string() + "\n";
  }
  return text;
}

int serve_bridge() {
  const fs::path local = std::getenv("LOCALAPPDATA");
  kvtest::write_file(local / "started.txt", how_started());
  auto state = state::load_app_state(local / "Kavitel", false);
  if (!state) return 1;
  bridge::Context context{*state,          std::make_shared<kvtest::FakeApp>(),
                          bridge::kPort,   "0.6.3",
                          KV_EXTENSION_ID, [] { return std::int64_t{1'700'000'000}; }};
  auto server = bridge::Server::open(std::move(context));
  if (!server) return 1;
  return (*server)->run() ? 0 : 1;
}

std::string this_program() {
  return fs::read_symlink("/proc/self/exe").string();
}

std::string framed(std::string_view message, std::uint32_t length) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(length >> (8 * i));
  return out.append(message);
}

std::string framed(std::string_view message) {
  return framed(message, static_cast<std::uint32_t>(message.size()));
}

struct HostRun {
  std::string reply;      // the framed reply's text; "<bad frame>" when it is not one frame
  off_t input_read = -1;  // how far the host read its standard input
};

// Starts the host with `origin`, `input` on its standard input and LOCALAPPDATA set to `local`
// (unset when empty), and reads its output to the end.
HostRun run_host(const kvtest::TempDir& dir, const std::string& origin, const std::string& input,
                 const fs::path& local, std::vector<std::string> env = {}) {
  kvtest::write_file(dir / "input", input);
  int in = ::open((dir / "input").c_str(), O_RDONLY | O_CLOEXEC);
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  if (!local.empty()) env.push_back("LOCALAPPDATA=" + local.string());
  env.push_back("PATH=/usr/bin:/bin");
  std::string program = this_program();
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    std::vector<char*> argv = {program.data(), const_cast<char*>(origin.c_str()), nullptr};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << origin;
  HostRun run{"<bad frame>", ::lseek(in, 0, SEEK_CUR)};
  ::close(in);
  if (bytes.size() >= 4) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
      n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    if (bytes.size() == 4 + std::size_t{n}) run.reply = bytes.substr(4);
  }
  return run;
}

std::string error_reply(const std::string& sentence) {
  return R"({"error":")" + sentence + R"("})";
}

TEST(NativeHost, RefusesBeforeAskingTheProgram) {
  struct Case {
    std::string origin;
    std::string input;
    std::string reply;
  };
  const std::string connect = R"({"op":"connect"})";
  const std::string padded_8192 = connect + std::string(8192 - connect.size(), ' ');
  const std::string refused = error_reply("Источник подключения не разрешён.");
  const std::string unknown = error_reply("Неизвестная команда подключения.");
  const std::string too_large = error_reply("Сообщение слишком большое.");
  const Case cases[] = {
      {"chrome-extension://" + kId, framed(connect), refused},
      {"chrome-extension://" + std::string(32, 'c') + "/", framed(connect), refused},
      {kOrigin + "x", framed(connect), refused},
      {kOrigin, "", error_reply("Не удалось прочитать сообщение.")},
      {kOrigin, std::string("\x05\0", 2), error_reply("Не удалось прочитать сообщение.")},
      {kOrigin, framed("", 0), too_large},
      {kOrigin, framed(padded_8192 + " ", 8193), too_large},
      {kOrigin, framed(std::string(50, ' '), 100), error_reply("Сообщение неполное.")},
      {kOrigin, framed("{\"op\":"), error_reply("Некорректное сообщение.")},
      {kOrigin, framed(connect + "x"), error_reply("Некорректное сообщение.")},
      {kOrigin, framed(R"({"op":"connect","v":1})"), unknown},
      {kOrigin, framed(R"({"op":"connect","op":"connect"})"), unknown},
      {kOrigin, framed(R"({"op":"Connect"})"), unknown},
      {kOrigin, framed(R"(["connect"])"), unknown},
      {kOrigin, framed(R"("connect")"), unknown},
  };
  for (const auto& c : cases) {
    kvtest::TempDir dir;
    auto run = run_host(dir, c.origin, c.input, dir / "local");
    EXPECT_EQ(run.reply, c.reply) << c.origin << " " << c.input.substr(4);
    if (c.reply == refused) {
      EXPECT_EQ(run.input_read, 0) << "the input of a refused caller is never read";
    }
  }
  // A message of exactly 8192 bytes is read whole, and so is one with spaces inside: both get as
  // far as the secret, which a number in its place makes unreadable.
  for (const std::string& message : {padded_8192, std::string(R"( { "op" : "connect" } )")}) {
    kvtest::TempDir dir;
    kvtest::write_file(dir / "local/Kavitel/native-auth.json", "5");
    auto run = run_host(dir, kOrigin, framed(message), dir / "local");
    EXPECT_EQ(run.reply, error_reply("Не удалось прочитать " +
                                     (dir / "local/Kavitel/native-auth.json").string() +
                                     ". Сохраните файл для восстановления."));
    EXPECT_EQ(run.input_read, static_cast<off_t>(4 + message.size()));
  }
}

// Accepts one connection after another and counts them: a proxy that must never be used.
class RecordingListener {
 public:
  RecordingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~RecordingListener() { ::close(fd_); }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections waiting to be accepted, which is every one that came.
  int connections() {
    int count = 0;
    while (true) {
      int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) return count;
      ::close(accepted);
      ++count;
    }
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The running program's bridge on 127.0.0.1:27391, its data folder inside `local` or apart.
class WithBridge : public ::testing::Test {
 protected:
  void start(const fs::path& data_dir, const std::string& clients_json = "") {
    if (!clients_json.empty()) kvtest::write_file(data_dir / "clients.json", clients_json);
    auto loaded = state::load_app_state(data_dir, false);
    ASSERT_TRUE(loaded) << loaded.error();
    state = *loaded;
    bridge::Context context{state,         std::make_shared<kvtest::FakeApp>(),
                            bridge::kPort, "0.6.3",
                            kId,           [] { return std::int64_t{1'700'000'000}; }};
    auto opened = bridge::Server::open(std::move(context));
    ASSERT_TRUE(opened) << opened.error();
    server = std::move(*opened);
    thread = std::thread([this] { (void)server->run(); });
  }
  ~WithBridge() override {
    if (!server) return;
    server->stop();
    thread.join();
  }

  std::string own_token() {
    std::lock_guard lock(state->main_lock);
    for (const auto& client : state->shared.clients) {
      if (client.id == kId) return client.token;
    }
    return "";
  }

  kvtest::TempDir dir;
  fs::path local = dir / "local";
  std::shared_ptr<state::AppState> state;
  std::unique_ptr<bridge::Server> server;
  std::thread thread;
};

TEST_F(WithBridge, RepliesTheTokenOfTheOwnClientAndNeverUsesAProxy) {
  start(local / "Kavitel");
  RecordingListener proxy;
  std::vector<std::string> proxies;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    proxies.push_back(std::string(name) + "=" + proxy.address());
  }
  auto first = run_host(dir, kOrigin, framed(R"({"op":"connect"})"), local, proxies);
  ASSERT_FALSE(own_token().empty());
  EXPECT_EQ(first.reply, R"({"token":")" + own_token() + R"("})");
  auto again = run_host(dir, kOrigin, framed(R"({"op":"connect"})"), local, proxies);
  EXPECT_EQ(again.reply, first.reply);
  EXPECT_EQ(proxy.connections(), 0);
  EXPECT_FALSE(fs::exists(local / "started.txt")) << "a program that answers is not started";
}

// Eight other clients leave no room for the extension: every attempt is refused.
TEST_F(WithBridge, ProgramFullOfOtherClientsGivesTheStartAgainSentence) {
  std::string clients = "[";
  for (char letter = 'a'; letter < 'i'; ++letter) {
    clients += std::string(letter == 'a' ? "" : ",") + R"({"id":")" + std::string(32, letter) +
               R"(","name":"Другой","token":")" + std::string(64, 'f') +
               R"(","paired_at":1700000000})";
  }
  start(local / "Kavitel", clients + "]");
  EXPECT_EQ(run_host(dir, kOrigin, framed(R"({"op":"connect"})"), local).reply, kStartAgain);
  EXPECT_TRUE(own_token().empty());
}

// A program on another data folder holds another secret; one read with a line break inside is
// never sent, even when it is the very secret the program holds.
TEST_F(WithBridge, SecretThatTheProgramDoesNotHoldOrThatCannotBeSentGetsNoToken) {
  std::string broken(64, 'a');
  broken[10] = '\n';
  kvtest::write_file(local / "Kavitel/native-auth.json", json::quote(broken));
  start(local / "Kavitel");
  ASSERT_EQ(state->native_auth_token, broken);
  EXPECT_EQ(run_host(dir, kOrigin, framed(R"({"op":"connect"})"), local).reply, kStartAgain);
  EXPECT_TRUE(own_token().empty());
}

TEST_F(WithBridge, ProgramOnAnotherDataFolderGivesTheStartAgainSentence) {
  start(dir / "elsewhere");
  kvtest::write_file(local / "Kavitel/native-auth.json", json::quote(std::string(64, 'b')));
  EXPECT_EQ(run_host(dir, kOrigin, framed(R"({"op":"connect"})"), local).reply, kStartAgain);
  EXPECT_TRUE(own_token().empty());
}

// Nothing answers: the host starts the program once, in the background, holding none of the
// host's files, and replies once the program's bridge answers. The reply's end arrives when
// the host ends, while the program runs on.
TEST(NativeHost, StartsAStoppedProgramOnceAndRepliesItsToken) {
  kvtest::TempDir dir;
  auto run = run_host(dir, kOrigin, framed(R"({"op":"connect"})"), dir / "local");
  const std::string started = kvtest::read_file(dir / "local/started.txt");
  const pid_t program = std::stoi(started);
  ASSERT_GT(program, 0) << started;
  EXPECT_EQ(::kill(program, 0), 0) << "the started program runs on";

  auto clients = kvtest::read_file(dir / "local/Kavitel/clients.json");
  auto parsed = json::parse(run.reply);
  ASSERT_TRUE(parsed && parsed->find("token")) << run.reply;
  EXPECT_NE(clients.find(parsed->find("token")->as_string()), std::string::npos);

  // Only standard input, output and error, all on the null device, besides the listing itself.
  std::istringstream lines(started.substr(started.find('\n') + 1));
  std::vector<std::string> descriptors;
  for (std::string line; std::getline(lines, line);) descriptors.push_back(line);
  EXPECT_EQ(descriptors, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));

  ::kill(program, SIGTERM);
}

// A browser that has already closed the reply's pipe: the reply fails and the host ends
// normally, not by the signal of a broken pipe.
TEST(NativeHost, EndsNormallyWhenTheReplyPipeIsClosed) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::close(out[0]);
  std::string program = this_program();
  std::string origin = "chrome-extension://" + std::string(32, 'c') + "/";
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);  // as a browser starts it, whatever this test's runner does
    ::dup2(out[1], 1);
    char* argv[] = {program.data(), origin.data(), nullptr};
    char* envp[] = {nullptr};
    ::execve(program.c_str(), argv, envp);
    ::_exit(127);
  }
  ::close(out[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Where a foreign listener listens on port 27391.
enum class Bound {
  loopback,       // 127.0.0.1, which the program's bridge binds
  ipv6_only_any,  // [::] for IPv6 alone: it cannot take a connection to 127.0.0.1
  dual_any,       // [::] for IPv6 and IPv4: it can
};

// Listens on port 27391 as the user "nobody", in a process of its own, and writes every byte that
// reaches it into a file: whatever squats the port while the program is not running, or listens
// beside it.
class ForeignListener {
 public:
  explicit ForeignListener(const fs::path& received, Bound bound = Bound::loopback) {
    int ready[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      int file = ::open(received.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
      // Created after the change of user: the socket is nobody's.
      const int listener = listen_on_27391(bound);
      if (listener < 0) ::_exit(1);
      (void)!::write(ready[1], "r", 1);
      ::close(ready[1]);
      for (;;) {
        int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        char buffer[4096];
        ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n > 0) (void)!::write(file, buffer, static_cast<std::size_t>(n));
        ::close(connection);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    listening_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~ForeignListener() {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  bool listening() const { return listening_; }

 private:
  // In the child: the listening socket, or -1.
  static int listen_on_27391(Bound bound) {
    int listener = -1;
    int bound_at = -1;
    if (bound == Bound::loopback) {
      listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(27391);
      bound_at = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
      listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int alone = bound == Bound::ipv6_only_any;
      ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &alone, sizeof alone);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_any;
      address.sin6_port = htons(27391);
      bound_at = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    return bound_at == 0 && ::listen(listener, 16) == 0 ? listener : -1;
  }

  pid_t child_ = -1;
  bool listening_ = false;
};

// Another user's program on the port while Kavitel is not running gets nothing: the host takes
// the program for stopped and starts it (which cannot take the port), and never sends the
// secret.
TEST(NativeHost, ListenerOfAnotherUserNeverGetsTheSecret) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  for (Bound bound : {Bound::loopback, Bound::dual_any}) {
    SCOPED_TRACE(bound == Bound::loopback ? "127.0.0.1" : "[::] for IPv4 too");
    kvtest::TempDir dir;
    const std::string secret(64, 'e');
    kvtest::write_file(dir / "local/Kavitel/native-auth.json", json::quote(secret));
    ForeignListener listener(dir / "received", bound);
    ASSERT_TRUE(listener.listening());
    auto run = run_host(dir, kOrigin, framed(R"({"op":"connect"})"), dir / "local");
    EXPECT_EQ(run.reply, kStartAgain);
    EXPECT_TRUE(fs::exists(dir / "local/started.txt")) << "the program was taken for stopped";
    EXPECT_EQ(kvtest::read_file(dir / "received"), "") << "the listener was sent a request";
  }
}

// Another user's listener on [::] for IPv6 alone, beside the running program, cannot take the
// host's connection to 127.0.0.1: the host pairs.
TEST_F(WithBridge, IPv6OnlyListenerOfAnotherUserLeavesTheHostPairing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  ForeignListener listener(dir / "received", Bound::ipv6_only_any);
  ASSERT_TRUE(listener.listening());
  start(local / "Kavitel");
  auto run = run_host(dir, kOrigin, framed(R"({"op":"connect"})"), local);
  ASSERT_FALSE(own_token().empty());
  EXPECT_EQ(run.reply, R"({"token":")" + own_token() + R"("})");
  EXPECT_EQ(kvtest::read_file(dir / "received"), "");
}

// A listener of this user that is not this program: a plain script on the port gets nothing.
TEST(NativeHost, ListenerOfAnotherProgramNeverGetsTheSecret) {
  kvtest::TempDir dir;
  kvtest::write_file(dir / "local/Kavitel/native-auth.json", json::quote(std::string(64, 'e')));
  kvtest::write_file(dir / "listener.py",
                     "import socket, sys\n"
                     "s = socket.socket()\n"
                     "s.bind(('127.0.0.1', 27391))\n"
                     "s.listen(16)\n"
                     "received = open(sys.argv[1], 'wb', buffering=0)\n"
                     "print('ready', flush=True)\n"
                     "while True:\n"
                     "    c, _ = s.accept()\n"
                     "    received.write(c.recv(65536))\n"
                     "    c.close()\n");
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  std::string python = "/usr/bin/python3", script = (dir / "listener.py").string(),
              received = (dir / "received").string();
  pid_t listener = ::fork();
  if (listener == 0) {
    ::dup2(ready[1], 1);
    char* argv[] = {python.data(), script.data(), received.data(), nullptr};
    ::execv(python.c_str(), argv);
    ::_exit(127);
  }
  ::close(ready[1]);
  char line[8] = {};
  // Kept open to the end: the script may write its line in more than one piece.
  const bool listening = ::read(ready[0], line, sizeof line) > 0;
  if (listening) {
    auto run = run_host(dir, kOrigin, framed(R"({"op":"connect"})"), dir / "local");
    EXPECT_EQ(run.reply, kStartAgain);
    EXPECT_EQ(kvtest::read_file(dir / "received"), "") << "the listener was sent a request";
  }
  ::kill(listener, SIGKILL);
  ::waitpid(listener, nullptr, 0);
  ::close(ready[0]);
  ASSERT_TRUE(listening) << "the listener did not start";
}

}  // namespace

// Started by a test as the browser starts the host, or by the host as the program it starts.
int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "--background") return serve_bridge();
  if (first.starts_with("chrome-extension://")) {
    native::native_host_main(first);
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
