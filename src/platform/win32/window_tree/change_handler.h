// The COM object that UI Automation's change events reach: one for both events, calling a
// function of the session's.
#pragma once

#include <windows.h>

#include <inspectable.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <utility>

#include "platform/win32/com_ptr.h"
#include "platform/win32/uia_declarations.h"

namespace platform::win32 {

// One COM object for both change events; it calls `on_change` and reads nothing of the event.
// Agile and free-threaded: UI Automation calls it on its own threads.
class UiaChangeHandler final : public uia::IUIAutomationStructureChangedEventHandler,
                               public uia::IUIAutomationPropertyChangedEventHandler,
                               public IInspectable,
                               public IAgileObject {
 public:
  explicit UiaChangeHandler(std::function<void()> on_change) : on_change_(std::move(on_change)) {
    if (FAILED(CoCreateFreeThreadedMarshaler(as_unknown(), marshaler_.out()))) marshaler_ = {};
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == uia::IID_IInspectable) {
      *object = static_cast<IInspectable*>(this);
    } else if (iid == IID_IAgileObject) {
      *object = static_cast<IAgileObject*>(this);
    } else if (iid == uia::IID_IUIAutomationStructureChangedEventHandler) {
      *object = static_cast<uia::IUIAutomationStructureChangedEventHandler*>(this);
    } else if (iid == uia::IID_IUIAutomationPropertyChangedEventHandler) {
      *object = static_cast<uia::IUIAutomationPropertyChangedEventHandler*>(this);
    } else if (iid == IID_IMarshal && marshaler_) {
      return marshaler_->QueryInterface(iid, object);
    } else if (iid == uia::IID_IWeakReferenceSource) {
      // Asked for when the handler is registered. No weak references: UI Automation holds the
      // handler strongly from its registration to its removal, and so does the session.
      return E_NOINTERFACE;
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE HandleStructureChangedEvent(uia::IUIAutomationElement*,
                                                        uia::StructureChangeType,
                                                        SAFEARRAY*) override {
    on_change_();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE HandlePropertyChangedEvent(uia::IUIAutomationElement*, uia::PROPERTYID,
                                                       VARIANT) override {
    on_change_();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
    if (count == nullptr || iids == nullptr) return E_POINTER;
    *count = 0;
    *iids = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
    if (level == nullptr) return E_POINTER;
    *level = BaseTrust;
    return S_OK;
  }

 private:
  ~UiaChangeHandler() = default;
  IUnknown* as_unknown() { return static_cast<IInspectable*>(this); }

  std::atomic<ULONG> references_ = 1;
  std::function<void()> on_change_;
  ComPtr<IUnknown> marshaler_;
};

}  // namespace platform::win32
