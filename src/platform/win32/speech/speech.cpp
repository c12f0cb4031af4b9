// The voice through SAPI: an ISpVoice on the calling thread, with the first installed Russian
// voice when there is one.
#include <windows.h>

#include <objbase.h>
#include <sapi.h>

#include <mutex>

#include "platform/speech.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::ComPtr;

// Chooses the first installed voice whose attributes say Russian (LCID 419); with none the
// voice keeps the system's default one.
HRESULT choose_russian_voice(ISpVoice& voice) {
  ComPtr<ISpObjectTokenCategory> category;
  HRESULT result = CoCreateInstance(CLSID_SpObjectTokenCategory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ISpObjectTokenCategory, category.out_void());
  if (FAILED(result)) return result;
  result = category->SetId(SPCAT_VOICES, FALSE);
  if (FAILED(result)) return result;
  ComPtr<IEnumSpObjectTokens> tokens;
  result = category->EnumTokens(L"Language=419", nullptr, tokens.out());
  if (FAILED(result)) return result;
  ULONG count = 0;
  result = tokens->GetCount(&count);
  if (FAILED(result) || count == 0) return result;
  ComPtr<ISpObjectToken> token;
  result = tokens->Item(0, token.out());
  if (FAILED(result)) return result;
  return voice.SetVoice(token.get());
}

HRESULT speak_with_new_voice(const std::wstring& text) {
  ComPtr<ISpVoice> voice;
  HRESULT result = CoCreateInstance(CLSID_SpVoice, nullptr, CLSCTX_INPROC_SERVER, IID_ISpVoice,
                                    voice.out_void());
  if (FAILED(result)) return result;
  result = choose_russian_voice(*voice.get());
  if (FAILED(result)) return result;
  // The default flags: synchronous, so the call returns once the speech has ended.
  return voice->Speak(text.c_str(), SPF_DEFAULT, nullptr);
}

class SapiSpeech final : public Speech {
 public:
  std::expected<void, SpeechFailure> speak(std::string_view text) override {
    // One speech at a time, so that alerts never talk over each other.
    std::lock_guard lock(lock_);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
      return std::unexpected(SpeechFailure::unavailable);
    }
    const HRESULT result = speak_with_new_voice(win32::wide_of(text));
    CoUninitialize();
    if (FAILED(result)) return std::unexpected(SpeechFailure::failed);
    return {};
  }

 private:
  std::mutex lock_;
};

}  // namespace

std::unique_ptr<Speech> system_speech() {
  return std::make_unique<SapiSpeech>();
}

}  // namespace platform
