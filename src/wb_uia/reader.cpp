// One reading of the Wildberries window.
#include <algorithm>

#include "wb_uia/wb_uia.h"

namespace wb_uia {
namespace {

// Finds the one window to read, then the card in it, and reports what was found as a state with a
// message. read_wb_window drives the steps in order: windows, watch, visibility, card group, card
// texts, parsing. A failed call on the tree ends the reading with an error, while a missing window
// or an unreadable card is an ordinary result. The session is the caller's and keeps the watch
// between readings.
constexpr std::string_view kWindowClass = "FLUTTER_RUNNER_WIN32_WINDOW";
constexpr std::string_view kImageName = "wb_pvz.exe";
// Windows past this limit are left unexamined, whereas going over either of the two limits below
// refuses the reading.
constexpr std::size_t kWindowLimit = 40;
constexpr std::size_t kGroupLimit = 1000;
constexpr std::size_t kTextLimit = 80;

// Gives every tree call the same error form, a finished sentence, so callers can pass it up
// unchanged.
template <typename T>
std::expected<T, std::string> read(platform::TreeResult<T> result) {
  if (!result) return std::unexpected(read_failure(result.error()));
  return std::move(*result);
}

bool is_wb_image(std::string_view name) {
  // Only the given name is folded, so kImageName must stay in lower case. "WB_PVZ.EXE" matches; a
  // name of another length does not, as equal compares lengths too.
  return std::ranges::equal(name, kImageName, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
  });
}

struct Window {
  std::shared_ptr<platform::TreeElement> element;
  std::uint32_t pid = 0;
};

// The qualifying windows among the first 40 the filter finds.
std::expected<std::vector<Window>, std::string> find_windows(UiaSession& session,
                                                             std::optional<std::uint32_t> pid) {
  auto list = read(
      session.session->top_windows({.window_class = std::string(kWindowClass), .process_id = pid}));
  if (!list) return std::unexpected(list.error());
  auto length = read((*list)->length());
  if (!length) return std::unexpected(length.error());
  std::vector<Window> found;
  for (std::size_t i = 0; i < std::min(*length, kWindowLimit); ++i) {
    auto window = read((*list)->element(i));
    if (!window) return std::unexpected(window.error());
    auto window_pid = read((*window)->process_id());
    if (!window_pid) return std::unexpected(window_pid.error());
    // A process that cannot be opened or read (one that has just ended) does not qualify.
    bool qualifies = pid && *window_pid == *pid;
    // With a process given, its id alone decides and the executable name is not looked up.
    if (!pid) {
      auto image = session.tree->image_file_name(*window_pid);
      qualifies = image && is_wb_image(*image);
    }
    if (qualifies) found.push_back({std::move(*window), *window_pid});
  }
  return found;
}

// Keeps the name that matched, so the cell is parsed from that same text and not from a second
// reading that may differ.
struct Card {
  std::shared_ptr<platform::TreeElement> element;
  std::string name;
};

// The first group on screen whose name's first line is "Ячейка".
std::expected<std::optional<Card>, std::string> find_card(UiaSession& session,
                                                          platform::TreeElement& window) {
  auto groups = read(session.session->descendants(window, platform::ControlType::group));
  if (!groups) return std::unexpected(groups.error());
  auto length = read((*groups)->length());
  if (!length) return std::unexpected(length.error());
  // Checked before any element is fetched: 1000 groups are still searched, 1001 are refused.
  if (*length > kGroupLimit) {
    return std::unexpected("Слишком большое дерево окна WB. Печать приостановлена.");
  }
  for (std::size_t i = 0; i < *length; ++i) {
    auto group = read((*groups)->element(i));
    if (!group) return std::unexpected(group.error());
    auto name = read((*group)->name());
    if (!name) return std::unexpected(name.error());
    // The name is tested first, so visibility is asked only of groups that look like a card. One
    // that is off screen does not end the search.
    if (name_line(*name, 0) != "Ячейка") continue;
    auto offscreen = read((*group)->offscreen());
    if (!offscreen) return std::unexpected(offscreen.error());
    if (!*offscreen) return Card{std::move(*group), std::move(*name)};
  }
  // Finding no card is no failure: the caller reports it as "waiting".
  return std::nullopt;
}

// The names of the card's texts on screen, empty ones included.
std::expected<std::vector<std::string>, std::string> card_texts(UiaSession& session,
                                                                platform::TreeElement& card) {
  auto texts = read(session.session->descendants(card, platform::ControlType::text));
  if (!texts) return std::unexpected(texts.error());
  auto length = read((*texts)->length());
  if (!length) return std::unexpected(length.error());
  // The limit counts off-screen texts too, since they are skipped only later.
  if (*length > kTextLimit) return std::unexpected("Слишком много полей в карточке WB.");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < *length; ++i) {
    auto text = read((*texts)->element(i));
    if (!text) return std::unexpected(text.error());
    auto offscreen = read((*text)->offscreen());
    if (!offscreen) return std::unexpected(offscreen.error());
    // A barcode in a text that is off screen must not compete with the one shown.
    if (*offscreen) continue;
    auto name = read((*text)->name());
    if (!name) return std::unexpected(name.error());
    names.push_back(std::move(*name));
  }
  return names;
}

// The default pid of 0 serves the results without a single window, "missing" and "ambiguous"; the
// others pass the window's process.
WbProbeResult reading(std::string state, std::string message, std::uint32_t pid = 0) {
  return {.state = std::move(state), .message = std::move(message), .pid = pid, .card = {}};
}

}  // namespace

std::expected<WbProbeResult, std::string> read_wb_window(UiaSession& session,
                                                         std::optional<std::uint32_t> pid) {
  auto windows = find_windows(session, pid);
  if (!windows) return std::unexpected(windows.error());
  // From here on the order of the tests decides the state: a minimised or covered card is "hidden"
  // only if exactly one window was found.
  if (windows->empty()) return reading("missing", "Откройте приложение WB на этом компьютере");
  if (windows->size() > 1) {
    return reading("ambiguous", "Найдено несколько окон WB. Оставьте одно рабочее окно");
  }
  const Window window = std::move(windows->front());
  windows->clear();
  // Watched before the visibility test, so that a window brought back on screen is read at once.
  watch_wb_window(session, window.element, window.pid);
  auto offscreen = read(window.element->offscreen());
  if (!offscreen) return std::unexpected(offscreen.error());
  if (*offscreen) return reading("hidden", "Разверните окно WB для чтения карточки", window.pid);
  auto card = find_card(session, *window.element);
  if (!card) return std::unexpected(card.error());
  // The watcher takes this state as the sign that the next card is a new one, so it must not be
  // reported when a card is present but refused.
  if (!*card) {
    return reading("waiting", "WB найден · откройте приёмку и отсканируйте товар", window.pid);
  }
  auto texts = card_texts(session, *(*card)->element);
  if (!texts) return std::unexpected(texts.error());
  auto parsed = parse_wb_card((*card)->name, *texts);
  // A refused card keeps the pid, so the watcher still follows the same window and does not start
  // over.
  if (!parsed) return reading("unsupported", parsed.error(), window.pid);
  WbProbeResult result = reading("card", "Карточка приёмки распознана", window.pid);
  result.card = std::move(*parsed);
  return result;
}

}  // namespace wb_uia
