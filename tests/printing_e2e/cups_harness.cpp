/*
 * Lets tests print through a real CUPS scheduler without touching the system's: PrivateCups runs
 * cupsd on a temporary folder and a Unix socket, and SocketPrinter plays the printer on a loopback
 * port. A test makes a printer, adds a queue to its port and prints; the document then comes
 * through the scheduler to the serve thread, and next_document hands it to the test. That thread
 * and the test share the document list and the stop flag, both under lock_. CUPS_SERVER is set in
 * this process and inherited by the programs it spawns, so lpadmin reaches the private scheduler
 * as well.
 */
#include "printing_e2e/cups_harness.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <vector>

// POSIX leaves this declaration to the program. Passing it to posix_spawn is what hands
// CUPS_SERVER down.
extern char** environ;

namespace kvtest {
namespace {

// Bounds the wait for the scheduler's start as well as the wait for a document.
constexpr auto kPatience = std::chrono::seconds(60);

// Starts a program without waiting for it and gives its pid, or -1. posix_spawn does not search
// PATH, so the first argument must be a full path.
pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so anything but 0 is a failure.
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// Whether the scheduler answers on its socket yet.
bool accepts_connections(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // copy writes no terminator; leaving out the last byte of the zeroed address keeps one there.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

// Waits until the program ends. Gives -1 if it could not be started or was ended by a signal,
// which no exit status can be mistaken for.
int run_program(std::initializer_list<std::string> argv) {
  const pid_t pid = spawn(argv);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SocketPrinter::SocketPrinter() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port was left at 0, so the system picks a free one, and getsockname reads back which. If a
  // step fails, port_ stays 0 and no thread starts.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener_, 8) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return;
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

SocketPrinter::~SocketPrinter() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  // The listener is closed only after the thread has ended, since serve still polls it. The thread
  // sees the flag within 100 ms when idle; it is not joinable if the constructor gave up.
  if (thread_.joinable()) thread_.join();
  close(listener_);
}

void SocketPrinter::serve() {
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (stopping_) return;
    }
    pollfd ready{listener_, POLLIN, 0};
    // The timeout brings the loop back to the stop flag even when nobody connects.
    if (poll(&ready, 1, 100) <= 0) continue;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::string document;
    char buffer[65536];
    // A document is complete when the sender closes, which read reports as 0. The lock is taken
    // only afterwards, so a slow sender does not hold up next_document.
    for (ssize_t n; (n = read(connection, buffer, sizeof buffer)) > 0;) document.append(buffer, n);
    close(connection);
    std::lock_guard guard(lock_);
    documents_.push_back(std::move(document));
    received_.notify_all();
  }
}

std::optional<std::string> SocketPrinter::next_document() {
  std::unique_lock guard(lock_);
  // The predicate is checked before waiting, so a document that came before this call is returned
  // at once. Documents leave in the order they were received.
  if (!received_.wait_for(guard, kPatience, [&] { return !documents_.empty(); }))
    return std::nullopt;
  std::string document = std::move(documents_.front());
  documents_.erase(documents_.begin());
  return document;
}

std::string pass_through_ppd(int dpi, const std::vector<PpdPaper>& papers,
                             std::optional<PpdCustomRange> custom) {
  // The "-" in the cupsFilter line names no filter program, so PWG raster goes on to the backend
  // unchanged.
  std::string ppd =
      "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
      "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"TEST.PPD\"\n"
      "*Manufacturer: \"Test\"\n*Product: \"(Test)\"\n*ModelName: \"Test\"\n"
      "*ShortNickName: \"Test\"\n*NickName: \"Test\"\n*PSVersion: \"(3010.000) 0\"\n"
      "*ColorDevice: False\n*DefaultColorSpace: Gray\n"
      "*cupsFilter: \"image/pwg-raster 0 -\"\n"
      "*OpenUI *Resolution: PickOne\n*DefaultResolution: " +
      std::to_string(dpi) + "dpi\n*Resolution " + std::to_string(dpi) +
      "dpi: \"\"\n*CloseUI: *Resolution\n";
  // Serves as the default for every size keyword below, so papers must not be empty.
  const std::string fallback = papers.front().name;
  ppd += "*OpenUI *PageSize: PickOne\n*DefaultPageSize: " + fallback + "\n";
  for (const auto& paper : papers) ppd += "*PageSize " + paper.name + ": \"\"\n";
  ppd +=
      "*CloseUI: *PageSize\n*OpenUI *PageRegion: PickOne\n*DefaultPageRegion: " + fallback + "\n";
  for (const auto& paper : papers) ppd += "*PageRegion " + paper.name + ": \"\"\n";
  ppd += "*CloseUI: *PageRegion\n*DefaultImageableArea: " + fallback +
         "\n*DefaultPaperDimension: " + fallback + "\n";
  for (const auto& paper : papers) {
    const std::string size = std::to_string(paper.width_pt) + " " + std::to_string(paper.length_pt);
    // The imageable area starts at 0 0 and covers the whole paper, so there are no margins: a 164
    // × 113 paper gets "0 0 164 113".
    ppd += "*ImageableArea " + paper.name + ": \"0 0 " + size + "\"\n";
    ppd += "*PaperDimension " + paper.name + ": \"" + size + "\"\n";
  }
  if (custom) {
    // The numbers 1 to 5 give the order of the custom size's parameters. Offsets and orientation
    // are pinned to 0, so only width and length can vary, within the given range.
    ppd += "*VariablePaperSize: True\n*HWMargins: 0 0 0 0\n*MaxMediaWidth: \"" +
           std::to_string(custom->max_width_pt) + "\"\n*MaxMediaHeight: \"" +
           std::to_string(custom->max_length_pt) +
           "\"\n*CustomPageSize True: \"\"\n*ParamCustomPageSize Width: 1 points " +
           std::to_string(custom->min_width_pt) + " " + std::to_string(custom->max_width_pt) +
           "\n*ParamCustomPageSize Height: 2 points " + std::to_string(custom->min_length_pt) +
           " " + std::to_string(custom->max_length_pt) +
           "\n*ParamCustomPageSize WidthOffset: 3 points 0 0\n"
           "*ParamCustomPageSize HeightOffset: 4 points 0 0\n"
           "*ParamCustomPageSize Orientation: 5 int 0 0\n";
  }
  return ppd;
}

PrivateCups::PrivateCups() {
  const auto dir = dir_.path();
  // The folders named in cups-files.conf are made before the scheduler starts on them.
  for (const char* sub : {"spool", "tmp", "cache", "state"})
    std::filesystem::create_directories(dir / sub);
  const std::string socket = (dir / "cups.sock").string();
  // A failed job is dropped instead of stopping the queue, so one test cannot spoil the next.
  write_file(
      dir / "cupsd.conf",
      "Listen " + socket +
          "\nLogLevel debug\nDefaultAuthType None\nBrowsing No\n"
          "WebInterface No\nErrorPolicy abort-job\n"
          "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
          "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n"
          "</Policy>\n");
  // What the scheduler writes stays in the temporary folder; only its programs and data come from
  // the installed CUPS.
  write_file(dir / "cups-files.conf",
             "ServerRoot " + dir.string() + "\nRequestRoot " + (dir / "spool").string() +
                 "\nTempDir " + (dir / "tmp").string() + "\nCacheDir " + (dir / "cache").string() +
                 "\nStateDir " + (dir / "state").string() + "\nErrorLog " +
                 (dir / "error_log").string() + "\nAccessLog " + (dir / "access_log").string() +
                 "\nPageLog " + (dir / "page_log").string() +
                 "\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nSystemGroup root\n"
                 "Sandboxing Relaxed\n");
  setenv("CUPS_SERVER", socket.c_str(), 1);
  cupsSetServer(nullptr);  // this thread may have talked to an earlier scheduler
  start();
}

PrivateCups::~PrivateCups() {
  // Runs before the members are destroyed, so dir_ still exists while the scheduler shuts down.
  stop();
}

void PrivateCups::start() {
  const auto dir = dir_.path();
  const std::string socket = (dir / "cups.sock").string();
  // -f keeps cupsd in the foreground, so pid_ is the scheduler itself and stop can signal and reap
  // it.
  pid_ = spawn({kCupsd.string(), "-f", "-c", (dir / "cupsd.conf").string(), "-s",
                (dir / "cups-files.conf").string()});
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Returns once a connection succeeds, so a queue can be added straight away. It also returns
  // after the deadline or a failed spawn; running() tells the latter apart by pid_.
  while (pid_ > 0 && !accepts_connections(socket)) {
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void PrivateCups::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Waiting for the end lets start reuse the socket and folder without two schedulers at once.
  // With pid_ back at -1, a second stop does nothing.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int PrivateCups::connections_accepted() const {
  // Counts lines in the error log, which carries them because the configuration sets LogLevel
  // debug. The probes made by start are connections too, so compare two counts instead of
  // expecting a fixed one.
  std::istringstream log(read_file(dir_.path() / "error_log"));
  int count = 0;
  for (std::string line; std::getline(log, line);)
    count += line.find("] Accepted from") != std::string::npos;
  return count;
}

testing::AssertionResult PrivateCups::add_queue(const std::string& name,
                                                const std::string& device_uri,
                                                const std::string& ppd) {
  int status = 0;
  if (ppd.empty()) {
    status = run_program({"/usr/sbin/lpadmin", "-p", name, "-E", "-v", device_uri});
  } else {
    const auto file = dir_.path() / (name + ".ppd");
    write_file(file, ppd);
    status =
        run_program({"/usr/sbin/lpadmin", "-p", name, "-E", "-v", device_uri, "-P", file.string()});
  }
  if (status == 0) return testing::AssertionSuccess();
  // The scheduler refuses a device whose scheme has no backend program.
  const std::string scheme = device_uri.substr(0, device_uri.find(':'));
  const auto backend = std::filesystem::path("/usr/lib/cups/backend") / scheme;
  auto failure = testing::AssertionFailure()
                 << "lpadmin could not add the queue \"" << name << "\" for " << device_uri << ": ";
  if (!std::filesystem::exists(backend))
    return failure << "CUPS has no \"" << scheme << "\" backend (" << backend.string()
                   << "); the backends come with the Debian package cups";
  return failure << "lpadmin exited with " << status << "; see " << (dir_.path() / "error_log");
}

testing::AssertionResult PrivateCups::add_queue(const std::string& name, int port) {
  return add_queue(name, "socket://127.0.0.1:" + std::to_string(port));
}

}  // namespace kvtest
