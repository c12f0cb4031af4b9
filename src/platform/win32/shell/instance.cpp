#include "platform/win32/shell/instance.h"

#include <windows.h>

#include <optional>

#include "platform/os_error.h"
#include "platform/win32/last_error.h"
#include "platform/win32/process_user.h"
#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

constexpr DWORD kMaxLaunchSize = 1 << 20;  // far beyond any command line (32,767 characters)

// The user's SID as text: the names are the user's own, so two users on one machine each
// run their own instance.
std::wstring user_sid() {
  return process_user_sid(GetCurrentProcess());
}

// A launch on the pipe: the working folder, then each argument, each ended by a NUL byte.
// Arguments cannot hold NUL characters, so the form is unambiguous.
std::string encode(const Launch& launch) {
  std::string message = launch.working_folder + '\0';
  for (const auto& arg : launch.args) message.append(arg).push_back('\0');
  return message;
}

std::optional<Launch> decode(std::string_view message) {
  if (message.empty() || message.back() != '\0') return std::nullopt;
  Launch launch;
  bool folder = true;
  while (!message.empty()) {
    const std::size_t end = message.find('\0');
    std::string part(message.substr(0, end));
    message.remove_prefix(end + 1);
    if (folder) {
      launch.working_folder = std::move(part);
      folder = false;
    } else {
      launch.args.push_back(std::move(part));
    }
  }
  return launch;
}

// Waits for the overlapped operation that reported ERROR_IO_PENDING to end; false when `stop`
// came first, after cancelling it.
bool wait_for(HANDLE pipe, OVERLAPPED& overlapped, HANDLE stop) {
  const HANDLE events[] = {overlapped.hEvent, stop};
  if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) return true;
  DWORD unused = 0;
  CancelIoEx(pipe, &overlapped);
  GetOverlappedResult(pipe, &overlapped, &unused, TRUE);
  return false;
}

// Reads one whole message from the connected client; nothing when the guard stops, the client
// breaks off or the message is too large.
std::optional<std::string> read_message(HANDLE pipe, HANDLE event, HANDLE stop) {
  std::string message;
  char buffer[4096];
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    if (!ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped) &&
        GetLastError() == ERROR_IO_PENDING && !wait_for(pipe, overlapped, stop)) {
      return std::nullopt;
    }
    DWORD read = 0;
    const bool whole = GetOverlappedResult(pipe, &overlapped, &read, FALSE);
    if (!whole && GetLastError() != ERROR_MORE_DATA) return std::nullopt;
    message.append(buffer, read);
    if (message.size() > kMaxLaunchSize) return std::nullopt;
    if (whole) return message;
  }
}

// Waits until the client closes its end: disconnecting earlier would fail the client's flush,
// which waits for the message to be read, and leave it unsure whether the launch arrived.
void wait_for_client_close(HANDLE pipe, HANDLE event, HANDLE stop) {
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    char ignored[64];
    if (!ReadFile(pipe, ignored, sizeof ignored, nullptr, &overlapped) &&
        GetLastError() == ERROR_IO_PENDING && !wait_for(pipe, overlapped, stop)) {
      return;
    }
    DWORD read = 0;
    if (!GetOverlappedResult(pipe, &overlapped, &read, FALSE) &&
        GetLastError() != ERROR_MORE_DATA) {
      return;
    }
  }
}

// Connects the next client; false when the guard stops or the pipe fails.
bool connect_client(HANDLE pipe, HANDLE event, HANDLE stop) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  if (ConnectNamedPipe(pipe, &overlapped)) return true;
  switch (GetLastError()) {
    case ERROR_PIPE_CONNECTED:  // connected between the pipe's creation and this call
      return true;
    case ERROR_NO_DATA:  // connected and gone again: its launch is lost with it
      return true;
    case ERROR_IO_PENDING: {
      DWORD unused = 0;
      return wait_for(pipe, overlapped, stop) &&
             GetOverlappedResult(pipe, &overlapped, &unused, FALSE);
    }
    default:
      return false;
  }
}

}  // namespace

InstanceGuard::InstanceGuard(std::string_view id) {
  const std::wstring name = wide_of(id) + L"-" + user_sid();
  mutex_name_ = L"Local\\" + name;
  pipe_name_ = L"\\\\.\\pipe\\" + name;
}

