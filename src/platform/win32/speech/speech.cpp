// The voice through SAPI (ISpVoice): a Russian voice when one is installed, else the default one.
// Class and interface ids come from the declarations in mingw-w64's sapi.h (__uuidof).
#include <windows.h>

#include <sapi.h>

#include "platform/speech.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

template <class T>
struct Released {
  T* object = nullptr;
  ~Released() {
    if (object != nullptr) object->Release();
  }
};

// COM on the calling thread for one speech: calls may come from any thread.
struct ComScope {
  HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ~ComScope() {
    if (SUCCEEDED(result)) CoUninitialize();
  }
  // A thread already in another apartment still reaches COM.
  bool usable() const { return SUCCEEDED(result) || result == RPC_E_CHANGED_MODE; }
};

// The first installed voice of language 0x419 (Russian); a failure keeps the default voice.
void choose_russian_voice(ISpVoice& voice) {
  Released<ISpObjectTokenCategory> category;
  Released<IEnumSpObjectTokens> tokens;
  Released<ISpObjectToken> token;
  if (SUCCEEDED(CoCreateInstance(__uuidof(SpObjectTokenCategory), nullptr, CLSCTX_ALL,
                                 __uuidof(ISpObjectTokenCategory),
                                 reinterpret_cast<void**>(&category.object))) &&
      SUCCEEDED(category.object->SetId(SPCAT_VOICES, FALSE)) &&
      SUCCEEDED(category.object->EnumTokens(L"Language=419", nullptr, &tokens.object)) &&
      tokens.object->Next(1, &token.object, nullptr) == S_OK) {
    voice.SetVoice(token.object);
  }
}

class SapiSpeech final : public Speech {
 public:
  std::expected<void, SpeechFailure> speak(std::string_view text) override {
    ComScope com;
    if (!com.usable()) return std::unexpected(SpeechFailure::unavailable);
    Released<ISpVoice> voice;
    if (FAILED(CoCreateInstance(__uuidof(SpVoice), nullptr, CLSCTX_ALL, __uuidof(ISpVoice),
                                reinterpret_cast<void**>(&voice.object)))) {
      return std::unexpected(SpeechFailure::unavailable);
    }
    choose_russian_voice(*voice.object);
    // Synchronous: returns once the text has been spoken.
    const std::wstring wide = win32::wide_of(text);
    if (FAILED(voice.object->Speak(wide.c_str(), SPF_DEFAULT, nullptr))) {
      return std::unexpected(SpeechFailure::failed);
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Speech> system_speech() {
  return std::make_unique<SapiSpeech>();
}

}  // namespace platform
