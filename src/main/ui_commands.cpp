#include "main/ui_commands.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_set>

#include "bridge/pairing.h"
#include "main/links.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/random.h"
#include "polka/voice.h"
#include "printing/printer_access.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using Status = std::expected<void, std::string>;

constexpr std::array<std::uint32_t, 6> kScales = {100, 110, 125, 150, 175, 200};
constexpr std::array<std::string_view, 2> kThemes = {"light", "dark"};
// What the test bench writes: PDF documents and PNG pictures of labels.
constexpr std::array<std::string_view, 2> kTestOutputExtensions = {".pdf", ".png"};

// The stored readers let the last of repeated keys count; a page's argument may not repeat one.
Status refuse_repeated_keys(const json::Value& value) {
  if (value.is_array()) {
    for (const json::Value& element : value.as_array()) {
      if (auto once = refuse_repeated_keys(element); !once) return once;
    }
  }
  if (!value.is_object()) return {};
  std::unordered_set<std::string_view> seen;
  for (const json::Member& member : value.as_object()) {
    if (!seen.insert(member.key).second)
      return std::unexpected("duplicate field `" + member.key + "`" + json::where(member.key_end));
    if (auto once = refuse_repeated_keys(member.value); !once) return once;
  }
  return {};
}

// `read` of a record that may not repeat a key anywhere.
template <typename Read>
auto read_once_each(const json::Value& value, Read read) -> decltype(read(value)) {
  if (auto once = refuse_repeated_keys(value); !once) return std::unexpected(once.error());
  return read(value);
}

platform::CommandResult answer_job(std::expected<state::Job, std::string> job) {
  if (!job) return std::unexpected(std::move(job.error()));
  json::Writer out(false);
  state::write_job(out, *job);
  return out.take();
}

platform::Theme window_theme(state::UiTheme theme) {
  return theme == state::UiTheme::dark ? platform::Theme::dark : platform::Theme::light;
}

// The copy a retry queues, and whether the old job came from the test bench.
struct RetryCopy {
  state::PrintRequest request;
  bool bench = false;
};

std::expected<RetryCopy, std::string> retry_copy(state::AppState& state, std::string_view id) {
  const std::optional<state::Job> job = state::find_job(state, id);
  if (!job) return std::unexpected("Задание не найдено.");
  if (state::is_pending(*job)) return std::unexpected("Задание ещё выполняется.");
  return RetryCopy{job->request, job->test_output.has_value()};
}

bool is_test_output_extension(const fs::path& file) {
  std::string extension = platform::utf8_of(file.extension());
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return std::ranges::find(kTestOutputExtensions, extension) != kTestOutputExtensions.end();
}

// The stored path must name a file directly inside the data folder's "wb-checks". Before it goes
// to another program it must also be a regular file, not a symbolic link, with a test output's
// extension, and stay inside that folder once every link on its way is resolved; the resolved
// path is what is handed over.
std::optional<fs::path> test_output_file(const fs::path& data_dir, const std::string& stored) {
  const fs::path given = platform::path_from_utf8(stored);
  if (!given.is_absolute()) return {};
  std::error_code error;
  const fs::path checks = fs::absolute(data_dir, error).lexically_normal() / "wb-checks";
  if (error || given.lexically_normal().parent_path() != checks) return {};
  if (!fs::is_regular_file(fs::symlink_status(given, error))) return {};
  const fs::path file = fs::canonical(given, error);
  if (error) return {};
  const fs::path real_checks = fs::canonical(data_dir, error) / "wb-checks";
  if (error || file.parent_path() != real_checks || !is_test_output_extension(file)) return {};
  return file;
}

}  // namespace

std::expected<state::Settings, std::string> read_settings_arg(const json::Value& value) {
  return read_once_each(value, state::read_settings_value);
}

std::expected<state::PrintRequest, std::string> read_print_request_arg(const json::Value& value) {
  return state::read_print_request(value, json::Source::text);
}

