/*
 * Prompts wait in a queue where only the front one is ever in play: it is handed out, then either
 * reported as spoken and removed, or left to run past its deadline and spoken by the system voice.
 * The queue, its deadlines and the fallback flag are shared under the shelf lock, while speaking
 * itself holds only the speech lock, so a long speech does not block the others. A voice test
 * takes the same queue or speaks directly, depending on the configured source.
 */
#include "polka/voice.h"

#include <mutex>

#include "platform/clock.h"
#include "platform/random.h"
#include "polka/times.h"

namespace polka {
namespace {

constexpr std::size_t kMaxQueued = 8;
constexpr std::int64_t kFetchSeconds = 15;
constexpr std::int64_t kReportSeconds = 45;
constexpr char kOzonVoiceDown[] = "Голос Ozon сейчас недоступен. Используем голос Windows.";

constexpr char kUrgentTest[] =
    "Внимание. Товар на Ozon Полке ещё не обработан. Осталось пять минут. Подготовьте товар к "
    "отправке, чтобы избежать просрочки.";
constexpr char kNewItemTest[] = "Новый товар на Ozon Полке. Подготовьте его к отправке.";

}  // namespace

Config get_polka_config(Shelf& shelf) {
  std::lock_guard lock(shelf.lock);
  return shelf.config;
}

bool push_prompt(std::deque<PendingPrompt>& queue, PendingPrompt prompt, std::int64_t now) {
  if (queue.size() >= kMaxQueued) return false;
  // This deadline matters only if the prompt is at the front; one that waits behind others gets a
  // new one when it moves up.
  prompt.deadline = saturating_add(now, kFetchSeconds);
  prompt.handed_out = false;
  queue.push_back(std::move(prompt));
  return true;
}

std::optional<VoicePrompt> next_voice_prompt(Shelf& shelf, std::int64_t now) {
  std::lock_guard lock(shelf.lock);
  if (shelf.config.voice_source == VoiceSource::windows || shelf.fallback_speaking ||
      shelf.voice_queue.empty()) {
    return std::nullopt;
  }
  PendingPrompt& first = shelf.voice_queue.front();
  // At the very second of the deadline the prompt already belongs to speak_expired_prompt, whose
  // own test lets it through from then on, so both voices never claim it.
  if (first.handed_out || now >= first.deadline) return std::nullopt;
  first.handed_out = true;
  // The time to report replaces the time to fetch: queued at 1000 and fetched at 1010, the prompt
  // runs out at 1055, not 1015.
  first.deadline = saturating_add(now, kReportSeconds);
  return VoicePrompt{.id = first.id, .text = first.speech, .expires_at = first.deadline};
}

std::expected<void, std::string> handle_voice_result(Shelf& shelf, const VoiceResult& result,
                                                     std::int64_t now) {
  std::lock_guard lock(shelf.lock);
  auto& queue = shelf.voice_queue;
  if (queue.empty()) return std::unexpected("Напоминание уже обработано.");
  // Only the id and the hand-out are checked, not the deadline: a late report still counts as long
  // as the fallback has not taken the prompt.
  if (queue.front().id != result.id || !queue.front().handed_out) {
    return std::unexpected("Некорректное подтверждение озвучки.");
  }
  if (!result.ok) {
    // Zero lies before any real clock time, so the prompt is expired at once; it stays queued
    // because the fallback needs its text.
    queue.front().deadline = 0;  // the watcher's next pass speaks it
    shelf.voice_error = kOzonVoiceDown;
    return {};
  }
  queue.pop_front();
  // The next prompt may have used up its 15 seconds while waiting behind this one, so its time to
  // be fetched starts now.
  if (!queue.empty()) queue.front().deadline = saturating_add(now, kFetchSeconds);
  shelf.voice_error.clear();
  return {};
}

void speak_expired_prompt(Shelf& shelf, platform::Speech& speech,
                          const std::function<std::int64_t()>& now) {
  std::string text;
  {
    std::lock_guard lock(shelf.lock);
    auto& queue = shelf.voice_queue;
    if (queue.empty() || shelf.fallback_speaking || now() < queue.front().deadline) return;
    // Keeps next_voice_prompt from handing out the following prompt while the lock is released, or
    // the page and the system voice would talk at once.
    shelf.fallback_speaking = true;
    // The text must be taken out before pop_front destroys the prompt that owns it.
    text = std::move(queue.front().speech);
    queue.pop_front();
  }
  auto spoken = speak_windows_voice(shelf, speech, text);
  std::lock_guard lock(shelf.lock);
  shelf.fallback_speaking = false;
  if (!shelf.voice_queue.empty()) {
    // The clock is read again because the speech may have outlasted 15 seconds; with the earlier
    // time the next prompt could expire before it was ever offered.
    shelf.voice_queue.front().deadline = saturating_add(now(), kFetchSeconds);
  }
  // Even a successful fallback leaves a notice, since the page's voice did not do its part; the
  // next good report from the extension clears it.
  shelf.voice_error = spoken ? kOzonVoiceDown : spoken.error();
}

json::Value write_voice_item(const std::optional<VoicePrompt>& prompt) {
  if (!prompt) return nullptr;
  return json::Object{
      {"expires_at", prompt->expires_at}, {"id", prompt->id}, {"text", prompt->text}};
}

std::expected<void, std::string> speak_windows_voice(Shelf& shelf, platform::Speech& speech,
                                                     std::string_view text) {
  std::lock_guard lock(shelf.speech_lock);
  auto spoken = speech.speak(text);
  if (spoken) return {};
  if (spoken.error() == platform::SpeechFailure::unavailable)
    return std::unexpected("Голос Windows недоступен.");
  return std::unexpected(
      "Не удалось воспроизвести голос. Проверьте устройство вывода звука Windows.");
}

std::expected<std::string, std::string> test_voice(Shelf& shelf, platform::Speech& speech,
                                                   bool urgent) {
  const std::string text = urgent ? kUrgentTest : kNewItemTest;
  // The settings are copied and the shelf lock let go before speaking, so the shelf stays usable
  // during the test.
  if (get_polka_config(shelf).voice_source == VoiceSource::windows) {
    auto spoken = speak_windows_voice(shelf, speech, text);
    if (!spoken) return std::unexpected(std::move(spoken.error()));
    return "Проверка голоса Windows завершена";
  }
  const std::int64_t now = platform::unix_now();
  PendingPrompt prompt{.id = platform::uuid_v4(),
                       .title = "Проверка голоса",
                       .message = "",
                       .speech = text,
                       .at = now,
                       .urgent = urgent};
  bool queued = false;
  {
    std::lock_guard lock(shelf.lock);
    queued = push_prompt(shelf.voice_queue, std::move(prompt), now);
  }
  if (!queued) return std::unexpected("Очередь голоса заполнена. Повторите проверку позже.");
  // Success here means queued, not spoken: the outcome comes later through handle_voice_result or
  // the fallback.
  return "Отправлено в Ozon. Если его голос недоступен, прозвучит голос Windows.";
}

}  // namespace polka
