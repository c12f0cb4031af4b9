#include "polka/voice.h"

#include <mutex>

#include "platform/clock.h"
#include "platform/random.h"

namespace polka {
namespace {

constexpr std::size_t kMaxQueued = 8;
constexpr std::int64_t kFetchSeconds = 15;

constexpr char kUrgentTest[] =
    "Внимание. Товар на Ozon Полке ещё не обработан. Осталось пять минут. Подготовьте товар к "
    "отправке, чтобы избежать просрочки.";
constexpr char kNewItemTest[] = "Новый товар на Ozon Полке. Подготовьте его к отправке.";

}  // namespace

Config get_polka_config(Shelf& shelf) {
  std::lock_guard lock(shelf.lock);
  return shelf.config;
}

void push_prompt(std::deque<PendingPrompt>& queue, PendingPrompt prompt, std::int64_t now) {
  if (queue.size() >= kMaxQueued) return;
  prompt.deadline = now + kFetchSeconds;
  prompt.handed_out = false;
  queue.push_back(std::move(prompt));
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
  {
    std::lock_guard lock(shelf.lock);
    push_prompt(shelf.voice_queue, std::move(prompt), now);
  }
  return "Отправлено в Ozon. Если его голос недоступен, прозвучит голос Windows.";
}

}  // namespace polka