namespace ui {

platform::CommandResult enqueue(const CommandInput& input) {
  auto request = input.record_arg("request", read_print_request_arg);
  if (!request) return std::unexpected(std::move(request.error()));
  return answer_job(state::enqueue_job(input.state(), std::move(*request), false));
}

platform::CommandResult retry(const CommandInput& input) {
  auto id = input.string_arg("id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto copy = retry_copy(input.state(), *id);
  if (!copy) return std::unexpected(std::move(copy.error()));
  state::PrintRequest& request = copy->request;
  request.id = platform::uuid_v4();
  // The kind is fixed before the source changes, so a reprinted Wildberries label stays one.
  request.profile = state::profile_kind(request);
  request.source = "manual";
  return answer_job(state::enqueue_job(input.state(), std::move(request), copy->bench));
}

platform::CommandResult pairing(const CommandInput& input) {
  const bridge::PairingCode code = bridge::issue_pairing_code(input.state(), platform::unix_now());
  return answer(json::Object{{"code", code.code}, {"expires_at", code.expires_at}});
}

platform::CommandResult unpair(const CommandInput& input) {
  auto id = input.string_arg("id");
  if (!id) return std::unexpected(std::move(id.error()));
  return answer_null(state::unpair_client(input.state(), *id));
}

// The scale and the theme are stored first, off the main thread; the window then takes the
// stored value on the main thread, so that after changes in quick succession it shows the last
// one stored. The window exists while its page asks, and takes any listed scale and theme.
platform::CommandResult set_ui_scale(const CommandInput& input) {
  auto percent = input.whole_number_arg("percent");
  if (!percent) return std::unexpected(std::move(percent.error()));
  if (std::ranges::find(kScales, *percent) == kScales.end())
    return std::unexpected("Выберите масштаб интерфейса от 100% до 200% из списка.");
  if (auto stored = state::set_ui_scale(input.state(), *percent); !stored)
    return std::unexpected(std::move(stored.error()));
  platform::Shell& shell = *input.services().shell;
  shell.post_to_main([&shell, state = input.services().state] {
    (void)shell.set_zoom(state::current_settings(*state).ui_scale / 100.0);
  });
  return answer(*percent);
}

platform::CommandResult set_ui_theme(const CommandInput& input) {
  auto index = input.enum_arg("theme", kThemes);
  if (!index) return std::unexpected(std::move(index.error()));
  const auto theme = static_cast<state::UiTheme>(*index);
  if (auto stored = state::set_ui_theme(input.state(), theme); !stored)
    return std::unexpected(std::move(stored.error()));
  platform::Shell& shell = *input.services().shell;
  shell.post_to_main([&shell, state = input.services().state] {
    (void)shell.set_theme(window_theme(state::current_settings(*state).ui_theme));
  });
  return answer(to_text(theme));
}

platform::CommandResult save_polka(const CommandInput& input) {
  const polka::Config defaults = default_polka_config(*input.services().browsers);
  auto config = input.record_arg("config", [&](const json::Value& value) {
    return polka::read_config(value, defaults, json::Source::text);
  });
  if (!config) return std::unexpected(std::move(config.error()));
  return answer_null(polka::save_polka_config(*input.state().shelf, *config));
}

platform::CommandResult test_polka_voice(const CommandInput& input) {
  auto urgent = input.bool_arg("urgent");
  if (!urgent) return std::unexpected(std::move(urgent.error()));
  auto outcome = polka::test_voice(*input.state().shelf, *input.services().speech, *urgent);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return answer(*outcome);
}

platform::CommandResult open_test_result(const CommandInput& input) {
  auto id = input.string_arg("id");
  if (!id) return std::unexpected(std::move(id.error()));
  state::AppState& state = input.state();
  const std::optional<state::Job> job = state::find_job(state, *id);
  if (!job || !job->test_output) return std::unexpected("Тестовый PDF не найден.");
  auto file = test_output_file(state.data_dir, *job->test_output);
  if (!file) return std::unexpected("Файл тестовой этикетки не найден.");
  // Given a file, the desktop opens it with its default program.
  return answer_null(input.services().launcher->open_folder(*file));
}

platform::CommandResult save_settings(const CommandInput& input) {
  auto settings = input.record_arg("settings", read_settings_arg);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return answer_null(state::commit_settings(input.state(), std::move(*settings)));
}

platform::CommandResult set_printer(const CommandInput& input) {
  auto name = input.string_arg("printer");
  if (!name) return std::unexpected(std::move(name.error()));
  platform::Spooler& spooler = *input.services().spooler;
  return answer_null(state::select_printer(
      input.state(), std::move(*name), [&spooler] { return printing::list_printers(spooler); }));
}

platform::CommandResult save_ozon_assistant(const CommandInput& input) {
  auto config = input.record_arg("config", [](const json::Value& value) {
    return read_once_each(value, state::read_ozon_assistant);
  });
  if (!config) return std::unexpected(std::move(config.error()));
  return answer_null(state::apply_settings_update(input.state(), *config));
}

}  // namespace ui
}  // namespace app