InstanceGuard::~InstanceGuard() {
  stop_listening();
}

std::expected<bool, std::string> InstanceGuard::claim() {
  std::lock_guard lock(lock_);
  return claim_locked();
}

std::expected<bool, std::string> InstanceGuard::claim_locked() {
  if (mutex_) return true;
  Handle mutex(CreateMutexW(nullptr, FALSE, mutex_name_.c_str()));
  const DWORD error = GetLastError();
  // Another process holds it: under this user, or refused to us by its access list.
  if (error == ERROR_ALREADY_EXISTS || (!mutex && error == ERROR_ACCESS_DENIED)) return false;
  if (!mutex) {
    return std::unexpected("Не удалось проверить, запущен ли Кавител: " + os_error_text(error));
  }
  mutex_ = std::move(mutex);
  return true;
}

std::expected<void, std::string> InstanceGuard::listen(std::function<void(Launch)> on_launch) {
  std::lock_guard lock(lock_);
  on_launch_ = std::move(on_launch);
  return listen_locked();
}

std::expected<void, std::string> InstanceGuard::listen_locked() {
  const auto failed = [] {
    return std::unexpected("Не удалось принять следующие запуски Кавитела: " + last_error_text());
  };
  // The first pipe of its name: no other process can have set up one to listen in our place.
  Handle pipe(CreateNamedPipeW(
      pipe_name_.c_str(),
      PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
      64 * 1024, 0, nullptr));
  if (!pipe) return failed();
  stop_ = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop_) return failed();
  listener_ = std::thread([this, pipe = std::move(pipe)]() mutable { serve(std::move(pipe)); });
  return {};
}

// The listener's pipe closes as its thread ends.
void InstanceGuard::stop_listening() {
  if (!listener_.joinable()) return;
  SetEvent(stop_.get());
  listener_.join();
}

void InstanceGuard::release() {
  std::lock_guard lock(lock_);
  stop_listening();
  mutex_.reset();
}

std::expected<void, std::string> InstanceGuard::reclaim() {
  std::lock_guard lock(lock_);
  auto first = claim_locked();
  if (!first) return std::unexpected(first.error());
  if (!*first) return std::unexpected("Кавител уже запущен.");
  if (on_launch_ && !listener_.joinable()) return listen_locked();
  return {};
}

// One client at a time: connect, read its launch, disconnect, hand the launch on.
void InstanceGuard::serve(Handle pipe) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  while (connect_client(pipe.get(), event.get(), stop_.get())) {
    const auto message = read_message(pipe.get(), event.get(), stop_.get());
    if (message) wait_for_client_close(pipe.get(), event.get(), stop_.get());
    DisconnectNamedPipe(pipe.get());
    if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;
    if (auto launch = message ? decode(*message) : std::nullopt) on_launch_(std::move(*launch));
  }
}

std::expected<void, std::string> InstanceGuard::forward(const Launch& launch) const {
  const auto failed = [](DWORD error) {
    return std::unexpected("Не удалось передать запуск работающему Кавителу: " +
                           os_error_text(static_cast<int>(error)));
  };
  // The running instance may be just starting (no pipe yet) or serving another launch (busy).
  Handle pipe;
  for (int attempt = 0; !pipe; ++attempt) {
    pipe = Handle(CreateFileW(pipe_name_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) break;
    const DWORD error = GetLastError();
    if (attempt == 100 || (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND)) {
      return failed(error);
    }
    if (error == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(pipe_name_.c_str(), 100);
    } else {
      Sleep(100);
    }
  }
  // The running instance shows its window for this launch: the system lets it come to the
  // foreground only when the process the user started, this one, allows it.
  ULONG running = 0;
  if (GetNamedPipeServerProcessId(pipe.get(), &running)) AllowSetForegroundWindow(running);
  DWORD mode = PIPE_READMODE_MESSAGE;
  const std::string message = encode(launch);
  DWORD written = 0;
  if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr) ||
      !WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()), &written,
                 nullptr) ||
      !FlushFileBuffers(pipe.get())) {
    return failed(GetLastError());
  }
  return {};
}

}  // namespace platform::win32
