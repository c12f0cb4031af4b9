// Any bytes on the native host's standard input: the framing and the one command it accepts.
// A refusal is always one of the host's sentences, and only {"op":"connect"} passes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "json/json.h"
#include "native/native_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::set<std::string> sentences = {
      "Не удалось прочитать сообщение.", "Сообщение слишком большое.", "Сообщение неполное.",
      "Некорректное сообщение.", "Неизвестная команда подключения."};
  // fmemopen refuses an empty buffer: an empty input is a stream that ends at once.
  std::FILE* in = size == 0 ? std::fopen("/dev/null", "rb")
                            : fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (!in) std::abort();
  auto request = native::read_connect_request(in);
  std::fclose(in);
  if (!request) {
    if (!sentences.contains(request.error())) std::abort();
    return 0;
  }
  // Accepted: the frame held exactly the object {"op":"connect"}.
  if (size < 5) std::abort();
  const std::size_t n = data[0] | data[1] << 8 | data[2] << 16 | std::size_t{data[3]} << 24;
  auto value = json::parse(std::string_view(reinterpret_cast<const char*>(data) + 4, n));
  if (!value || json::write_compact(*value) != R"({"op":"connect"})") std::abort();
  return 0;
}
