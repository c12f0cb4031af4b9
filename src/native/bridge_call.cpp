#include "native/bridge_call.h"

#include "platform/listeners.h"

namespace native {
namespace {

constexpr std::uint16_t kPort = 27391;
constexpr char kAddress[] = "http://127.0.0.1:27391/v1/native-pair";
constexpr char kBody[] = "{\"name\":\"Кавител · браузер\"}";
// The bridge answers a token in well under a kilobyte; anything far larger is not its answer.
constexpr std::size_t kMaxBody = 64 * 1024;

}  // namespace

platform::HttpAnswer native_pair(std::string_view extension_id, std::string_view secret) {
  // While the program is not running, anyone may listen on its port; the secret goes only to
  // this program run by this user, anything else counts as no answer.
  if (!platform::port_held_by_this_program(kPort)) return {};
  return platform::http_send({
      .method = "POST",
      .url = kAddress,
      .headers = {{"X-Kavitel-Client", std::string(extension_id)},
                  {"X-Kavitel-Native", std::string(secret)},
                  {"Content-Type", "application/json"}},
      .body = kBody,
      .timeout = std::chrono::seconds(2),
      .scheme = platform::HttpScheme::http,
      .direct = true,
      .body_limit = kMaxBody,
  });
}

}  // namespace native
