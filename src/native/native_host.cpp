#include "native/native_host.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "datafiles/datafiles.h"
#include "json/json.h"
#include "json/record.h"
#include "native/bridge_call.h"
#include "platform/data_folder.h"
#include "platform/launcher.h"
#include "platform/native_hosts.h"
#include "platform/std_streams.h"

namespace native {
namespace {

constexpr std::string_view kExtensionId = KV_EXTENSION_ID;
constexpr std::uint32_t kMaxMessage = 8192;
constexpr int kAttempts = 16;
constexpr auto kPause = std::chrono::milliseconds(500);

// Length in 4 bytes, little-endian, then the compact JSON. A failed write ends the host quietly.
void reply(const json::Value& value) {
  const std::string text = json::write_compact(value);
  const auto n = static_cast<std::uint32_t>(text.size());
  const std::array<unsigned char, 4> length = {
      static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
      static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
  if (std::fwrite(length.data(), 1, length.size(), stdout) != length.size()) return;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return;
  std::fflush(stdout);
}

void reply_error(std::string sentence) {
  reply(json::Object{{"error", json::Value(std::move(sentence))}});
}

// Reads exactly `size` bytes (the stream loops over short reads); false at an early end.
bool read_exact(std::FILE* in, void* into, std::size_t size) {
  return std::fread(into, 1, size, in) == size;
}

// The one message: 1 to 8192 bytes; the sentence of the refusal otherwise.
std::expected<std::string, std::string> read_message(std::FILE* in) {
  std::array<unsigned char, 4> length{};
  if (!read_exact(in, length.data(), length.size())) {
    return std::unexpected("Не удалось прочитать сообщение.");
  }
  const std::uint32_t n =
      length[0] | length[1] << 8 | length[2] << 16 | static_cast<std::uint32_t>(length[3]) << 24;
  if (n == 0 || n > kMaxMessage) return std::unexpected("Сообщение слишком большое.");
  std::string message(n, '\0');
  if (!read_exact(in, message.data(), n)) return std::unexpected("Сообщение неполное.");
  return message;
}

bool is_connect(const json::Value& value) {
  if (!value.is_object() || value.as_object().size() != 1) return false;
  const json::Member& only = value.as_object().front();
  return only.key == "op" && only.value.is_string() && only.value.as_string() == "connect";
}

// A control character would end the header line or add one: such a secret is never sent.
bool fits_header(std::string_view secret) {
  for (unsigned char c : secret) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

enum class Attempt { failed, replied };

// One attempt: read the secret, ask the bridge, reply when that settles it.
Attempt attempt(const std::filesystem::path& secret_file) {
  auto secret = datafiles::read_json_file<std::string>(secret_file, json::read_string);
  if (!secret) {
    reply_error(secret.error());
    return Attempt::replied;
  }
  if (!*secret || !fits_header(**secret)) return Attempt::failed;
  const platform::HttpAnswer answer = native_pair(kExtensionId, **secret);
  if (answer.outcome == platform::HttpOutcome::no_answer || answer.status < 200 ||
      answer.status > 299) {
    return Attempt::failed;
  }
  auto parsed = answer.outcome == platform::HttpOutcome::complete
                    ? json::parse(answer.body)
                    : std::expected<json::Value, std::string>(std::unexpected(""));
  if (!parsed) {
    reply_error("Некорректный ответ приложения.");
    return Attempt::replied;
  }
  const json::Value* token = parsed->find("token");
  if (!parsed->is_object() || token == nullptr || !token->is_string() ||
      token->as_string().size() != 64) {
    return Attempt::failed;
  }
  reply(*parsed);
  return Attempt::replied;
}

// Starts this program in the background, once. The sentence when that cannot be done.
std::optional<std::string> start_program() {
  auto executable = platform::system_native_host_registrar()->executable_path();
  if (!executable) return executable.error();
  if (!platform::system_launcher()->start_detached(*executable, "--background")) {
    return "Не удалось открыть Кавител.";
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> read_connect_request(std::FILE* in) {
  auto message = read_message(in);
  if (!message) return std::unexpected(message.error());
  auto value = json::parse(*message);
  if (!value) return std::unexpected("Некорректное сообщение.");
  if (!is_connect(*value)) return std::unexpected("Неизвестная команда подключения.");
  return {};
}

void native_host_main(std::string_view origin) {
  platform::use_binary_std_streams();  // the length prefix and the JSON are bytes
  platform::survive_closed_pipes();    // a browser that has gone makes the reply fail, no more
  if (origin != "chrome-extension://" + std::string(kExtensionId) + "/") {
    return reply_error("Источник подключения не разрешён.");
  }
  if (auto request = read_connect_request(stdin); !request) return reply_error(request.error());

  auto folder = platform::local_app_data();
  if (!folder) return reply_error("Папка приложения не найдена.");
  const auto secret_file = *folder / "Kavitel" / "native-auth.json";

  bool started = false;
  for (int i = 0; i < kAttempts; ++i) {
    if (attempt(secret_file) == Attempt::replied) return;
    if (!started) {
      if (auto failure = start_program()) return reply_error(*failure);
      started = true;
    }
    std::this_thread::sleep_for(kPause);
  }
  reply_error("Запустите приложение Кавител и повторите подключение.");
}

}  // namespace native
